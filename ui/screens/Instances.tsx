import { memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { ConfirmDialog, ErrorNotice, PageHeader, useEscape } from "../app/dialogs";
import { avatarGradient, initialsOf, InstanceAvatar, instanceIconSrc } from "../app/InstanceAvatar";
import { fitInWindow, openContextMenu, openMenuAt, type MenuEntry } from "../app/menu";
import { useDropDown } from "../app/layers";
import { Hinted } from "../app/hint";
import { useInstanceActions } from "../app/instanceActions";
import { pickPackFile } from "../app/packImport";
import { Icon } from "../style/icons";
import { useDateLocale, useTranslate } from "../i18n/translate";
import { appStore, useAppStore } from "../state/store";
import { nav, routes, usePageState } from "../state/nav";
import { notify } from "../state/notify";
import { messageOf } from "../state/errors";
import { formatRelativeTime } from "../state/format";
import { requestJoinShare, requestSignIn } from "../state/flows";
import type { Instance } from "../state/types";
import {
  buildSections, COLLAPSED_KEY, ORDER_KEY, orderedInstances, playTimeText, progressPercent, readStoredList,
  searchInstances, shareMarkOf, SORT_MODES, sortModeOf, VIEW_KEY, writeStored, type ShareMarkKind,
  DRAG_THRESHOLD_PX, dropOrder, manualDropIndex, sortedDropIndex, type CardRect, type Section,
} from "./instancesList";

interface DragState {
  id: string;
  from: string;
  key: string;
  index: number;
  x: number;
  y: number;
  ox: number;
  oy: number;
  w: number;
  h: number;
}

const NO_DRAG_TARGETS = "button, a, input, select, textarea, [role=switch]";

/** Dragging cards between places and folders. Only without search text. */
function useCardDrag(opts: { sections: Section[]; grid: boolean; mode: string; collapsed: string[]; enabled: boolean }) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const live = useRef(opts);
  live.current = opts;
  const dragRef = useRef<DragState | null>(null);
  dragRef.current = drag;

  function target(x: number, y: number, id: string, rects: Map<string, CardRect>): { key: string; index: number } {
    const { sections, grid, mode, collapsed } = live.current;
    const els = [...document.querySelectorAll<HTMLElement>("[data-section]")];
    let key = els[0]?.dataset.section ?? "";
    for (const el of els) if (el.getBoundingClientRect().top <= y) key = el.dataset.section ?? "";
    const section = sections.find((s) => s.key === key);
    const others = (section?.items ?? []).filter((i) => i.id !== id);
    if (collapsed.includes(key)) return { key, index: others.length };
    const dragged = sections.flatMap((s) => s.items).find((i) => i.id === id);
    if (mode !== "manual" && dragged) return { key, index: sortedDropIndex(mode as never, others, dragged) };
    // only the cards on screen are mounted and measured: those above them come first
    const firstShown = others.findIndex((o) => rects.has(o.id));
    if (firstShown < 0) return { key, index: 0 };
    return { key, index: firstShown + manualDropIndex(others.map((o) => rects.get(o.id)).filter((r): r is CardRect => !!r), x, y, grid) };
  }

  // stable, so that the memoised cards keep their props; it reads everything through refs
  const onMouseDown = useCallback((e: React.MouseEvent, id: string, from: string) => {
    if (!live.current.enabled || e.button !== 0 || (e.target as Element).closest(NO_DRAG_TARGETS)) return;
    const card = e.currentTarget as HTMLElement;
    const box = card.getBoundingClientRect();
    const sx = e.clientX;
    const sy = e.clientY;
    let started = false;
    let rects = new Map<string, CardRect>();
    let px = sx;
    let py = sy;
    let frame = 0;
    const measure = () => {
      rects = new Map([...document.querySelectorAll<HTMLElement>("[data-drag-id]")].map((el) => [el.dataset.dragId!, el.getBoundingClientRect()]));
    };
    const scroller = card.closest(".content") as HTMLElement | null;
    const autoScroll = () => {
      if (!started) return;
      if (scroller) {
        const r = scroller.getBoundingClientRect();
        const band = 60;
        const dy = py < r.top + band ? -(r.top + band - py) / 4 : py > r.bottom - band ? (py - (r.bottom - band)) / 4 : 0;
        if (dy) {
          scroller.scrollTop += dy;
          measure();
          const next = target(px, py, id, rects);
          setDrag((d) => (d && (d.key !== next.key || d.index !== next.index) ? { ...d, ...next } : d));
        }
      }
      frame = requestAnimationFrame(autoScroll);
    };
    const move = (ev: MouseEvent) => {
      px = ev.clientX;
      py = ev.clientY;
      if (!started) {
        if (Math.hypot(px - sx, py - sy) < DRAG_THRESHOLD_PX) return;
        started = true;
        measure();
        document.body.classList.add("dragging-instance");
        frame = requestAnimationFrame(autoScroll);
      }
      const next = target(px, py, id, rects);
      setDrag((d) => {
        const base = d ?? { id, from, key: next.key, index: next.index, x: px, y: py, ox: sx - box.left, oy: sy - box.top, w: box.width, h: box.height };
        return { ...base, x: px, y: py, ...(base.key !== next.key || base.index !== next.index ? next : {}) };
      });
    };
    const end = (drop: boolean) => {
      window.removeEventListener("mousemove", move, true);
      window.removeEventListener("mouseup", up, true);
      window.removeEventListener("keydown", key, true);
      cancelAnimationFrame(frame);
      document.body.classList.remove("dragging-instance");
      if (!started) return;
      // the click that the release produces must not open the card
      const swallow = (ev: MouseEvent) => { ev.stopPropagation(); ev.preventDefault(); };
      window.addEventListener("click", swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener("click", swallow, true), 0);
      const d = dragRef.current;
      setDrag(null);
      if (drop && d) finish(d);
    };
    const up = () => end(true);
    const key = (ev: KeyboardEvent) => {
      if (ev.key === "Escape") {
        ev.stopPropagation();
        end(false);
      }
    };
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", up, true);
    window.addEventListener("keydown", key, true);
  }, []);

  function finish(d: DragState) {
    const { sections, mode } = live.current;
    if (mode === "manual") writeStored(ORDER_KEY, JSON.stringify(dropOrder(sections, d.id, d.key, d.index)));
    if (d.key !== d.from) {
      const group = d.key === "" ? null : d.key;
      appStore.setState((s) => ({ instances: s.instances.map((i) => (i.id === d.id ? { ...i, group } : i)) }));
      appStore.getState().setInstanceGroup(d.id, group).catch((e) => notify(messageOf(e), "error"));
    } else if (mode === "manual") {
      // the order lives in local storage: re-render with it
      appStore.setState((s) => ({ instances: [...s.instances] }));
    }
  }

  return { drag, onMouseDown };
}

const MARK_CLASS: Record<Exclude<ShareMarkKind, null>, string> = { synced: "synced", update: "update", ended: "ended", sharing: "sharing" };

export function ShareMark({ instance, mark, overlay }: { instance: Instance; mark: ShareMarkKind; overlay?: boolean }) {
  const t = useTranslate();
  const status = useAppStore((s) => s.shareStatus[instance.id]);
  if (!mark) return null;
  const owner = String(instance.share?.owner ?? "");
  const name = String(instance.share?.name ?? instance.name);
  const version = mark === "sharing" ? instance.published?.sequence : (status?.update as { sequence?: number } | undefined)?.sequence;
  const hint = mark === "synced" ? t("share.markSyncedHint", { owner, name })
    : mark === "update" ? t("share.markUpdateHint", { owner, name, version })
      : mark === "ended" ? t("share.markEndedHint", { owner, name })
        : t("share.markSharingHint", { version });
  return (
    <Hinted as="span" className={`status-chip share-mark-${MARK_CLASS[mark]}${overlay ? " share-mark-overlay" : ""}`} hint={hint} testid="share-mark">
      <Icon name="link" size={10} /> {t(`share.mark.${mark}`)}
    </Hinted>
  );
}

/** How many files the instance's last import or retry could not download (until a retry). */
function FailedFilesMark({ id }: { id: string }) {
  const t = useTranslate();
  const failed = useAppStore((s) => s.importErrors[id]);
  if (!failed || failed.length === 0) return null;
  return (
    <Hinted as="span" className="status-chip status-chip-warn" hint={failed.join(", ")} testid="failed-files-mark">
      {t(failed.length === 1 ? "instanceCard.filesFailed_one" : "instanceCard.filesFailed_other", { count: failed.length })}
    </Hinted>
  );
}

function useCardState(instance: Instance) {
  const actions = useInstanceActions(instance, "card");
  const progress = useAppStore((s) => s.instanceProgress[instance.id]);
  const shareStatus = useAppStore((s) => s.shareStatus[instance.id]);
  const mark = shareMarkOf(instance, shareStatus);
  return { actions, progress, mark, pct: progressPercent(progress) };
}

/** Enter or Space on the card itself (not on one of its buttons) opens the instance's page. */
function openOnKey(e: React.KeyboardEvent, id: string) {
  if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
  e.preventDefault();
  nav.to(routes.instance(id));
}

function cardClass(mark: ShareMarkKind, extra: string) {
  return `panel instance-card ${extra}${mark ? ` instance-${mark}` : ""}`;
}

function modCount(instance: Instance): number {
  return Array.isArray(instance.mods) ? instance.mods.length : 0;
}

function ProgressBar({ pct, busy }: { pct: number | null; busy: boolean }) {
  return (
    <div className={`progress-track${busy ? " progress-blue" : ""}${pct === null ? " progress-indeterminate" : ""}`}
      style={{ position: "absolute", left: 0, right: 0, bottom: 0, height: 3, borderRadius: 0 }}>
      <div className="progress-fill" style={pct !== null ? { width: `${pct}%` } : undefined} />
    </div>
  );
}

export const InstanceListCard = memo(function InstanceListCard({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const locale = useDateLocale();
  const { actions, progress, mark, pct } = useCardState(instance);
  const [error, setError] = useState("");
  const mods = modCount(instance);
  const seconds = typeof instance.playTimeSeconds === "number" ? instance.playTimeSeconds : 0;
  const played = actions.isActive ? [] : [seconds > 0 ? t("instanceCard.played", { time: playTimeText(seconds) }) : null,
    formatRelativeTime(instance.lastPlayed, locale)].filter((line): line is string => !!line);
  let chip: string | null = null;
  if (actions.isPreparing) chip = progress?.label || t("instanceCard.statusPreparing");
  else if (actions.isRunning) chip = t("instanceCard.statusRunning");
  else if (actions.status === "importing") chip = progress?.total ? t("instanceCard.statusImportingProgress", { current: progress.current, total: progress.total }) : t("instanceCard.statusImporting");
  else if (actions.status === "exporting") chip = progress?.total ? t("instanceCard.statusExportingProgress", { current: progress.current, total: progress.total }) : t("instanceCard.statusExporting");
  const play = () => { setError(""); actions.play().catch((e) => setError(messageOf(e))); };
  return (
    <div className={cardClass(mark, "instance-row")} data-testid="instance-row" data-id={instance.id} style={{ position: "relative", flexDirection: "column", alignItems: "stretch" }}
      role="link" tabIndex={0} aria-label={instance.name} onKeyDown={(e) => openOnKey(e, instance.id)}
      onClick={() => nav.to(routes.instance(instance.id))} onContextMenu={(e) => openContextMenu(e, actions.items)}>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <InstanceAvatar instance={instance} size={46} running={actions.isRunning} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <Hinted className="instance-row-name" style={{ fontFamily: "var(--font-ui)", fontSize: 15 }} hint={instance.name}>{instance.name}</Hinted>
          <div className="instance-row-sub" style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
            <span>{instance.minecraftVersion}</span>
            <span className={`badge badge-${instance.loader}`}>{instance.loader}</span>
            {mods > 0 && <span>{t(mods === 1 ? "instanceCard.mods_one" : "instanceCard.mods_other", { count: mods })}</span>}
            <FailedFilesMark id={instance.id} />
            <ShareMark instance={instance} mark={mark} />
            {played.length > 0 && <span className="instance-row-played-inline" data-testid="row-played-inline">{played.map((line, i) => <span key={line}>{i > 0 && "· "}{line}</span>)}</span>}
            {chip && <span className={`status-chip status-chip-${actions.isRunning ? "running" : actions.isPreparing ? "preparing" : "importing"}`} data-testid="status-chip">{chip}</span>}
          </div>
        </div>
        {played.length > 0 && (
          <div className="instance-row-played" data-testid="row-played">
            {played.map((line) => <div key={line}>{line}</div>)}
          </div>
        )}
        <button type="button" className="btn-icon" title={t("instanceActions.moreTitle")} data-testid="card-more" onClick={(e) => openMenuAt(e, actions.items)}>
          <Icon name="dots" size={14} />
        </button>
        <span onClick={(e) => e.stopPropagation()}>
          {actions.isRunning ? (
            <button type="button" className="btn-stop" onClick={() => void actions.stop()} data-testid="card-stop">{t("common.stop")}</button>
          ) : actions.isPreparing ? (
            <button type="button" className="btn-stop" title={t("instanceActions.cancelLaunch")} onClick={() => void actions.stop()} data-testid="card-stop">
              <Icon name="spinner" size={12} className="spin" /> {pct ?? 0}%
            </button>
          ) : actions.isBusy && actions.canStopBusy ? (
            <button type="button" className="btn-stop" title={t(actions.status === "exporting" ? "instanceActions.stopExport" : "instanceActions.stopImport")} onClick={actions.stopBusy} data-testid="card-stop">
              {pct !== null ? <><Icon name="spinner" size={12} className="spin" /> {pct}%</> : t("common.stop")}
            </button>
          ) : actions.isBusy ? (
            <span style={{ color: "#64B5F6", fontSize: 12, display: "inline-flex", gap: 4 }} data-testid="card-busy"><Icon name="spinner" size={12} className="spin" />{pct !== null ? `${pct}%` : "…"}</span>
          ) : (
            <button type="button" className="btn-primary btn-with-icon instance-row-play" onClick={play} data-testid="card-play" aria-label={t("instanceActions.play")}>
              <Icon name="play" size={12} /><span className="instance-row-play-label">{t("instanceActions.play")}</span>
            </button>
          )}
        </span>
      </div>
      {error && <div onClick={(e) => e.stopPropagation()}><ErrorNotice message={error} /></div>}
      {(actions.isPreparing || actions.isBusy) && <ProgressBar pct={pct} busy={actions.isBusy} />}
      {actions.dialogs}
    </div>
  );
});

/** The grid card's 16:10 picture: the icon over a blurred copy of itself, or the gradient with the initials. */
function GridPicture({ instance, children }: { instance: Instance; children: React.ReactNode }) {
  const initials = initialsOf(instance.name ?? "");
  const src = instance.icon ? instanceIconSrc(instance.icon) : null;
  return (
    <div data-testid="grid-picture" style={{ position: "relative", aspectRatio: "16 / 10", display: "flex", alignItems: "center", justifyContent: "center", overflow: "hidden",
      background: src ? "#120806" : avatarGradient(instance.id) }}>
      {src ? (
        <>
          <img src={src} alt="" aria-hidden style={{ position: "absolute", inset: -16, width: "calc(100% + 32px)", height: "calc(100% + 32px)", objectFit: "cover", filter: "blur(14px) brightness(0.45)" }} />
          <img src={src} alt="" style={{ position: "relative", height: "62%", aspectRatio: "1", objectFit: "cover", borderRadius: 10 }} />
        </>
      ) : (
        <span style={{ fontFamily: "var(--font-ui)", fontWeight: 700, fontSize: [...initials].length >= 2 ? 34 : 42, color: "var(--core)" }}>{initials}</span>
      )}
      {children}
    </div>
  );
}

export const InstanceGridCard = memo(function InstanceGridCard({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const { actions, mark, pct } = useCardState(instance);
  const mods = modCount(instance);
  const play = () => actions.play().catch((e) => notify(messageOf(e), "error"));
  return (
    <div className={cardClass(mark, "instance-grid-card")} data-testid="instance-card" data-id={instance.id} style={{ position: "relative", overflow: "hidden", cursor: "pointer" }}
      role="link" tabIndex={0} aria-label={instance.name} onKeyDown={(e) => openOnKey(e, instance.id)}
      onClick={() => nav.to(routes.instance(instance.id))} onContextMenu={(e) => openContextMenu(e, actions.items)}>
      <GridPicture instance={instance}>
        {actions.isRunning && <span className="status-chip status-chip-running" style={{ position: "absolute", top: 8, left: 8 }}>{t("instanceCard.statusRunning")}</span>}
        {actions.isPreparing && <span className="status-chip status-chip-preparing" style={{ position: "absolute", top: 8, left: 8 }}>{pct ?? 0}%</span>}
        <ShareMark instance={instance} mark={mark} overlay />
        {/* shown while the pointer is over the card, focus is within it, or the game is starting or running */}
        <div className={`grid-card-actions${actions.isPreparing || actions.isRunning ? " grid-card-actions-shown" : ""}`} data-testid="grid-card-actions"
          style={{ position: "absolute", right: 8, bottom: 8, display: "flex", gap: 6 }} onClick={(e) => e.stopPropagation()}>
          <button type="button" className="btn-icon" title={t("instanceActions.moreTitle")} data-testid="card-more" onClick={(e) => openMenuAt(e, actions.items)}><Icon name="dots" size={14} /></button>
          {actions.isRunning ? <button type="button" className="btn-stop" onClick={() => void actions.stop()}>{t("common.stop")}</button>
            : actions.isPreparing ? <button type="button" className="btn-stop" onClick={() => void actions.stop()}><Icon name="spinner" size={12} className="spin" /> {t("instanceActions.cancelLaunch")}</button>
              : actions.canStopBusy ? <button type="button" className="btn-stop" title={t(actions.status === "exporting" ? "instanceActions.stopExport" : "instanceActions.stopImport")} onClick={actions.stopBusy}>{t("common.stop")}</button>
                : <button type="button" className="btn-primary btn-with-icon" disabled={actions.isBusy} onClick={play}><Icon name="play" size={12} />{t("instanceActions.play")}</button>}
        </div>
      </GridPicture>
      <div style={{ padding: "8px 10px" }}>
        <div style={{ fontFamily: "var(--font-ui)", fontSize: 14, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{instance.name}</div>
        <div className="instance-row-sub" style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <span>{instance.minecraftVersion}</span>
          <span className={`badge badge-${instance.loader}`}>{instance.loader}</span>
          {mods > 0 && <span>{t(mods === 1 ? "instanceCard.mods_one" : "instanceCard.mods_other", { count: mods })}</span>}
          <FailedFilesMark id={instance.id} />
        </div>
      </div>
      {(actions.isPreparing || actions.isBusy) && <ProgressBar pct={pct} busy={actions.isBusy} />}
      {actions.dialogs}
    </div>
  );
});

export function FolderNameDialog({ title, initial, confirmLabel, onConfirm, onCancel }: { title: string; initial: string; confirmLabel: string; onConfirm: (name: string) => Promise<void>; onCancel: () => void }) {
  const t = useTranslate();
  const [name, setName] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEscape(onCancel);
  const confirm = async () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError("");
    try {
      await onConfirm(trimmed);
    } catch (e) {
      setError(messageOf(e));
      setBusy(false);
    }
  };
  return (
    <div className="modal-overlay" data-testid="folder-dialog" onClick={(e) => { e.stopPropagation(); if (e.target === e.currentTarget && !busy) onCancel(); }}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 360 }}>
        <div className="modal-title">{title}</div>
        <input className="input" autoFocus value={name} placeholder={t("instances.folderNamePlaceholder")} onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void confirm()} data-testid="folder-name" />
        <ErrorNotice message={error} />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={onCancel}>{t("instances.folderCancelBtn")}</button>
          <button type="button" className="btn-primary" disabled={busy || !name.trim()} onClick={() => void confirm()} data-testid="folder-confirm">{confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}

export function FolderHeader({ label, count, isUngrouped, isCollapsed, isDropTarget, onToggle, onRename, onDelete }: {
  label: string; count: number; isUngrouped: boolean; isCollapsed: boolean; isDropTarget?: boolean; onToggle: () => void; onRename: () => void; onDelete: () => void;
}) {
  const t = useTranslate();
  const menu: MenuEntry[] = [
    { label: t(isCollapsed ? "instances.expandFolder" : "instances.collapseFolder"), onClick: onToggle },
    !isUngrouped && "separator",
    !isUngrouped && { label: t("instances.renameFolderAction"), onClick: onRename },
    !isUngrouped && { label: t("instances.deleteFolderAction"), danger: true, onClick: onDelete },
  ];
  return (
    <div className={`folder-header${isDropTarget ? " folder-drop-target" : ""}`} data-testid="folder-header" role="button" tabIndex={0}
      onClick={onToggle} onKeyDown={(e) => { if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) { e.preventDefault(); onToggle(); } }}
      onContextMenu={(e) => openContextMenu(e, menu)}
      style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 4px", cursor: "pointer", userSelect: "none" }}>
      <Icon name="chevronDown" size={12} style={{ transform: isCollapsed ? "rotate(-90deg)" : undefined, transition: "transform 0.15s" }} />
      <Icon name={isUngrouped ? "grid" : "folder"} size={14} style={{ color: isUngrouped ? undefined : "#FFB830" }} />
      <span style={{ fontWeight: 600, fontSize: 13 }}>{isUngrouped ? t("instances.ungrouped") : label}</span>
      <span className="count-pill">{count}</span>
      {!isUngrouped && (
        <span className="folder-header-actions" style={{ display: "flex", gap: 2, marginLeft: "auto" }} onClick={(e) => e.stopPropagation()}>
          <button type="button" className="btn-icon" title={t("instances.renameFolderAction")} onClick={onRename}><Icon name="pen" size={12} /></button>
          <button type="button" className="btn-icon" title={t("instances.deleteFolderAction")} onClick={onDelete}><Icon name="trash" size={12} /></button>
        </span>
      )}
    </div>
  );
}

export function NewMenu({ onImport, onNewFolder }: { onImport: () => void; onNewFolder: () => void }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const box = useDropDown(open, () => setOpen(false));
  const entry = (icon: Parameters<typeof Icon>[0]["name"], title: string, sub: string, run: () => void, testid: string) => (
    <button type="button" className="menu-item" data-testid={testid} onClick={() => { setOpen(false); run(); }} style={{ alignItems: "flex-start", gap: 10 }}>
      <Icon name={icon} size={15} />
      <span style={{ display: "flex", flexDirection: "column", textAlign: "left" }}>
        <span>{title}</span><span style={{ fontSize: 10, opacity: 0.5 }}>{sub}</span>
      </span>
    </button>
  );
  return (
    <div ref={box} style={{ position: "relative" }}>
      <button type="button" className="btn-primary btn-with-icon" onClick={() => setOpen((o) => !o)} data-testid="new-menu">
        <Icon name="plus" size={14} />{t("instances.newBtn")}<Icon name="chevronDown" size={12} />
      </button>
      {open && (
        <div className="menu" ref={fitInWindow} style={{ position: "absolute", right: 0, top: "100%", marginTop: 4, zIndex: 40, minWidth: 260 }}>
          {entry("plus", t("instances.newInstance"), t("instances.newInstanceSub"), () => nav.to(routes.newInstance), "new-instance")}
          {entry("package", t("instances.browseModpacks"), t("instances.browseModpacksSub"), () => nav.to(routes.modpacks), "new-browse")}
          {entry("share", t("instances.joinShared"), t("instances.joinSharedSub"), () => requestJoinShare(""), "new-join")}
          {entry("download", t("instances.importFromFile"), t("instances.importFromFileSub"), onImport, "new-import")}
          {entry("folderPlus", t("instances.newFolder"), t("instances.newFolderSub"), onNewFolder, "new-folder")}
        </div>
      )}
    </div>
  );
}

export function WelcomeGuide({ onImport }: { onImport: () => void }) {
  const t = useTranslate();
  const auth = useAppStore((s) => s.auth);
  const step = (n: number, done: boolean, title: string, body: React.ReactNode) => (
    <div className="welcome-step panel">
      <span className="welcome-step-num" style={done ? { background: "#48C830" } : undefined}>{done ? <Icon name="check" size={12} /> : n}</span>
      <span className="welcome-step-title">{title}</span>
      {body}
    </div>
  );
  return (
    <div className="welcome" data-testid="welcome" style={{ maxWidth: 620, margin: "0 auto" }}>
      <div>
        <div className="welcome-title">{t("welcome.title")}</div>
        <div style={{ color: "rgba(255,244,220,0.6)", marginTop: 4 }}>{t("welcome.subtitle")}</div>
      </div>
      <div className="welcome-steps">
        {step(1, !!auth, t("welcome.accountTitle"), auth
          ? <span className="welcome-step-hint">{t("welcome.accountDone", { name: auth.username })}</span>
          : <><span className="welcome-step-hint">{t("welcome.accountHint")}</span><button type="button" className="btn-primary" onClick={requestSignIn}>{t("welcome.accountBtn")}</button></>)}
        {step(2, false, t("welcome.gameTitle"), <>
          <span className="welcome-step-hint">{t("welcome.gameHint")}</span>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            <button type="button" className="btn-ghost" onClick={() => nav.to(routes.modpacks)}>{t("instances.browseModpacks")}</button>
            <button type="button" className="btn-ghost" onClick={() => nav.to(routes.newInstance)}>{t("instances.newInstance")}</button>
            <button type="button" className="btn-ghost" onClick={onImport}>{t("instances.importFromFile")}</button>
          </div>
        </>)}
        {step(3, false, t("welcome.playTitle"), <span className="welcome-step-hint">{t("welcome.playHint")}</span>)}
      </div>
    </div>
  );
}

export function SkeletonCard() {
  return <div className="panel instance-row pulse" data-testid="skeleton" style={{ height: 64, opacity: 0.4 }} />;
}

/** One card in its drag slot. Memoised: a change re-renders only the cards it touches. */
const CardSlot = memo(function CardSlot({ instance, grid, section, onDragStart }: {
  instance: Instance; grid: boolean; section: string; onDragStart: (e: React.MouseEvent, id: string, from: string) => void;
}) {
  const Card = grid ? InstanceGridCard : InstanceListCard;
  return (
    <div data-drag-id={instance.id} data-folder={section} onMouseDown={(e) => onDragStart(e, instance.id, section)}>
      <Card instance={instance} />
    </div>
  );
});

type DragStart = (e: React.MouseEvent, id: string, from: string) => void;

type CardsProps = {
  sections: Section[]; listed: Instance[]; sectioned: boolean; searching: boolean; view: string; collapsed: string[];
  drag: DragState | null; onDragStart: DragStart; onToggle: (key: string) => void; onFolderDialog: (d: FolderDialog) => void;
};

/** One line of the virtual list: a folder's header, its empty note, or a line of cards (one in the list, a row in the grid). */
type CardLine =
  | { kind: "header"; key: string; section: Section; first: boolean; collapsed: boolean }
  | { kind: "empty"; key: string; section: Section }
  | { kind: "cards"; key: string; folder: string; cells: (Instance | "placeholder")[]; folderOf?: Map<string, string> };

const GRID_MIN = 200;
const GRID_GAP = 12;
const LIST_GAP = 8;

/** Columns of `repeat(auto-fill, minmax(200px, 1fr))` with a 12 px gap over `width`. */
export function gridColumns(width: number): number {
  return Math.max(1, Math.floor((width + GRID_GAP) / (GRID_MIN + GRID_GAP)));
}

/** The lines shown, in order: folders with their cards (the dragged one's place held), or one list. */
export function cardLines(p: { sections: Section[]; listed: Instance[]; sectioned: boolean; searching: boolean; collapsed: string[];
  drag: { id: string; key: string; index: number } | null; columns: number }): CardLine[] {
  const out: CardLine[] = [];
  const perLine = Math.max(1, p.columns);
  const push = (folder: string, cells: (Instance | "placeholder")[], folderOf?: Map<string, string>) => {
    for (let i = 0; i < cells.length; i += perLine) {
      const line = cells.slice(i, i + perLine);
      const head = line[0];
      // a list's line is its card: a card that stays listed keeps its line (and stays mounted)
      const key = perLine === 1 ? `card:${head === "placeholder" ? "placeholder" : head.id}` : `grid:${folder}:${i / perLine}`;
      out.push({ kind: "cards", key, folder, cells: line, folderOf });
    }
  };
  const cellsOf = (items: Instance[], key: string) => {
    const cells: (Instance | "placeholder")[] = items.filter((i) => !p.drag || i.id !== p.drag.id);
    if (p.drag && p.drag.key === key) cells.splice(Math.min(p.drag.index, cells.length), 0, "placeholder");
    return cells;
  };
  if (p.searching) {
    // each card keeps its folder (dragging is off while searching)
    const folderOf = new Map(p.sections.flatMap((s) => s.items.map((i) => [i.id, s.key] as const)));
    push("", p.listed, folderOf);
  } else if (!p.sectioned) push("", cellsOf(p.listed, ""));
  else {
    p.sections.forEach((s, n) => {
      const collapsed = p.collapsed.includes(s.key);
      out.push({ kind: "header", key: `section:${s.key}`, section: s, first: n === 0, collapsed });
      if (collapsed) return;
      if (s.items.length === 0 && s.key !== "" && !(p.drag && p.drag.key === s.key)) out.push({ kind: "empty", key: `empty:${s.key}`, section: s });
      else push(s.key, cellsOf(s.items, s.key));
    });
  }
  return out;
}

// sizes before a line is measured: close enough that the scroll bar barely moves when it is
const estimateOf = (line: CardLine, grid: boolean, cellWidth: number): number => {
  if (line.kind === "header") return 40 + (line.first ? 0 : 20);
  if (line.kind === "empty") return 52;
  return grid ? Math.round(cellWidth * 10 / 16) + 58 + GRID_GAP : 66 + LIST_GAP;
};

/** Where `el` starts inside its scrolling `.content`, in the page's own pixels. */
function offsetIn(el: HTMLElement, scroller: HTMLElement): number {
  let y = 0;
  for (let at: HTMLElement | null = el; at && at !== scroller; at = at.offsetParent as HTMLElement | null) y += at.offsetTop;
  return y;
}

// the page's pixels, not the window's: under the interface scale's zoom the two differ
const measureLine = (el: Element) => (el as HTMLElement).offsetHeight;
const observeArea = (instance: { scrollElement: Element | null }, cb: (rect: { width: number; height: number }) => void) => {
  const el = instance.scrollElement as HTMLElement | null;
  if (!el) return;
  const fire = () => cb({ width: el.clientWidth, height: el.clientHeight });
  fire();
  const watch = new ResizeObserver(fire);
  watch.observe(el);
  return () => watch.disconnect();
};

/**
 * The cards, in folder sections or as one list, mounted only where the content area shows them (and
 * a few lines around): a search or a change of view costs one screenful whatever the list's length
 * or order. The card with the keyboard's focus stays mounted when it scrolls away.
 */
function InstanceCards({ sections, listed, sectioned, searching, view, collapsed, drag, onDragStart, onToggle, onFolderDialog }: CardsProps) {
  const t = useTranslate();
  const grid = view === "grid";
  const host = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [margin, setMargin] = useState(0);
  const scroller = () => host.current?.closest<HTMLElement>(".content") ?? null;
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    const fire = () => setWidth(el.clientWidth);
    fire();
    const watch = new ResizeObserver(fire);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  useLayoutEffect(() => {
    const el = inner.current;
    const area = scroller();
    if (el && area) setMargin(offsetIn(el, area));
  });
  const columns = grid ? gridColumns(width || GRID_MIN) : 1;
  const cellWidth = grid ? ((width || GRID_MIN) - GRID_GAP * (columns - 1)) / columns : 0;
  const lines = cardLines({ sections, listed, sectioned, searching, collapsed, drag, columns });
  const focused = useRef<string | null>(null);
  const focusedLine = useRef<number | null>(null);
  const at = focused.current ? lines.findIndex((l) => l.kind === "cards" && l.cells.some((c) => c !== "placeholder" && c.id === focused.current)) : -1;
  focusedLine.current = at >= 0 ? at : null;
  const rangeExtractor = useCallback((range: Range) => {
    const list = defaultRangeExtractor(range);
    const f = focusedLine.current;
    if (f !== null && f < range.count && !list.includes(f)) return [...list, f].sort((a, b) => a - b);
    return list;
  }, []);
  const area = typeof document !== "undefined" ? document.querySelector<HTMLElement>(".content") : null;
  const virtual = useVirtualizer({
    count: lines.length,
    getScrollElement: scroller,
    estimateSize: (i) => estimateOf(lines[i], grid, cellWidth),
    getItemKey: (i) => `${view}:${lines[i].key}`,
    overscan: 3,
    scrollMargin: margin,
    rangeExtractor,
    measureElement: measureLine,
    observeElementRect: observeArea as never,
    initialRect: { width: area?.clientWidth ?? 0, height: area?.clientHeight ?? 800 },
  });
  const onFocus = (e: React.FocusEvent) => {
    focused.current = (e.target as Element).closest<HTMLElement>("[data-drag-id]")?.dataset.dragId ?? null;
  };
  const onBlur = (e: React.FocusEvent) => {
    const to = e.relatedTarget as Node | null;
    if (!to || !host.current?.contains(to)) focused.current = null;
  };
  const cell = (c: Instance | "placeholder", folder: string, folderOf?: Map<string, string>) => c === "placeholder"
    ? <div key="placeholder" className="drag-placeholder" data-testid="drag-placeholder" data-folder={folder} style={{ height: drag?.h }} />
    : <CardSlot key={c.id} instance={c} grid={grid} section={folderOf?.get(c.id) ?? folder} onDragStart={onDragStart} />;
  const drawLine = (line: CardLine) => {
    if (line.kind === "header") {
      const s = line.section;
      return (
        <div className="folder-section" data-testid="folder-section" data-folder={s.key} data-first={line.first ? "" : undefined}>
          <FolderHeader label={s.key} count={s.items.length} isUngrouped={s.key === ""} isCollapsed={line.collapsed} isDropTarget={!!drag && drag.key === s.key && drag.from !== s.key}
            onToggle={() => onToggle(s.key)} onRename={() => onFolderDialog({ kind: "rename", name: s.key })} onDelete={() => onFolderDialog({ kind: "delete", name: s.key })} />
        </div>
      );
    }
    if (line.kind === "empty") return <div className="empty-state folder-empty" data-testid="folder-empty" data-folder={line.section.key}>{t("instances.folderEmpty")}</div>;
    const cells = line.cells.map((c) => cell(c, line.folder, line.folderOf));
    return grid ? <div className="instance-grid-line" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>{cells}</div> : cells;
  };
  const items = virtual.getVirtualItems();
  // What the lines not mounted would add: the page's process keeps the compiled code and styles of
  // a page that large while it is in front (a quiet moment would otherwise cost the next change
  // their rebuild). Set on the element, not rendered: the count follows the lines mounted.
  useLayoutEffect(() => {
    const el = host.current;
    const mounted = el?.querySelectorAll(".instance-line").length ?? 0;
    if (!el || mounted === 0) return;
    const each = el.getElementsByTagName("*").length / mounted;
    const held = String(Math.round((Math.max(0, lines.length - mounted) * each) / 100) * 100);
    if (el.dataset.unmountedElements !== held) el.dataset.unmountedElements = held;
  });
  return (
    <div ref={host} onFocus={onFocus} onBlur={onBlur}
      className={`${grid ? "instance-grid" : "instance-list"}${sectioned ? " instance-cards-sectioned" : ""}${drag ? " instance-cards-sliding" : ""}`}>
      <div ref={inner} className="instance-lines" style={{ height: virtual.getTotalSize() }}>
        {items.map((v) => {
          const line = lines[v.index];
          if (!line) return null;
          const folder = line.kind === "cards" ? line.folder : line.section.key;
          return (
            <div key={v.key} ref={virtual.measureElement} data-index={v.index} className="instance-line" data-section={searching ? undefined : folder}
              style={{ transform: `translateY(${v.start - margin}px)`, paddingBottom: grid ? GRID_GAP : LIST_GAP }}>
              {drawLine(line)}
            </div>
          );
        })}
      </div>
    </div>
  );
}

type FolderDialog = { kind: "new" } | { kind: "rename"; name: string } | { kind: "delete"; name: string } | null;

/** The home screen: every instance, in folders, with search, sort and the two views. */
export function InstancesPage() {
  const t = useTranslate();
  const instances = useAppStore((s) => s.instances);
  const loaded = useAppStore((s) => s.instancesLoaded);
  const groups = useAppStore((s) => s.instanceGroups);
  const settings = useAppStore((s) => s.settings);
  const queryRef = useRef("");
  const saved = usePageState<{ query: string }>(() => ({ query: queryRef.current }));
  const [query, setQuery] = useState<string>(saved?.query ?? "");
  queryRef.current = query;
  const [view, setView] = useState(() => { try { return localStorage.getItem(VIEW_KEY) === "grid" ? "grid" : "list"; } catch { return "list"; } });
  const [collapsed, setCollapsed] = useState<string[]>(() => readStoredList(COLLAPSED_KEY));
  const [folderDialog, setFolderDialog] = useState<FolderDialog>(null);
  const mode = sortModeOf(settings.profileSorting);
  const ordered = orderedInstances(instances, readStoredList(ORDER_KEY), mode);
  const searching = query.trim() !== "";

  const setMode = (m: string) => {
    appStore.getState().saveSettings({ ...appStore.getState().settings, profileSorting: m }).catch((e) => console.error("saving the sort mode failed:", e));
  };
  const setCollapsedList = (list: string[]) => { setCollapsed(list); writeStored(COLLAPSED_KEY, JSON.stringify(list)); };
  const toggle = (key: string) => setCollapsedList(collapsed.includes(key) ? collapsed.filter((k) => k !== key) : [...collapsed, key]);
  const chooseView = (v: "list" | "grid") => { setView(v); writeStored(VIEW_KEY, v); };
  const onImport = () => void pickPackFile();

  const Card = view === "grid" ? InstanceGridCard : InstanceListCard;
  const sections = buildSections(ordered, groups);
  const { drag, onMouseDown } = useCardDrag({ sections: groups.length === 0 ? sections.slice(-1) : sections, grid: view === "grid", mode, collapsed, enabled: !searching });
  const dragged = drag ? instances.find((i) => i.id === drag.id) : undefined;
  const found = searching ? searchInstances(ordered, query) : [];
  const flat = searching || groups.length === 0;
  const listed = searching ? found : flat ? sections[sections.length - 1].items : sections.filter((s) => !collapsed.includes(s.key)).flatMap((s) => s.items);
  const bodyMenu: MenuEntry[] = [
    { label: t("instances.newInstance"), onClick: () => nav.to(routes.newInstance) },
    { label: t("instances.browseModpacks"), onClick: () => nav.to(routes.modpacks) },
    { label: t("instances.importFromFile"), onClick: onImport },
    { label: t("instances.newFolder"), onClick: () => setFolderDialog({ kind: "new" }) },
  ];

  let body: React.ReactNode;
  if (!loaded) body = <div style={{ display: "flex", flexDirection: "column", gap: 8 }}><SkeletonCard /><SkeletonCard /><SkeletonCard /></div>;
  else if (instances.length === 0) body = <WelcomeGuide onImport={onImport} />;
  else if (searching && found.length === 0) body = <div className="empty-state" data-testid="no-matches">{t("instances.searchNoMatches")}</div>;
  else {
    body = <InstanceCards sections={sections} listed={listed} sectioned={!flat} searching={searching} view={view} collapsed={collapsed}
      drag={drag} onDragStart={onMouseDown} onToggle={toggle} onFolderDialog={setFolderDialog} />;
  }

  const count = instances.length;
  return (
    <div data-testid="instances-page">
      <PageHeader
        title={t("instances.title")}
        subtitle={loaded ? t(count === 1 ? "instances.count_one" : "instances.count_other", { count }) : null}
        actions={
          <>
            {(!loaded || count > 0) && (
              <>
                <div className="search-box">
                  <Icon name="search" size={14} />
                  <input className="input" data-search title="Ctrl+F" spellCheck={false} value={query} onChange={(e) => setQuery(e.target.value)}
                    placeholder={t("instances.searchPlaceholder")} style={{ width: 210 }} data-testid="instances-search" />
                  {query && <button type="button" className="btn-icon" title={t("instances.searchClear")} onClick={() => setQuery("")}><Icon name="close" size={12} /></button>}
                </div>
                <select className="input" title={t("instances.sortTitle")} value={mode} onChange={(e) => setMode(e.target.value)} data-testid="instances-sort">
                  {SORT_MODES.map((m) => <option key={m} value={m}>{t(`instances.sort_${m}`)}</option>)}
                </select>
                <div className="segmented" title={t("instances.viewTitle")}>
                  <button type="button" className={view === "list" ? "segmented-active" : ""} title={t("instances.viewList")} onClick={() => chooseView("list")} data-testid="view-list"><Icon name="list" size={14} /></button>
                  <button type="button" className={view === "grid" ? "segmented-active" : ""} title={t("instances.viewGrid")} onClick={() => chooseView("grid")} data-testid="view-grid"><Icon name="grid" size={14} /></button>
                </div>
              </>
            )}
            <NewMenu onImport={onImport} onNewFolder={() => setFolderDialog({ kind: "new" })} />
          </>
        }
      />
      <div onContextMenu={(e) => { if (e.target === e.currentTarget) openContextMenu(e, bodyMenu); }} style={{ minHeight: 300, padding: "0 24px 24px" }} data-testid="instances-body">
        {body}
      </div>
      {drag && dragged && (
        <div className="drag-ghost" data-testid="drag-ghost" style={{ left: drag.x - drag.ox, top: drag.y - drag.oy, width: drag.w, transform: "rotate(0.8deg) scale(1.02)" }}>
          <Card instance={dragged} />
        </div>
      )}
      {folderDialog?.kind === "new" && (
        <FolderNameDialog title={t("instances.newFolderTitle")} initial="" confirmLabel={t("instances.createFolderBtn")} onCancel={() => setFolderDialog(null)}
          onConfirm={async (name) => { await appStore.getState().createInstanceGroup(name); setFolderDialog(null); }} />
      )}
      {folderDialog?.kind === "rename" && (
        <FolderNameDialog title={t("instances.renameFolderTitle")} initial={folderDialog.name} confirmLabel={t("instances.renameFolderBtn")} onCancel={() => setFolderDialog(null)}
          onConfirm={async (name) => {
            await appStore.getState().renameInstanceGroup(folderDialog.name, name);
            if (collapsed.includes(folderDialog.name)) setCollapsedList(collapsed.map((c) => (c === folderDialog.name ? name : c)));
            setFolderDialog(null);
          }} />
      )}
      {folderDialog?.kind === "delete" && (
        <ConfirmDialog title={t("instances.deleteFolderTitle")} message={t("instances.deleteFolderMessage", { name: folderDialog.name })}
          confirmLabel={t("instances.deleteFolderConfirm")} danger onCancel={() => setFolderDialog(null)}
          onConfirm={() => { const name = folderDialog.name; setFolderDialog(null); appStore.getState().deleteInstanceGroup(name).catch((e) => notify(messageOf(e), "error")); }} />
      )}
    </div>
  );
}
