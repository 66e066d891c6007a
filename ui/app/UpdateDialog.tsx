import { useState, type ReactNode } from "react";
import { shell } from "../shell";
import type { DownloadEvent, Update } from "../shell/api";
import { useTranslate, type TranslateFn } from "../i18n/translate";
import { messageOf } from "../state/errors";

/** The message shown for a failed update, picked by what the error text contains. */
export function updateErrorText(error: unknown, t: TranslateFn): string {
  const text = messageOf(error);
  const has = (...words: string[]) => words.some((w) => text.includes(w));
  if (has("403", "404", "network", "connect")) return t("updateDialog.errorNetwork");
  if (has("signature", "verify")) return t("updateDialog.errorSignature");
  if (has("permission", "access", "denied")) return t("updateDialog.errorPermission");
  if (has("SmartScreen", "blocked", "reputation")) return t("updateDialog.errorSmartScreen");
  return text.length > 200 ? text.slice(0, 200) + "…" : text;
}

/** Cuts a text at its {strong_…} placeholders and sets the given parts in bold. */
export function withStrong(text: string, parts: Record<string, string>): ReactNode[] {
  return text.split(/(\{strong_[a-z]+\})/).map((piece, i) => {
    const m = /^\{(strong_[a-z]+)\}$/.exec(piece);
    return m && m[1] in parts ? <strong key={i}>{parts[m[1]]}</strong> : piece;
  });
}

type Phase = "idle" | "downloading" | "installing" | "error";

export function UpdateDialog({ update, onDismiss }: { update: Update; onDismiss: () => void }) {
  const t = useTranslate();
  const [phase, setPhase] = useState<Phase>("idle");
  const [pct, setPct] = useState(0);
  const [error, setError] = useState("");
  const strong = { strong_smartscreen: t("updateDialog.smartScreenStrongA"), strong_runanyway: t("updateDialog.smartScreenStrongB") };

  const install = async () => {
    setPhase("downloading");
    setError("");
    setPct(0);
    let total = 0;
    let count = 0;
    let guard = true;
    await shell.window.setCloseGuard(true).catch(() => {});
    const dropGuard = () => {
      if (!guard) return;
      guard = false;
      void shell.window.setCloseGuard(false).catch(() => {});
    };
    try {
      await update.downloadAndInstall((ev: DownloadEvent) => {
        if (ev.event === "Started") {
          total = ev.data.contentLength ?? 0;
        } else if (ev.event === "Progress") {
          count += ev.data.chunkLength;
          setPct(total > 0 ? Math.round((count / total) * 100) : 0);
        } else if (ev.event === "Finished") {
          setPct(100);
          setPhase("installing");
          dropGuard();
        }
      });
      await shell.restart();
    } catch (e) {
      dropGuard();
      setError(updateErrorText(e, t));
      setPhase("error");
    }
  };

  const busy = phase === "downloading" || phase === "installing";
  const retryHint = phase === "error" && /SmartScreen|blocked|Permission/.test(error);
  return (
    <div className="modal-overlay" data-testid="update-dialog">
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 420 }}>
        <div className="modal-title" style={{ letterSpacing: "0.08em" }}>{t("updateDialog.title")}</div>
        <div className="modal-subtitle">{t("updateDialog.readyToInstall", { version: update.version })}</div>
        {update.body && (
          <div className="selectable" style={{ maxHeight: 120, overflow: "auto", whiteSpace: "pre-wrap", fontSize: 12, padding: 10, borderRadius: 6, background: "rgba(255,244,220,0.05)", color: "rgba(255,244,220,0.7)" }}>
            {update.body}
          </div>
        )}
        {busy && (
          <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
            <div className="progress-track"><div className="progress-fill" style={{ width: `${pct}%` }} /></div>
            <div style={{ fontSize: 12, color: "rgba(255,244,220,0.6)" }} data-testid="update-pct">
              {phase === "installing" ? t("updateDialog.runningInstaller") : t("updateDialog.progress", { pct })}
            </div>
            {phase === "installing" && <div style={{ fontSize: 12 }}>{withStrong(t("updateDialog.smartScreenHint"), strong)}</div>}
          </div>
        )}
        {phase === "error" && (
          <>
            <div style={{ color: "#FF8A4D", fontSize: 13 }} className="selectable" data-testid="update-error">{error}</div>
            {retryHint && <div style={{ fontSize: 12 }}>{withStrong(t("updateDialog.smartScreenRetryHint"), strong)}</div>}
          </>
        )}
        <div className="modal-actions">
          <button type="button" className="btn-ghost" disabled={busy} onClick={onDismiss}>
            {phase === "error" ? t("updateDialog.closeBtn") : t("updateDialog.laterBtn")}
          </button>
          <button type="button" className="btn-primary" disabled={busy} onClick={install}>
            {phase === "downloading" ? t("updateDialog.downloadingBtn")
              : phase === "installing" ? t("updateDialog.installingBtn")
              : phase === "error" ? t("updateDialog.retryBtn") : t("updateDialog.installBtn")}
          </button>
        </div>
      </div>
    </div>
  );
}
