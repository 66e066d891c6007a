import { useEffect, useRef, useState } from "react";
import { activatable } from "./activate";
import { NavLink, Outlet, useLocation } from "react-router-dom";
import { shell } from "../shell";
import { Icon } from "../style/icons";
import { Emblem } from "../style/Emblem";
import wordmarkUrl from "../style/morvex-wordmark.svg";
import { useTranslate } from "../i18n/translate";
import { useAppStore } from "../state/store";
import { instanceIdOfPath, nav, routes, useNavAvailability, useScrollMemory } from "../state/nav";
import { checkOnline } from "../state/online";
import { notify } from "../state/notify";
import { messageOf } from "../state/errors";
import { PLAY_CURRENT_EVENT } from "../state/flows";
import { appStore } from "../state/store";
import { AccountMenu } from "./AccountMenu";
import { useInstanceActions } from "./instanceActions";
import { extensionOf, handleDrop } from "./packImport";
import type { Instance } from "../state/types";
import { ContextMenuHost, openContextMenu } from "./menu";
import { DialogFocusHost } from "./dialogs";
import { layerOpen, topLayer, useDropDown } from "./layers";
import { ToastHost } from "./ToastHost";
import { InstanceAvatar } from "./InstanceAvatar";
import { useAppContext } from "./context";
import { PackImportDialog } from "./startDialogs";
import { JoinShareDialog } from "../screens/ShareDialogs";

export const APP_VERSION = "0.5.1";

export function HistoryButtons() {
  const t = useTranslate();
  const { back, forward } = useNavAvailability();
  return (
    <div style={{ display: "flex", gap: 2 }}>
      <button type="button" className="btn-icon" disabled={!back} title={`${t("common.back")} (Alt+Left)`} onClick={() => nav.back()} data-testid="nav-back">
        <Icon name="chevronLeft" size={14} />
      </button>
      <button type="button" className="btn-icon" disabled={!forward} title={`${t("common.forward")} (Alt+Right)`} onClick={() => nav.forward()} data-testid="nav-forward">
        <Icon name="chevronRight" size={14} />
      </button>
    </div>
  );
}

export function OfflineBadge() {
  const t = useTranslate();
  const online = useAppStore((s) => s.online);
  if (online) return null;
  return <span className="offline-badge" title={t("offline.badgeTitle")} data-testid="offline-badge">{t("offline.badge")}</span>;
}

export function OfflineNotice({ message, onRetry }: { message: string; onRetry?: () => void }) {
  const t = useTranslate();
  useEffect(() => {
    void checkOnline();
  }, []);
  return (
    <div className="offline-notice">
      <div className="offline-notice-title">{t("offline.title")}</div>
      <div className="offline-notice-text">{message}</div>
      <button type="button" className="btn-ghost" onClick={async () => { await checkOnline(); onRetry?.(); }}>{t("offline.retry")}</button>
    </div>
  );
}

/** The games being prepared and running, in the middle of the title bar. */
export function RunningBar() {
  const t = useTranslate();
  const status = useAppStore((s) => s.instanceStatus);
  const instances = useAppStore((s) => s.instances);
  const accountOf = useAppStore((s) => s.instanceAccount);
  const [open, setOpen] = useState(false);
  const box = useDropDown(open, () => setOpen(false));
  const active = Object.entries(status).filter(([, v]) => v === "running" || v === "preparing");
  if (active.length === 0) return null;
  const find = (id: string) => instances.find((i) => i.id === id);
  const anyPreparing = active.some(([, v]) => v === "preparing");
  const stop = (id: string) => shell.invoke("cmd_stop_instance", { instanceId: id }).catch((e) => notify(messageOf(e), "error")).then(() => appStore.getState().pollRunning());
  const text = active.length > 1
    ? t("runningBar.multiple", { count: active.length })
    : t(active[0][1] === "preparing" ? "runningBar.preparing" : "runningBar.running", { name: find(active[0][0])?.name ?? "Instance" });
  return (
    <div ref={box} style={{ position: "relative" }} data-no-drag>
      <button type="button" data-testid="running-bar" className="btn-ghost" onClick={() => setOpen((o) => !o)}
        style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, color: "#FFB830", padding: "3px 10px" }}>
        <span className="pulse" data-testid="running-dot" data-colour={anyPreparing ? "preparing" : "running"} style={{ width: 6, height: 6, borderRadius: "50%", background: anyPreparing ? "#FF6A1A" : "#FFB830" }} />
        <span style={{ whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{text}</span>
        <Icon name="chevronDown" size={12} />
      </button>
      {open && (
        <div className="menu" data-testid="running-dropdown" style={{ position: "absolute", top: "100%", left: "50%", transform: "translateX(-50%)", marginTop: 4, minWidth: 260, maxWidth: 360, zIndex: 60 }}>
          {active.map(([id, st]) => {
            const inst = find(id);
            const who = accountOf[id];
            return (
              <div key={id} className="menu-item" data-testid="running-entry" style={{ display: "flex", alignItems: "center", gap: 8 }}
                onClick={() => { setOpen(false); nav.to(routes.instance(id)); }} {...activatable(() => { setOpen(false); nav.to(routes.instance(id)); })}>
                <span className="pulse" style={{ width: 6, height: 6, borderRadius: "50%", background: st === "preparing" ? "#FF6A1A" : "#FFB830" }} />
                <span style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                    <span style={{ overflow: "hidden", textOverflow: "ellipsis" }}>{inst?.name ?? "Unknown"}</span>
                    <span className={`badge badge-${inst?.loader || "vanilla"}`}>{inst?.loader || "vanilla"}</span>
                  </div>
                  <div style={{ fontSize: 10, opacity: 0.55 }}>
                    {t(st === "preparing" ? "runningBar.preparingShort" : "runningBar.runningShort")}{who ? ` · ${who}` : ""}
                  </div>
                </span>
                <button type="button" className="toast-cancel" onClick={(e) => { e.stopPropagation(); void stop(id); }}>
                  {st === "preparing" ? t("runningBar.cancelBtn") : t("runningBar.stopBtn")}
                </button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function TitleBar() {
  const t = useTranslate();
  const onDrag = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button, a, input, [data-no-drag]")) return;
    void shell.window.startDragging().catch(() => {});
  };
  return (
    <div className="titlebar" data-drag-region onMouseDown={onDrag} data-testid="titlebar">
      <div className="titlebar-brand">
        <Emblem size={20} />
        <span className="titlebar-name">{t("app.title")}</span>
        <span className="titlebar-version">v{APP_VERSION}</span>
      </div>
      <HistoryButtons />
      <OfflineBadge />
      <div className="titlebar-middle"><RunningBar /></div>
      <div className="titlebar-buttons">
        <button type="button" className="btn-icon" title={t("app.minimize")} onClick={() => void shell.window.minimize()} data-testid="win-min">
          <Icon name="minus" size={14} />
        </button>
        <button type="button" className="btn-icon" title={t("app.maximize")} onClick={() => void shell.window.toggleMaximize()} data-testid="win-max">
          <Icon name="maximize" size={12} />
        </button>
        <button type="button" className="btn-icon btn-icon-close" title={t("common.close")} onClick={() => void shell.window.close()} data-testid="win-close">
          <Icon name="close" size={14} />
        </button>
      </div>
    </div>
  );
}

/** The instances with a last-played time, newest first, at most four. */
export function recentInstances(list: Instance[]): Instance[] {
  return list
    .filter((i) => typeof i.lastPlayed === "string" && i.lastPlayed !== "")
    .sort((a, b) => (a.lastPlayed! < b.lastPlayed! ? 1 : a.lastPlayed! > b.lastPlayed! ? -1 : 0))
    .slice(0, 4);
}

export function RecentInstanceItem({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const location = useLocation();
  const [hover, setHover] = useState(false);
  const actions = useInstanceActions(instance, "card");
  const path = routes.instance(instance.id);
  const active = location.pathname.startsWith(path);
  return (
    <div className={`recent-item${active ? " recent-item-active" : ""}`} title={instance.name} data-testid="recent-item"
      onClick={() => nav.to(path)} {...activatable(() => nav.to(path))} onContextMenu={(e) => openContextMenu(e, actions.items)}
      onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <InstanceAvatar instance={instance} size={22} running={actions.isRunning} />
      <span className="recent-item-name">{instance.name}</span>
      {hover && !actions.isActive && (
        <button type="button" className="recent-play" title={t("instanceActions.play")}
          onClick={(e) => { e.stopPropagation(); actions.play().catch((err) => notify(messageOf(err), "error")); }}>
          <Icon name="play" size={12} />
        </button>
      )}
      {actions.dialogs}
    </div>
  );
}

const NAV_ENTRIES = [
  { to: routes.instances, key: "nav.instances", icon: "grid" as const, onlineOnly: false },
  { to: routes.modpacks, key: "nav.modpacks", icon: "package" as const, onlineOnly: false },
  { to: routes.skins, key: "nav.skins", icon: "user" as const, onlineOnly: true },
];

export function Sidebar() {
  const t = useTranslate();
  const instances = useAppStore((s) => s.instances);
  const accounts = useAppStore((s) => s.accounts);
  const offlineAccount = accounts.find((a) => a.isSelected)?.offline ?? false;
  const recent = recentInstances(instances);
  return (
    <nav className="sidebar" data-testid="sidebar">
      <img className="sidebar-wordmark" src={wordmarkUrl} alt="Morvex" draggable={false} />
      {NAV_ENTRIES.filter((e) => !(e.onlineOnly && offlineAccount)).map((e) => (
        <NavLink key={e.to} to={e.to} className={({ isActive }) => `nav-link${isActive ? " nav-link-active" : ""}`} data-testid={`nav-${e.key.split(".")[1]}`}>
          <Icon name={e.icon} size={16} />
          <span>{t(e.key)}</span>
        </NavLink>
      ))}
      {recent.length > 0 && (
        <>
          <div className="section-heading sidebar-section">{t("nav.recent")}</div>
          {recent.map((i) => <RecentInstanceItem key={i.id} instance={i} />)}
        </>
      )}
      <div className="sidebar-spacer" />
      <NavLink to={routes.settings} className={({ isActive }) => `nav-link${isActive ? " nav-link-active" : ""}`} data-testid="nav-settings">
        <Icon name="gear" size={16} />
        <span>{t("nav.settings")}</span>
      </NavLink>
      <AccountMenu />
    </nav>
  );
}

// a dialog, the viewer, a menu or a drop-down in front: the page's shortcuts are not for it
const dialogOpen = (): boolean => layerOpen() || document.querySelector(".modal-overlay, [aria-modal='true']") !== null;

function inTextField(target: EventTarget | null): boolean {
  return target instanceof Element && !!target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']");
}

function visible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
}

// Web view actions that must never run inside the desktop shell.
export function isSuppressedShellKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): boolean {
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  const ctrl = e.ctrlKey || e.metaKey;
  if (!ctrl && ["F3", "F5", "F7"].includes(key)) return true;
  if (ctrl && e.shiftKey && ["I", "J", "C"].includes(key)) return true;
  if (ctrl && !e.shiftKey && ["R", "P", "U", "S", "F", "G", "J", "H", "N"].includes(key)) return true;
  return false;
}

export function GlobalShortcuts() {
  const location = useLocation();
  const path = useRef(location.pathname);
  path.current = location.pathname;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (dialogOpen()) {
        if (shell.native && isSuppressedShellKey(e)) e.preventDefault();
        if ((ctrl && [",", "n", "f"].includes(key)) || (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight"))) e.preventDefault();
        // a search of the layer in front's own still answers Ctrl+F
        const top = topLayer()?.el;
        const own = ctrl && key === "f" && top ? [...top.querySelectorAll("[data-search]")].find(visible) as HTMLInputElement | undefined : undefined;
        if (own) { own.focus(); own.select?.(); }
        return;
      }
      if (ctrl && key === "f") {
        const field = [...document.querySelectorAll("[data-search]")].find(visible) as HTMLInputElement | undefined;
        if (field) {
          e.preventDefault();
          field.focus();
          field.select?.();
        }
        return;
      }
      if (ctrl && key === "n") {
        e.preventDefault();
        nav.to(routes.newInstance);
        return;
      }
      if (ctrl && key === ",") {
        e.preventDefault();
        nav.to(routes.settings);
        return;
      }
      if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        e.key === "ArrowLeft" ? nav.back() : nav.forward();
        return;
      }
      if (e.key === "Enter" && !ctrl && !e.shiftKey && !e.altKey) {
        if (inTextField(e.target)) return;
        if (!(e.target === document.body || e.target === null || e.target === document.documentElement)) return;
        const p = path.current;
        if (p.startsWith("/instances/") && p !== "/instances/new" && !p.startsWith("/instances/new/")) {
          window.dispatchEvent(new CustomEvent(PLAY_CURRENT_EVENT));
        }
        return;
      }
      if (shell.native && isSuppressedShellKey(e)) e.preventDefault();
    };
    const onMouse = (e: MouseEvent) => {
      if (e.button !== 3 && e.button !== 4) return;
      e.preventDefault();
      if (e.type === "mouseup" && !dialogOpen()) e.button === 3 ? nav.back() : nav.forward();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onMouse);
    window.addEventListener("mouseup", onMouse);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onMouse);
      window.removeEventListener("mouseup", onMouse);
    };
  }, []);
  return null;
}

type DragView = { paths: string[] } | null;

/** Files dragged over the window: the hint while dragging, and the drop itself. */
export function DropOverlay() {
  const t = useTranslate();
  const location = useLocation();
  const instances = useAppStore((s) => s.instances);
  const [drag, setDrag] = useState<DragView>(null);
  const where = useRef({ path: location.pathname, instances });
  where.current = { path: location.pathname, instances };
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    shell.window.onDragDrop((ev) => {
      if (ev.type === "enter") setDrag({ paths: ev.paths });
      else if (ev.type === "leave") setDrag(null);
      else if (ev.type === "drop") {
        setDrag(null);
        const { path, instances: list } = where.current;
        const id = instanceIdOfPath(path);
        void handleDrop(ev.paths, { onSkins: path.startsWith(routes.skins), instance: id ? list.find((i) => i.id === id) ?? null : null });
      }
    }).then((u) => (live ? (off = u) : u()));
    return () => { live = false; off?.(); };
  }, []);
  if (!drag) return null;
  const onSkins = location.pathname.startsWith(routes.skins);
  const id = instanceIdOfPath(location.pathname);
  const inst = id ? instances.find((i) => i.id === id) : undefined;
  const exts = drag.paths.map(extensionOf);
  let head: string;
  let types = t("drop.hintTypes");
  let grey = false;
  if (onSkins && exts.includes("png")) { head = t("drop.hintSkin"); types = t("drop.hintSkinTypes"); }
  else if (exts.length > 0 && exts.every((e) => e === "mrpack" || e === "mxpack")) head = t("drop.hintImport");
  else if (inst) head = t("drop.hintAdd", { name: inst.name });
  else { head = t("drop.openInstanceFirst"); grey = true; }
  return (
    <div data-testid="drop-overlay" style={{ position: "fixed", inset: 0, zIndex: 900, pointerEvents: "none", background: "rgba(8,6,8,0.6)", backdropFilter: "blur(3px)", display: "flex", alignItems: "center", justifyContent: "center" }}>
      <div style={{ border: `2px dashed ${grey ? "rgba(255,244,220,0.25)" : "#FF6A1A"}`, borderRadius: 14, padding: "32px 48px", textAlign: "center", color: grey ? "rgba(255,244,220,0.5)" : "#FFF4DC" }}>
        <Icon name="download" size={28} />
        <div style={{ fontSize: 16, fontWeight: 600, marginTop: 8 }} data-testid="drop-headline">{head}</div>
        <div style={{ fontSize: 12, opacity: 0.6, marginTop: 4 }}>{types}</div>
      </div>
    </div>
  );
}

export function AppLayout() {
  const t = useTranslate();
  const ctx = useAppContext();
  const content = useRef<HTMLDivElement>(null);
  useScrollMemory(content);
  return (
    <div className="app-frame">
      <ContextMenuHost />
      <DialogFocusHost />
      <ToastHost />
      <DropOverlay />
      <GlobalShortcuts />
      <TitleBar />
      {ctx.saveBlocked && (
        <div className="save-blocked" role="alert" data-testid="save-blocked">
          <Icon name="warning" size={16} style={{ marginTop: 2 }} />
          <div>
            <strong>{t("app.saveBlockedTitle")}</strong>
            {t("app.saveBlockedMessage")}
          </div>
        </div>
      )}
      {ctx.dataDirProblem !== null && (
        <div className="save-blocked" role="alert" data-testid="data-dir-problem">
          <Icon name="warning" size={16} style={{ marginTop: 2 }} />
          <div>{ctx.dataDirProblem}</div>
        </div>
      )}
      {ctx.pendingImportPath !== null && <PackImportDialog path={ctx.pendingImportPath} onClose={() => ctx.setPendingImportPath(null)} />}
      {ctx.joinCode !== null && <JoinShareDialog initialCode={ctx.joinCode} onClose={() => ctx.setJoinCode(null)} />}
      <div className="app-body">
        <Sidebar />
        <main className="content" ref={content} data-testid="content">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
