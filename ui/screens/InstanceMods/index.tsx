import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useParams } from "react-router-dom";
import { shell } from "../../shell";
import { ConfirmDialog, ErrorNotice, TabToolbar, useEscape } from "../../app/dialogs";
import { keysReach, useDropDown } from "../../app/layers";
import { fitInWindow, openContextMenu, type MenuEntry } from "../../app/menu";
import { Icon } from "../../style/icons";
import { useDateLocale, useTranslate } from "../../i18n/translate";
import { formatRelativeTime } from "../../state/format";
import { notify } from "../../state/notify";
import { appStore, useAppStore } from "../../state/store";
import { nav, routes, usePageState } from "../../state/nav";
import { errorText, hostOfCommand, messageOf } from "../../state/errors";
import type { ContentUpdate, Instance } from "../../state/types";
import {
  BROWSE_KIND, clampPage, FOLDERS, isEnabled, isUnusedLibrary, itemKey, missingIds, modEnv, PAGE_KEY, PAGE_SIZE, pageCount, pagerButtons,
  sideCounts, sideFilterActive, sideMap, visibleItems, type ContentItem, type DependencyEntry, type FilterState, type Folder, type Side,
} from "./content";
import { LinkFileDialog, LinkReviewDialog, UnresolvedNotice, useIdentification } from "./identify";
import { clearLoaderChangeFlag, LoaderChangedNotice, LoaderFixDialog, loaderChangeFlagged } from "./loaderFix";

export { modEnv } from "./content";

const STOPPED = Symbol("stopped");
const UpdatePreview = lazy(() => import("../UpdatePreview"));

/** The arguments of one content update, with the missing texts sent as null. */
export function updateArgs(instanceId: string, u: ContentUpdate): Record<string, unknown> {
  return {
    instanceId, folder: u.folder, oldFilename: u.oldFilename, projectId: u.projectId, latestVersionId: u.latestVersionId,
    downloadUrl: u.downloadUrl, newFilename: u.newFilename, name: u.name, iconUrl: u.iconUrl ?? null, description: u.description ?? null,
  };
}

const EMPTY_UPDATES: ContentUpdate[] = [];
const SECTION_TITLE: Record<Folder, string> = { mods: "instanceMods.sectionMods", shaderpacks: "instanceMods.sectionShaders", resourcepacks: "instanceMods.sectionResourcePacks" };
const REMOVE_TITLE: Record<Folder, string> = { mods: "instanceMods.removeModTitle", shaderpacks: "instanceMods.removeShaderTitle", resourcepacks: "instanceMods.removeResPackTitle" };
type Lists = Record<Folder, ContentItem[]>;
const NO_LISTS: Lists = { mods: [], shaderpacks: [], resourcepacks: [] };

export function SideBadge({ env }: { env: Side }) {
  const t = useTranslate();
  if (env !== "client" && env !== "server") return null;
  const client = env === "client";
  return (
    <span className="status-chip" data-testid="side-badge" title={t(client ? "instanceMods.sideClientTitle" : "instanceMods.sideServerTitle")}
      style={{ color: client ? "#FF9A4D" : "#7FDC6A" }}>{t(client ? "instanceMods.sideClientLabel" : "instanceMods.sideServerLabel")}</span>
  );
}

function ContentPager({ total, page, onPage }: { total: number; page: number; onPage: (p: number) => void }) {
  const t = useTranslate();
  const pages = pageCount(total);
  if (total <= PAGE_SIZE) return null;
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 4, fontSize: 11, padding: "8px 12px" }} data-testid="pager">
      <span style={{ marginRight: "auto", opacity: 0.6 }}>{t("instanceMods.pageRange", { from: page * PAGE_SIZE + 1, to: Math.min((page + 1) * PAGE_SIZE, total), total })}</span>
      <button type="button" className="btn-icon" disabled={page === 0} onClick={() => onPage(page - 1)}><Icon name="chevronLeft" size={12} /></button>
      {pagerButtons(pages, page).map((b, i) => b === "…"
        ? <span key={`gap${i}`} data-testid="pager-button">…</span>
        : <button key={b} type="button" data-testid="pager-button" className={b === page ? "btn-primary" : "btn-ghost"} style={{ padding: "1px 7px" }} onClick={() => onPage(b)}>{b + 1}</button>)}
      <button type="button" className="btn-icon" disabled={page >= pages - 1} onClick={() => onPage(page + 1)}><Icon name="chevronRight" size={12} /></button>
    </div>
  );
}

function ToggleSwitch({ on, disabled, title, onClick }: { on: boolean; disabled?: boolean; title: string; onClick: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} title={title} disabled={disabled} onClick={onClick} data-testid="toggle"
      style={{ width: 30, height: 17, borderRadius: 9, border: "none", padding: 2, background: on ? "#C8200A" : "rgba(255,244,220,0.15)", opacity: disabled ? 0.4 : 1, cursor: disabled ? "default" : "pointer" }}>
      <span style={{ display: "block", width: 13, height: 13, borderRadius: "50%", background: "#FFF4DC", transform: on ? "translateX(13px)" : undefined, transition: "transform 0.15s" }} />
    </button>
  );
}

function PresetBar({ instanceId, disabled, onApplied, onError }: { instanceId: string; disabled: boolean; onApplied: () => void; onError: (e: string) => void }) {
  const t = useTranslate();
  const [presets, setPresets] = useState<{ name: string; disabled: string[] }[]>([]);
  const [choice, setChoice] = useState("");
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  useEffect(() => {
    shell.invoke<{ name: string; disabled: string[] }[]>("cmd_list_mod_presets", { instanceId }).then((l) => setPresets(Array.isArray(l) ? l : [])).catch(() => setPresets([]));
  }, [instanceId]);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try { await work(); } catch (e) { onError(messageOf(e)); } finally { setBusy(false); }
  };
  const save = () => {
    const n = name.trim();
    if (!n) return;
    void run(async () => {
      const list = await shell.invoke<{ name: string; disabled: string[] }[]>("cmd_save_mod_preset", { instanceId, name: n });
      setPresets(list);
      setChoice(n);
      setEditing(false);
      setName("");
    });
  };
  if (editing) {
    return (
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, alignItems: "center", padding: "8px 12px" }} data-testid="preset-bar">
        <input className="input" autoFocus value={name} placeholder={t("instanceMods.presetNamePlaceholder")} onChange={(e) => setName(e.target.value)} data-testid="preset-name"
          onKeyDown={(e) => { if (e.key === "Enter") save(); if (e.key === "Escape") { e.stopPropagation(); setEditing(false); } }} />
        <button type="button" className="btn-primary" disabled={busy || !name.trim()} onClick={save} data-testid="preset-save">{t("common.save")}</button>
        <button type="button" className="btn-ghost" onClick={() => setEditing(false)}>{t("common.cancel")}</button>
      </div>
    );
  }
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 6, alignItems: "center", padding: "8px 12px", fontSize: 12 }} data-testid="preset-bar">
      <span>{t("instanceMods.presetsLabel")}</span>
      <select className="input" value={choice} onChange={(e) => setChoice(e.target.value)} data-testid="preset-choice">
        <option value="">{presets.length === 0 ? t("instanceMods.presetNone") : t("instanceMods.presetChoose")}</option>
        {presets.map((p) => <option key={p.name} value={p.name}>{p.name}{p.disabled.length > 0 ? ` (${t("instanceMods.presetOff", { count: p.disabled.length })})` : ""}</option>)}
      </select>
      <button type="button" className="btn-ghost" disabled={!choice || busy || disabled} title={disabled ? t("instanceMods.instanceRunning") : undefined}
        onClick={() => void run(async () => { await shell.invoke("cmd_apply_mod_preset", { instanceId, name: choice }); onApplied(); })}>{t("instanceMods.presetApply")}</button>
      <button type="button" className="btn-ghost" disabled={!choice || busy} onClick={() => setConfirmDelete(true)}>{t("common.delete")}</button>
      <button type="button" className="btn-ghost" style={{ marginLeft: "auto" }} disabled={busy} onClick={() => { setName(choice); setEditing(true); }} data-testid="preset-start">{t("instanceMods.presetSave")}</button>
      {confirmDelete && (
        <ConfirmDialog title={t("instanceMods.presetDeleteTitle")} message={t("instanceMods.presetDeleteMessage", { name: choice })} confirmLabel={t("common.delete")} cancelLabel={t("common.cancel")} danger
          onCancel={() => setConfirmDelete(false)} onConfirm={() => { setConfirmDelete(false); void run(async () => { setPresets(await shell.invoke("cmd_delete_mod_preset", { instanceId, name: choice })); setChoice(""); }); }} />
      )}
    </div>
  );
}

function ModRelationsDialog({ name, deps, nameOf, onClose }: { name: string; deps: DependencyEntry; nameOf: (f: string) => string; onClose: () => void }) {
  const t = useTranslate();
  useEscape(onClose);
  const chips = (list: string[]) => <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>{list.map((f) => <span key={f} className="status-chip">{nameOf(f)}</span>)}</div>;
  return (
    <div className="modal-overlay" onClick={(e) => { if (e.target === e.currentTarget) onClose(); }} data-testid="relations-dialog">
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 460 }}>
        <div style={{ display: "flex", alignItems: "center" }}>
          <div className="modal-title" style={{ flex: 1 }}>{name}</div>
          <button type="button" className="btn-icon" title={t("common.close")} onClick={onClose}><Icon name="close" size={14} /></button>
        </div>
        {deps.requiredBy.length > 0 && <><div className="section-heading">{t("modRelations.neededBy", { count: deps.requiredBy.length })}</div>{chips(deps.requiredBy)}</>}
        {deps.usedBy.length > 0 && <><div className="section-heading">{t("modRelations.usedBy", { count: deps.usedBy.length })}</div>{chips(deps.usedBy)}</>}
        {deps.unchecked
          ? <div className="notice notice-warn" data-testid="relations-unchecked">{t("modRelations.unchecked", { detail: errorText(deps.unchecked, hostOfCommand("cmd_get_modrinth_project")) })}</div>
          : deps.requiredBy.length === 0 && deps.usedBy.length === 0 && <div className="modal-subtitle">{t(deps.library ? "modRelations.unusedLibrary" : "modRelations.notNeeded")}</div>}
        {deps.requires.length > 0 && <><div className="section-heading">{t("modRelations.needs", { count: deps.requires.length })}</div>{chips(deps.requires)}</>}
        {deps.missing.length > 0 && <div className="notice notice-error">{t("modRelations.missing", { ids: deps.missing.join(", ") })}</div>}
      </div>
    </div>
  );
}

function AddContentMenu({ instanceId, isVanilla }: { instanceId: string; isVanilla: boolean }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const box = useDropDown(open, () => setOpen(false));
  const icons = { mods: "package", shaders: "sparkle", resourcepacks: "picture" } as const;
  const entry = (kind: keyof typeof icons, title: string, hint: string, active: boolean) => (
    <button type="button" className="menu-item" disabled={!active} data-testid={`add-${kind}`} style={{ opacity: active ? 1 : 0.45 }}
      onClick={() => { setOpen(false); nav.to(routes.browse(instanceId, kind)); }}>
      <span className="menu-item-icon"><Icon name={icons[kind]} size={16} /></span>
      <span style={{ display: "flex", flexDirection: "column", minWidth: 0 }}><span>{title}</span><span style={{ fontSize: 10, opacity: 0.55 }}>{hint}</span></span>
    </button>
  );
  return (
    <div ref={box} style={{ position: "relative" }}>
      <button type="button" className="btn-primary btn-with-icon" onClick={() => setOpen((o) => !o)} data-testid="add-content"><Icon name="plus" size={13} />{t("instanceMods.addContentBtn")}<Icon name="chevronDown" size={12} /></button>
      {open && (
        <div className="menu" ref={fitInWindow} style={{ position: "absolute", right: 0, top: "100%", marginTop: 4, zIndex: 40, minWidth: 220 }}>
          {entry("mods", t("instanceMods.contentMods"), t(isVanilla ? "instanceMods.contentModsRequireLoader" : "instanceMods.contentModsBrowse"), !isVanilla)}
          {entry("shaders", t("instanceMods.contentShaders"), t(isVanilla ? "instanceMods.contentShadersRequireIris" : "instanceMods.contentShadersBrowse"), !isVanilla)}
          {entry("resourcepacks", t("instanceMods.contentResourcePacks"), t("instanceMods.contentResourcePacksBrowse"), true)}
        </div>
      )}
    </div>
  );
}

interface ModrinthFile { url: string; filename: string; primary?: boolean }
interface ModrinthVersion { id: string; name?: string; versionNumber?: string; gameVersions?: string[]; datePublished?: string; versionType?: string; files?: ModrinthFile[] }

/** The confirm label of the version dialog, by where the picked version stands in the newest-first list. */
export function versionAction(list: { id: string }[], installed: string | undefined, picked: string | null): "installed" | "switch" | "update" | "downgrade" {
  if (!picked || picked === installed) return "installed";
  const cur = list.findIndex((v) => v.id === installed);
  if (cur < 0) return "switch";
  return list.findIndex((v) => v.id === picked) < cur ? "update" : "downgrade";
}

function VersionDialog({ instance, folder, item, onClose, onDone }: { instance: Instance; folder: Folder; item: ContentItem; onClose: () => void; onDone: () => void }) {
  const t = useTranslate();
  const locale = useDateLocale();
  const [all, setAll] = useState(false);
  const [list, setList] = useState<ModrinthVersion[] | null>(null);
  const [error, setError] = useState("");
  const [picked, setPicked] = useState<string | null>(item.versionId ?? null);
  const [working, setWorking] = useState(false);
  useEscape(working ? null : onClose);
  useEffect(() => {
    let live = true;
    setList(null);
    setError("");
    const loader = folder === "mods" && instance.loader !== "vanilla" ? instance.loader : null;
    shell.invoke<ModrinthVersion[]>("cmd_get_modrinth_versions", { projectId: item.projectId, gameVersion: all ? null : instance.minecraftVersion, loader })
      .then((l) => { if (live) setList(Array.isArray(l) ? l : []); })
      .catch((e) => { if (live) { setList([]); setError(messageOf(e)); } });
    return () => { live = false; };
  }, [all, folder, instance.loader, instance.minecraftVersion, item.projectId]);
  useEffect(() => {
    if (list) document.querySelector("[data-installed-version]")?.scrollIntoView({ block: "nearest" });
  }, [list]);
  const action = versionAction(list ?? [], item.versionId, picked);
  const confirm = async () => {
    const v = list?.find((x) => x.id === picked);
    if (!v) return;
    setWorking(true);
    setError("");
    try {
      if (folder === "mods") await shell.invoke("cmd_install_mod", { instanceId: instance.id, projectId: item.projectId, versionId: v.id });
      else {
        const file = v.files?.find((f) => f.primary) ?? v.files?.[0];
        if (!file) throw new Error(t("instanceMods.versionDialog.noFile"));
        await shell.invoke("cmd_update_content", {
          instanceId: instance.id, folder, oldFilename: item.filename, projectId: item.projectId, latestVersionId: v.id,
          downloadUrl: file.url, newFilename: file.filename, name: item.name, iconUrl: item.iconUrl ?? null, description: item.description ?? null,
        });
      }
      notify(t("instanceMods.versionDialog.changed", { name: item.name, version: v.versionNumber ?? v.name ?? "" }));
      onDone();
    } catch (e) {
      setError(messageOf(e));
      setWorking(false);
    }
  };
  return (
    <div className="modal-overlay" data-testid="version-dialog" onClick={(e) => { if (e.target === e.currentTarget && !working) onClose(); }}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 560, maxHeight: "82vh", display: "flex", flexDirection: "column" }}>
        <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
          {item.iconUrl ? <img src={item.iconUrl} alt="" width={32} height={32} style={{ borderRadius: 6 }} /> : <Icon name="package" size={20} />}
          <div style={{ flex: 1, minWidth: 0 }}>
            <div className="modal-title">{t("instanceMods.versionDialog.title")}</div>
            <div className="modal-subtitle">{item.name} · {item.filename}</div>
          </div>
          <button type="button" className="btn-icon" disabled={working} title={t("common.close")} onClick={onClose}><Icon name="close" size={14} /></button>
        </div>
        <label style={{ display: "flex", gap: 6, fontSize: 12 }}>
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />{t("instanceMods.versionDialog.allGameVersions", { version: instance.minecraftVersion })}
        </label>
        <div style={{ overflow: "auto", flex: 1, display: "flex", flexDirection: "column", gap: 4 }}>
          {list === null ? <span>{t("instanceMods.versionDialog.loading")}</span>
            : list.length === 0 ? <span>{t("instanceMods.versionDialog.none")}</span>
              : list.map((v) => {
                const gv = v.gameVersions ?? [];
                const installed = v.id === item.versionId;
                return (
                  <label key={v.id} data-testid="version-row" data-installed-version={installed ? "" : undefined} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 12, padding: "4px 6px" }}>
                    <input type="radio" name="version" checked={picked === v.id} onChange={() => setPicked(v.id)} />
                    <span style={{ fontWeight: 600 }}>{v.name || v.versionNumber}</span>
                    {v.versionNumber && v.versionNumber !== v.name && <span style={{ opacity: 0.6 }}>{v.versionNumber}</span>}
                    <span style={{ opacity: 0.5 }} title={gv.join(", ")}>{gv.slice(0, 3).join(", ")}{gv.length > 3 ? ", ..." : ""}</span>
                    <span style={{ opacity: 0.5 }}>{formatRelativeTime(v.datePublished, locale) ?? ""}</span>
                    {installed && <span className="status-chip">{t("instanceMods.versionDialog.installed")}</span>}
                    <span className="status-chip">{t(`modrinth.versionType.${v.versionType ?? "release"}`)}</span>
                  </label>
                );
              })}
        </div>
        {list && list.length > 0 && !all && !list.some((v) => v.id === item.versionId) && <div style={{ fontSize: 12, color: "#FFB830" }}>{t("instanceMods.versionDialog.currentNotListed")}</div>}
        <ErrorNotice message={error} />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" disabled={working} onClick={onClose}>{t("common.cancel")}</button>
          <button type="button" className="btn-primary" disabled={working || action === "installed"} onClick={() => void confirm()} data-testid="version-confirm">
            {t(`instanceMods.versionDialog.${action === "installed" ? "installed" : action}`)}
          </button>
        </div>
      </div>
    </div>
  );
}

interface Saved { query: string; updatesOnly: boolean; sides: Side[] }

export default function InstanceMods() {
  const t = useTranslate();
  const { id = "" } = useParams();
  const status = useAppStore((s) => s.instanceStatus[id] ?? "idle");
  const revision = useAppStore((s) => s.contentRevision[id] ?? 0);
  const updates = useAppStore((s) => s.instanceUpdates[id] ?? EMPTY_UPDATES);
  const pageState = useAppStore((s) => s.instancePageState[id]);
  const showSides = useAppStore((s) => s.settings.showModSides);
  const [instance, setInstance] = useState<Instance | null>(null);
  const [lists, setLists] = useState<Lists>(NO_LISTS);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState("");
  const [deps, setDeps] = useState<Map<string, DependencyEntry>>(new Map());
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [bulkBusy, setBulkBusy] = useState(false);
  const [unusedOnly, setUnusedOnly] = useState(false);
  const [removeTarget, setRemoveTarget] = useState<{ folder: Folder; item: ContentItem } | null>(null);
  const [bulkRemove, setBulkRemove] = useState(false);
  const [relations, setRelations] = useState<ContentItem | null>(null);
  const [versionOf, setVersionOf] = useState<{ folder: Folder; item: ContentItem } | null>(null);
  const savedRef = useRef<Saved>({ query: "", updatesOnly: false, sides: [] });
  const saved = usePageState<Saved>(() => savedRef.current);
  const [query, setQuery] = useState(saved?.query ?? "");
  const [updatesOnly, setUpdatesOnly] = useState(saved?.updatesOnly ?? false);
  const [sides, setSides] = useState<Side[]>(saved?.sides ?? []);
  savedRef.current = { query, updatesOnly, sides };
  const checking = useAppStore((s) => !!s.instanceChecking[id]);
  const [checkProgress, setCheckProgress] = useState<{ checked: number; total: number } | null>(null);
  const [updating, setUpdating] = useState<Set<string>>(new Set());
  const [updatingAll, setUpdatingAll] = useState<Set<Folder>>(new Set());
  const stopAll = useRef<Set<Folder>>(new Set());
  const [preview, setPreview] = useState<Folder | null>(null);
  const [loaderFlag, setLoaderFlag] = useState(false);
  const [fixing, setFixing] = useState(false);
  const currentId = useRef(id);
  currentId.current = id;
  const running = status === "running";

  const reload = useCallback(async () => {
    const asked = id;
    const results = await Promise.allSettled(FOLDERS.map((folder) => shell.invoke<ContentItem[]>("cmd_list_content", { instanceId: asked, folder })));
    if (currentId.current !== asked) return;
    setLists((old) => {
      const next = { ...old };
      results.forEach((r, i) => { if (r.status === "fulfilled") next[FOLDERS[i]] = Array.isArray(r.value) ? r.value : []; });
      return next;
    });
    const failed = results.find((r) => r.status === "rejected") as PromiseRejectedResult | undefined;
    if (failed) setError(messageOf(failed.reason));
    else setLoaded(true);
  }, [id]);

  useEffect(() => {
    setSelection(new Set());
    setInstance(null);
    setLists(NO_LISTS);
    setLoaded(false);
    setError("");
    setLoaderFlag(loaderChangeFlagged(id));
    setFixing(false);
    shell.invoke<Instance>("cmd_get_instance", { id }).then((i) => { if (currentId.current === id) setInstance(i); }).catch((e) => setError(messageOf(e)));
    void reload();
  }, [id, reload]);
  useEffect(() => { if (revision !== 0) void reload(); }, [revision, reload]);
  useEffect(() => {
    let live = true;
    shell.invoke<DependencyEntry[]>("cmd_mod_dependencies", { instanceId: id })
      .then((l) => { if (live) setDeps(new Map((Array.isArray(l) ? l : []).map((e) => [e.filename, e]))); })
      .catch(() => {});
    return () => { live = false; };
  }, [id, revision]);
  // updates for items that are gone are forgotten
  useEffect(() => {
    if (!loaded) return;
    const keep = updates.filter((u) => lists[u.folder as Folder]?.some((i) => i.filename === u.oldFilename));
    if (keep.length !== updates.length) appStore.getState().setInstanceUpdates(id, keep);
  }, [lists, loaded, updates, id]);
  useEffect(() => { if (updates.length === 0) setUpdatesOnly(false); }, [updates.length]);
  // side backfill, once per set of sideless linked mods and status
  const lastBackfill = useRef("");
  useEffect(() => {
    if (!showSides) return;
    const sideless = lists.mods.filter((m) => m.modrinth && !m.clientSide).map((m) => m.projectId ?? "").sort();
    if (sideless.length === 0) return;
    const key = `${sideless.join(",")}|${status}`;
    if (key === lastBackfill.current) return;
    lastBackfill.current = key;
    let stop = false;
    (async () => {
      for (const wait of [0, 600, 1200, 1800]) {
        if (wait) await new Promise((r) => setTimeout(r, wait));
        if (stop) return;
        try {
          const changed = await shell.invoke<boolean>("cmd_backfill_mod_sides", { instanceId: id });
          if (changed && !stop) void reload();
          return;
        } catch {
          // try again after the next pause
        }
      }
    })();
    return () => { stop = true; };
  }, [lists.mods, showSides, status, id, reload]);

  const firstQuery = useRef(true);
  useEffect(() => {
    if (firstQuery.current) { firstQuery.current = false; return; }
    for (const f of FOLDERS) appStore.getState().setInstancePage(id, PAGE_KEY[f], 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);

  const isVanilla = (instance?.loader ?? "vanilla") === "vanilla";
  const sidesOf = useMemo(() => sideMap(lists.mods, showSides), [lists.mods, showSides]);
  const counts = useMemo(() => sideCounts(lists.mods), [lists.mods]);
  const filter: FilterState = { query, updatesOnly, unusedOnly, sides, showSides };
  const sideActive = sideFilterActive(filter);
  const visible: Lists = {
    mods: visibleItems("mods", lists.mods, filter, updates, deps, sidesOf),
    shaderpacks: visibleItems("shaderpacks", lists.shaderpacks, filter, updates, deps, sidesOf),
    resourcepacks: visibleItems("resourcepacks", lists.resourcepacks, filter, updates, deps, sidesOf),
  };
  const unusedCount = lists.mods.filter((m) => isUnusedLibrary(deps.get(m.filename))).length;
  const missing = missingIds(lists.mods, deps);
  const nameOf = (f: string) => lists.mods.find((m) => m.filename === f)?.name ?? f;
  const updateOf = (folder: Folder, item: ContentItem) => updates.find((u) => u.folder === folder && u.projectId === item.projectId);

  const patch = (folder: Folder, filename: string, p: Partial<ContentItem> | null) =>
    setLists((old) => ({ ...old, [folder]: p === null ? old[folder].filter((i) => i.filename !== filename) : old[folder].map((i) => (i.filename === filename ? { ...i, ...p } : i)) }));
  const ident = useIdentification(id, lists, loaded, { setError, patch });

  const toggle = async (folder: Folder, item: ContentItem) => {
    setError("");
    try {
      await shell.invoke("cmd_set_content_enabled", { instanceId: id, folder, filename: item.filename, enabled: !isEnabled(item) });
      patch(folder, item.filename, { enabled: !isEnabled(item) });
      if (folder === "mods") void appStore.getState().loadInstances();
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const lock = async (folder: Folder, item: ContentItem) => {
    setError("");
    try {
      await shell.invoke("cmd_set_content_locked", { instanceId: id, folder, filename: item.filename, locked: !item.locked });
      patch(folder, item.filename, { locked: !item.locked });
      if (!item.locked) appStore.getState().removeInstanceUpdate(id, folder, item.filename);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const remove = async (folder: Folder, item: ContentItem) => {
    setRemoveTarget(null);
    try {
      await shell.invoke("cmd_remove_content_file", { instanceId: id, folder, filename: item.filename });
      patch(folder, item.filename, null);
      appStore.getState().removeInstanceUpdate(id, folder, item.filename);
      if (folder === "mods") void appStore.getState().loadInstances();
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const unlink = async (folder: Folder, item: ContentItem) => {
    setError("");
    try {
      await shell.invoke("cmd_unlink_content", { instanceId: id, folder, filename: item.filename });
      appStore.getState().removeInstanceUpdate(id, folder, item.filename);
      notify(t("instanceMods.unlinkedToast", { name: item.name }));
      await reload();
      if (folder === "mods") void appStore.getState().loadInstances();
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const checkUpdates = async () => {
    const store = appStore.getState();
    if (store.instanceChecking[id]) return;
    store.setInstanceChecking(id, true);
    setCheckProgress(null);
    const off = await shell.listen<{ checked: number; total: number }>("check-updates:progress", ({ payload }) => {
      if (payload) setCheckProgress({ checked: payload.checked, total: payload.total });
    }).catch(() => () => {});
    try {
      const found = await shell.invoke<ContentUpdate[]>("cmd_check_updates", { instanceId: id });
      appStore.getState().setInstanceUpdates(id, Array.isArray(found) ? found : []);
      if (Array.isArray(found) && found.length > 0) setUpdatesOnly(true);
      else notify(t("instanceMods.allUpToDate"));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      off();
      appStore.getState().setInstanceChecking(id, false);
      setCheckProgress(null);
    }
  };
  /** One update; false when it failed (its text is then the page error). */
  const updateOne = async (u: ContentUpdate, reloadAfter: boolean): Promise<boolean> => {
    const key = `${u.folder}:${u.oldFilename}`;
    setUpdating((s) => new Set(s).add(key));
    try {
      await shell.invoke("cmd_update_content", updateArgs(id, u));
      appStore.getState().removeInstanceUpdate(id, u.folder, u.oldFilename);
      if (reloadAfter) {
        await reload();
        if (u.folder === "mods") void appStore.getState().loadInstances();
      }
      return true;
    } catch (e) {
      setError(messageOf(e));
      return false;
    } finally {
      setUpdating((s) => { const n = new Set(s); n.delete(key); return n; });
    }
  };
  const runUpdateAll = async (folder: Folder, chosen: ContentUpdate[]) => {
    setPreview(null);
    stopAll.current.delete(folder);
    setUpdatingAll((s) => new Set(s).add(folder));
    try {
      for (let i = 0; i < chosen.length; i++) {
        if (stopAll.current.has(folder)) break;
        if (!(await updateOne(chosen[i], false))) {
          // The first failure stops the run: what was not tried is named beside its error.
          const rest = chosen.slice(i + 1).map((u) => (typeof u.name === "string" && u.name) || u.oldFilename);
          if (rest.length > 0) setError((e) => `${e} ${t("instanceMods.updateAllNotTried", { count: rest.length, names: rest.join(", ") })}`);
          break;
        }
      }
    } finally {
      await reload();
      if (folder === "mods") void appStore.getState().loadInstances();
      stopAll.current.delete(folder);
      setUpdatingAll((s) => { const n = new Set(s); n.delete(folder); return n; });
    }
  };
  const selectedItems = () => FOLDERS.flatMap((f) => lists[f].filter((i) => selection.has(itemKey(f, i))).map((item) => ({ folder: f, item })));
  const selectedHasMod = selectedItems().some((s) => s.folder === "mods");
  const bulk = async (work: (folder: Folder, item: ContentItem) => Promise<void> | null, after?: () => void) => {
    setBulkBusy(true);
    setError("");
    try {
      for (const { folder, item } of selectedItems()) {
        const step = work(folder, item);
        if (step) await step;
      }
      after?.();
    } catch (e) {
      // a failed update has already put its text in the error line
      if (e !== STOPPED) setError(messageOf(e));
    } finally {
      setBulkBusy(false);
      await reload();
      await appStore.getState().loadInstances();
    }
  };
  const bulkEnable = (enabled: boolean) => void bulk((folder, item) => isEnabled(item) === enabled ? null
    : shell.invoke("cmd_set_content_enabled", { instanceId: id, folder, filename: item.filename, enabled }).then(() => {}));
  const runBulkRemove = () => {
    setBulkRemove(false);
    void bulk((folder, item) => shell.invoke("cmd_remove_content_file", { instanceId: id, folder, filename: item.filename })
      .then(() => appStore.getState().removeInstanceUpdate(id, folder, item.filename)), () => setSelection(new Set()));
  };
  const selectAll = () => setSelection(new Set(FOLDERS.filter((f) => f === "mods" || !sideActive).flatMap((f) => visible[f].map((i) => itemKey(f, i)))));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector(".modal-overlay") && keysReach(null)) setSelection(new Set());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!instance) {
    return <div data-screen="InstanceMods" style={{ padding: 24 }}>{error ? <ErrorNotice message={error} /> : t("common.loading")}</div>;
  }

  const bulkDisabled = bulkBusy || (running && selectedHasMod);
  const bulkUpdates = selectedItems().filter(({ folder, item }) => !item.locked && updateOf(folder, item)).map(({ folder, item }) => updateOf(folder, item)!);
  const runBulkUpdate = () => void bulk((folder, item) => {
    const u = !item.locked ? updateOf(folder, item) : undefined;
    return u ? updateOne(u, false).then((ok) => { if (!ok) throw STOPPED; }) : null;
  });
  const bulkMenu: MenuEntry[] = [
    { label: t("instanceMods.bulkEnable"), disabled: bulkDisabled, onClick: () => bulkEnable(true) },
    { label: t("instanceMods.bulkDisable"), disabled: bulkDisabled, onClick: () => bulkEnable(false) },
    bulkUpdates.length > 0 && { label: t("instanceMods.bulkUpdate", { count: bulkUpdates.length }), disabled: bulkDisabled, onClick: runBulkUpdate },
    "separator",
    { label: t("instanceMods.bulkClear"), onClick: () => setSelection(new Set()) },
    { label: t("instanceMods.bulkRemove", { count: selection.size }), danger: true, disabled: bulkDisabled, onClick: () => setBulkRemove(true) },
  ];

  const row = (folder: Folder, item: ContentItem, last: boolean) => {
    const key = itemKey(folder, item);
    const selected = selection.has(key);
    const linked = !!item.modrinth;
    const locked = folder === "mods" && running;
    const update = updateOf(folder, item);
    const dep = folder === "mods" ? deps.get(item.filename) : undefined;
    const on = isEnabled(item);
    const browse = (q: string) => nav.to(routes.browse(id, BROWSE_KIND[folder], q));
    const menu: MenuEntry[] = selection.size > 1 && selected ? bulkMenu : [
      update && { label: t("instanceMods.updateTo", { version: String(update.latestVersionNumber ?? "") }), disabled: locked || updating.has(`${folder}:${update.oldFilename}`), onClick: () => void updateOne(update, true) },
      { label: t(on ? "instanceMods.menuDisable" : "instanceMods.menuEnable"), disabled: locked, onClick: () => void toggle(folder, item) },
      linked && { label: t(item.locked ? "instanceMods.menuUnlock" : "instanceMods.menuLock"), onClick: () => void lock(folder, item) },
      linked && { label: t("instanceMods.changeVersion"), disabled: locked || (update ? updating.has(`${folder}:${update.oldFilename}`) : false), onClick: () => setVersionOf({ folder, item }) },
      linked && { label: t("instanceMods.viewProject"), onClick: () => browse(`?project=${encodeURIComponent(item.projectId ?? "")}`) },
      dep && { label: t("instanceMods.relations"), onClick: () => setRelations(item) },
      linked && folder === "mods" && { label: t("instanceMods.findAddons"), onClick: () => nav.to(routes.browse(id, "mods", `?requires=${encodeURIComponent(item.projectId ?? "")}`)) },
      !linked && { label: t("instanceMods.menuLink"), onClick: () => ident.setLinkTarget({ folder, item }) },
      linked && { label: t("instanceMods.menuUnlink"), disabled: locked, onClick: () => void unlink(folder, item) },
      "separator",
      { label: t("common.remove"), danger: true, disabled: locked, onClick: () => setRemoveTarget({ folder, item }) },
    ];
    return (
      <div key={key} data-testid="content-row" data-file={item.filename} onContextMenu={(e) => openContextMenu(e, menu)}
        style={{ display: "flex", alignItems: "center", gap: 10, padding: "12px 16px", borderBottom: last ? undefined : "1px solid rgba(255,244,220,0.06)",
          background: selected ? "rgba(200,32,10,0.12)" : update ? "rgba(72,200,48,0.05)" : undefined, boxShadow: selected ? "inset 2px 0 #C8200A" : undefined }}>
        <input type="checkbox" checked={selected} title={t("instanceMods.selectTitle")} data-testid="row-select"
          onChange={() => setSelection((s) => { const n = new Set(s); n.has(key) ? n.delete(key) : n.add(key); return n; })} />
        <span style={{ width: 40, height: 40, borderRadius: 6, overflow: "hidden", background: "#3A0C06", display: "inline-flex", alignItems: "center", justifyContent: "center", opacity: on ? 1 : 0.45, flexShrink: 0 }}>
          {item.iconUrl ? <img src={item.iconUrl} alt="" width={40} height={40} /> : <Icon name="package" size={18} />}
        </span>
        <div style={{ flex: 1, minWidth: 0, opacity: on ? 1 : 0.45 }}>
          <div style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
            {linked ? <button type="button" className="link-button" style={{ background: "none", border: "none", padding: 0, color: "inherit", cursor: "pointer", fontWeight: 600, textDecoration: "underline dotted" }}
              onClick={() => browse(`?project=${encodeURIComponent(item.projectId ?? "")}`)}>{item.name}</button> : <span style={{ fontWeight: 600 }}>{item.name}</span>}
            {(folder === "mods" || linked) && <span style={{ fontSize: 11, opacity: 0.5 }}>{item.filename}</span>}
            {folder === "mods" && linked && showSides && <SideBadge env={modEnv(item.clientSide, item.serverSide)} />}
            {!on && <span className="status-chip" data-testid="disabled-badge">{t("instanceMods.disabledBadge")}</span>}
            {update && <span className="status-chip" style={{ color: "#7FDC6A" }}>→ {String(update.latestVersionNumber ?? "")}</span>}
          </div>
          {item.description && <div style={{ fontSize: 11, opacity: 0.55, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{item.description}</div>}
        </div>
        {linked && (
          <button type="button" className="btn-icon" title={t(item.locked ? "instanceMods.unlockTitle" : "instanceMods.lockTitle")} onClick={() => void lock(folder, item)} data-testid="row-lock"
            style={{ color: item.locked ? "#FFB830" : undefined, opacity: item.locked ? 1 : 0.5 }}>
            <Icon name={item.locked ? "lock" : "unlock"} size={13} />
          </button>
        )}
        {linked && (
          <button type="button" className="btn-icon" title={t("instanceMods.changeVersion")} data-testid="row-version"
            disabled={locked || (update ? updating.has(`${folder}:${update.oldFilename}`) : false)} onClick={() => setVersionOf({ folder, item })}>
            <Icon name="sliders" size={13} />
          </button>
        )}
        {update && (
          <button type="button" className="btn-ghost btn-with-icon" title={t("instanceMods.updateTitle")} data-testid="row-update" style={{ color: "#7FDC6A", fontSize: 11 }}
            disabled={locked || updating.has(`${folder}:${update.oldFilename}`)} onClick={() => void updateOne(update, true)}>
            {updating.has(`${folder}:${update.oldFilename}`) ? <Icon name="spinner" size={12} className="spin" /> : <Icon name="download" size={12} />}{t("instanceMods.updateTitle")}
          </button>
        )}
        <ToggleSwitch on={on} disabled={locked} title={t(on ? "instanceMods.disableTitle" : "instanceMods.enableTitle")} onClick={() => void toggle(folder, item)} />
        <button type="button" className="btn-icon" title={t("instanceMods.removeTitle")} disabled={locked} style={{ color: "#FF6A1A" }} onClick={() => setRemoveTarget({ folder, item })} data-testid="row-remove">
          <Icon name="trash" size={13} />
        </button>
      </div>
    );
  };

  const folderUpdates = (folder: Folder) => updates.filter((u) => u.folder === folder);
  const section = (folder: Folder, extra?: ReactNode, hint?: string) => {
    const items = visible[folder];
    const all = lists[folder];
    const stored = pageState?.[PAGE_KEY[folder]] ?? 0;
    const page = clampPage(stored, items.length);
    const shown = items.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
    const empty = folder === "mods" ? ["instanceMods.emptyMods", "instanceMods.emptyModsSearch"]
      : folder === "shaderpacks" ? ["instanceMods.emptyShaders", "instanceMods.emptyShadersSearch"] : ["instanceMods.emptyResPacks", "instanceMods.emptyResPacksSearch"];
    return (
      <div key={folder} className="panel" data-testid={`section-${folder}`} style={{ minWidth: 0 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "10px 16px" }}>
          <span style={{ fontWeight: 600 }}>{t(SECTION_TITLE[folder])}</span>
          <span className="count-pill">{items.length}</span>
          {folderUpdates(folder).length > 0 && (
            <>
              <span className="status-chip" style={{ color: "#7FDC6A" }}>{t(folderUpdates(folder).length === 1 ? "instanceMods.updates_one" : "instanceMods.updates_other", { count: folderUpdates(folder).length })}</span>
              <button type="button" className="btn-ghost" style={{ marginLeft: "auto", fontSize: 11 }} data-testid={`update-all-${folder}`}
                disabled={updatingAll.has(folder) || (folder === "mods" && running)} onClick={() => setPreview(folder)}>
                {updatingAll.has(folder) ? t("instanceMods.updatingAll") : t("instanceMods.updateAll")}
              </button>
              {updatingAll.has(folder) && <button type="button" className="btn-ghost" style={{ fontSize: 11 }} title={t("instanceMods.stopUpdatesTitle")} onClick={() => stopAll.current.add(folder)}>{t("common.stop")}</button>}
            </>
          )}
        </div>
        {extra}
        {hint ? <div className="empty-state" style={{ padding: 16 }}>{t(hint)}</div>
          : items.length === 0 ? <div className="empty-state" style={{ padding: 16 }} data-testid="section-empty">{t(empty[all.length > 0 ? 1 : 0])}</div>
            : <>
              {folder === "mods" && lists.mods.length > 1 && <PresetBar instanceId={id} disabled={running} onApplied={() => { void reload(); void appStore.getState().loadInstances(); }} onError={setError} />}
              {shown.map((i, n) => row(folder, i, n === shown.length - 1))}
              <ContentPager total={items.length} page={page} onPage={(p) => appStore.getState().setInstancePage(id, PAGE_KEY[folder], p)} />
            </>}
      </div>
    );
  };

  const summary = [
    lists.mods.length > 0 && t(lists.mods.length === 1 ? "instanceMods.mods_one" : "instanceMods.mods_other", { count: lists.mods.length }),
    lists.shaderpacks.length > 0 && t(lists.shaderpacks.length === 1 ? "instanceMods.shaders_one" : "instanceMods.shaders_other", { count: lists.shaderpacks.length }),
    lists.resourcepacks.length > 0 && t(lists.resourcepacks.length === 1 ? "instanceMods.resPacks_one" : "instanceMods.resPacks_other", { count: lists.resourcepacks.length }),
  ].filter(Boolean).join(" · ") || t("instanceMods.noContent");
  const chip = (label: string, count: number, active: boolean, colour: string, onClick: () => void, testid: string) => (
    <button type="button" className="btn-ghost" data-testid={testid} onClick={onClick}
      style={{ fontSize: 11, padding: "2px 8px", gap: 5, whiteSpace: "nowrap", color: active ? colour : undefined, borderColor: active ? colour : undefined }}>
      <span>{label}</span><span style={{ opacity: 0.7 }}>{count}</span>
    </button>
  );
  const toggleSide = (s: Side) => {
    setSides((l) => (l.includes(s) ? l.filter((x) => x !== s) : [...l, s]));
    appStore.getState().setInstancePage(id, "mods", 0);
  };
  const anyFilter = updatesOnly || sideActive;
  const showFilterBar = updates.length > 0 || (showSides && (counts.client > 0 || counts.server > 0 || counts.both > 0));
  const removeNeeded = removeTarget && removeTarget.folder === "mods" ? deps.get(removeTarget.item.filename)?.requiredBy ?? [] : [];

  return (
    <div data-screen="InstanceMods" style={{ display: "flex", flexDirection: "column", gap: 10, paddingBottom: selection.size > 0 ? 60 : 0 }}>
      <TabToolbar summary={<span data-testid="content-summary">{summary}</span>} actions={<>
        {updates.length > 0 && <span className="status-chip" style={{ color: "#7FDC6A" }}>{t(updates.length === 1 ? "instanceMods.updates_one" : "instanceMods.updates_other", { count: updates.length })}</span>}
        <button type="button" className="btn-ghost btn-with-icon" disabled={checking || running} onClick={() => void checkUpdates()} data-testid="check-updates">
          {checking ? <><Icon name="spinner" size={12} className="spin" />{checkProgress && checkProgress.total > 0 ? `${checkProgress.checked} / ${checkProgress.total}` : t("instanceMods.checking")}</>
            : <><Icon name="refresh" size={12} />{t("instanceMods.checkUpdates")}</>}
        </button>
        <AddContentMenu instanceId={id} isVanilla={isVanilla} />
      </>} />
      {error && <div style={{ margin: "0 24px" }}><ErrorNotice message={error} /></div>}
      {running && <div className="notice" style={{ margin: "0 24px", color: "#FFB830" }} data-testid="running-notice">{t("instanceMods.instanceRunning")}</div>}
      {loaderFlag && lists.mods.some((m) => m.modrinth) && (
        <LoaderChangedNotice loader={instance.loader} running={running} onFix={() => setFixing(true)}
          onDismiss={() => { clearLoaderChangeFlag(id); setLoaderFlag(false); }} />
      )}
      <UnresolvedNotice id={ident} running={running} />
      <div style={{ padding: 24, paddingTop: 0, display: "flex", flexDirection: "column", gap: 12 }}>
        <div className="search-box">
          <Icon name="search" size={13} />
          <input className="input" data-search title="Ctrl+F" value={query} placeholder={t("instanceMods.searchPlaceholder")} onChange={(e) => setQuery(e.target.value)} data-testid="content-search" />
        </div>
        {showFilterBar && (
          <div style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 11 }} data-testid="filter-bar">
            <span>{t("instanceMods.filtersLabel")}</span>
            {updates.length > 0 && chip(t("instanceMods.showUpdatesOnly"), updates.length, updatesOnly, "#7FDC6A", () => setUpdatesOnly((u) => !u), "filter-updates")}
            {showSides && (counts.client > 0 || sides.includes("client")) && chip(t("instanceMods.filterClient"), counts.client, sides.includes("client"), "#FF9A4D", () => toggleSide("client"), "filter-client")}
            {showSides && (counts.server > 0 || sides.includes("server")) && chip(t("instanceMods.filterServer"), counts.server, sides.includes("server"), "#7FDC6A", () => toggleSide("server"), "filter-server")}
            {showSides && (counts.both > 0 || sides.includes("both")) && chip(t("instanceMods.filterBoth"), counts.both, sides.includes("both"), "#FFF4DC", () => toggleSide("both"), "filter-both")}
            {anyFilter && <button type="button" className="btn-ghost" style={{ marginLeft: "auto", fontSize: 11 }} onClick={() => { setUpdatesOnly(false); setSides([]); }}>{t("instanceMods.filtersClear")}</button>}
          </div>
        )}
        <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(min(480px, 100%), 1fr))", gap: 32 }}>
          {section("mods", !isVanilla && (
            <>
              {(unusedCount > 0 || unusedOnly) && (
                <div className="notice" style={{ margin: "0 16px 8px", display: "flex", gap: 8 }} data-testid="unused-notice">
                  <span style={{ flex: 1 }}>{t(unusedCount === 1 ? "instanceMods.unused_one" : "instanceMods.unused_other", { count: unusedCount })}</span>
                  <button type="button" className="btn-ghost" onClick={() => setUnusedOnly((u) => !u)}>{t(unusedOnly ? "instanceMods.unusedShowAll" : "instanceMods.unusedShow")}</button>
                </div>
              )}
              {missing.length > 0 && <div className="notice notice-error" style={{ margin: "0 16px 8px" }} data-testid="missing-deps">{t("instanceMods.missingDeps", { ids: missing.join(", ") })}</div>}
            </>
          ), isVanilla ? "instanceMods.modsRequireLoader" : undefined)}
          {!sideActive && section("shaderpacks", null, isVanilla ? "instanceMods.shadersRequireIris" : undefined)}
          {!sideActive && section("resourcepacks")}
        </div>
      </div>
      {selection.size > 0 && (
        <div className="panel" data-testid="bulk-bar" style={{ position: "sticky", bottom: 0, display: "flex", gap: 8, alignItems: "center", padding: "10px 24px", fontSize: 12, zIndex: 20 }}>
          <span>{t("instanceMods.bulkSelected", { count: selection.size })}</span>
          <button type="button" className="btn-ghost" onClick={selectAll} data-testid="bulk-select-all">{t("instanceMods.bulkSelectAll")}</button>
          <button type="button" className="btn-ghost" onClick={() => setSelection(new Set())}>{t("instanceMods.bulkClear")}</button>
          {bulkBusy && <Icon name="spinner" size={13} className="spin" />}
          <span style={{ flex: 1 }} />
          <button type="button" className="btn-ghost" disabled={bulkDisabled} onClick={() => bulkEnable(true)} data-testid="bulk-enable">{t("instanceMods.bulkEnable")}</button>
          <button type="button" className="btn-ghost" disabled={bulkDisabled} onClick={() => bulkEnable(false)} data-testid="bulk-disable">{t("instanceMods.bulkDisable")}</button>
          {bulkUpdates.length > 0 && <button type="button" className="btn-ghost" disabled={bulkDisabled} onClick={runBulkUpdate} data-testid="bulk-update">{t("instanceMods.bulkUpdate", { count: bulkUpdates.length })}</button>}
          <button type="button" className="btn-ghost" disabled={bulkDisabled} style={{ color: "#FF6A1A" }} onClick={() => setBulkRemove(true)} data-testid="bulk-remove">{t("instanceMods.bulkRemove", { count: selection.size })}</button>
        </div>
      )}
      {removeTarget && (
        <ConfirmDialog title={t(REMOVE_TITLE[removeTarget.folder])}
          message={`${t("instanceMods.removeMessage", { name: removeTarget.item.name })}${removeNeeded.length > 0 ? ` ${t("instanceMods.removeNeeded", { mods: removeNeeded.slice(0, 3).map(nameOf).join(", "), count: removeNeeded.length })}` : ""}`}
          confirmLabel={t("instanceMods.removeConfirm")} cancelLabel={t("common.cancel")} danger onCancel={() => setRemoveTarget(null)} onConfirm={() => void remove(removeTarget.folder, removeTarget.item)} />
      )}
      {bulkRemove && (
        <ConfirmDialog title={t("instanceMods.bulkRemoveTitle")} message={t("instanceMods.bulkRemoveMessage", { count: selection.size })}
          confirmLabel={t("instanceMods.removeConfirm")} cancelLabel={t("common.cancel")} danger onCancel={() => setBulkRemove(false)} onConfirm={runBulkRemove} />
      )}
      {versionOf && (
        <VersionDialog instance={instance} folder={versionOf.folder} item={versionOf.item} onClose={() => setVersionOf(null)} onDone={() => {
          const done = versionOf;
          setVersionOf(null);
          appStore.getState().removeInstanceUpdate(id, done.folder, done.item.filename);
          void reload();
          if (done.folder === "mods") void appStore.getState().loadInstances();
        }} />
      )}
      {preview && (
        <Suspense fallback={null}>
          <UpdatePreview updates={folderUpdates(preview)} onClose={() => setPreview(null)} onConfirm={(chosen) => void runUpdateAll(preview, chosen)} />
        </Suspense>
      )}
      {ident.reviewing && (
        <LinkReviewDialog instanceId={id} proposals={ident.recognised.map((u) => ident.results[u.key])} onClose={() => ident.setReviewing(false)}
          onDone={() => { ident.setReviewing(false); void reload(); void appStore.getState().loadInstances(); }} />
      )}
      {ident.linkTarget && (
        <LinkFileDialog key={`${ident.linkTarget.folder}:${ident.linkTarget.item.filename}`} instance={instance} folder={ident.linkTarget.folder} item={ident.linkTarget.item}
          hint={ident.results[itemKey(ident.linkTarget.folder, ident.linkTarget.item)]} onClose={() => ident.setLinkTarget(null)}
          onLinked={() => { const target = ident.linkTarget!; ident.linked(target); ident.setLinkTarget(null); void reload(); }} />
      )}
      {fixing && (
        <LoaderFixDialog instance={instance} mods={lists.mods} onClose={() => setFixing(false)} onFinished={() => {
          clearLoaderChangeFlag(id);
          setLoaderFlag(false);
          setFixing(false);
          void reload();
          void appStore.getState().loadInstances();
        }} />
      )}
      {relations && deps.get(relations.filename) && <ModRelationsDialog name={relations.name} deps={deps.get(relations.filename)!} nameOf={nameOf} onClose={() => setRelations(null)} />}
    </div>
  );
}
