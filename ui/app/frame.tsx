import { useEffect, useRef, useState } from "react";
import { NavLink, Outlet, useLocation } from "react-router-dom";
import { shell } from "../shell";
import { Icon } from "../style/icons";
import { Emblem } from "../style/Emblem";
import { SkinHead } from "../style/SkinHead";
import wordmarkUrl from "../style/morvex-wordmark.svg";
import { useTranslate } from "../i18n/translate";
import { useAppStore } from "../state/store";
import { nav, routes, useNavAvailability, useScrollMemory } from "../state/nav";
import { checkOnline } from "../state/online";
import { notify } from "../state/notify";
import { messageOf } from "../state/errors";
import { playInstance, requestSignIn, PLAY_CURRENT_EVENT, IMPORT_MXPACK_EVENT, onSignInRequest } from "../state/flows";
import type { Instance } from "../state/types";
import { ContextMenuHost, openContextMenu, type MenuEntry } from "./menu";
import { ToastHost } from "./ToastHost";
import { InstanceAvatar } from "./InstanceAvatar";
import { useAppContext } from "./context";
import { PackImportDialog, JoinShareDialog } from "./startDialogs";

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
  const active = Object.entries(status).filter(([, v]) => v === "running" || v === "preparing");
  if (active.length === 0) return null;
  const nameOf = (id: string) => instances.find((i) => i.id === id)?.name ?? id;
  const stop = (id: string) => shell.invoke("cmd_stop_instance", { instanceId: id }).catch((e) => notify(messageOf(e), "error"));
  const text = active.length > 1
    ? t("runningBar.multiple", { count: active.length })
    : active[0][1] === "preparing" ? t("runningBar.preparing", { name: nameOf(active[0][0]) }) : t("runningBar.running", { name: nameOf(active[0][0]) });
  return (
    <div data-testid="running-bar" style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, color: "#FFB830" }}>
      <span className="pulse" style={{ width: 6, height: 6, borderRadius: "50%", background: "#FFB830" }} />
      <span style={{ whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{text}</span>
      {active.length === 1 && (
        <button type="button" className="toast-cancel" onClick={() => stop(active[0][0])}>
          {active[0][1] === "preparing" ? t("runningBar.cancelBtn") : t("runningBar.stopBtn")}
        </button>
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

function useStartInstance() {
  return (instance: Instance) =>
    playInstance(instance).catch((e) => {
      if (messageOf(e) === "no-account") requestSignIn();
      else notify(messageOf(e), "error");
    });
}

export function RecentInstanceItem({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const location = useLocation();
  const status = useAppStore((s) => s.instanceStatus[instance.id] ?? "idle");
  const [hover, setHover] = useState(false);
  const start = useStartInstance();
  const path = routes.instance(instance.id);
  const active = location.pathname.startsWith(path);
  const busy = status !== "idle";
  const menu: MenuEntry[] = [
    { label: t("instanceActions.play"), icon: <Icon name="play" size={13} />, disabled: busy, onClick: () => void start(instance) },
    { label: t("instanceActions.openFolder"), icon: <Icon name="folder" size={14} />,
      onClick: () => void shell.invoke("cmd_open_instance_folder", { instanceId: instance.id }).catch((e) => notify(messageOf(e), "error")) },
  ];
  return (
    <div className={`recent-item${active ? " recent-item-active" : ""}`} title={instance.name} data-testid="recent-item"
      onClick={() => nav.to(path)} onContextMenu={(e) => openContextMenu(e, menu)}
      onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <InstanceAvatar instance={instance} size={22} running={status === "running"} />
      <span className="recent-item-name">{instance.name}</span>
      {hover && !busy && (
        <button type="button" className="recent-play" title={t("instanceActions.play")}
          onClick={(e) => { e.stopPropagation(); void start(instance); }}>
          <Icon name="play" size={12} />
        </button>
      )}
    </div>
  );
}

/** The account at the foot of the sidebar. */
export function AccountMenu() {
  const t = useTranslate();
  const auth = useAppStore((s) => s.auth);
  const accounts = useAppStore((s) => s.accounts);
  const [prompt, setPrompt] = useState(false);
  useEffect(() => onSignInRequest(() => setPrompt(true)), []);
  const selected = accounts.find((a) => a.isSelected);
  return (
    <>
      <button type="button" className="account-menu" data-testid="account-menu" onClick={() => setPrompt((p) => !p)}>
        {auth?.skinUrl ? (
          <SkinHead src={auth.skinUrl} size={28} />
        ) : (
          <span style={{ width: 28, height: 28, borderRadius: 6, background: "rgba(255,244,220,0.06)", display: "inline-flex", alignItems: "center", justifyContent: "center", color: "rgba(255,244,220,0.4)" }}>
            <Icon name="user" size={15} />
          </span>
        )}
        <span style={{ minWidth: 0, flex: 1 }}>
          <div className="account-name">{auth?.username ?? t("account.noAccount")}</div>
          <div className="account-sub">
            {auth ? (selected?.offline ? t("account.offline") : t("account.microsoftAccount")) : t("account.signInMicrosoft")}
          </div>
        </span>
      </button>
      {prompt && !auth && (
        <div className="panel" style={{ padding: 12, fontSize: 12, display: "flex", flexDirection: "column", gap: 6 }} data-testid="sign-in-prompt">
          <strong style={{ fontFamily: "var(--font-ui)" }}>{t("account.promptTitle")}</strong>
          <span style={{ color: "rgba(255,244,220,0.6)", lineHeight: 1.4 }}>{t("account.promptMessage")}</span>
        </div>
      )}
    </>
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

function dialogOpen(): boolean {
  return document.querySelector(".modal-overlay") !== null;
}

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
        if (!dialogOpen()) nav.to(routes.newInstance);
        return;
      }
      if (ctrl && key === ",") {
        e.preventDefault();
        if (!dialogOpen()) nav.to(routes.settings);
        return;
      }
      if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        if (!dialogOpen()) e.key === "ArrowLeft" ? nav.back() : nav.forward();
        return;
      }
      if (e.key === "Enter" && !ctrl && !e.shiftKey && !e.altKey) {
        if (inTextField(e.target) || dialogOpen()) return;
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

/** Files dropped on the window: a .mxpack opens the import dialog. */
export function DropOverlay() {
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    shell.window.onDragDrop((ev) => {
      if (ev.type !== "drop") return;
      const pack = ev.paths.find((p) => p.toLowerCase().endsWith(".mxpack"));
      if (pack) window.dispatchEvent(new CustomEvent(IMPORT_MXPACK_EVENT, { detail: pack }));
    }).then((u) => (live ? (off = u) : u()));
    return () => {
      live = false;
      off?.();
    };
  }, []);
  return null;
}

export function AppLayout() {
  const t = useTranslate();
  const ctx = useAppContext();
  const content = useRef<HTMLDivElement>(null);
  useScrollMemory(content);
  return (
    <div className="app-frame">
      <ContextMenuHost />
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
