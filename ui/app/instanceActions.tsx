import { useEffect, useRef, useState, type ReactNode } from "react";
import { activatable } from "./activate";
import { createPortal } from "react-dom";
import { shell } from "../shell";
import { Icon } from "../style/icons";
import { translate, useTranslate, useDateLocale } from "../i18n/translate";
import { appStore, useAppStore } from "../state/store";
import { nav, routes } from "../state/nav";
import { notify, notifyTask } from "../state/notify";
import { isCancelledError, messageOf } from "../state/errors";
import { cancelTask } from "../state/tasks";
import { formatRelativeTime } from "../state/format";
import { checkShareStatus, playInstance, requestSignIn } from "../state/flows";
import type { Instance, QuickPlay } from "../state/types";
import { ConfirmDialog, ErrorNotice, HelpTip, ModalFrame, useEscape } from "./dialogs";
import { hueOf, initialsOf } from "./InstanceAvatar";
import type { MenuEntry } from "./menu";
import { ShareUpdateDialog, type ShareUpdatePlan } from "../screens/ShareDialogs";

// ---- Sizes and counts ----------------------------------------------------------------

/** Sizes in the instance dialogs: like formatBytes, but kilobytes keep one decimal. */
export function formatSize(n: number): string {
  const k = 1024;
  if (n < k) return `${n} B`;
  if (n < k * k) return `${(n / k).toFixed(1)} KB`;
  if (n < k * k * k) return `${(n / (k * k)).toFixed(1)} MB`;
  return `${(n / (k * k * k)).toFixed(2)} GB`;
}

export interface LastGoodDiff {
  takenAt: string;
  minecraft?: { from: string; to: string } | null;
  loader?: { from: string; to: string } | null;
  mods: { kind: string; name: string; from?: string | null; to?: string | null }[];
  configs: string[];
  canUndo: boolean;
}

export function lastGoodChangeCount(diff: LastGoodDiff | null | undefined): number {
  if (!diff) return 0;
  return (diff.mods?.length ?? 0) + (diff.configs?.length ?? 0) + (diff.minecraft ? 1 : 0) + (diff.loader ? 1 : 0);
}

// ---- Export options ------------------------------------------------------------------

export interface ExportOptions {
  format: "mxpack" | "mrpack";
  exportType: "light" | "full";
  includeIcon: boolean;
  includeNotes: boolean;
  includeJavaSettings: boolean;
  includePlayTime: boolean;
  includeMods: boolean;
  includeShaders: boolean;
  includeResourcePacks: boolean;
  includeConfig: boolean;
  includeOptions: boolean;
  includeSaves: boolean;
  includeServers: boolean;
}

export const exportDefaults: ExportOptions = {
  format: "mxpack",
  exportType: "light",
  includeIcon: true,
  includeNotes: false,
  includeJavaSettings: false,
  includePlayTime: false,
  includeMods: true,
  includeShaders: true,
  includeResourcePacks: true,
  includeConfig: true,
  includeOptions: false,
  includeSaves: false,
  includeServers: false,
};

const CONTENT_KEYS = ["includeMods", "includeShaders", "includeResourcePacks", "includeConfig", "includeOptions", "includeSaves", "includeServers"] as const;

/** The command and arguments of an export run. */
export function exportCall(instanceId: string, destPath: string, o: ExportOptions, hasCustomJava: boolean): { cmd: string; args: Record<string, unknown> } {
  const content = Object.fromEntries(CONTENT_KEYS.map((k) => [k, o[k]]));
  if (o.format === "mrpack") return { cmd: "cmd_export_mrpack", args: { instanceId, destPath, ...content } };
  return {
    cmd: "cmd_export_instance",
    args: {
      instanceId,
      destPath,
      lightweight: o.exportType === "light",
      includeMods: o.includeMods,
      includeShaders: o.includeShaders,
      includeResourcePacks: o.includeResourcePacks,
      includeLoaderVersion: true,
      includeIcon: o.includeIcon,
      includeNotes: o.includeNotes,
      includeJavaSettings: hasCustomJava && o.includeJavaSettings,
      includePlayTime: o.includePlayTime,
      includeConfig: o.includeConfig,
      includeOptions: o.includeOptions,
      includeSaves: o.includeSaves,
      includeServers: o.includeServers,
    },
  };
}

export async function runExport(instance: Instance, o: ExportOptions, hasCustomJava: boolean): Promise<void> {
  const mr = o.format === "mrpack";
  const dest = await shell.dialog.save({
    defaultPath: `${instance.name}${mr ? ".mrpack" : ".mxpack"}`,
    filters: [mr ? { name: "Modrinth Modpack", extensions: ["mrpack"] } : { name: "Morvex Instance Pack", extensions: ["mxpack"] }],
  }).catch(() => null);
  if (!dest) return;
  const task = notifyTask(translate("instanceActions.exporting", { name: instance.name }), { onCancel: () => cancelTask(`export:${instance.id}`) });
  const off = await shell.listen<{ instanceId: string; current: number; total: number }>("export:progress", ({ payload }) => {
    if (payload?.instanceId === instance.id && payload.total > 0) task.progress(Math.min(1, payload.current / payload.total));
  }).catch(() => () => {});
  try {
    const { cmd, args } = exportCall(instance.id, dest, o, hasCustomJava);
    await shell.invoke(cmd, args);
    task.finish(translate("instanceActions.exported", { name: instance.name }));
  } catch (e) {
    if (isCancelledError(e)) task.finish(translate("instanceActions.exportCancelled", { name: instance.name }), "info");
    else task.finish(messageOf(e), "error");
  } finally {
    off();
  }
}

// ---- Desktop shortcut icons ---------------------------------------------------------------

export const SHORTCUT_SIZES = [256, 64, 48, 32, 16];

function loadImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    if (/^https?:/.test(src)) img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = /^(data:|https?:|blob:|asset:)/.test(src) ? src : shell.convertFileSrc(src);
  });
}

function drawIcon(instance: Instance, t: number, img: HTMLImageElement | null): string {
  const c = document.createElement("canvas");
  c.width = t;
  c.height = t;
  const g = c.getContext("2d");
  if (!g) throw new Error("no canvas");
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  const r = Math.max(2, t * 0.18);
  g.beginPath();
  g.roundRect(0, 0, t, t, r);
  g.clip();
  if (img) {
    const side = Math.min(img.width, img.height);
    g.drawImage(img, (img.width - side) / 2, (img.height - side) / 2, side, side, 0, 0, t, t);
  } else {
    const hue = hueOf(instance.id);
    const grad = g.createLinearGradient(0, 0, t, t);
    grad.addColorStop(0, `hsl(${hue}, 48%, 36%)`);
    grad.addColorStop(1, `hsl(${(hue + 40) % 360}, 52%, 20%)`);
    g.fillStyle = grad;
    g.fillRect(0, 0, t, t);
    const initials = initialsOf(instance.name);
    g.font = `bold ${t * ([...initials].length === 2 ? 0.4 : 0.5)}px "Exo 2"`;
    g.fillStyle = "rgba(255,244,220,0.94)";
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(initials, t / 2, t * 0.53);
  }
  return c.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
}

export async function shortcutIcons(instance: Instance): Promise<string[]> {
  const img = instance.icon ? await loadImage(instance.icon) : null;
  if (!img) await document.fonts?.load('bold 64px "Exo 2"').catch(() => {});
  try {
    return SHORTCUT_SIZES.map((t) => drawIcon(instance, t, img));
  } catch {
    // a tainted or broken image: draw the generated picture instead
    return SHORTCUT_SIZES.map((t) => drawIcon(instance, t, null));
  }
}

// ---- The action set -------------------------------------------------------------------

type DialogName = "none" | "duplicate" | "export" | "delete" | "lastGood";

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T | null> {
  return Promise.race([p, new Promise<null>((r) => setTimeout(() => r(null), ms))]);
}

export const SHARE_PLAY_MAX_AGE_MS = 30_000;
export const SHARE_PLAY_WAIT_MS = 4_000;

export function useInstanceActions(instance: Instance | null | undefined, mode: "card" | "page") {
  const t = useTranslate();
  const id = instance?.id ?? "";
  const status = useAppStore((s) => (id ? s.instanceStatus[id] ?? "idle" : "idle"));
  const cancellable = useAppStore((s) => (id ? !!s.instanceProgress[id]?.cancellable : false));
  const groups = useAppStore((s) => s.instanceGroups);
  const [dialog, setDialog] = useState<DialogName>("none");
  const [shareUpdate, setShareUpdate] = useState<{ update: ShareUpdatePlan; quickPlay: QuickPlay | null } | null>(null);

  const isPreparing = status === "preparing";
  const isRunning = status === "running";
  const isBusy = status === "importing" || status === "exporting";
  const isActive = isPreparing || isRunning || isBusy;
  const canStopBusy = status === "exporting" || (status === "importing" && cancellable);

  const launch = async (quickPlay: QuickPlay | null) => {
    if (!instance) return;
    const fresh = appStore.getState().instances.find((i) => i.id === instance.id) ?? instance;
    try {
      await playInstance(fresh, quickPlay);
    } catch (e) {
      if (messageOf(e) === "no-account") {
        requestSignIn();
        return;
      }
      throw e;
    }
  };

  const start = async (quickPlay: QuickPlay | null) => {
    if (!instance) return;
    if (instance.share) {
      const answer = await withTimeout(checkShareStatus(instance.id, SHARE_PLAY_MAX_AGE_MS), SHARE_PLAY_WAIT_MS);
      if (answer?.update) {
        setShareUpdate({ update: answer.update as ShareUpdatePlan, quickPlay });
        return;
      }
    }
    await launch(quickPlay);
  };

  const play = () => start(null);
  const joinServer = () => {
    const server = typeof instance?.share?.server === "string" ? (instance.share.server as string) : "";
    return start(server ? { kind: "multiplayer", target: server } : null);
  };
  const stop = async () => {
    if (!instance) return;
    try {
      await shell.invoke("cmd_stop_instance", { instanceId: instance.id });
    } catch (e) {
      notify(messageOf(e), "error");
    }
    await appStore.getState().pollRunning();
  };
  const stopBusy = () => {
    if (instance) cancelTask(status === "exporting" ? `export:${instance.id}` : `import:${instance.id}`);
  };
  const openFolder = () => {
    if (instance) shell.invoke("cmd_open_instance_folder", { instanceId: instance.id }).catch((e) => notify(messageOf(e), "error"));
  };
  const shortcut = async () => {
    if (!instance) return;
    const iconPngs = await shortcutIcons(instance).catch(() => null);
    try {
      await shell.invoke("cmd_create_desktop_shortcut", { instanceId: instance.id, iconPngs });
      notify(t("instanceView.shortcutCreated"));
    } catch (e) {
      notify(messageOf(e), "error");
    }
  };
  const moveTo = (group: string | null) => {
    if (instance) appStore.getState().setInstanceGroup(instance.id, group).catch((e) => notify(messageOf(e), "error"));
  };
  const remove = async () => {
    if (!instance) return;
    setDialog("none");
    const task = notifyTask(t("instanceActions.deleting", { name: instance.name }));
    if (mode === "page") nav.replace(routes.instances);
    appStore.setState((s) => ({ instances: s.instances.filter((i) => i.id !== instance.id) }));
    try {
      await shell.invoke("cmd_delete_instance", { id: instance.id });
      task.finish(t("instanceActions.deleted", { name: instance.name }));
    } catch (e) {
      task.finish(t("instanceActions.deleteFailed", { name: instance.name, error: messageOf(e) }), "error");
    }
    await appStore.getState().loadInstances().catch(() => {});
  };

  const currentGroup = instance?.group && groups.includes(instance.group) ? instance.group : null;
  const card = mode === "card";
  const tab = (key: string, sub?: string): MenuEntry => ({ label: t(`instanceTabs.${key}`), onClick: () => instance && nav.to(routes.instance(instance.id, sub)) });
  // built when a menu opens: a list of cards would otherwise build every card's menu on each render
  const menuItems = (): MenuEntry[] => !instance ? [] : [
    card && (isRunning
      ? { label: t("common.stop"), icon: <Icon name="stop" size={13} />, onClick: () => void stop() }
      : isPreparing
        ? { label: t("instanceActions.cancelLaunch"), icon: <Icon name="stop" size={13} />, onClick: () => void stop() }
        : canStopBusy
          ? { label: t(status === "exporting" ? "instanceActions.stopExport" : "instanceActions.stopImport"), icon: <Icon name="stop" size={13} />, onClick: stopBusy }
          : { label: t("instanceActions.play"), icon: <Icon name="play" size={13} />, disabled: isBusy, onClick: () => void play().catch((e) => notify(messageOf(e), "error")) }),
    card && "separator",
    card && tab("console"),
    card && tab("content", "mods"),
    card && tab("worlds", "worlds"),
    card && tab("screenshots", "screenshots"),
    card && tab("settings", "settings"),
    card && "separator",
    card && { label: t("instanceActions.openFolder"), icon: <Icon name="folder" size={14} />, onClick: openFolder },
    { label: t("instanceActions.duplicate"), icon: <Icon name="copy" size={14} />, disabled: isActive, onClick: () => setDialog("duplicate") },
    { label: t("instanceActions.export"), icon: <Icon name="upload" size={14} />, disabled: isBusy, onClick: () => setDialog("export") },
    { label: t("instanceView.createShortcut"), icon: <Icon name="external" size={14} />, onClick: () => void shortcut() },
    { label: t("lastGood.menu"), icon: <Icon name="refresh" size={14} />, onClick: () => setDialog("lastGood") },
    groups.length > 0 && {
      label: t("instanceActions.moveToFolder"),
      icon: <Icon name="folderArrow" size={14} />,
      submenu: [
        { label: t("instanceActions.noFolder"), checked: currentGroup === null, onClick: () => moveTo(null) },
        "separator",
        ...groups.map((g) => ({ label: g, checked: currentGroup === g, onClick: () => moveTo(g) })),
      ],
    },
    "separator",
    { label: t("instanceActions.delete"), icon: <Icon name="trash" size={14} />, danger: true, disabled: isActive, hint: isActive ? t("instanceActions.stopFirst") : undefined, onClick: () => setDialog("delete") },
  ];

  const hasCustomJava = !!instance?.javaSettings;
  const dialogs: ReactNode = instance && (dialog !== "none" || shareUpdate) ? (
    <span onClick={(e) => e.stopPropagation()} onContextMenu={(e) => e.stopPropagation()} onMouseDown={(e) => e.stopPropagation()} style={{ display: "contents" }}>
      {dialog === "lastGood" && <LastGoodDialog instance={instance} onClose={() => setDialog("none")} />}
      {dialog === "delete" && (
        <ConfirmDialog title={t("instanceView.deleteDialogTitle")} message={t("instanceView.deleteDialogMessage", { name: instance.name })}
          confirmLabel={t("instanceView.deleteConfirm")} cancelLabel={t("common.cancel")} danger onConfirm={() => void remove()} onCancel={() => setDialog("none")} />
      )}
      {dialog === "duplicate" && (
        <DuplicateDialog instance={instance} onClose={() => setDialog("none")} onDone={async (newId) => {
          setDialog("none");
          await appStore.getState().loadInstances();
          nav.to(routes.instance(newId));
        }} />
      )}
      {dialog === "export" && (
        <ExportDialog instanceId={instance.id} instanceName={instance.name} hasCustomJava={hasCustomJava}
          onCancel={() => setDialog("none")} onExport={(o) => { setDialog("none"); void runExport(instance, o, hasCustomJava); }} />
      )}
      {shareUpdate && (
        <ShareUpdateDialog instance={instance} update={shareUpdate.update} onClose={() => setShareUpdate(null)}
          onUpdated={() => {
            const qp = shareUpdate.quickPlay;
            setShareUpdate(null);
            void appStore.getState().loadInstances();
            launch(qp).catch((e) => notify(messageOf(e), "error"));
          }}
          onPlayAnyway={() => {
            const qp = shareUpdate.quickPlay;
            setShareUpdate(null);
            launch(qp).catch((e) => notify(messageOf(e), "error"));
          }} />
      )}
    </span>
  ) : null;

  return {
    get items() { return menuItems(); },
    dialogs, showLastGood: () => setDialog("lastGood"), play, joinServer, stop, openFolder,
    status, isPreparing, isRunning, isBusy, isActive, canStopBusy, stopBusy,
  };
}

// ---- Duplicate ---------------------------------------------------------------------------

export function DuplicateDialog({ instance, onClose, onDone }: { instance: Instance; onClose: () => void; onDone: (id: string) => void }) {
  const t = useTranslate();
  const [name, setName] = useState(t("instanceView.duplicateDefaultName", { name: instance.name }));
  const [copying, setCopying] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [error, setError] = useState("");
  const [progress, setProgress] = useState<{ copied: number; total: number } | null>(null);

  useEffect(() => {
    if (!copying) return;
    let off: (() => void) | null = null;
    let live = true;
    shell.listen<{ instanceId: string; copied: number; total: number }>("duplicate:progress", ({ payload }) => {
      if (payload?.instanceId === instance.id) setProgress({ copied: payload.copied, total: payload.total });
    }).then((u) => (live ? (off = u) : u()));
    return () => { live = false; off?.(); };
  }, [copying, instance.id]);

  const run = async () => {
    if (copying) return;
    setError("");
    setProgress(null);
    setCopying(true);
    try {
      const trimmed = name.trim();
      const made = await shell.invoke<Instance>("cmd_duplicate_instance", { id: instance.id, name: trimmed === "" ? null : trimmed });
      notify(t("instanceView.duplicated", { name: made.name }));
      onDone(made.id);
    } catch (e) {
      if (isCancelledError(e)) {
        onClose();
        notify(t("instanceView.duplicateCancelled", { name: instance.name }), "info");
        return;
      }
      setError(messageOf(e));
      setCopying(false);
      setCancelling(false);
    }
  };
  const cancel = () => {
    if (!copying) return onClose();
    setCancelling(true);
    shell.invoke("cmd_cancel_duplicate", { id: instance.id }).catch(() => {});
  };
  const pct = progress && progress.total > 0 ? Math.round((progress.copied / progress.total) * 100) : null;
  return (
    <ModalFrame title={t("instanceView.duplicateTitle")} onClose={copying ? undefined : onClose}>
      <div data-testid="duplicate-dialog" style={{ display: "contents" }}>
        <div className="modal-subtitle">{t("instanceView.duplicateHint")}</div>
        <label className="label" htmlFor="dup-name">{t("instanceView.duplicateNameLabel")}</label>
        <input id="dup-name" className="input" autoFocus value={name} disabled={copying} onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void run()} />
        {copying && (
          <div style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 12 }}>
            <div style={{ display: "flex", justifyContent: "space-between" }}>
              <span>{progress ? t("instanceView.duplicateProgress", { copied: formatSize(progress.copied), total: formatSize(progress.total) }) : t("instanceView.duplicating", { name: instance.name })}</span>
              {pct !== null && <span>{pct}%</span>}
            </div>
            <div className={`progress-track${pct === null ? " progress-indeterminate" : ""}`}><div className="progress-fill" style={pct !== null ? { width: `${pct}%` } : undefined} /></div>
          </div>
        )}
        <ErrorNotice message={error} />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" disabled={cancelling} onClick={cancel}>{cancelling ? t("common.cancelling") : t("common.cancel")}</button>
          <button type="button" className="btn-primary" disabled={copying} onClick={() => void run()} data-testid="duplicate-confirm">
            {copying ? t("instanceView.duplicating") : t("instanceView.duplicateConfirm")}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

// ---- Export ------------------------------------------------------------------------------

export function ExportOption({ label, checked, isPersonal, isDisabled, tooltip, onClick }: { label: string; checked: boolean; isPersonal?: boolean; isDisabled?: boolean; tooltip?: string; onClick?: () => void }) {
  const t = useTranslate();
  return (
    <div {...activatable(() => !isDisabled && onClick?.())} role="checkbox" tabIndex={isDisabled ? -1 : 0} aria-checked={checked} aria-disabled={isDisabled} data-testid="export-option"
      onClick={() => !isDisabled && onClick?.()}
      style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, cursor: isDisabled ? "default" : "pointer", opacity: isDisabled ? 0.35 : 1 }}>
      <span style={{ width: 13, height: 13, borderRadius: 3, border: "1px solid rgba(255,244,220,0.3)", background: checked ? "#C8200A" : "transparent", display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
        {checked && <Icon name="check" size={10} />}
      </span>
      <span>{label}</span>
      {isPersonal && <span style={{ color: "#FFB830", fontSize: 10 }}>{t("common.personal")}</span>}
      {tooltip && <HelpTip text={tooltip} />}
    </div>
  );
}

export function ExportDialog({ instanceId, instanceName, hasCustomJava, onExport, onCancel }: { instanceId: string; instanceName: string; hasCustomJava: boolean; onExport: (o: ExportOptions) => void; onCancel: () => void }) {
  const t = useTranslate();
  const [o, setO] = useState<ExportOptions>({ ...exportDefaults });
  const [estimate, setEstimate] = useState<number | null>(null);
  const [estimating, setEstimating] = useState(false);
  const seq = useRef(0);
  useEscape(onCancel);
  const light = o.exportType === "light";
  const deps = [light, ...CONTENT_KEYS.map((k) => o[k])];
  useEffect(() => {
    const mine = ++seq.current;
    setEstimating(true);
    shell.invoke<number>("cmd_estimate_export_size", { instanceId, lightweight: light, ...Object.fromEntries(CONTENT_KEYS.map((k) => [k, o[k]])) })
      .then((n) => { if (mine === seq.current) setEstimate(n); })
      .catch(() => {})
      .finally(() => { if (mine === seq.current) setEstimating(false); });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [instanceId, ...deps]);
  const flip = (k: keyof ExportOptions) => setO((p) => ({ ...p, [k]: !p[k] }));
  const opt = (k: keyof ExportOptions, key: string, personal = false) => (
    <ExportOption label={t(`instanceView.export.${key}`)} checked={!!o[k]} isPersonal={personal} onClick={() => flip(k)} />
  );
  const fixed = (key: string, tip: string) => <ExportOption label={t(`instanceView.export.${key}`)} checked isDisabled tooltip={t(`instanceView.export.${tip}`)} />;
  const choice = (active: boolean, label: string, sub: string, onClick: () => void, testid: string) => (
    <button type="button" className="panel" data-testid={testid} onClick={onClick}
      style={{ flex: 1, textAlign: "left", padding: 10, border: `1px solid ${active ? "#C8200A" : "rgba(255,244,220,0.1)"}`, cursor: "pointer" }}>
      <div style={{ fontWeight: 600, fontSize: 13 }}>{label}</div>
      <div style={{ fontSize: 11, color: "rgba(255,244,220,0.5)" }}>{sub}</div>
    </button>
  );
  const mx = o.format === "mxpack";
  const grid = { display: "grid", gridTemplateColumns: "1fr 1fr", gap: 6 } as const;
  return createPortal(
    <div className="modal-overlay" data-testid="export-dialog" onClick={(e) => { e.stopPropagation(); if (e.target === e.currentTarget) onCancel(); }}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 480 }}>
        <div className="modal-title">{t("instanceView.export.title")}</div>
        <div className="modal-subtitle">{instanceName}</div>
        <div className="section-heading">{t("instanceView.export.sectionFormat")}</div>
        <div style={{ display: "flex", gap: 8 }}>
          {choice(mx, t("instanceView.export.formatMxpackLabel"), t("instanceView.export.formatMxpackSub"), () => setO((p) => ({ ...p, format: "mxpack" })), "format-mxpack")}
          {choice(!mx, t("instanceView.export.formatMrpackLabel"), t("instanceView.export.formatMrpackSub"), () => setO((p) => ({ ...p, format: "mrpack" })), "format-mrpack")}
        </div>
        {mx && (
          <>
            <div className="section-heading">{t("instanceView.export.sectionType")}</div>
            <div style={{ display: "flex", gap: 8 }}>
              {choice(light, t("instanceView.export.lightLabel"), t("instanceView.export.lightSub"), () => setO((p) => ({ ...p, exportType: "light" })), "type-light")}
              {choice(!light, t("instanceView.export.fullLabel"), t("instanceView.export.fullSub"), () => setO((p) => ({ ...p, exportType: "full" })), "type-full")}
            </div>
            <div className="section-heading">{t("instanceView.export.sectionMeta")}</div>
            <div style={grid} data-testid="export-meta">
              {fixed("metaName", "tooltipName")}
              {fixed("metaMinecraftVersion", "tooltipMinecraftVersion")}
              {fixed("metaLoader", "tooltipLoader")}
              {fixed("metaLoaderVersion", "tooltipLoaderVersion")}
              {opt("includeIcon", "metaIcon")}
              {opt("includeNotes", "metaNotes", true)}
              {hasCustomJava ? opt("includeJavaSettings", "metaJavaSettings")
                : <ExportOption label={t("instanceView.export.metaJavaSettings")} checked={false} isDisabled tooltip={t("instanceView.export.tooltipGlobalJava")} />}
              {opt("includePlayTime", "metaPlayTime", true)}
            </div>
          </>
        )}
        <div className="section-heading" style={{ display: "flex", gap: 8 }}>
          {t("instanceView.export.sectionContent")}
          {light && <span style={{ textTransform: "none", color: "rgba(255,244,220,0.4)" }}>{t("instanceView.export.contentManifestsOnly")}</span>}
        </div>
        <div style={grid}>
          {opt("includeMods", "contentMods")}
          {opt("includeShaders", "contentShaders")}
          {opt("includeResourcePacks", "contentResourcePacks")}
        </div>
        <div className="section-heading">{t("instanceView.export.sectionGameData")}</div>
        <div style={grid}>
          {opt("includeConfig", "gameConfig")}
          {opt("includeOptions", "gameOptions", true)}
          {opt("includeSaves", "gameSaves", true)}
          {opt("includeServers", "gameServerList", true)}
        </div>
        <div className="modal-actions" style={{ alignItems: "center" }}>
          <span style={{ flex: 1, fontSize: 11, color: "rgba(255,244,220,0.5)" }} data-testid="export-note">
            {!mx ? t("instanceView.export.mrpackHint") : estimating ? t("instanceView.export.estimating") : estimate !== null ? t("instanceView.export.sizeUncompressed", { size: formatSize(estimate) }) : ""}
          </span>
          <button type="button" className="btn-ghost" onClick={onCancel}>{t("instanceView.export.cancelBtn")}</button>
          <button type="button" className="btn-primary" autoFocus onClick={() => onExport({ ...o, includeJavaSettings: hasCustomJava && o.includeJavaSettings })} data-testid="export-confirm">
            {t("instanceView.export.exportBtn")}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

// ---- Last working setup ------------------------------------------------------------------

export const LAST_GOOD_CONFIGS_SHOWN = 12;

export function LastGoodDialog({ instance, onClose }: { instance: Instance; onClose: () => void }) {
  const t = useTranslate();
  const locale = useDateLocale();
  const idle = useAppStore((s) => (s.instanceStatus[instance.id] ?? "idle") === "idle");
  const [diff, setDiff] = useState<LastGoodDiff | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [working, setWorking] = useState(false);
  useEscape(onClose);

  const read = () => shell.invoke<LastGoodDiff | null>("cmd_last_good_diff", { instanceId: instance.id });
  useEffect(() => {
    let live = true;
    setLoaded(false);
    read().then((d) => { if (live) { setDiff(d ?? null); setLoaded(true); } })
      .catch((e) => { if (live) { notify(messageOf(e), "error"); setDiff(null); setLoaded(true); } });
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [instance.id]);

  const act = async (cmd: string, done: string) => {
    setWorking(true);
    try {
      await shell.invoke(cmd, { instanceId: instance.id });
      const [d] = await Promise.all([read().catch(() => null), appStore.getState().loadInstances()]);
      setDiff(d ?? null);
      appStore.getState().notifyContentUpdated(instance.id);
      notify(t(done));
    } catch (e) {
      notify(messageOf(e), "error");
    } finally {
      setWorking(false);
    }
  };
  const count = lastGoodChangeCount(diff);
  const tag = (text: string) => <span className="status-chip" style={{ textTransform: "uppercase", minWidth: 64, justifyContent: "center" }}>{text}</span>;
  const row = (k: string, tagText: string, text: ReactNode, title?: string) => (
    <div key={k} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 12 }} title={title}>{tag(tagText)}<span>{text}</span></div>
  );
  const modTitle = (m: LastGoodDiff["mods"][number]) => (m.from && m.to ? `${m.from} > ${m.to}` : m.from ?? m.to ?? undefined);
  const when = diff ? formatRelativeTime(diff.takenAt, locale) ?? "" : "";
  return createOverlay(onClose, (
    <div className="modal-card" role="dialog" aria-modal="true" data-testid="last-good-dialog" style={{ width: 520, maxHeight: "82vh", display: "flex", flexDirection: "column" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div style={{ flex: 1 }}>
          <div className="modal-title">{t("lastGood.title")}</div>
          {diff && <div className="modal-subtitle">{t("lastGood.savedAgo", { when })}</div>}
        </div>
        <button type="button" className="btn-icon" title={t("common.close")} onClick={onClose}><Icon name="close" size={14} /></button>
      </div>
      <div style={{ overflow: "auto", flex: 1, display: "flex", flexDirection: "column", gap: 6 }} data-testid="last-good-body">
        {!loaded ? <span>{t("lastGood.loading")}</span>
          : !diff ? <span>{t("lastGood.none")}</span>
            : count === 0 ? <span style={{ display: "flex", gap: 6 }}><Icon name="checkCircle" size={15} style={{ color: "#7FDC6A" }} />{t("lastGood.same")}</span>
              : (
                <>
                  {diff.minecraft && row("mc", t("lastGood.kind_updated"), `Minecraft ${diff.minecraft.from} > ${diff.minecraft.to}`)}
                  {diff.loader && row("ld", t("lastGood.kind_updated"), `${diff.loader.from} > ${diff.loader.to}`)}
                  {diff.mods.length > 0 && <div className="section-heading">{t("lastGood.mods")} ({diff.mods.length})</div>}
                  {diff.mods.map((m, i) => row(`m${i}`, t(`lastGood.kind_${m.kind}`), m.name, modTitle(m)))}
                  {diff.configs.length > 0 && <div className="section-heading">{t("lastGood.configs")} ({diff.configs.length})</div>}
                  {diff.configs.slice(0, LAST_GOOD_CONFIGS_SHOWN).map((c) => <div key={c} style={{ fontSize: 12, fontFamily: "var(--font-mono)" }}>{c}</div>)}
                  {diff.configs.length > LAST_GOOD_CONFIGS_SHOWN && <div style={{ fontSize: 12 }} data-testid="last-good-more">{t("lastGood.more", { count: diff.configs.length - LAST_GOOD_CONFIGS_SHOWN })}</div>}
                </>
              )}
        {!idle && <div style={{ color: "#FFB830", fontSize: 12 }}>{t("lastGood.running")}</div>}
      </div>
      <div className="modal-actions">
        {diff?.canUndo && (
          <button type="button" className="btn-ghost" style={{ marginRight: "auto" }} disabled={working || !idle} onClick={() => void act("cmd_undo_restore", "lastGood.undone")}>{t("lastGood.undoBtn")}</button>
        )}
        {loaded && (!diff || count > 0) && (
          <button type="button" className={!diff ? "btn-primary" : "btn-ghost"} title={t("lastGood.markTitle")} disabled={working} onClick={() => void act("cmd_mark_working", "lastGood.marked")}>{t("lastGood.markBtn")}</button>
        )}
        {diff && count > 0 && (
          <button type="button" className="btn-primary" disabled={working || !idle} onClick={() => void act("cmd_restore_last_good", "lastGood.restored")}>
            {working ? t("lastGood.restoringBtn") : t("lastGood.restoreBtn")}
          </button>
        )}
      </div>
    </div>
  ));
}

function createOverlay(onOutside: () => void, card: ReactNode) {
  // drawn at the top of the page: a card underneath may clip fixed layers
  return createPortal(
    <div className="modal-overlay" onClick={(e) => { e.stopPropagation(); if (e.target === e.currentTarget) onOutside(); }}>
      {card}
    </div>,
    document.body,
  );
}
