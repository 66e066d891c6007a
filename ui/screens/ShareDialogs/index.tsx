import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { shell } from "../../shell";
import { useTranslate, translate } from "../../i18n/translate";
import { ErrorNotice, useEscape } from "../../app/dialogs";
import { appStore, useAppStore } from "../../state/store";
import { notify, notifyTask } from "../../state/notify";
import { isCancelledError, messageOf, shareErrorText } from "../../state/errors";
import { checkShareStatus, forgetShareStatus } from "../../state/flows";
import { formatBytes } from "../../state/format";
import { newTaskId, cancelTask } from "../../state/tasks";
import { nav, routes } from "../../state/nav";
import type { Instance } from "../../state/types";
import { existingCopy, toggleDeclined, type ShareModRow, type SharePreview, type ShareUpdatePlan } from "./logic";

import "./share.css";

export * from "./logic";

export function ShareDialogFrame({ title, subtitle, onClose, footer, children }: {
  title: ReactNode; subtitle?: ReactNode; onClose: () => void; footer?: ReactNode; children?: ReactNode;
}) {
  const t = useTranslate();
  useEscape(onClose);
  const down = useRef(false);
  return createPortal(
    <div className="modal-overlay" data-testid="share-dialog"
      onMouseDown={(e) => { down.current = e.target === e.currentTarget; }}
      onClick={(e) => { e.stopPropagation(); if (e.target === e.currentTarget && down.current) onClose(); }}>
      <div className="modal-card share-dialog" role="dialog" aria-modal="true"
        style={{ width: 520, maxWidth: "calc(100vw - 32px)", maxHeight: "82vh", display: "flex", flexDirection: "column" }}
        onClick={(e) => e.stopPropagation()}>
        <div style={{ display: "flex", alignItems: "flex-start", gap: 8 }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div className="modal-title">{title}</div>
            {subtitle ? <div className="modal-subtitle">{subtitle}</div> : null}
          </div>
          <button type="button" className="btn-ghost" aria-label={t("common.close")} title={t("common.close")} onClick={onClose}>×</button>
        </div>
        <div className="share-dialog-body" style={{ overflowY: "auto", flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: 10 }}>
          {children}
        </div>
        {footer ? <div className="modal-actions" style={{ alignItems: "center" }}>{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}

export function ShareWarning({ children }: { children: ReactNode }) {
  return <div className="notice share-warning-note share-warning" role="note"><span className="selectable">{children}</span></div>;
}

export function ShareNameList({ title, names, counted = true }: { title: string; names: string[] | undefined; counted?: boolean }) {
  if (!names || names.length === 0) return null;
  return (
    <div className="share-name-list">
      <div className="label">{counted ? `${title} (${names.length})` : title}</div>
      <div className="selectable" style={{ maxHeight: 96, overflowY: "auto" }}>{names.join(", ")}</div>
    </div>
  );
}

export function OptionalModsList({ mods, declined, onToggle }: { mods: ShareModRow[]; declined: string[]; onToggle: (project: string) => void }) {
  const t = useTranslate();
  if (mods.length === 0) return null;
  return (
    <div className="share-optional">
      <div className="label">{t("share.optionalTitle")}</div>
      {mods.map((m) => (
        <label key={m.project} className="checkbox-row" style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <input type="checkbox" checked={!declined.includes(m.project)} onChange={() => onToggle(m.project)} data-project={m.project} />
          <span>{m.name}</span>
        </label>
      ))}
    </div>
  );
}

export function SharePackIcon({ icon, name }: { icon?: string | null; name: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [icon]);
  if (icon && !failed) {
    return <img className="share-pack-icon" src={icon} alt="" width={48} height={48} style={{ borderRadius: 8, objectFit: "cover" }} onError={() => setFailed(true)} />;
  }
  return (
    <div className="share-pack-icon share-pack-letter" aria-hidden="true"
      style={{ width: 48, height: 48, borderRadius: 8, display: "flex", alignItems: "center", justifyContent: "center", fontWeight: 600, fontSize: 22, background: "rgba(255,244,220,0.08)" }}>
      {(Array.from(name)[0] ?? "").toUpperCase()}
    </div>
  );
}

export function ShareReportButton({ code }: { code: string }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const [reason, setReason] = useState("");
  const [sending, setSending] = useState(false);
  if (!open) {
    return <button type="button" className="btn-link" onClick={() => setOpen(true)} data-testid="share-report">{t("share.report")}</button>;
  }
  const send = async () => {
    setSending(true);
    try {
      await shell.invoke("cmd_share_report", { code, reason });
      notify(t("share.reportSent"));
      setOpen(false);
      setReason("");
    } catch (e) {
      notify(shareErrorText(e), "error");
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="share-report" style={{ display: "flex", flexDirection: "column", gap: 6, flex: 1 }}>
      <textarea className="input" rows={2} maxLength={1000} autoFocus value={reason}
        placeholder={t("share.reportPlaceholder")} onChange={(e) => setReason(e.target.value)} data-testid="share-report-reason" />
      <div style={{ display: "flex", gap: 6 }}>
        <button type="button" className="btn-ghost" onClick={() => setOpen(false)}>{t("common.cancel")}</button>
        <button type="button" className="btn-primary" disabled={sending || reason.trim() === ""} onClick={send} data-testid="share-report-send">{t("share.reportSend")}</button>
      </div>
    </div>
  );
}

/** Installs a share as a new instance, reporting in a task notice. */
export async function installShare(preview: SharePreview, declined: string[]): Promise<void> {
  const taskId = newTaskId("share-install");
  const task = notifyTask(translate("share.installing", { name: preview.name }), { onCancel: () => cancelTask(taskId) });
  try {
    const created = await shell.invoke<Instance>("cmd_share_install", {
      code: preview.code, name: null, declined, expected: preview.sequence, taskId,
    });
    await appStore.getState().loadInstances().catch(() => {});
    task.finish(translate("share.installed", { name: preview.name }));
    if (created && typeof created.id === "string") nav.to(routes.instance(created.id));
  } catch (e) {
    if (isCancelledError(e)) task.finish(translate("share.installCancelled", { name: preview.name }), "info");
    else task.finish(shareErrorText(e), "error");
    await appStore.getState().loadInstances().catch(() => {});
  }
}

export function JoinShareDialog({ initialCode, onClose }: { initialCode: string; onClose: () => void }) {
  const t = useTranslate();
  const instances = useAppStore((s) => s.instances);
  const [code, setCode] = useState(initialCode);
  const [preview, setPreview] = useState<SharePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [declined, setDeclined] = useState<string[]>([]);
  const asked = useRef(0);

  const lookUp = async (text: string) => {
    if (text.trim() === "") return;
    const mine = ++asked.current;
    setPreview(null);
    setError(null);
    setDeclined([]);
    setBusy(true);
    try {
      const found = await shell.invoke<SharePreview>("cmd_share_lookup", { code: text });
      if (mine === asked.current) setPreview(found);
    } catch (e) {
      if (mine === asked.current) setError(shareErrorText(e));
    } finally {
      if (mine === asked.current) setBusy(false);
    }
  };

  useEffect(() => {
    setCode(initialCode);
    if (initialCode.trim() !== "") void lookUp(initialCode);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [initialCode]);

  const copy = preview ? existingCopy(instances, preview.code) : undefined;
  const start = () => {
    if (!preview) return;
    onClose();
    void installShare(preview, declined);
  };
  const footer = (
    <>
      {preview && <div style={{ marginRight: "auto" }}><ShareReportButton code={preview.code} /></div>}
      <button type="button" className="btn-ghost" onClick={onClose}>{t("common.cancel")}</button>
      {preview && copy && (
        <>
          <button type="button" className="btn-ghost" onClick={start} data-testid="share-install-copy">{t("share.installCopy")}</button>
          <button type="button" className="btn-primary" onClick={() => { onClose(); nav.to(routes.instance(copy.id)); }} data-testid="share-open-existing">{t("share.openExisting")}</button>
        </>
      )}
      {preview && !copy && <button type="button" className="btn-primary" onClick={start} data-testid="share-install">{t("share.install")}</button>}
    </>
  );
  const optional = preview ? preview.mods.filter((m) => m.optional) : [];
  const included = preview ? preview.mods.filter((m) => !m.optional).map((m) => m.name) : [];
  return (
    <ShareDialogFrame title={t("share.joinTitle")} subtitle={t("share.joinSubtitle")} onClose={onClose} footer={footer}>
      <form onSubmit={(e) => { e.preventDefault(); void lookUp(code); }} style={{ display: "flex", gap: 6 }} data-testid="join-dialog">
        <input className="input" style={{ flex: 1 }} value={code} autoFocus aria-label={t("share.codeLabel")}
          placeholder={t("share.codePlaceholder")} onChange={(e) => setCode(e.target.value)} data-testid="join-code" />
        <button type="submit" className="btn-primary" disabled={busy || code.trim() === ""} data-testid="join-look-up">
          {busy ? t("share.lookingUp") : t("share.lookUp")}
        </button>
      </form>
      <ErrorNotice message={error} />
      {preview && (
        <div className="share-preview" data-testid="share-preview" style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
            <SharePackIcon icon={preview.icon} name={preview.name} />
            <div>
              <div className="share-preview-name" style={{ fontWeight: 600 }}>{preview.name}</div>
              <div className="share-muted">{t("share.byOwner", { owner: preview.owner })}</div>
            </div>
          </div>
          <div>{t("share.packFacts", { minecraft: preview.minecraft, loader: preview.loader, mods: String(preview.mods.length), size: formatBytes(preview.downloadBytes) })}</div>
          {preview.server ? <div>{t("share.serverLine", { server: preview.server })}</div> : null}
          {preview.java ? <div>{t("share.javaLine", { memory: formatBytes(preview.java.maxMemoryMb * 1048576) })}</div> : null}
          {copy && <ShareWarning>{t("share.alreadyHave", { name: copy.name })}</ShareWarning>}
          {preview.description ? <div className="selectable" style={{ whiteSpace: "pre-wrap" }}>{preview.description}</div> : null}
          <OptionalModsList mods={optional} declined={declined} onToggle={(p) => setDeclined((d) => toggleDeclined(d, p))} />
          {preview.missing.length > 0 && <ShareWarning>{t("share.missingNote", { names: preview.missing.join(", ") })}</ShareWarning>}
          {preview.scripts.length > 0 && <ShareWarning>{t("share.scriptsNote", { count: String(preview.scripts.length) })}</ShareWarning>}
          <ShareNameList title={t("share.modsTitle")} names={included} />
          <div className="share-muted share-trust">{t("share.trustNote")}</div>
        </div>
      )}
    </ShareDialogFrame>
  );
}

export interface ShareUpdateDialogProps {
  instance: Instance;
  update: ShareUpdatePlan;
  onClose: () => void;
  onUpdated?: () => void;
  onPlayAnyway?: () => void;
}

export function ShareUpdateDialog({ instance, update, onClose, onUpdated, onPlayAnyway }: ShareUpdateDialogProps) {
  const t = useTranslate();
  const [declined, setDeclined] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shareName = typeof instance.share?.name === "string" && instance.share.name ? (instance.share.name as string) : instance.name;
  const close = () => { if (!running) onClose(); };

  const apply = async () => {
    setRunning(true);
    setError(null);
    try {
      const answer = await shell.invoke<{ keptEdits?: string[] } | null>("cmd_share_update", {
        instanceId: instance.id, expected: update.sequence, declined, restored: [],
      });
      forgetShareStatus(instance.id);
      await appStore.getState().loadInstances().catch(() => {});
      const kept = answer?.keptEdits ?? [];
      notify(kept.length > 0
        ? t("share.updatedKept", { count: String(kept.length) })
        : t("share.updated"));
      setRunning(false);
      onUpdated?.();
    } catch (e) {
      setRunning(false);
      if (messageOf(e) === "share:changed") {
        notify(shareErrorText("share:changed"), "info");
        void checkShareStatus(instance.id, 0);
        onClose();
        return;
      }
      setError(shareErrorText(e));
    }
  };

  const added = update.added ?? [];
  const addedOptional = added.filter((m) => m.optional);
  const addedPlain = added.filter((m) => !m.optional).map((m) => m.name);
  const details = update.details ?? [];
  const footer = (
    <>
      {onPlayAnyway
        ? <button type="button" className="btn-ghost" disabled={running} onClick={onPlayAnyway} data-testid="share-play-anyway">{t("share.playAnyway")}</button>
        : <button type="button" className="btn-ghost" disabled={running} onClick={close}>{t("share.later")}</button>}
      <button type="button" className="btn-primary" disabled={running} onClick={apply} data-testid="share-update-apply">
        {running ? t("share.updating") : onPlayAnyway ? t("share.updateAndPlay") : t("share.update")}
      </button>
    </>
  );
  const subtitle = t("share.updateSubtitle", { version: String(update.sequence), size: formatBytes(update.downloadBytes) });
  return (
    <ShareDialogFrame title={t("share.updateTitle", { name: shareName })} subtitle={subtitle} onClose={close} footer={footer}>
      <ErrorNotice message={error} />
      {update.changelog ? <div className="selectable share-changelog" style={{ whiteSpace: "pre-wrap", maxHeight: 140, overflowY: "auto" }}>{update.changelog}</div> : null}
      {update.minecraft ? <ShareWarning>{t("share.versionChange", { version: update.minecraft })}</ShareWarning> : null}
      {update.loader ? <ShareWarning>{t("share.loaderChange", { loader: update.loader })}</ShareWarning> : null}
      {update.scripts && update.scripts.length > 0 ? <ShareWarning>{t("share.scriptsChanged", { names: update.scripts.join(", ") })}</ShareWarning> : null}
      {update.missing && update.missing.length > 0 ? <ShareWarning>{t("share.missingNote", { names: update.missing.join(", ") })}</ShareWarning> : null}
      {update.server ? <div>{t("share.serverChanged", { server: update.server })}</div> : null}
      <OptionalModsList mods={addedOptional} declined={declined} onToggle={(p) => setDeclined((d) => toggleDeclined(d, p))} />
      <ShareNameList title={t("share.added")} names={addedPlain} />
      <ShareNameList title={t("share.updatedMods")} names={update.updated} />
      <ShareNameList title={t("share.removed")} names={update.removed} />
      {(update.filesChanged ?? 0) > 0 ? <div>{t("share.filesChanged", { count: String(update.filesChanged) })}</div> : null}
      {details.length > 0 ? <div>{t("share.detailsChanged", { names: details.map((d) => t(`share.detail.${d}`)).join(", ") })}</div> : null}
      <ShareNameList title={t("share.keptEdits")} names={update.keptEdits} />
    </ShareDialogFrame>
  );
}

export default JoinShareDialog;
