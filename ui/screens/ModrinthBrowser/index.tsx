import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { keysReach } from "../../app/layers";
import { useLocation, useParams } from "react-router-dom";
import { ErrorNotice, PageHeader } from "../../app/dialogs";
import { OfflineNotice } from "../../app/frame";
import { useDateLocale, useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { activatable } from "../../app/activate";
import { errorText, hostOfCommand, isCancelledError, isNetworkError, logFailure, messageOf } from "../../state/errors";
import { setDiscordActivity } from "../../state/flows";
import { formatBytes, formatRelativeTime } from "../../state/format";
import { nav, usePageState } from "../../state/nav";
import { useOnReconnect } from "../../state/online";
import { appStore, useAppStore } from "../../state/store";
import { cancelTask, newTaskId } from "../../state/tasks";
import { Icon } from "../../style/icons";
import {
  browseModes,
  clampListWidth,
  environmentKey,
  formatCount,
  installLabel,
  licenseLabel,
  modSide,
  PAGE_SIZES,
  pageSlots,
  parseSort,
  prettifyTag,
  releaseGameVersions,
  SEARCH_DELAY_MS,
  SORT_KEY,
  SORTS,
  sortedDependencies,
  storedListWidth,
  versionEntryLabel,
  WIDTH_KEY,
  type BrowseMode,
  type ModrinthProject,
  type ModrinthVersion,
  type Sort,
} from "./logic";

const Markdown = lazy(() => import("../Markdown"));
const SITE = "https://modrinth.com";
const MODRINTH_HOST = hostOfCommand("cmd_get_modrinth_project");

interface Category { name: string; projectType: string; header: string }
let categoryList: Promise<Category[]> | null = null;

/** The catalogue's categories, fetched once a run; a failure is forgotten so the next screen retries. */
function loadCategories(): Promise<Category[]> {
  if (!categoryList) {
    categoryList = shell.invoke<Category[]>("cmd_get_modrinth_categories")
      .then((l) => (Array.isArray(l) ? l : []))
      .catch(() => {
        categoryList = null;
        return [];
      });
  }
  return categoryList;
}

const storage = {
  get(key: string): string | null {
    try { return localStorage.getItem(key); } catch { return null; }
  },
  set(key: string, value: string | null) {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch {
      // a preference only
    }
  },
};

interface Kept {
  query: string; results: ModrinthProject[]; totalHits: number; page: number; pageSize: number; sort: Sort;
  categories: string[]; requires: { id: string; title: string } | null; filtersOpen: boolean;
  selected: ModrinthProject | null; versions: ModrinthVersion[]; versionsLoaded: boolean; projectLoaded: boolean; selVer: string | null;
  failed: { versions: string | null; project: string | null }; body: string; gallery: NonNullable<ModrinthProject["gallery"]>; team: Team | null; detailTab: "about" | "gallery" | "changelog";
}

interface TeamMember { name: string; role: string; avatarUrl?: string | null; url?: string | null }
interface Team { organization: TeamMember | null; members: TeamMember[]; unloaded?: string[] }

function SideBadge({ side }: { side: "client" | "server" | null }) {
  const t = useTranslate();
  if (!side) return null;
  return <span className="badge" data-testid="side-badge">{side === "client" ? t("modrinth.sideClient") : t("modrinth.sideServer")}</span>;
}


/** A failed load in plain words, with Retry; the failure's own text only when asked for. */
export function SearchFailedNotice({ detail, onRetry, title, testId = "search", host = null }: { detail: string; onRetry: () => void; title?: string; testId?: string; host?: string | null }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  return (
    <div className="notice notice-error search-failed" role="alert" data-testid={`${testId}-failed`} style={{ flexDirection: "column", maxHeight: "none", overflow: "visible" }}>
      <div style={{ display: "flex", gap: 8, alignItems: "flex-start" }}>
        <Icon name="warning" size={15} style={{ marginTop: 2, flexShrink: 0 }} />
        <span>{title ?? t("modrinth.searchFailed")}{title && <> {errorText(detail, host)}</>}</span>
      </div>
      <div style={{ display: "flex", gap: 6 }}>
        <button type="button" className="btn-ghost" onClick={onRetry} data-testid={`${testId}-retry`}>{t("modrinth.searchRetry")}</button>
        <button type="button" className="btn-ghost" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid={`${testId}-details`}>
          {t(open ? "modrinth.searchHideDetails" : "modrinth.searchDetails")}
        </button>
      </div>
      {open && <div className="selectable" data-testid={`${testId}-detail`} style={{ fontSize: 12, opacity: 0.8, overflowWrap: "anywhere", whiteSpace: "pre-line" }}>{detail}</div>}
    </div>
  );
}

// the narrowest list (280) and splitter beside a project pane that still shows its buttons
const SIDE_BY_SIDE_WIDTH = 640;

export default function ModrinthBrowser({ mode: modeText }: { mode: string }) {
  const mode = (modeText in browseModes ? modeText : "mods") as BrowseMode;
  const spec = browseModes[mode];
  const t = useTranslate();
  const locale = useDateLocale();
  const location = useLocation();
  const { instanceId, worldName } = useParams();
  const instance = useAppStore((s) => (instanceId ? s.instances.find((i) => i.id === instanceId) : undefined));
  const running = useAppStore((s) => (instanceId ? s.instanceStatus[instanceId] === "running" : false));
  const revision = useAppStore((s) => (instanceId ? s.contentRevision[instanceId] ?? 0 : 0));
  const showSides = useAppStore((s) => s.settings.showModSides);
  const gameVersion = instance?.minecraftVersion ?? null;
  const loader = mode === "datapacks" ? "datapack" : mode === "mods" ? (instance ? String(instance.loader) : null) : null;

  const keptRef = useRef<Kept | null>(null);
  const restored = usePageState<Kept>(() => keptRef.current!);
  const r = restored;

  const [query, setQuery] = useState(r?.query ?? "");
  const [results, setResults] = useState<ModrinthProject[]>(r?.results ?? []);
  const [totalHits, setTotalHits] = useState(r?.totalHits ?? 0);
  const [page, setPage] = useState(r?.page ?? 0);
  const [pageSize, setPageSize] = useState(r?.pageSize ?? 25);
  const [sort, setSort] = useState<Sort>(r?.sort ?? parseSort(storage.get(SORT_KEY)));
  const [categories, setCategories] = useState<string[]>(r?.categories ?? []);
  const [requires, setRequires] = useState<{ id: string; title: string } | null>(r?.requires ?? null);
  const [filtersOpen, setFiltersOpen] = useState(r?.filtersOpen ?? false);
  const [selected, setSelected] = useState<ModrinthProject | null>(r?.selected ?? null);
  const [versions, setVersions] = useState<ModrinthVersion[]>(r?.versions ?? []);
  const [versionsLoaded, setVersionsLoaded] = useState(r?.versionsLoaded ?? false);
  const [projectLoaded, setProjectLoaded] = useState(r?.projectLoaded ?? false);
  // what the last selection could not load: kept apart from "none"
  const [failed, setFailed] = useState<Kept["failed"]>(r?.failed ?? { versions: null, project: null });
  const [selVer, setSelVer] = useState<string | null>(r?.selVer ?? null);
  const [body, setBody] = useState(r?.body ?? "");
  const [gallery, setGallery] = useState<NonNullable<ModrinthProject["gallery"]>>(r?.gallery ?? []);
  const [team, setTeam] = useState<Team | null>(r?.team ?? null);
  const [detailTab, setDetailTab] = useState<Kept["detailTab"]>(r?.detailTab ?? "about");
  const [lightbox, setLightbox] = useState<number | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [installedIds, setInstalledIds] = useState<Set<string>>(new Set());
  const [installedFiles, setInstalledFiles] = useState<Record<string, string>>({});
  const [installedVersions, setInstalledVersions] = useState<Record<string, string>>({});
  const [depCache, setDepCache] = useState<Record<string, ModrinthProject>>({});
  const [allCategories, setAllCategories] = useState<Category[]>([]);
  const [listWidth, setListWidth] = useState(() => storedListWidth(storage.get(WIDTH_KEY)));

  keptRef.current = { query, results, totalHits, page, pageSize, sort, categories, requires, filtersOpen, selected, versions, versionsLoaded, projectLoaded, selVer, failed, body, gallery, team, detailTab };

  const alive = useRef(true);
  const searchSeq = useRef(0);
  const selectSeq = useRef(0);
  const installToken = useRef<number | null>(null);
  const taskId = useRef<string | null>(null);
  const scrollTarget = useRef<string | null>(null);
  const cache = useRef(new Map<string, { hits: ModrinthProject[]; totalHits: number }>());
  const listRef = useRef<HTMLDivElement>(null);
  const detailRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  // too narrow for the list and a usable project pane side by side (a large scale on a small
  // window): the pane goes under the list
  const [narrow, setNarrow] = useState(false);
  const narrowRef = useRef(narrow);
  narrowRef.current = narrow;
  useLayoutEffect(() => {
    const el = containerRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const check = () => setNarrow(el.offsetWidth > 0 && el.offsetWidth < SIDE_BY_SIDE_WIDTH);
    check();
    const ro = new ResizeObserver(check);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    alive.current = true;
    setDiscordActivity(spec.activity);
    void loadCategories().then((l) => { if (alive.current) setAllCategories(l); });
    let off: (() => void) | null = null;
    let stopped = false;
    void shell.listen<{ downloaded: number; total: number | null }>("download:progress", ({ payload }) => {
      if (!payload?.total || installToken.current === null || installToken.current !== selectSeq.current) return;
      setProgress((payload.downloaded / payload.total) * 100);
    }).then((u) => { if (stopped) u(); else off = u; });
    searchRef.current?.focus();
    return () => {
      alive.current = false;
      stopped = true;
      off?.();
      setDiscordActivity("idle");
    };
  }, [spec.activity]);

  // ---- installed marks
  const listInstalled = useCallback(async () => {
    if (!instanceId || !spec.folder) {
      if (mode !== "modpacks") setInstalledIds(new Set());
      return;
    }
    try {
      const list = await shell.invoke<{ modrinth?: boolean; projectId?: string; filename: string; versionId?: string }[]>("cmd_list_content", { instanceId, folder: spec.folder });
      if (!alive.current) return;
      const ids = new Set<string>();
      const files: Record<string, string> = {};
      const vers: Record<string, string> = {};
      for (const e of Array.isArray(list) ? list : []) {
        if (!e.modrinth || !e.projectId) continue;
        ids.add(e.projectId);
        files[e.projectId] = e.filename;
        if (e.versionId) vers[e.projectId] = e.versionId;
      }
      setInstalledIds(ids);
      setInstalledFiles(files);
      setInstalledVersions(vers);
    } catch {
      // the marks stay as they were
    }
  }, [instanceId, spec.folder, mode]);

  useEffect(() => { void listInstalled(); }, [listInstalled]);
  useEffect(() => { if (revision !== 0) void listInstalled(); }, [revision]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- searching
  const params = useCallback((p: number, size: number) => ({
    query, projectType: spec.projectType, gameVersion, loader, categories, sort, requires: requires?.id ?? null, offset: p * size, limit: size,
  }), [query, spec.projectType, gameVersion, loader, categories, sort, requires]);

  const keyOf = (p: number, size: number) =>
    JSON.stringify([query, { projectType: spec.projectType, gameVersion, loader, categories, sort, requires: requires?.id ?? null }, p, size]);

  const prefetch = (p: number, size: number, total: number) => {
    for (const q of [p - 1, p + 1]) {
      if (q < 0 || q * size >= total) continue;
      const key = keyOf(q, size);
      if (cache.current.has(key)) continue;
      shell.invoke<{ hits: ModrinthProject[]; totalHits: number }>("cmd_search_modrinth", params(q, size))
        .then((a) => { cache.current.set(key, { hits: a?.hits ?? [], totalHits: a?.totalHits ?? 0 }); })
        .catch(() => {});
    }
  };

  const show = (hits: ModrinthProject[], total: number, p: number, size: number) => {
    setResults(hits);
    setTotalHits(total);
    listRef.current?.scrollTo?.({ top: 0 });
    const target = scrollTarget.current;
    if (target) {
      const found = hits.some((h) => h.id === target);
      if (found || query !== "") scrollTarget.current = null;
      if (found) setTimeout(() => listRef.current?.querySelector(`[data-project="${CSS.escape(target)}"]`)?.scrollIntoView({ block: "nearest" }), 0);
    }
    prefetch(p, size, total);
  };

  const fetchPage = async (p: number, size: number) => {
    const n = ++searchSeq.current;
    setSearchError(null);
    const key = keyOf(p, size);
    const hit = cache.current.get(key);
    if (hit) {
      show(hit.hits, hit.totalHits, p, size);
      setSearching(false);
      return;
    }
    setSearching(true);
    try {
      const a = await shell.invoke<{ hits: ModrinthProject[]; totalHits: number }>("cmd_search_modrinth", params(p, size));
      const entry = { hits: a?.hits ?? [], totalHits: a?.totalHits ?? 0 };
      cache.current.set(key, entry);
      if (!alive.current || n !== searchSeq.current) return;
      show(entry.hits, entry.totalHits, p, size);
    } catch (e) {
      logFailure("cmd_search_modrinth", e, MODRINTH_HOST);
      if (!alive.current || n !== searchSeq.current) return;
      setResults([]);
      setTotalHits(0);
      setSearchError(messageOf(e));
    } finally {
      if (alive.current && n === searchSeq.current) setSearching(false);
    }
  };
  const fetchRef = useRef(fetchPage);
  fetchRef.current = fetchPage;

  const searchKey = JSON.stringify([query, mode, sort, categories, requires]);
  const skipFirst = useRef(!!restored && (restored.results?.length ?? 0) > 0);
  useEffect(() => {
    if (skipFirst.current) {
      skipFirst.current = false;
      return;
    }
    const timer = setTimeout(() => {
      setPage(0);
      void fetchRef.current(0, pageSize);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchKey]); // eslint-disable-line react-hooks/exhaustive-deps

  useOnReconnect(() => {
    if (searchError) void fetchRef.current(page, pageSize);
  });

  // ---- selecting
  const select = useCallback(async (hit: ModrinthProject) => {
    const n = ++selectSeq.current;
    setSelected(hit);
    setVersions([]);
    setVersionsLoaded(false);
    setProjectLoaded(false);
    setFailed({ versions: null, project: null });
    setSelVer(null);
    setMessage(null);
    setProgress(0);
    setInstalling(false);
    setBody("");
    setGallery([]);
    setTeam(null);
    setDetailTab("about");
    setLightbox(null);
    detailRef.current?.scrollTo?.({ top: 0 });
    // under the list, the chosen project is brought into view
    if (narrowRef.current) requestAnimationFrame(() => {
      // only the catalogue's own scroller moves: the frame around it never scrolls
      if (containerRef.current && detailRef.current) containerRef.current.scrollTop = detailRef.current.offsetTop;
    });
    // each part is shown as it comes: a slow version list keeps no description waiting, nor the other way
    const current = () => alive.current && n === selectSeq.current;
    const failedOf = (what: string, e: unknown) => {
      logFailure(what, e, MODRINTH_HOST);
      return messageOf(e);
    };
    const versionsDone = shell.invoke<ModrinthVersion[]>("cmd_get_modrinth_versions", { projectId: hit.id, gameVersion, loader })
      .then((v) => ({ list: Array.isArray(v) ? v : [], error: null as string | null }), (e) => ({ list: [] as ModrinthVersion[], error: failedOf("cmd_get_modrinth_versions", e) }))
      .then(({ list, error }) => {
        if (!current()) return;
        setFailed((f) => ({ ...f, versions: error }));
        setVersions(list);
        setVersionsLoaded(true);
        setSelVer(list[0]?.id ?? null);
      });
    const proj = await shell.invoke<ModrinthProject>("cmd_get_modrinth_project", { id: hit.id })
      .then((p) => ({ project: p, error: null as string | null }), (e) => ({ project: null, error: failedOf("cmd_get_modrinth_project", e) }));
    if (!current()) return;
    const project = proj.project;
    setFailed((f) => ({ ...f, project: proj.error }));
    setProjectLoaded(true);
    if (project) {
      setSelected({ ...project, author: hit.author || project.author });
      if (project.body) setBody(project.body);
      if (project.gallery && project.gallery.length > 0) setGallery(project.gallery);
    }
    try {
      const tm = await shell.invoke<Team>("cmd_get_modrinth_team", { projectId: hit.id, organization: project?.organization ?? null });
      if (alive.current && n === selectSeq.current) setTeam(tm);
    } catch {
      // no creators block
    }
    await versionsDone;
  }, [gameVersion, loader]);

  // first mount: the query string, or finishing a restored selection
  useEffect(() => {
    if (restored) {
      if (restored.selected && (!restored.versionsLoaded || !restored.projectLoaded)) void select(restored.selected);
      return;
    }
    const qs = new URLSearchParams(location.search);
    const req = qs.get("requires");
    if (req) {
      setRequires({ id: req, title: req });
      shell.invoke<ModrinthProject>("cmd_get_modrinth_project", { id: req })
        .then((p) => { if (alive.current && p) setRequires((cur) => (cur && cur.id === req ? { id: req, title: p.title } : cur)); })
        .catch(() => {});
    }
    const pid = qs.get("project");
    if (pid) {
      scrollTarget.current = pid;
      shell.invoke<ModrinthProject>("cmd_get_modrinth_project", { id: pid })
        .then((p) => {
          if (!alive.current || !p) return;
          void select(p);
          setQuery(p.title);
        })
        .catch(() => { scrollTarget.current = null; });
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- dependencies of the chosen version
  const chosen = versions.find((v) => v.id === selVer) ?? null;
  const deps = useMemo(() => sortedDependencies(chosen?.dependencies), [chosen]);
  useEffect(() => {
    const missing = deps.map((d) => d.projectId).filter((id) => !depCache[id]);
    if (missing.length === 0) return;
    shell.invoke<ModrinthProject[]>("cmd_get_modrinth_projects", { ids: missing })
      .then((list) => {
        if (!alive.current || !Array.isArray(list)) return;
        setDepCache((c) => {
          const next = { ...c };
          for (const p of list) next[p.id] = p;
          return next;
        });
      })
      .catch(() => {});
  }, [deps]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- install and remove
  const title = selected?.title ?? "";
  const install = async () => {
    if (!selected || !selVer) return;
    const token = ++selectSeq.current;
    installToken.current = token;
    const current = () => alive.current && selectSeq.current === token;
    setInstalling(true);
    setProgress(0);
    setMessage(null);
    try {
      if (mode === "modpacks") {
        taskId.current = newTaskId("install-pack");
        const made = await shell.invoke<{ id?: string }>("cmd_install_modpack", { projectId: selected.id, versionId: selVer, instanceName: null, taskId: taskId.current });
        // The install answers even when some pack files could not be downloaded: it says how many.
        const left = made?.id
          ? await shell.invoke<{ failed?: string[] }>("cmd_missing_import_files", { instanceId: made.id }).catch(() => null)
          : null;
        const failed = left && Array.isArray(left.failed) ? left.failed : [];
        if (made?.id && failed.length > 0) appStore.setState((s) => ({ importErrors: { ...s.importErrors, [made.id as string]: failed } }));
        await appStore.getState().loadInstances();
        if (current()) {
          setMessage(failed.length > 0
            ? { text: t(failed.length === 1 ? "modrinth.installedModpackFailed_one" : "modrinth.installedModpackFailed_other", { title, count: failed.length }), error: false }
            : { text: t("modrinth.installedModpackMsg", { title }), error: false });
          setInstalledIds((s) => new Set(s).add(selected.id));
        }
      } else if (!instanceId || (mode === "datapacks" && !worldName)) {
        setMessage({ text: mode === "datapacks" ? t("modrinth.openFromWorld") : t("modrinth.openFromInstance", { mode: t(`modrinth.modes.${mode}`).toLocaleLowerCase(locale) }), error: false });
        return;
      } else if (mode === "mods") {
        const missing = await shell.invoke<string[]>("cmd_install_mod", { instanceId, projectId: selected.id, versionId: selVer });
        await appStore.getState().loadInstances();
        appStore.getState().notifyContentUpdated(instanceId);
        if (current()) {
          setMessage({
            text: Array.isArray(missing) && missing.length > 0
              ? t("modrinth.installedMissingDeps", { title, deps: missing.join(", ") })
              : t("modrinth.installedMsg", { title }),
            error: false,
          });
        }
      } else if (mode === "datapacks") {
        await shell.invoke("cmd_install_datapack_from_modrinth", { instanceId, worldName, versionId: selVer });
        appStore.getState().notifyContentUpdated(instanceId);
        if (current()) setMessage({ text: t("modrinth.installedMsg", { title }), error: false });
      } else {
        await shell.invoke("cmd_install_content", { instanceId, versionId: selVer, folder: spec.folder });
        appStore.getState().notifyContentUpdated(instanceId);
        if (current()) setMessage({ text: t("modrinth.installedMsg", { title }), error: false });
      }
      if (instanceId && spec.folder) void listInstalled();
      if (current()) {
        setProgress(100);
        setTimeout(() => { if (alive.current && selectSeq.current === token) setProgress(0); }, 600);
      }
    } catch (e) {
      if (current()) {
        setMessage(isCancelledError(e) ? { text: t("modrinth.installCancelled"), error: false } : { text: messageOf(e), error: true });
        setProgress(0);
      }
    } finally {
      taskId.current = null;
      installToken.current = null;
      if (current()) {
        setInstalling(false);
        setCancelling(false);
      }
    }
  };

  const remove = async () => {
    if (!selected || !instanceId || !spec.folder) return;
    const filename = installedFiles[selected.id];
    if (!filename) return;
    setRemoving(true);
    setMessage(null);
    try {
      await shell.invoke("cmd_remove_content_file", { instanceId, folder: spec.folder, filename });
      if (!alive.current) return;
      setInstalledIds((s) => { const n = new Set(s); n.delete(selected.id); return n; });
      setInstalledFiles((f) => { const n = { ...f }; delete n[selected.id]; return n; });
      setMessage({ text: t("modrinth.removedMsg", { title }), error: false });
      appStore.getState().notifyContentUpdated(instanceId);
      if (mode === "mods") await appStore.getState().loadInstances();
    } catch (e) {
      if (alive.current) setMessage({ text: messageOf(e), error: true });
    } finally {
      if (alive.current) setRemoving(false);
    }
  };

  const withParam = (key: string, value: string) => {
    const qs = new URLSearchParams();
    qs.set(key, value);
    return `${location.pathname}?${qs.toString()}`;
  };

  // ---- filters
  const offered = allCategories.filter((c) => c.projectType === (mode === "datapacks" ? "mod" : spec.projectType));
  const groups = useMemo(() => {
    const m = new Map<string, string[]>();
    for (const c of offered) {
      const g = m.get(c.header);
      if (g) g.push(c.name);
      else m.set(c.header, [c.name]);
    }
    return [...m].map(([header, names]) => ({ header, names: [...names].sort() }));
  }, [offered]);
  const lookup = (key: string, fallback: string) => {
    const v = t(key);
    return v === key ? fallback : v;
  };
  const headerText = (h: string) => lookup(`modrinth.filterHeaders.${h.replace(/\s+/g, "_")}`, prettifyTag(h));
  const categoryText = (c: string) => lookup(`modrinth.categoryNames.${c}`, prettifyTag(c));
  const toggleCategory = (c: string) => setCategories((l) => (l.includes(c) ? l.filter((x) => x !== c) : [...l, c]));
  const activeFilters = categories.length + (requires ? 1 : 0);

  // ---- splitter
  const drag = useRef<{ x: number; w: number; zoom: number } | null>(null);
  const [resizing, setResizing] = useState(false);
  const onSplitDown = (e: React.PointerEvent) => {
    const pane = listRef.current?.parentElement;
    const rendered = pane?.getBoundingClientRect().width ?? 0;
    const zoom = pane && pane.offsetWidth > 0 && rendered > 0 ? rendered / pane.offsetWidth : 1;
    drag.current = { x: e.clientX, w: listWidth, zoom };
    setResizing(true);
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const onSplitMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    setListWidth(clampListWidth(d.w + (e.clientX - d.x) / d.zoom, containerRef.current?.offsetWidth ?? 1200));
  };
  const onSplitUp = () => {
    if (!drag.current) return;
    drag.current = null;
    setResizing(false);
    storage.set(WIDTH_KEY, String(listWidth));
  };

  // ---- derived
  const pages = Math.ceil(totalHits / pageSize);
  const installedNow = !!selected && installedIds.has(selected.id);
  const label = installLabel({ installing, installed: installedNow, installedVersion: selected ? installedVersions[selected.id] : undefined, chosen: selVer, versions });
  const freshLabel = { modpacks: "modrinth.installModpackBtn", shaders: "modrinth.installShaderBtn", resourcepacks: "modrinth.installResourcePackBtn", datapacks: "modrinth.installDatapackBtn", mods: "modrinth.installModBtn" }[mode];
  const labelText = { installing: t("modrinth.installingBtn"), fresh: t(freshLabel), reinstall: t("modrinth.reinstallBtn"), update: t("modrinth.updateBtn"), downgrade: t("modrinth.downgradeBtn") }[label];
  const noTarget = (mode === "datapacks" && (!instanceId || !worldName)) || ((mode === "mods" || mode === "shaders" || mode === "resourcepacks") && !instanceId);
  const installDisabled = installing || (mode === "mods" && running) || !selVer || noTarget;
  const subtitle = instance ? (mode === "datapacks" && worldName ? `${instance.name} · ${worldName}` : instance.name) : null;
  const dateOf = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" }) : "");
  const typeText = (ty: string) => t(`modrinth.versionType.${ty}`);
  const primaryFile = chosen?.files?.find((f) => f.primary) ?? chosen?.files?.[0];
  const env = selected ? environmentKey(selected.clientSide, selected.serverSide) : null;
  const mcRange = selected ? releaseGameVersions(selected.gameVersions ?? []) : null;

  return (
    <div data-screen="ModrinthBrowser" data-mode={mode} data-resizing={resizing ? "1" : undefined} className="screen-pad" style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <PageHeader title={browseModes[mode].title} subtitle={subtitle} />
      <div ref={containerRef} data-narrow={narrow ? "1" : undefined} style={{ display: "flex", flexDirection: narrow ? "column" : "row", gap: narrow ? 12 : 0, flex: 1, minHeight: 0, ...(narrow ? { overflowY: "auto", position: "relative" } : {}) }}>
        <div style={{ ...(narrow ? { flex: "none" } : { width: listWidth, maxWidth: "calc(100% - 380px)", minWidth: 280, flexShrink: 0, minHeight: 0 }), display: "flex", flexDirection: "column", gap: 8 }}>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
            <div className="search-box" style={{ flex: "1 1 200px" }}>
              <Icon name="search" size={13} />
              <input ref={searchRef} className="input" data-search data-testid="browse-search" title="Ctrl+F" value={query}
                placeholder={t("modrinth.searchPlaceholder", { mode: t(`modrinth.modes.${mode}`).toLocaleLowerCase(locale) })} onChange={(e) => setQuery(e.target.value)} />
            </div>
            <select className="input" style={{ flexShrink: 0 }} data-testid="browse-sort" title={t("modrinth.sortBy")} value={sort}
              onChange={(e) => { const s = parseSort(e.target.value); storage.set(SORT_KEY, s); setSort(s); }}>
              {SORTS.map((s) => <option key={s} value={s}>{t(`modrinth.sort.${s}`)}</option>)}
            </select>
            {offered.length > 0 && (
              <button type="button" className="btn-ghost btn-with-icon" data-testid="browse-filters" onClick={() => setFiltersOpen((o) => !o)}>
                {t("modrinth.filters")}{categories.length > 0 && <span className="count-pill">{categories.length}</span>}
                <Icon name="chevronDown" size={12} />
              </button>
            )}
          </div>
          {filtersOpen && offered.length > 0 && (
            <div className="panel" data-testid="filter-panel" style={{ padding: 8, display: "flex", flexDirection: "column", gap: 6, maxHeight: 240, overflow: "auto" }}>
              {groups.map((g) => (
                <div key={g.header}>
                  <div className="label">{headerText(g.header)}</div>
                  <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
                    {g.names.map((c) => (
                      <button key={c} type="button" data-testid="category-chip" aria-pressed={categories.includes(c)}
                        className={`badge${categories.includes(c) ? " is-current" : ""}`} onClick={() => toggleCategory(c)}>{categoryText(c)}</button>
                    ))}
                  </div>
                </div>
              ))}
            </div>
          )}
          {activeFilters > 0 && (
            <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }} data-testid="active-filters">
              {requires && (
                <span className="badge" title={t("modrinth.requiresTitle", { title: requires.title })}>
                  {t("modrinth.requiresChip", { title: requires.title })}
                  <button type="button" className="btn-icon" aria-label={t("modrinth.removeFilter")} title={t("modrinth.removeFilter")} onClick={() => setRequires(null)}><Icon name="close" size={10} /></button>
                </span>
              )}
              {categories.map((c) => (
                <span key={c} className="badge">
                  {categoryText(c)}
                  <button type="button" className="btn-icon" aria-label={t("modrinth.removeFilter")} title={t("modrinth.removeFilter")} onClick={() => toggleCategory(c)}><Icon name="close" size={10} /></button>
                </span>
              ))}
              {activeFilters >= 2 && <button type="button" className="btn-ghost" data-testid="clear-filters" onClick={() => { setCategories([]); setRequires(null); }}>{t("modrinth.clearFilters")}</button>}
            </div>
          )}
          <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12 }}>
            <span style={{ flex: 1 }} data-testid="result-count">
              {totalHits > 0 ? t(totalHits === 1 ? "modrinth.results_one" : "modrinth.results", { count: totalHits.toLocaleString(locale) }) : ""}
            </span>
            <span>{t("modrinth.perPage")}</span>
            {PAGE_SIZES.map((s) => (
              <button key={s} type="button" className={`btn-ghost${s === pageSize ? " is-current" : ""}`} data-testid={`page-size-${s}`}
                onClick={() => { setPageSize(s); setPage(0); void fetchPage(0, s); }}>{s}</button>
            ))}
          </div>
          <div ref={listRef} data-testid="result-list" style={{ ...(narrow ? { flex: "none", maxHeight: 240 } : { flex: 1 }), overflow: "auto", display: "flex", flexDirection: "column", gap: 4 }}>
            {searching ? <div className="page-subtitle">{t("modrinth.searching")}</div>
              : searchError ? (isNetworkError(searchError)
                ? <OfflineNotice message={t("offline.browse")} onRetry={() => void fetchPage(page, pageSize)} />
                // the server and what happened when the failure says so; a text of its own only on request
                : errorText(searchError, MODRINTH_HOST) !== searchError
                  ? <SearchFailedNotice detail={searchError} title={t("modrinth.searchFailedTitle")} host={MODRINTH_HOST} onRetry={() => void fetchPage(page, pageSize)} />
                  : <SearchFailedNotice detail={searchError} onRetry={() => void fetchPage(page, pageSize)} />)
              : results.length === 0 ? <div className="page-subtitle" data-testid="no-results">{activeFilters > 0 ? t("modrinth.noResultsFiltered") : t("modrinth.noResults")}</div>
              : results.map((h) => {
                const inst = installedIds.has(h.id);
                const sel = selected?.id === h.id;
                return (
                  <div key={h.id} data-project={h.id} data-testid="result-row" data-selected={sel ? "1" : undefined} onClick={() => void select(h)}
                    {...activatable(() => void select(h))} aria-pressed={sel}
                    className="panel" style={{ display: "flex", gap: 8, padding: 8, cursor: "pointer", opacity: inst && !sel ? 0.6 : 1, border: sel ? "1px solid rgba(255,106,26,0.7)" : undefined, background: sel ? "rgba(200,32,10,0.12)" : undefined }}>
                    {h.iconUrl ? <img src={h.iconUrl} alt="" width={40} height={40} style={{ borderRadius: 6 }} /> : <Icon name="package" size={28} />}
                    <div style={{ minWidth: 0, flex: 1 }}>
                      <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                        <strong style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{h.title}</strong>
                        {inst && <Icon name="check" size={12} />}
                      </div>
                      {h.author && <div className="page-subtitle" style={{ fontSize: 11 }}>{t("modrinth.by", { name: h.author })}</div>}
                      <div className="page-subtitle" style={{ fontSize: 11, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{h.description}</div>
                      <div style={{ display: "flex", gap: 8, fontSize: 11, alignItems: "center" }}>
                        <span title={t("modrinth.infoDownloads")}><Icon name="download" size={10} /> {formatCount(h.downloads ?? 0)}</span>
                        {(h.followers ?? 0) > 0 && <span title={t("modrinth.infoFollowers")}><Icon name="heart" size={10} /> {formatCount(h.followers ?? 0)}</span>}
                        {h.updated && <span title={t("modrinth.infoUpdated")}>{formatRelativeTime(h.updated, locale)}</span>}
                        {mode === "mods" && showSides && <SideBadge side={modSide(h.clientSide, h.serverSide)} />}
                      </div>
                    </div>
                  </div>
                );
              })}
          </div>
          {pages > 1 && (
            <div data-testid="pager" style={{ display: "flex", gap: 4, justifyContent: "center" }}>
              <button type="button" className="btn-ghost" disabled={page === 0} onClick={() => { setPage(page - 1); void fetchPage(page - 1, pageSize); }}><Icon name="chevronLeft" size={12} /></button>
              {pageSlots(page, pages).map((p, i) => p === null
                ? <span key={`gap${i}`} data-testid="page-slot">…</span>
                : <button key={p} type="button" data-testid="page-slot" className={`btn-ghost${p === page ? " is-current" : ""}`}
                  onClick={() => { setPage(p); void fetchPage(p, pageSize); }}>{p + 1}</button>)}
              <button type="button" className="btn-ghost" disabled={page >= pages - 1} onClick={() => { setPage(page + 1); void fetchPage(page + 1, pageSize); }}><Icon name="chevronRight" size={12} /></button>
            </div>
          )}
        </div>

        {!narrow && <div role="separator" title={t("modrinth.resizeHint")} data-testid="splitter"
          onPointerDown={onSplitDown} onPointerMove={onSplitMove} onPointerUp={onSplitUp}
          onDoubleClick={() => { setListWidth(400); storage.set(WIDTH_KEY, null); }}
          style={{ width: 8, cursor: "col-resize", flexShrink: 0 }} />}

        <div ref={detailRef} data-testid="project-pane" style={narrow ? { flex: "none" } : { flex: 1, minWidth: 0, overflow: "auto" }}>
          {!selected ? (
            <div className="empty-state"><div style={{ fontSize: 32 }}>⬢</div>{t("modrinth.selectProject")}</div>
          ) : (
            <div style={{ display: "flex", flexWrap: "wrap", gap: 16 }}>
              <div style={{ flex: "1 1 300px", minWidth: 0, display: "flex", flexDirection: "column", gap: 10 }}>
                <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
                  {selected.iconUrl ? <img src={selected.iconUrl} alt="" width={56} height={56} style={{ borderRadius: 8 }} /> : <Icon name="package" size={40} />}
                  <div style={{ minWidth: 0 }}>
                    <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                      <h2 className="page-title" style={{ margin: 0 }} data-testid="project-title">{selected.title}</h2>
                      {mode === "mods" && showSides && <SideBadge side={modSide(selected.clientSide, selected.serverSide)} />}
                      {installedNow && <span className="badge" data-testid="installed-badge">{t("modrinth.installed")}</span>}
                    </div>
                    <Byline team={team} author={selected.author ?? null} />
                    <div className="page-subtitle" style={{ fontSize: 12 }}>{selected.description}</div>
                    <div style={{ display: "flex", gap: 10, fontSize: 11 }}>
                      <span>{t("modrinth.downloads", { count: formatCount(selected.downloads ?? 0) })}</span>
                      {(selected.followers ?? 0) > 0 && <span><Icon name="heart" size={10} /> {formatCount(selected.followers ?? 0)}</span>}
                      {selected.updated && <span title={dateOf(selected.updated)}>{t("modrinth.updatedAgo", { when: formatRelativeTime(selected.updated, locale) ?? "" })}</span>}
                    </div>
                  </div>
                </div>
                <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
                  {(selected.categories ?? []).filter((c) => !(selected.loaders ?? []).includes(c)).slice(0, 10).map((c) => (
                    <button key={c} type="button" className="badge" title={t("modrinth.filterByCategory", { name: categoryText(c) })}
                      onClick={() => { if (offered.some((o) => o.name === c) && !categories.includes(c)) setCategories((l) => [...l, c]); }}>{categoryText(c)}</button>
                  ))}
                </div>

                <div className="label">{t("modrinth.versionLabel")}</div>
                {!versionsLoaded ? <div className="page-subtitle">{t("modrinth.loadingVersions")}</div>
                  : failed.versions !== null ? <SearchFailedNotice testId="versions" title={t("modrinth.versionsFailed")} detail={failed.versions} host={MODRINTH_HOST} onRetry={() => void select(selected)} />
                  : versions.length === 0 ? <div className="page-subtitle" data-testid="no-versions">{t("modrinth.noVersions")}</div>
                  : (
                    <>
                      <select className="input" data-testid="version-choice" value={selVer ?? ""} onChange={(e) => setSelVer(e.target.value)}>
                        {versions.map((v) => <option key={v.id} value={v.id}>{versionEntryLabel(v, typeText)}</option>)}
                      </select>
                      {chosen && (
                        <div style={{ display: "flex", gap: 8, fontSize: 11, alignItems: "center" }}>
                          <span className="badge">{typeText(chosen.versionType || "release")}</span>
                          {chosen.datePublished && <span title={dateOf(chosen.datePublished)}>{formatRelativeTime(chosen.datePublished, locale)}</span>}
                          {(chosen.downloads ?? 0) > 0 && <span data-testid="version-downloads">{t("modrinth.downloads", { count: formatCount(chosen.downloads ?? 0) })}</span>}
                          {(primaryFile?.size ?? 0) > 0 && <span>{formatBytes(primaryFile!.size!)}</span>}
                          {mode !== "mods" && (chosen.loaders ?? []).length > 0 && <span>{(chosen.loaders ?? []).map(prettifyTag).join(", ")}</span>}
                        </div>
                      )}
                    </>
                  )}

                {deps.length > 0 && (
                  <div data-testid="dependencies">
                    <div className="label">{t("modrinth.dependencies")}</div>
                    <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
                      {deps.map((d) => {
                        const p = depCache[d.projectId];
                        return (
                          <button key={d.projectId} type="button" className="btn-ghost btn-with-icon" data-testid="dependency" disabled={!p}
                            title={p ? t("modrinth.openProject", { title: p.title }) : undefined} onClick={() => nav.to(withParam("project", d.projectId))}>
                            {p?.iconUrl ? <img src={p.iconUrl} alt="" width={16} height={16} /> : <Icon name="package" size={14} />}
                            {p?.title ?? "..."}
                            {installedIds.has(d.projectId) && <Icon name="check" size={11} />}
                            <span className="badge">{lookup(`modrinth.depType.${d.type}`, prettifyTag(d.type))}</span>
                          </button>
                        );
                      })}
                    </div>
                  </div>
                )}

                {mode === "datapacks" && (!instanceId || !worldName) && <div className="notice">{t("modrinth.datapacks_noWorld")}</div>}
                {(mode === "mods" || mode === "shaders" || mode === "resourcepacks") && !instanceId && <div className="notice">{t("modrinth.content_noInstance")}</div>}
                {mode === "mods" && running && <div className="notice" data-testid="running-note">{t("modrinth.instanceRunning")}</div>}
                {message && (message.error ? <ErrorNotice message={message.text} /> : <div className="notice" data-testid="install-message">{message.text}</div>)}
                {progress > 0 && <div className="progress-track" data-testid="install-progress"><div className="progress-fill" style={{ width: `${progress}%` }} /></div>}
                <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
                  <button type="button" className="btn-primary" data-testid="install" disabled={installDisabled} onClick={() => void install()}>{labelText}</button>
                  {mode === "modpacks" && installing && (
                    <button type="button" className="btn-ghost" data-testid="cancel-install" disabled={cancelling}
                      onClick={() => { if (taskId.current) cancelTask(taskId.current); setCancelling(true); }}>
                      {cancelling ? t("common.cancelling") : t("common.cancel")}
                    </button>
                  )}
                  {installedNow && instanceId && spec.folder && (
                    <button type="button" className="btn-ghost" data-testid="remove" disabled={removing || installing || (mode === "mods" && running)} onClick={() => void remove()}>
                      {removing ? t("modrinth.removingBtn") : t("modrinth.removeBtn")}
                    </button>
                  )}
                  {mode === "mods" && requires?.id !== selected.id && (
                    <button type="button" className="btn-ghost" data-testid="find-addons" title={t("modrinth.findAddonsTitle", { title: selected.title })}
                      onClick={() => nav.to(withParam("requires", selected.id))}>{t("modrinth.findAddons")}</button>
                  )}
                  <a className="btn-ghost" href={`${SITE}/${selected.projectType ?? spec.projectType}/${selected.slug ?? selected.id}`} target="_blank" rel="noopener noreferrer"
                    onClick={(e) => { e.preventDefault(); void shell.openUrl(`${SITE}/${selected.projectType ?? spec.projectType}/${selected.slug ?? selected.id}`); }}>{t("modrinth.viewOnModrinth")}</a>
                </div>

                <div className="tabs tabs-compact">
                  {(["about", "gallery", "changelog"] as const).map((tab) => (
                    <button key={tab} type="button" data-testid={`tab-${tab}`} className={`tab${detailTab === tab ? " tab-active" : ""}`} onClick={() => setDetailTab(tab)}>
                      {t(`modrinth.tab${tab[0].toUpperCase()}${tab.slice(1)}`)}{tab === "gallery" && gallery.length > 0 ? ` ${gallery.length}` : ""}
                    </button>
                  ))}
                </div>
                <Suspense fallback={null}>
                  {detailTab === "about" && (body ? <Markdown source={body} />
                    : failed.project !== null ? <SearchFailedNotice testId="project" title={t("modrinth.projectFailed")} detail={failed.project} host={MODRINTH_HOST} onRetry={() => void select(selected)} />
                    : !projectLoaded ? <div className="page-subtitle" data-testid="project-loading">{t("common.loading")}</div>
                    : <div className="page-subtitle" data-testid="no-description">{t("modrinth.noDescription")}</div>)}
                  {detailTab === "changelog" && (chosen?.changelog ? <Markdown source={chosen.changelog} /> : <div className="page-subtitle">{t("modrinth.noChangelog")}</div>)}
                </Suspense>
                {detailTab === "gallery" && (gallery.length === 0 ? <div className="page-subtitle">{t("modrinth.noGallery")}</div> : (
                  <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(180px, 1fr))", gap: 8 }}>
                    {gallery.map((g, i) => (
                      <button type="button" key={i} data-testid="gallery-item" style={{ textAlign: "left", display: "flex", flexDirection: "column", gap: 4 }} onClick={() => setLightbox(i)}>
                        <img src={g.url} alt="" loading="lazy" style={{ width: "100%", aspectRatio: "16 / 9", objectFit: "cover", borderRadius: 6 }} />
                        {g.title && <div style={{ fontSize: 12 }}>{g.title}</div>}
                        {g.description && <div className="page-subtitle" style={{ fontSize: 11, whiteSpace: "normal" }}>{g.description}</div>}
                      </button>
                    ))}
                  </div>
                ))}
              </div>

              <aside style={{ flex: "1 0 220px", maxWidth: 320, display: "flex", flexDirection: "column", gap: 12, fontSize: 12 }}>
                {team && (
                  <div>
                    <div className="label">{t("modrinth.infoCreators")}</div>
                    {[...(team.organization ? [team.organization] : []), ...team.members].slice(0, 8).map((m, i) => (
                      <div key={i} style={{ display: "flex", gap: 6, alignItems: "center" }}>
                        {m.avatarUrl ? <img src={m.avatarUrl} alt="" width={20} height={20} style={{ borderRadius: 10 }} /> : <Icon name="user" size={16} />}
                        <span>{m.name}</span>
                        <span className="page-subtitle">{i === 0 && team.organization ? t("modrinth.organization") : m.role}</span>
                      </div>
                    ))}
                    {(team.unloaded ?? []).length > 0 && (
                      <div className="page-subtitle" data-testid="team-unloaded">{t("modrinth.teamUnloaded", { detail: (team.unloaded ?? []).map((u) => errorText(u, MODRINTH_HOST)).join(" ") })}</div>
                    )}
                  </div>
                )}
                <div>
                  <div className="label">{t("modrinth.infoCompatibility")}</div>
                  {mcRange && <div title={mcRange.full}>{t("modrinth.infoMinecraft")}: {mcRange.text}</div>}
                  {(selected.loaders ?? []).length > 0 && <div>{t("modrinth.infoLoaders")}: {(selected.loaders ?? []).map(prettifyTag).join(", ")}</div>}
                  {env && <div>{t("modrinth.infoEnvironment")}: {t(env)}</div>}
                </div>
                <ProjectLinks project={selected} />
                <div>
                  <div className="label">{t("modrinth.infoDetails")}</div>
                  {selected.license && (
                    <div data-testid="license">{t("modrinth.infoLicense")}: {selected.licenseUrl
                      ? <ExternalLink url={selected.licenseUrl}>{licenseLabel(selected.license)}</ExternalLink>
                      : licenseLabel(selected.license)}</div>
                  )}
                  {selected.published && <div>{t("modrinth.infoPublished")}: {dateOf(selected.published)}</div>}
                  {selected.updated && <div title={dateOf(selected.updated)}>{t("modrinth.infoUpdated")}: {formatRelativeTime(selected.updated, locale)}</div>}
                  <div>{t("modrinth.infoDownloads")}: {(selected.downloads ?? 0).toLocaleString(locale)}</div>
                  {(selected.followers ?? 0) > 0 && <div>{t("modrinth.infoFollowers")}: {(selected.followers ?? 0).toLocaleString(locale)}</div>}
                </div>
              </aside>
            </div>
          )}
        </div>
      </div>
      {lightbox !== null && gallery[lightbox] && (
        <GalleryLightbox images={gallery} index={lightbox} onIndex={setLightbox} onClose={() => setLightbox(null)} />
      )}
    </div>
  );
}

function ExternalLink({ url, children, testId }: { url: string; children: React.ReactNode; testId?: string }) {
  return (
    <a href={url} target="_blank" rel="noopener noreferrer" data-testid={testId} onClick={(e) => { e.preventDefault(); void shell.openUrl(url); }}>{children}</a>
  );
}

/** The side panel's outside links of a project: source, issues, wiki, Discord and each donation link. */
function ProjectLinks({ project }: { project: ModrinthProject }) {
  const t = useTranslate();
  const links: { label: string; url: string }[] = [];
  if (project.sourceUrl) links.push({ label: t("modrinth.linkSource"), url: project.sourceUrl });
  if (project.issuesUrl) links.push({ label: t("modrinth.linkIssues"), url: project.issuesUrl });
  if (project.wikiUrl) links.push({ label: t("modrinth.linkWiki"), url: project.wikiUrl });
  if (project.discordUrl) links.push({ label: t("modrinth.linkDiscord"), url: project.discordUrl });
  for (const d of project.donationUrls ?? []) if (d.url) links.push({ label: d.platform ? d.platform : t("modrinth.linkDonate"), url: d.url });
  if (links.length === 0) return null;
  return (
    <div data-testid="project-links">
      <div className="label">{t("modrinth.infoLinks")}</div>
      {links.map((l, i) => <div key={i}><ExternalLink url={l.url} testId="project-link">{l.label}</ExternalLink></div>)}
    </div>
  );
}

/** A gallery image over the whole window, with previous and next. */
function GalleryLightbox({ images, index, onIndex, onClose }: {
  images: NonNullable<ModrinthProject["gallery"]>; index: number; onIndex: (i: number) => void; onClose: () => void;
}) {
  const t = useTranslate();
  const image = images[index];
  const self = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!keysReach(self.current)) return;
      if (e.key === "Escape") { e.preventDefault(); onClose(); }
      else if (e.key === "ArrowLeft" && index > 0) onIndex(index - 1);
      else if (e.key === "ArrowRight" && index < images.length - 1) onIndex(index + 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [index, images.length, onIndex, onClose]);
  const stop = (e: React.MouseEvent) => e.stopPropagation();
  const side = (hidden: boolean): React.CSSProperties => ({ visibility: hidden ? "hidden" : "visible", flexShrink: 0 });
  return (
    <div ref={self} data-testid="lightbox" className="modal-overlay" onClick={onClose} style={{ flexDirection: "column", gap: 12, padding: 24 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 12, minHeight: 0, maxWidth: "100%" }} onClick={stop}>
        <button type="button" className="btn-icon" data-testid="lightbox-prev" aria-label={t("screenshots.previous")} style={side(index === 0)} disabled={index === 0} onClick={() => onIndex(index - 1)}><Icon name="chevronLeft" size={24} /></button>
        <img src={image.rawUrl || image.url} alt="" data-testid="lightbox-image" style={{ maxWidth: "min(1400px, calc(100vw - 140px))", maxHeight: "calc(100vh - 160px)", objectFit: "contain", borderRadius: 6 }} />
        <button type="button" className="btn-icon" data-testid="lightbox-next" aria-label={t("screenshots.next")} style={side(index === images.length - 1)} disabled={index === images.length - 1} onClick={() => onIndex(index + 1)}><Icon name="chevronRight" size={24} /></button>
      </div>
      {(image.title || image.description) && (
        <div onClick={stop} data-testid="lightbox-caption" style={{ textAlign: "center", maxWidth: 720 }}>
          {image.title && <div style={{ fontFamily: "var(--font-ui)", fontWeight: 600 }}>{image.title}</div>}
          {image.description && <div className="page-subtitle" style={{ whiteSpace: "normal" }}>{image.description}</div>}
        </div>
      )}
      <div onClick={stop} style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <span data-testid="lightbox-position" style={{ fontSize: 12, color: "var(--core-60)" }}>{index + 1} / {images.length}</span>
        <button type="button" className="btn-ghost" data-testid="lightbox-close" onClick={onClose}>{t("modrinth.closeLightbox")}</button>
      </div>
    </div>
  );
}

function Byline({ team, author }: { team: Team | null; author: string | null }) {
  const t = useTranslate();
  const people = team?.organization ? [team.organization] : (team?.members ?? []).slice(0, 3);
  const open = (url: string) => (e: React.MouseEvent) => { e.preventDefault(); void shell.openUrl(url); };
  if (people.length > 0) {
    return (
      <div className="page-subtitle" style={{ fontSize: 12 }}>
        {t("modrinth.by", { name: "" }).trim()}{" "}
        {people.map((p, i) => (
          <span key={i}>{i > 0 && ", "}{p.url ? <a href={p.url} target="_blank" rel="noopener noreferrer" onClick={open(p.url)}>{p.name}</a> : p.name}</span>
        ))}
      </div>
    );
  }
  if (!author) return null;
  const url = `${SITE}/user/${encodeURIComponent(author)}`;
  return <div className="page-subtitle" style={{ fontSize: 12 }}>{t("modrinth.by", { name: "" }).trim()} <a href={url} target="_blank" rel="noopener noreferrer" onClick={open(url)}>{author}</a></div>;
}
