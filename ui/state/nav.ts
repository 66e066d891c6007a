import { useEffect, useLayoutEffect, useRef, useSyncExternalStore, type RefObject } from "react";
import { flushSync } from "react-dom";
import { useLocation } from "react-router-dom";
import { appStore } from "./store";

export const routes = {
  instances: "/instances",
  newInstance: "/instances/new",
  modpacks: "/modpacks",
  skins: "/skins",
  settings: "/settings",
  instance: (id: string, tab?: string) => `/instances/${encodeURIComponent(id)}${tab ? `/${tab}` : ""}`,
  browse: (id: string, kind: string, query = "") => `/instances/${encodeURIComponent(id)}/${kind}/browse${query}`,
  datapacks: (id: string, world: string) =>
    `/instances/${encodeURIComponent(id)}/worlds/${encodeURIComponent(world)}/datapacks/browse`,
};

/** The instance named by a path, or null. */
export function instanceIdOfPath(path: string): string | null {
  const m = /^\/instances\/([^/?#]+)/.exec(path);
  if (!m || m[1] === "new") return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return m[1];
  }
}

// The router is created by the app; navigation goes through it.
interface RouterLike {
  state: { location: { pathname: string; search: string; key: string }; historyAction: string };
  navigate(to: string | number, opts?: { replace?: boolean; state?: unknown }): Promise<void> | void;
  subscribe(fn: (state: RouterLike["state"]) => void): () => void;
}

let router: RouterLike | null = null;

// --- History tracking -------------------------------------------------------------

interface Tracker {
  index: number;
  top: number;
  direction: 1 | -1;
  lastAction: string;
}

const tracker: Tracker = { index: 0, top: 0, direction: 1, lastAction: "POP" };
let availability = { back: false, forward: false };
const availSubs = new Set<() => void>();

function historyIndex(): number {
  const idx = (window.history.state as { idx?: unknown } | null)?.idx;
  return typeof idx === "number" ? idx : 0;
}

/** Moves the tracker for a location change; exported for tests. */
export function trackMove(t: Tracker, action: string, index: number): void {
  const old = t.index;
  t.index = index;
  t.top = action === "PUSH" ? index : Math.max(t.top, index);
  t.direction = index > old ? 1 : -1;
  t.lastAction = action;
}

function publishAvailability() {
  const next = { back: tracker.index > 0, forward: tracker.index < tracker.top };
  if (next.back !== availability.back || next.forward !== availability.forward) {
    availability = next;
    for (const s of [...availSubs]) s();
  }
}

function skipDeletedInstance() {
  if (!router) return;
  const st = appStore.getState();
  if (!st.instancesLoaded) return;
  const id = instanceIdOfPath(router.state.location.pathname);
  if (!id || st.instances.some((i) => i.id === id)) return;
  const target = tracker.index + tracker.direction;
  if (target < 0 || target > tracker.top) void router.navigate(routes.instances, { replace: true });
  else void router.navigate(tracker.direction);
}

export function bindRouter(r: RouterLike): () => void {
  router = r;
  tracker.index = historyIndex();
  tracker.top = tracker.index;
  publishAvailability();
  const unsub = r.subscribe((state) => {
    trackMove(tracker, state.historyAction, historyIndex());
    publishAvailability();
    if (state.historyAction === "POP") setTimeout(skipDeletedInstance, 0);
  });
  let loadedSeen = appStore.getState().instancesLoaded;
  const unsubStore = appStore.subscribe((s) => {
    if (!loadedSeen && s.instancesLoaded) {
      loadedSeen = true;
      if (tracker.lastAction === "POP" && tracker.index > 0) setTimeout(skipDeletedInstance, 0);
    }
  });
  return () => {
    unsub();
    unsubStore();
    router = null;
  };
}

/**
 * A field still being typed in when the screen is left by a key (Alt+Left, Ctrl+N) has had no blur:
 * it gets one first, applied before the move, so what it commits on leaving is saved or counted
 * as unsaved (and the leave guard sees it).
 */
function settleTypedField(): void {
  const el = typeof document !== "undefined" ? document.activeElement : null;
  if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) || !el.closest("main")) return;
  flushSync(() => el.blur());
}

export const nav = {
  to(path: string, state?: unknown) {
    if (!router) return;
    settleTypedField();
    const loc = router.state.location;
    const replace = path === loc.pathname + loc.search;
    void router.navigate(path, { replace, state });
  },
  replace(path: string, state?: unknown) {
    void router?.navigate(path, { replace: true, state });
  },
  back() {
    if (!router || tracker.index <= 0) return;
    settleTypedField();
    void router.navigate(-1);
  },
  forward() {
    if (!router || tracker.index >= tracker.top) return;
    settleTypedField();
    void router.navigate(1);
  },
};

export function useNavAvailability(): { back: boolean; forward: boolean } {
  return useSyncExternalStore(
    (fn) => {
      availSubs.add(fn);
      return () => availSubs.delete(fn);
    },
    () => availability,
  );
}

// --- Per-entry memories ------------------------------------------------------------

export const MEMORY_ENTRIES = 60;

/** A map that keeps the newest `cap` keys; setting a key makes it the newest. */
export class LruMap<V> {
  private map = new Map<string, V>();
  constructor(private cap = MEMORY_ENTRIES) {}
  get(key: string): V | undefined {
    return this.map.get(key);
  }
  set(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.cap) this.map.delete(this.map.keys().next().value as string);
  }
  get size() {
    return this.map.size;
  }
  keys() {
    return [...this.map.keys()];
  }
}

const pageStates = new LruMap<unknown>();

export function usePageState<T>(collect: () => T): T | undefined {
  const location = useLocation();
  const key = location.key;
  const saved = useRef(pageStates.get(key) as T | undefined);
  const collectRef = useRef(collect);
  collectRef.current = collect;
  useEffect(() => () => pageStates.set(key, collectRef.current()), [key]);
  return saved.current;
}

type Positions = Record<string, { top: number; left: number }>;
const scrollMemory = new LruMap<Positions>();
const RESTORE_MS = 1500;

function pathOf(container: Element, el: Element): string | null {
  const parts: number[] = [];
  let node: Element | null = el;
  while (node && node !== container) {
    const parent: Element | null = node.parentElement;
    if (!parent) return null;
    parts.unshift(Array.prototype.indexOf.call(parent.children, node));
    node = parent;
  }
  return node === container ? parts.join(".") : null;
}

function byPath(container: Element, path: string): Element | null {
  if (path === "") return container;
  let node: Element | null = container;
  for (const i of path.split(".")) {
    node = node?.children[Number(i)] ?? null;
    if (!node) return null;
  }
  return node;
}

export function useScrollMemory(containerRef: RefObject<HTMLElement | null>): void {
  const location = useLocation();
  const key = location.key;
  const action = router?.state.historyAction;
  // the listener reads the entry through a ref, so a scroll caused by the change of page is never
  // recorded under the entry that was just left
  const keyRef = useRef(key);
  keyRef.current = key;
  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const onScroll = (e: Event) => {
      const key = keyRef.current;
      const el = e.target as Element;
      if (!(el instanceof Element) || el.closest("[data-no-scroll-memory]")) return;
      const path = pathOf(container, el);
      if (path === null) return;
      const saved = { ...(scrollMemory.get(key) ?? {}) };
      saved[path] = { top: el.scrollTop, left: el.scrollLeft };
      scrollMemory.set(key, saved);
    };
    container.addEventListener("scroll", onScroll, true);
    return () => container.removeEventListener("scroll", onScroll, true);
  }, [containerRef]);

  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    if (action !== "POP") {
      // a page reached by a push or a replace starts at the top, whatever the previous page scrolled to
      container.scrollTop = 0;
      container.scrollLeft = 0;
      return;
    }
    const saved = scrollMemory.get(key);
    if (!saved) return;
    let pending = Object.entries(saved);
    const started = performance.now();
    let frame = 0;
    let stopped = false;
    const stop = () => {
      stopped = true;
      cancelAnimationFrame(frame);
      container.removeEventListener("wheel", stop, true);
    };
    container.addEventListener("wheel", stop, true);
    const step = () => {
      if (stopped) return;
      pending = pending.filter(([path, pos]) => {
        const el = byPath(container, path);
        if (!el) return true;
        if (el.scrollHeight - el.clientHeight >= pos.top && el.scrollWidth - el.clientWidth >= pos.left) {
          el.scrollTop = pos.top;
          el.scrollLeft = pos.left;
          return false;
        }
        return true;
      });
      if (pending.length && performance.now() - started < RESTORE_MS) frame = requestAnimationFrame(step);
      else stop();
    };
    step();
    return stop;
  }, [containerRef, key, action]);
}
