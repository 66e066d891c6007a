// The pure parts of the instances list: order, sort, sections, search and share marks.
import type { Instance, ShareCheck } from "../state/types";

export const SORT_MODES = ["manual", "lastPlayed", "name", "playTime", "created"] as const;
export type SortMode = (typeof SORT_MODES)[number];

export const ORDER_KEY = "instance-order";
export const VIEW_KEY = "instance-view";
export const COLLAPSED_KEY = "instance-folders-collapsed";

export function sortModeOf(setting: unknown): SortMode {
  return (SORT_MODES as readonly unknown[]).includes(setting) ? (setting as SortMode) : "manual";
}

export function readStoredList(key: string): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(v) ? v.filter((x) => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the preference lasts for this page only
  }
}

/** The saved manual order first (ids that still exist), then the others as the store holds them. */
export function manualOrder(instances: Instance[], saved: string[]): Instance[] {
  const byId = new Map(instances.map((i) => [i.id, i]));
  const seen = new Set<string>();
  const out: Instance[] = [];
  for (const id of saved) {
    const inst = byId.get(id);
    if (inst && !seen.has(id)) {
      out.push(inst);
      seen.add(id);
    }
  }
  for (const i of instances) if (!seen.has(i.id)) out.push(i);
  return out;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function compareInstances(mode: SortMode, a: Instance, b: Instance): number {
  switch (mode) {
    case "lastPlayed": {
      const x = text(a.lastPlayed);
      const y = text(b.lastPlayed);
      if (!x || !y) return x ? -1 : y ? 1 : 0;
      return x < y ? 1 : x > y ? -1 : 0;
    }
    case "name":
      return collator.compare(a.name, b.name);
    case "playTime":
      return num(b.playTimeSeconds) - num(a.playTimeSeconds);
    case "created": {
      const x = text(a.createdAt);
      const y = text(b.createdAt);
      return x < y ? 1 : x > y ? -1 : 0;
    }
    default:
      return 0;
  }
}

export function orderedInstances(instances: Instance[], saved: string[], mode: SortMode): Instance[] {
  const list = manualOrder(instances, saved);
  // Array.prototype.sort is stable: ties keep the manual order
  return mode === "manual" ? list : [...list].sort((a, b) => compareInstances(mode, a, b));
}

export function searchInstances(list: Instance[], query: string): Instance[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((i) => [i.name, i.minecraftVersion, i.loader].some((f) => text(f).toLowerCase().includes(q)));
}

export interface Section {
  key: string;
  items: Instance[];
}

/** One section per folder in folder order, then the ungrouped section (key ""). */
export function buildSections(list: Instance[], groups: string[]): Section[] {
  const sections: Section[] = groups.map((g) => ({ key: g, items: [] }));
  const ungrouped: Section = { key: "", items: [] };
  const byName = new Map(sections.map((s) => [s.key, s]));
  for (const i of list) (byName.get(text(i.group)) ?? ungrouped).items.push(i);
  return [...sections, ungrouped];
}

export type ShareMarkKind = "update" | "ended" | "synced" | "sharing" | null;

export function shareMarkOf(instance: Instance, status: ShareCheck | undefined): ShareMarkKind {
  if (instance.share) {
    if (status?.state === "update") return "update";
    if (status?.state === "removed") return "ended";
    return "synced";
  }
  return instance.published ? "sharing" : null;
}

/** "<1m", "{m}m" or "{h}h {m}m". */
export function playTimeText(seconds: number): string {
  if (seconds < 60) return "<1m";
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

/** Whole percent of a progress record, or null while it is not determinate. */
export function progressPercent(p: { current: number; total: number } | undefined): number | null {
  if (!p || !(p.total > 0) || !(p.current > 0 || p.total > 1)) return null;
  return Math.round((p.current / p.total) * 100);
}

// ---- Dragging cards ------------------------------------------------------------------

export const DRAG_THRESHOLD_PX = 6;

export interface CardRect { top: number; bottom: number; left: number; right: number }

/** Where the dragged card lands among a section's other cards, in manual order. */
export function manualDropIndex(rects: CardRect[], x: number, y: number, grid: boolean): number {
  let n = 0;
  for (const r of rects) {
    const before = grid ? r.bottom < y || (r.top <= y && (r.left + r.right) / 2 < x) : (r.top + r.bottom) / 2 < y;
    if (before) n++;
  }
  return n;
}

/** Where the sort will show the dragged card among a section's other cards. */
export function sortedDropIndex(mode: SortMode, others: Instance[], dragged: Instance): number {
  return others.filter((o) => compareInstances(mode, o, dragged) <= 0).length;
}

/** The manual order after a drop: every section's ids in order, the dragged one at its new place. */
export function dropOrder(sections: Section[], draggedId: string, targetKey: string, index: number): string[] {
  const out: string[] = [];
  for (const s of sections) {
    const ids = s.items.map((i) => i.id).filter((id) => id !== draggedId);
    if (s.key === targetKey) ids.splice(Math.max(0, Math.min(index, ids.length)), 0, draggedId);
    out.push(...ids);
  }
  return out;
}
