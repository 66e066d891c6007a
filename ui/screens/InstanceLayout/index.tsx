import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { NavLink, Outlet, useLocation, useParams } from "react-router-dom";
import { shell } from "../../shell";
import { ConfirmDialog, ErrorNotice } from "../../app/dialogs";
import { InstanceAvatar } from "../../app/InstanceAvatar";
import { openContextMenu, openMenuAt } from "../../app/menu";
import { lastGoodChangeCount, useInstanceActions, type LastGoodDiff } from "../../app/instanceActions";
import { Icon, type IconName } from "../../style/icons";
import { useDateLocale, useTranslate } from "../../i18n/translate";
import { appStore, useAppStore } from "../../state/store";
import { nav, routes } from "../../state/nav";
import { messageOf } from "../../state/errors";
import { formatRelativeTime } from "../../state/format";
import { PLAY_CURRENT_EVENT, supportsQuickPlay, useShareStatus } from "../../state/flows";
import { progressPercent } from "../instancesList";
import type { Instance } from "../../state/types";
import { crashText, diagnoseCrash, playTimeParts } from "./crash";

export { diagnoseCrash, crashRules } from "./crash";

const TONES = {
  error: { color: "#FF6A1A", bg: "rgba(200,32,10,0.12)", border: "rgba(200,32,10,0.4)" },
  warn: { color: "#FFAA44", bg: "rgba(255,170,68,0.1)", border: "rgba(255,170,68,0.35)" },
  info: { color: "#90CAF9", bg: "rgba(144,202,249,0.08)", border: "rgba(144,202,249,0.3)" },
};

export interface BannerAction {
  label: string;
  onClick: () => void;
  title?: string;
  disabled?: boolean;
  primary?: boolean;
  icon?: IconName;
}

export function Banner({ tone, message, action, children }: { tone: keyof typeof TONES; message: ReactNode; action?: BannerAction; children?: ReactNode }) {
  const c = TONES[tone];
  return (
    <div data-testid="banner" data-tone={tone} style={{ display: "flex", alignItems: "center", gap: 10, fontSize: 12, margin: "10px 24px 0", padding: "8px 12px", borderRadius: 8, color: c.color, background: c.bg, border: `1px solid ${c.border}` }}>
      <Icon name={tone === "info" ? "info" : "warning"} size={14} />
      <span className="selectable" style={{ flex: 1 }}>{message}</span>
      {children}
      {action && (
        <button type="button" className={action.primary ? "btn-primary" : "btn-ghost btn-with-icon"} title={action.title} disabled={action.disabled} onClick={action.onClick}
          style={action.primary ? { fontSize: 11 } : { color: c.color, borderColor: c.border }}>
          {!action.primary && action.icon && <Icon name={action.icon} size={12} />}
          {action.label}
        </button>
      )}
    </div>
  );
}

export function formatPlayTime(seconds: number, t: (k: string, p?: Record<string, unknown>) => string): string {
  const p = playTimeParts(seconds);
  return t(p.key, { h: p.h, m: p.m });
}

const TABS: { key: string; target: string; icon: IconName }[] = [
  { key: "console", target: "", icon: "terminal" },
  { key: "content", target: "mods", icon: "package" },
  { key: "worlds", target: "worlds", icon: "mountain" },
  { key: "screenshots", target: "screenshots", icon: "camera" },
  { key: "config", target: "config", icon: "sliders" },
  { key: "share", target: "share", icon: "share" },
  { key: "settings", target: "settings", icon: "gear" },
];

const LOADER_COLOURS: Record<string, string> = { fabric: "#8a7b71", quilt: "#8b61b4", forge: "#5b6197", neoforge: "#dc895c" };

interface ModpackLatest { versionId: string; versionNumber: string; gameVersions?: string[] }

function ModpackUpdateBanner({ instance, busy, onError }: { instance: Instance; busy: boolean; onError: (e: string) => void }) {
  const t = useTranslate();
  const source = instance.modpack as { title?: string; versionNumber?: string; versionId?: string } | undefined;
  const [latest, setLatest] = useState<ModpackLatest | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [updating, setUpdating] = useState(false);
  useEffect(() => {
    let live = true;
    setLatest(null);
    shell.invoke<ModpackLatest | { latest?: ModpackLatest } | null>("cmd_check_modpack_update", { instanceId: instance.id })
      .then((r) => { if (live) setLatest(r && "latest" in r ? r.latest ?? null : (r as ModpackLatest | null)); })
      .catch(() => {});
    return () => { live = false; };
  }, [instance.id, source?.versionId]);
  if (!latest) return null;
  const gv = latest.gameVersions ?? [];
  const run = async () => {
    setConfirm(false);
    setUpdating(true);
    try {
      await shell.invoke("cmd_update_modpack", { instanceId: instance.id, versionId: latest.versionId });
      await appStore.getState().loadInstances();
      setLatest(null);
    } catch (e) {
      onError(messageOf(e));
    } finally {
      setUpdating(false);
    }
  };
  return (
    <>
      <Banner tone="info" message={<>
        {t("instanceView.modpackUpdate", { pack: source?.title || instance.name, latest: latest.versionNumber, current: source?.versionNumber || "?" })}
        {gv.length > 0 && !gv.includes(instance.minecraftVersion) && <span style={{ opacity: 0.6 }}> {t("instanceView.modpackUpdateMc", { version: gv[0] })}</span>}
      </>} action={{ label: updating ? t("instanceView.modpackUpdating") : t("instanceView.modpackUpdateBtn"), primary: true, disabled: busy || updating, onClick: () => setConfirm(true) }} />
      {confirm && <ConfirmDialog title={t("instanceView.modpackUpdateTitle")} message={t("instanceView.modpackUpdateMessage", { latest: latest.versionNumber })}
        confirmLabel={t("common.update")} cancelLabel={t("common.cancel")} onConfirm={() => void run()} onCancel={() => setConfirm(false)} />}
    </>
  );
}

function ShareFollowBanner({ instance, busy }: { instance: Instance; busy: boolean }) {
  const t = useTranslate();
  const status = useShareStatus(instance);
  const name = String(instance.share?.name ?? instance.name);
  if (!status) return null;
  if (status.state === "removed") return <Banner tone="info" message={t("share.removedBanner", { name })} />;
  if (status.state === "invalid") return <Banner tone="error" message={t("share.invalidBanner", { name })} />;
  const update = status.update as { sequence?: number } | undefined;
  if (update) {
    return <Banner tone="info" message={t("share.updateBanner", { name, version: update.sequence })}
      action={{ label: t("share.review"), primary: true, disabled: busy, onClick: () => nav.to(routes.instance(instance.id, "share")) }} />;
  }
  return null;
}

function TabBar({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const updates = useAppStore((s) => s.instanceUpdates[instance.id]?.length ?? 0);
  const mods = Array.isArray(instance.mods) ? instance.mods.length : 0;
  return (
    // the row's own width picks labels or icons (a container query): right from the first frame, no measuring after paint
    <nav className="tabs instance-tabs" data-testid="instance-tabs" style={{ margin: "0 24px" }}>
      {TABS.map((tab) => {
        const label = t(`instanceTabs.${tab.key}`);
        return (
          <NavLink key={tab.key} to={routes.instance(instance.id, tab.target || undefined)} end={tab.target === ""} title={label} aria-label={label}
            className={({ isActive }) => `tab${isActive ? " tab-active" : ""}`} data-testid={`tab-${tab.key}`}>
            {() => (
              <>
                <Icon name={tab.icon} size={14} />
                <span className="tab-label">{label}</span>
                {tab.key === "content" && mods > 0 && <span className={`tab-badge${updates > 0 ? " tab-badge-accent" : ""}`}>{mods}</span>}
              </>
            )}
          </NavLink>
        );
      })}
    </nav>
  );
}

export default function InstanceLayout() {
  const t = useTranslate();
  const locale = useDateLocale();
  const { id = "" } = useParams();
  const location = useLocation();
  const instance = useAppStore((s) => s.instances.find((i) => i.id === id));
  const progress = useAppStore((s) => s.instanceProgress[id]);
  const crashed = useAppStore((s) => !!s.instanceCrashed[id]);
  const importErrors = useAppStore((s) => s.importErrors[id]);
  const importRefused = useAppStore((s) => s.importRefused[id]);
  const logs = useAppStore((s) => s.instanceLogs[id]);
  const revision = useAppStore((s) => s.contentRevision[id] ?? 0);
  const actions = useInstanceActions(instance, "page");
  const [startError, setStartError] = useState<string | null>(null);
  const [diff, setDiff] = useState<LastGoodDiff | null>(null);

  useEffect(() => setStartError(null), [id]);
  // The failed downloads of an import outlive the page's store: after a restart the back end's
  // records bring the Retry banner back.
  // An instance imported before the launcher kept that record has catalogue files without their
  // file: missing, not known to have failed.
  const importKnown = importErrors !== undefined;
  const [importMissing, setImportMissing] = useState<string[]>([]);
  useEffect(() => setImportMissing([]), [id]);
  useEffect(() => {
    if (!id || importKnown) return;
    let live = true;
    shell.invoke<{ failed: string[]; missing: string[]; refused: string[] }>("cmd_missing_import_files", { instanceId: id }).then((left) => {
      if (!live || !left || !Array.isArray(left.failed)) return;
      setImportMissing(Array.isArray(left.missing) ? left.missing : []);
      appStore.setState((s) => (s.importErrors[id] !== undefined ? s : {
        importErrors: { ...s.importErrors, [id]: left.failed },
        importRefused: s.importRefused[id] !== undefined || !Array.isArray(left.refused) ? s.importRefused : { ...s.importRefused, [id]: left.refused },
      }));
    }).catch(() => {});
    return () => { live = false; };
  }, [id, importKnown]);

  const play = async (run: () => Promise<void>) => {
    setStartError(null);
    try {
      await run();
    } catch (e) {
      setStartError(messageOf(e));
    }
  };

  const current = useRef({ actions, play });
  current.current = { actions, play };
  useEffect(() => {
    const onPlay = () => {
      const { actions: a, play: p } = current.current;
      if (a.status === "idle") void p(a.play);
    };
    window.addEventListener(PLAY_CURRENT_EVENT, onPlay);
    return () => window.removeEventListener(PLAY_CURRENT_EVENT, onPlay);
  }, []);

  useEffect(() => {
    if (!crashed || !id) {
      setDiff(null);
      return;
    }
    let live = true;
    shell.invoke<LastGoodDiff | null>("cmd_last_good_diff", { instanceId: id }).then((d) => { if (live) setDiff(d ?? null); }).catch(() => {});
    return () => { live = false; };
  }, [crashed, id, revision]);

  const diagnosis = useMemo(() => diagnoseCrash(crashText(startError, crashed, logs ?? [])), [startError, crashed, logs]);

  if (!instance) {
    return (
      <div data-screen="InstanceLayout" style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 12, padding: 60, color: "rgba(255,244,220,0.45)" }}>
        <div data-testid="instance-not-found">{t("instanceView.notFound")}</div>
        <button type="button" className="btn-ghost" onClick={() => nav.to(routes.instances)}>{t("instanceTabs.backToInstances")}</button>
      </div>
    );
  }

  const consoleOpen = location.pathname.replace(/\/$/, "") === routes.instance(instance.id);
  const share = instance.share as { server?: string } | null | undefined;
  const server = typeof share?.server === "string" ? share.server : "";
  const busy = actions.isBusy;
  const pct = progressPercent(progress);
  const seconds = typeof instance.playTimeSeconds === "number" ? instance.playTimeSeconds : 0;
  const dot = <span style={{ opacity: 0.35 }}>·</span>;
  const viewLog = <button type="button" className="btn-ghost" style={{ fontSize: 11 }} onClick={() => nav.to(routes.instance(instance.id))}>{t("instanceTabs.viewLog")}</button>;
  const changes = lastGoodChangeCount(diff);

  return (
    <div data-screen="InstanceLayout">
      {/* the buttons go below the name when both do not fit on one line (a large interface scale) */}
      <div style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 14, rowGap: 10, padding: "16px 24px 12px" }} onContextMenu={(e) => openContextMenu(e, actions.items)} data-testid="instance-header">
        <InstanceAvatar instance={instance} size={52} running={actions.isRunning} />
        <div style={{ flex: "1 1 160px", minWidth: 0 }}>
          <h1 className="page-title" style={{ whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{instance.name}</h1>
          {actions.isPreparing || busy ? (
            <div style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 11 }} data-testid="header-progress">
              <span>{actions.isPreparing ? progress?.label || t("instanceCard.statusPreparing") : t(actions.status === "exporting" ? "instanceView.exporting" : "instanceView.importing")}</span>
              <div className={`progress-track${busy ? " progress-blue" : ""}${pct === null ? " progress-indeterminate" : ""}`} style={{ width: 140 }}>
                <div className="progress-fill" style={pct !== null ? { width: `${pct}%` } : undefined} />
              </div>
              {pct !== null && <span style={{ color: busy ? "#64B5F6" : "#FF6A1A" }} data-testid="header-pct">{pct}%</span>}
            </div>
          ) : (
            <div className="header-facts" style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 6, rowGap: 2, fontSize: 12, color: "rgba(255,244,220,0.6)" }} data-testid="header-info">
              <span>{t("instanceTabs.minecraft", { version: instance.minecraftVersion })}</span>
              {dot}
              <span className="badge" style={{ background: LOADER_COLOURS[instance.loader] ?? "rgba(255,244,220,0.15)" }}>{instance.loader}</span>
              {instance.loaderVersion && <>{dot}<span>{instance.loaderVersion}</span></>}
              {seconds > 0 && <>{dot}<span>{formatPlayTime(seconds, t)}</span></>}
              {instance.lastPlayed && <>{dot}<span>{t("instanceTabs.lastPlayed", { when: formatRelativeTime(instance.lastPlayed, locale) ?? "" })}</span></>}
            </div>
          )}
        </div>
        {server && !actions.isActive && supportsQuickPlay(instance.minecraftVersion) && (
          <button type="button" className="btn-ghost" title={t("share.joinServerTitle", { server })} onClick={() => void play(actions.joinServer)}>{t("share.joinServer")}</button>
        )}
        <button type="button" className="btn-ghost btn-with-icon" style={{ whiteSpace: "nowrap" }} title={t("instanceActions.openFolderTitle")} onClick={actions.openFolder}><Icon name="folder" size={14} />{t("instanceActions.openFolder")}</button>
        <button type="button" className="btn-icon" title={t("instanceActions.moreTitle")} onClick={(e) => openMenuAt(e, actions.items)} data-testid="header-more"><Icon name="dots" size={16} /></button>
        <span style={{ minWidth: 112, display: "inline-flex" }}>
          {actions.isRunning ? <button type="button" className="btn-stop" style={{ flex: 1 }} onClick={() => void actions.stop()} data-testid="main-button">{t("common.stop")}</button>
            : actions.isPreparing ? <button type="button" className="btn-stop" style={{ flex: 1 }} title={t("instanceActions.cancelLaunch")} onClick={() => void actions.stop()} data-testid="main-button">{t("instanceActions.cancelLaunch")}</button>
              : actions.canStopBusy ? <button type="button" className="btn-stop" style={{ flex: 1 }} title={t(actions.status === "exporting" ? "instanceActions.stopExport" : "instanceActions.stopImport")} onClick={actions.stopBusy} data-testid="main-button">{t("common.stop")}</button>
                : <button type="button" className="btn-primary btn-with-icon" style={{ flex: 1, justifyContent: "center" }} disabled={busy} onClick={() => void play(actions.play)} data-testid="main-button"><Icon name="play" size={13} />{t("instanceActions.play")}</button>}
        </span>
      </div>
      <TabBar instance={instance} />
      {startError && <div style={{ margin: "10px 24px 0" }}><ErrorNotice message={startError} /></div>}
      {!!instance.modpack && <ModpackUpdateBanner instance={instance} busy={actions.isActive} onError={setStartError} />}
      {!!instance.share && <ShareFollowBanner instance={instance} busy={busy} />}
      {diagnosis ? (
        <Banner tone="error" message={<>
          <strong>{t(`diagnose.${diagnosis.id}.title`)}</strong><br />
          {t(`diagnose.${diagnosis.id}.detail`)}{diagnosis.vars ? ` ${t(`diagnose.${diagnosis.id}.which`, diagnosis.vars)}` : ""}
        </>} action={diagnosis.action ? {
          label: t(`diagnose.action_${diagnosis.action}`), primary: true,
          onClick: () => diagnosis.action === "content" ? nav.to(routes.instance(instance.id, "mods")) : nav.to(routes.instance(instance.id, "settings"), { focus: "java" }),
        } : undefined}>
          {crashed && !consoleOpen && viewLog}
        </Banner>
      ) : crashed ? (
        <Banner tone="error" message={t("instanceView.crashed")}>{!consoleOpen && viewLog}</Banner>
      ) : null}
      {changes > 0 && (
        <Banner tone="warn" message={changes === 1 ? t("lastGood.bannerOne") : t("lastGood.bannerOther", { count: changes })}
          action={{ label: t("lastGood.bannerAction"), onClick: actions.showLastGood }} />
      )}
      {importErrors && importErrors.length > 0 && (
        <Banner tone="warn" message={t("instanceView.importFailed", { mods: importErrors.join(", ") })}
          action={{ label: t("instanceView.importRetry"), title: t("instanceView.importRetryTitle"), icon: "refresh", onClick: () => {
            appStore.setState((s) => ({ importErrors: { ...s.importErrors, [instance.id]: [] } }));
            shell.invoke("cmd_download_import", { instanceId: instance.id }).catch((e) => console.error("cmd_download_import failed:", e));
          } }} />
      )}
      {importMissing.length > 0 && (
        <Banner tone="warn" message={t("instanceView.importMissing", { mods: importMissing.join(", ") })}
          action={{ label: t("instanceView.importRetry"), title: t("instanceView.importRetryTitle"), icon: "refresh", onClick: () => {
            setImportMissing([]);
            shell.invoke("cmd_download_import", { instanceId: instance.id }).catch((e) => console.error("cmd_download_import failed:", e));
          } }} />
      )}
      {importRefused && importRefused.length > 0 && (
        <Banner tone="warn" message={t("instanceView.importRefused", { files: importRefused.join(", ") })} />
      )}
      <Outlet />
      {actions.dialogs}
    </div>
  );
}
