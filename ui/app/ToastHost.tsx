import { Icon } from "../style/icons";
import { useTranslate } from "../i18n/translate";
import { cancelNotice, removeNotice, useNotices, type Notice, type NoticeKind } from "../state/notify";

export const NOTICE_COLOURS: Record<NoticeKind, { color: string; border: string }> = {
  success: { color: "#7FDC6A", border: "rgba(72,200,48,0.35)" },
  error: { color: "#FF8A4D", border: "rgba(200,32,10,0.45)" },
  info: { color: "#FFF4DC", border: "rgba(255,244,220,0.18)" },
  task: { color: "#FF6A1A", border: "rgba(255,244,220,0.18)" },
};

function TaskToast({ n }: { n: Notice }) {
  const t = useTranslate();
  const c = NOTICE_COLOURS.task;
  return (
    <div className="toast toast-task" data-kind="task" data-testid="toast" style={{ borderColor: c.border }}>
      <div className="toast-row">
        <Icon name="spinner" size={14} style={{ color: c.color }} />
        <span className="toast-message" style={{ flex: 1 }}>{n.message}</span>
        {n.progress !== null && <span className="toast-pct" style={{ color: c.color, fontSize: 12 }}>{Math.round(n.progress * 100)}%</span>}
      </div>
      {n.progress !== null && (
        <div className="progress-track"><div className="progress-fill" style={{ width: `${Math.round(n.progress * 100)}%` }} /></div>
      )}
      {(n.detail || n.onCancel) && (
        <div className="toast-lower">
          <span style={{ flex: 1 }}>{n.detail}</span>
          {n.onCancel && (
            <button type="button" className="toast-cancel" disabled={n.cancelling} onClick={() => cancelNotice(n.id)}>
              {n.cancelling ? t("common.cancelling") : t("common.cancel")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function ToastHost() {
  const notices = useNotices();
  if (notices.length === 0) return null;
  return (
    <div className="toast-host" aria-live="polite">
      {notices.map((n) =>
        n.kind === "task" ? (
          <TaskToast key={n.id} n={n} />
        ) : (
          <div key={n.id} className="toast" data-kind={n.kind} data-testid="toast" role={n.kind === "error" ? "alert" : "status"}
            style={{ borderColor: NOTICE_COLOURS[n.kind].border }} onClick={() => removeNotice(n.id)}>
            <span className="toast-dot" style={{ background: NOTICE_COLOURS[n.kind].color }} />
            <span className="toast-message" style={{ color: NOTICE_COLOURS[n.kind].color }}>{n.message}</span>
          </div>
        ),
      )}
    </div>
  );
}
