import { useMemo, useState } from "react";
import { shell } from "../shell";
import { Icon } from "../style/icons";
import { useTranslate } from "../i18n/translate";
import { appStore } from "../state/store";
import { isCancelledError, messageOf } from "../state/errors";
import { cancelTask, newTaskId } from "../state/tasks";
import { notify } from "../state/notify";
import { nav, routes } from "../state/nav";
import { ErrorNotice, useEscape } from "./dialogs";
import type { Instance } from "../state/types";

export function packName(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? path;
  return file.replace(/\.mxpack$/i, "");
}

/** Asks whether to import a .mxpack file handed over by the shell or dropped on the window. */
export function PackImportDialog({ path, onClose }: { path: string; onClose: () => void }) {
  const t = useTranslate();
  const taskId = useMemo(() => newTaskId("import-instance"), []);
  const [importing, setImporting] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [error, setError] = useState("");
  const name = packName(path);

  const run = async () => {
    setImporting(true);
    setError("");
    try {
      const inst = await shell.invoke<Instance>("cmd_import_instance", { srcPath: path, taskId });
      await appStore.getState().loadInstances();
      onClose();
      nav.to(routes.instances);
      if (inst?.id) shell.invoke("cmd_download_import", { instanceId: inst.id }).catch((e) => console.error("cmd_download_import failed:", e));
    } catch (e) {
      if (isCancelledError(e)) {
        onClose();
        notify(t("app.importCancelled"), "info");
        return;
      }
      setError(messageOf(e));
      setImporting(false);
      setCancelling(false);
    }
  };
  const cancel = () => {
    if (!importing) return onClose();
    setCancelling(true);
    cancelTask(taskId);
  };
  useEscape(importing ? null : onClose);

  return (
    <div className="modal-overlay" data-testid="import-dialog">
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 400 }}>
        <div className="modal-title">{t("app.importDialog.title")}</div>
        <div className="modal-subtitle">{t("app.importDialog.subtitle")}</div>
        <div className="panel" style={{ display: "flex", alignItems: "center", gap: 10, padding: 12 }}>
          <Icon name="package" size={20} style={{ color: "#FF6A1A" }} />
          <div style={{ minWidth: 0 }}>
            <div style={{ fontFamily: "var(--font-ui)", fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis" }}>{name}</div>
            <div style={{ fontSize: 11, color: "rgba(255,244,220,0.4)" }}>{t("app.importDialog.fileType")}</div>
          </div>
        </div>
        {importing && (
          <>
            <div style={{ fontSize: 12, color: "rgba(255,244,220,0.6)" }}>{t("app.importDialog.importing")}</div>
            <div className="progress-track progress-indeterminate"><div className="progress-fill" /></div>
          </>
        )}
        <ErrorNotice message={error} />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" disabled={cancelling} onClick={cancel}>
            {cancelling ? t("common.cancelling") : t("app.importDialog.cancelBtn")}
          </button>
          <button type="button" className="btn-primary" disabled={importing} onClick={run}>
            {importing ? t("app.importDialog.importingBtn") : t("app.importDialog.importBtn")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Entry of a share code or link; the preview and install steps belong to the share screens. */
export function JoinShareDialog({ initialCode, onClose }: { initialCode: string; onClose: () => void }) {
  const t = useTranslate();
  const [code, setCode] = useState(initialCode);
  useEscape(onClose);
  return (
    <div className="modal-overlay" data-testid="join-dialog" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 420 }}>
        <div className="modal-title">{t("share.joinTitle")}</div>
        <div className="modal-subtitle">{t("share.joinSubtitle")}</div>
        <label className="label" htmlFor="join-code">{t("share.codeLabel")}</label>
        <input id="join-code" className="input" value={code} placeholder={t("share.codePlaceholder")}
          onChange={(e) => setCode(e.target.value)} data-testid="join-code" autoFocus />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={onClose}>{t("common.cancel")}</button>
          <button type="button" className="btn-primary" disabled={code.trim() === ""}>{t("share.lookUp")}</button>
        </div>
      </div>
    </div>
  );
}
