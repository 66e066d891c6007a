// The pure parts of the content list: sides, paging, filters and the dependency report.
import type { ContentUpdate } from "../../state/types";

export type Folder = "mods" | "shaderpacks" | "resourcepacks";
export const FOLDERS: Folder[] = ["mods", "shaderpacks", "resourcepacks"];
export const PAGE_KEY: Record<Folder, "mods" | "shaders" | "resPacks"> = { mods: "mods", shaderpacks: "shaders", resourcepacks: "resPacks" };
export const BROWSE_KIND: Record<Folder, string> = { mods: "mods", shaderpacks: "shaders", resourcepacks: "resourcepacks" };
export const PAGE_SIZE = 25;

export interface ContentItem {
  filename: string;
  name: string;
  enabled?: boolean;
  locked?: boolean;
  ignored?: boolean;
  modrinth?: boolean;
  projectId?: string;
  versionId?: string;
  iconUrl?: string | null;
  description?: string | null;
  clientSide?: string | null;
  serverSide?: string | null;
  [key: string]: unknown;
}

export interface DependencyEntry {
  filename: string;
  requires: string[];
  requiredBy: string[];
  usedBy: string[];
  missing: string[];
  library: boolean;
  /** Why the catalogue could not be asked about this file: its links are then unknown. */
  unchecked?: string;
}

export type Side = "client" | "server" | "both" | "unknown";

export function modEnv(clientSide: string | null | undefined, serverSide: string | null | undefined): Side {
  if (!clientSide || !serverSide) return "unknown";
  const c = clientSide === "required" || clientSide === "optional";
  const s = serverSide === "required" || serverSide === "optional";
  if (c && serverSide === "unsupported") return "client";
  if (s && clientSide === "unsupported") return "server";
  if (c && s) return "both";
  return "unknown";
}

export const isEnabled = (i: ContentItem) => i.enabled !== false;
export const itemKey = (folder: Folder, i: ContentItem) => `${folder}:${i.filename}`;

export function pageCount(count: number): number {
  return Math.max(1, Math.ceil(count / PAGE_SIZE));
}

export function clampPage(page: number, count: number): number {
  return Math.min(page, Math.max(0, Math.ceil(count / PAGE_SIZE) - 1));
}

/** Page buttons, counted from 0; "…" for a gap. */
export function pagerButtons(pages: number, page: number): (number | "…")[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i);
  const p = Math.max(1, Math.min(page - 1, pages - 4));
  const out: (number | "…")[] = [0];
  if (p > 1) out.push("…");
  for (let i = p; i < Math.min(p + 3, pages - 1); i++) out.push(i);
  if (p + 3 < pages - 1) out.push("…");
  out.push(pages - 1);
  return out;
}

export function sideMap(mods: ContentItem[], showSides: boolean): Map<string, Side> {
  const map = new Map<string, Side>();
  if (!showSides) return map;
  for (const m of mods) {
    if (m.modrinth && m.clientSide && m.serverSide && m.projectId) map.set(m.projectId, modEnv(m.clientSide, m.serverSide));
  }
  return map;
}

export function sideCounts(mods: ContentItem[]): Record<"client" | "server" | "both", number> {
  const out = { client: 0, server: 0, both: 0 };
  for (const m of mods) {
    if (!m.modrinth) continue;
    const s = modEnv(m.clientSide, m.serverSide);
    if (s !== "unknown") out[s]++;
  }
  return out;
}

export function isUnusedLibrary(entry: DependencyEntry | undefined): boolean {
  return !!entry && !entry.unchecked && entry.library && entry.requiredBy.length === 0 && entry.usedBy.length === 0;
}

export function missingIds(mods: ContentItem[], deps: Map<string, DependencyEntry>): string[] {
  const out: string[] = [];
  for (const m of mods) {
    if (!isEnabled(m)) continue;
    for (const id of deps.get(m.filename)?.missing ?? []) if (!out.includes(id)) out.push(id);
  }
  return out;
}

export interface FilterState {
  query: string;
  updatesOnly: boolean;
  unusedOnly: boolean;
  sides: Side[];
  showSides: boolean;
}

export function sideFilterActive(f: FilterState): boolean {
  return f.showSides && f.sides.length > 0;
}

export function visibleItems(folder: Folder, items: ContentItem[], f: FilterState, updates: ContentUpdate[], deps: Map<string, DependencyEntry>, sides: Map<string, Side>): ContentItem[] {
  const q = f.query.trim().toLowerCase();
  return items.filter((i) => {
    if (q && !i.name.toLowerCase().includes(q)) return false;
    if (f.updatesOnly && !updates.some((u) => u.folder === folder && u.projectId === i.projectId)) return false;
    if (folder !== "mods") return true;
    if (f.unusedOnly && !isUnusedLibrary(deps.get(i.filename))) return false;
    if (sideFilterActive(f)) {
      if (!i.modrinth) return false;
      if (!f.sides.includes(sides.get(i.projectId ?? "") ?? "unknown")) return false;
    }
    return true;
  });
}
