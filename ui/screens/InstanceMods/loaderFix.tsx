// After the instance's loader changed: the notice, and the dialog that swaps
// each linked mod for its build for the new loader or removes it.
import { useEffect, useRef, useState } from "react";
import { shell } from "../../shell";
import { ErrorNotice } from "../../app/dialogs";
import { Icon } from "../../style/icons";
import { useTranslate } from "../../i18n/translate";
import { messageOf } from "../../state/errors";
import { capitalise } from "../../state/identify";
import { LOADER_MISMATCH_PREFIX } from "../InstanceSettings/logic";
import type { Instance } from "../../state/types";
import type { ContentItem } from "./content";

export function loaderChangeFlagged(instanceId: string): boolean {
  try {
    return localStorage.getItem(LOADER_MISMATCH_PREFIX + instanceId) !== null;
  } catch {
    return false;
  }
}

export function clearLoaderChangeFlag(instanceId: string): void {
  try {
    localStorage.removeItem(LOADER_MISMATCH_PREFIX + instanceId);
  } catch {
    // nothing stored, nothing to clear
  }
}

export function LoaderChangedNotice({ loader, running, onFix, onDismiss }: { loader: string; running: boolean; onFix: () => void; onDismiss: () => void }) {
  const t = useTranslate();
  return (
    <div className="notice" data-testid="loader-changed" style={{ margin: "0 24px", display: "flex", gap: 10, alignItems: "center", color: "#FFB830" }}>
      <Icon name="warning" size={16} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600 }}>{t("instanceMods.loaderChanged")}</div>
        <div style={{ fontSize: 11, opacity: 0.8 }}>{t("instanceMods.loaderChangedSub", { loader: capitalise(loader) })}</div>
      </div>
      <button type="button" className="btn-primary" disabled={running} onClick={onFix} data-testid="fix-mods">{t("instanceMods.fixMods")}</button>
      <button type="button" className="btn-icon" title={t("instanceMods.dismissTitle")} onClick={onDismiss} data-testid="loader-dismiss"><Icon name="close" size={13} /></button>
    </div>
  );
}

type Phase = "checking" | "results" | "applying" | "done";
interface Replacement { mod: ContentItem; versionId: string }

export function LoaderFixDialog({ instance, mods, onClose, onFinished }: { instance: Instance; mods: ContentItem[]; onClose: () => void; onFinished: () => void }) {
  const t = useTranslate();
  const loader = capitalise(instance.loader);
  const linked = mods.filter((m) => m.modrinth && m.projectId);
  const [phase, setPhase] = useState<Phase>("checking");
  const [done, setDone] = useState(0);
  const [replace, setReplace] = useState<Replacement[]>([]);
  const [drop, setDrop] = useState<ContentItem[]>([]);
  const [current, setCurrent] = useState("");
  const [error, setError] = useState("");
  const [outcome, setOutcome] = useState({ replaced: 0, removed: 0 });
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    (async () => {
      const found: Replacement[] = [];
      const none: ContentItem[] = [];
      for (const mod of linked) {
        if (!open.current) return;
        try {
          const list = await shell.invoke<{ id: string }[]>("cmd_get_modrinth_versions", { projectId: mod.projectId, gameVersion: instance.minecraftVersion, loader: instance.loader });
          if (Array.isArray(list) && list[0]) found.push({ mod, versionId: list[0].id });
          else none.push(mod);
        } catch {
          none.push(mod);
        }
        if (open.current) setDone((d) => d + 1);
      }
      if (!open.current) return;
      setReplace(found);
      setDrop(none);
      setPhase("results");
    })();
    return () => { open.current = false; };
    // one pass per opened dialog
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const apply = async () => {
    setPhase("applying");
    setError("");
    try {
      for (const r of replace) {
        setCurrent(r.mod.name);
        await shell.invoke("cmd_install_mod", { instanceId: instance.id, projectId: r.mod.projectId, versionId: r.versionId });
      }
      for (const m of drop) {
        setCurrent(m.name);
        await shell.invoke("cmd_remove_content_file", { instanceId: instance.id, folder: "mods", filename: m.filename });
      }
      setOutcome({ replaced: replace.length, removed: drop.length });
      setPhase("done");
    } catch (e) {
      setError(messageOf(e));
      setPhase("results");
    }
  };

  const subtitle = phase === "checking" ? t(linked.length === 1 ? "instanceMods.fixDialog.checkingMods_one" : "instanceMods.fixDialog.checkingMods_other", { count: linked.length, loader })
    : phase === "results" ? t("instanceMods.fixDialog.foundReplacements", { compatible: replace.length, compatible_s: replace.length === 1 ? "" : "s", incompatible: drop.length })
      : phase === "applying" ? t("instanceMods.fixDialog.applying") : t("instanceMods.fixDialog.allDone");
  const modRow = (m: ContentItem) => (
    <div key={m.filename} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 12 }} data-testid="fix-row">
      {m.iconUrl ? <img src={m.iconUrl} alt="" width={20} height={20} style={{ borderRadius: 4 }} /> : <Icon name="package" size={14} />}
      <span>{m.name}</span>
    </div>
  );
  const summary = [
    outcome.replaced > 0 && t(outcome.replaced === 1 ? "instanceMods.fixDialog.replaced_one" : "instanceMods.fixDialog.replaced_other", { count: outcome.replaced }),
    outcome.removed > 0 && t(outcome.removed === 1 ? "instanceMods.fixDialog.removed_one" : "instanceMods.fixDialog.removed_other", { count: outcome.removed }),
  ].filter(Boolean).join(" · ");
  const close = phase === "done" ? onFinished : onClose;
  return (
    <div className="modal-overlay" data-testid="fix-dialog">
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 520, maxHeight: "82vh", display: "flex", flexDirection: "column" }}>
        <div style={{ display: "flex", alignItems: "center" }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div className="modal-title">{t("instanceMods.fixDialog.title")}</div>
            <div className="modal-subtitle" data-testid="fix-subtitle">{subtitle}</div>
          </div>
          {phase !== "applying" && <button type="button" className="btn-icon" title={t("common.close")} onClick={close} data-testid="fix-close"><Icon name="close" size={14} /></button>}
        </div>
        {phase === "checking" && (
          <div style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 12 }}>
            <div style={{ display: "flex" }}><span style={{ flex: 1 }}>{t("instanceMods.fixDialog.querying")}</span><span>{done}/{linked.length}</span></div>
            <div className="progress-track"><div className="progress-fill" style={{ width: `${linked.length ? (done / linked.length) * 100 : 0}%` }} /></div>
          </div>
        )}
        {phase === "results" && (
          <div style={{ overflow: "auto", display: "flex", flexDirection: "column", gap: 8 }}>
            {replace.length > 0 && <div data-testid="fix-replace" style={{ display: "flex", flexDirection: "column", gap: 4 }}>
              <div style={{ color: "#7FDC6A", fontWeight: 600, fontSize: 12 }}>{t("instanceMods.fixDialog.willBeUpdated", { count: replace.length })}</div>
              {replace.map((r) => modRow(r.mod))}
            </div>}
            {drop.length > 0 && <div data-testid="fix-remove" style={{ display: "flex", flexDirection: "column", gap: 4 }}>
              <div style={{ color: "#FF6A1A", fontWeight: 600, fontSize: 12 }}>{t("instanceMods.fixDialog.noVersionFound", { loader, count: drop.length })}</div>
              {drop.map(modRow)}
            </div>}
            {replace.length === 0 && drop.length === 0 && <div style={{ fontSize: 12 }}>{t("instanceMods.fixDialog.alreadySupport", { loader })}</div>}
          </div>
        )}
        {phase === "applying" && <div style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 12 }}><Icon name="spinner" size={12} className="spin" />{current}…</div>}
        {phase === "done" && (
          <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 6, padding: 12 }}>
            <Icon name="checkCircle" size={28} />
            <div style={{ fontWeight: 600 }}>{t("instanceMods.fixDialog.fixed")}</div>
            <div style={{ fontSize: 12, opacity: 0.8 }} data-testid="fix-summary">{summary}</div>
          </div>
        )}
        <ErrorNotice message={error} />
        <div className="modal-actions">
          {phase === "results" && (replace.length > 0 || drop.length > 0) && <>
            <button type="button" className="btn-ghost" onClick={onClose}>{t("instanceMods.fixDialog.cancelBtn")}</button>
            <button type="button" className="btn-primary" onClick={() => void apply()} data-testid="fix-apply">{t("instanceMods.fixDialog.applyFix")}</button>
          </>}
          {phase === "done" && <button type="button" className="btn-primary" onClick={onFinished} data-testid="fix-done">{t("instanceMods.fixDialog.doneBtn")}</button>}
        </div>
      </div>
    </div>
  );
}
