// Rules of the catalogue browser that do not need the page: modes, paging,
// labels, sides and the order of dependencies.

export type BrowseMode = "mods" | "shaders" | "resourcepacks" | "datapacks" | "modpacks";

export const browseModes: Record<BrowseMode, { projectType: string; folder: string | null; title: string; activity: string }> = {
  mods: { projectType: "mod", folder: "mods", title: "Add Mods", activity: "mods" },
  shaders: { projectType: "shader", folder: "shaderpacks", title: "Add Shaders", activity: "shaders" },
  resourcepacks: { projectType: "resourcepack", folder: "resourcepacks", title: "Add Resource Packs", activity: "resourcepacks" },
  datapacks: { projectType: "datapack", folder: null, title: "Browse Datapacks", activity: "datapacks" },
  modpacks: { projectType: "modpack", folder: null, title: "Modpacks", activity: "modpacks" },
};

export const SORTS = ["relevance", "downloads", "follows", "newest", "updated"] as const;
export type Sort = (typeof SORTS)[number];
export const PAGE_SIZES = [10, 25, 50];
export const SORT_KEY = "morvex.modrinth.sort";
export const WIDTH_KEY = "morvex.modrinth.listWidth";
export const SEARCH_DELAY_MS = 300;

export interface ModrinthProject {
  id: string;
  slug?: string;
  title: string;
  description?: string;
  body?: string | null;
  iconUrl?: string | null;
  projectType?: string;
  downloads?: number;
  followers?: number;
  categories?: string[];
  gameVersions?: string[];
  loaders?: string[];
  clientSide?: string | null;
  serverSide?: string | null;
  author?: string | null;
  published?: string | null;
  updated?: string | null;
  license?: string | null;
  licenseUrl?: string | null;
  sourceUrl?: string | null;
  issuesUrl?: string | null;
  wikiUrl?: string | null;
  discordUrl?: string | null;
  organization?: string | null;
  gallery?: { url: string; rawUrl?: string | null; title?: string | null; description?: string | null }[];
  donationUrls?: { platform?: string | null; url: string }[];
}

export interface ModrinthVersion {
  id: string;
  projectId?: string;
  name?: string;
  versionNumber?: string;
  gameVersions?: string[];
  loaders?: string[];
  files?: { url?: string; filename?: string; primary?: boolean; size?: number }[];
  dependencies?: { versionId?: string | null; projectId?: string | null; dependencyType?: string }[];
  changelog?: string | null;
  versionType?: string | null;
  datePublished?: string | null;
  downloads?: number;
}

export function parseSort(text: string | null): Sort {
  return (SORTS as readonly string[]).includes(text ?? "") ? (text as Sort) : "relevance";
}

/** Page slots: numbers are 0-based pages, null is "…". */
export function pageSlots(page: number, pages: number): (number | null)[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i);
  const start = Math.max(1, Math.min(page - 2, pages - 6));
  const slots: (number | null)[] = [0];
  for (let i = 0; i < 5; i++) {
    const p = start + i;
    if (i === 0 && p > 1) slots.push(null);
    else if (i === 4 && p < pages - 2) slots.push(null);
    else slots.push(p);
  }
  slots.push(pages - 1);
  return slots;
}

export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(0)}K`;
  return String(n);
}

const usable = (s: string | null | undefined) => s === "required" || s === "optional";

export function modSide(client?: string | null, server?: string | null): "client" | "server" | null {
  if (!client || !server) return null;
  if (usable(client) && server === "unsupported") return "client";
  if (usable(server) && client === "unsupported") return "server";
  return null;
}

/** Text key of the "runs on" row, or null. */
export function environmentKey(client?: string | null, server?: string | null): string | null {
  if (!client || !server) return null;
  if (usable(client) && server === "unsupported") return "modrinth.envClient";
  if (usable(server) && client === "unsupported") return "modrinth.envServer";
  if (client === "required" && server === "required") return "modrinth.envBoth";
  if (client === "optional" && server === "required") return "modrinth.envServerClientOptional";
  if (client === "required" && server === "optional") return "modrinth.envClientServerOptional";
  if (client === "optional" && server === "optional") return "modrinth.envEither";
  return null;
}

export function prettifyTag(tag: string): string {
  if (/^\d/.test(tag)) return tag;
  return tag.split("-").map((p) => (p ? p[0].toUpperCase() + p.slice(1) : p)).join(" ");
}

export function licenseLabel(id: string): string {
  return id.replace(/^LicenseRef-/, "").replace(/-/g, " ");
}

export function releaseGameVersions(list: string[]): { text: string; full: string } | null {
  const releases = list.filter((v) => /^\d+(\.\d+)+$/.test(v));
  if (releases.length === 0) return null;
  const parts = (v: string) => v.split(".").map(Number);
  releases.sort((a, b) => {
    const x = parts(a);
    const y = parts(b);
    for (let i = 0; i < Math.max(x.length, y.length); i++) {
      const d = (x[i] ?? 0) - (y[i] ?? 0);
      if (d) return d;
    }
    return 0;
  });
  const full = releases.join(", ");
  return { text: releases.length <= 4 ? full : `${releases[0]} - ${releases[releases.length - 1]}`, full };
}

export type InstallLabel = "installing" | "fresh" | "reinstall" | "update" | "downgrade";

export function installLabel(o: {
  installing: boolean;
  installed: boolean;
  installedVersion: string | undefined;
  chosen: string | null;
  versions: { id: string }[];
}): InstallLabel {
  if (o.installing) return "installing";
  if (!o.installed) return "fresh";
  if (!o.installedVersion || !o.chosen || o.versions.length === 0 || o.chosen === o.installedVersion) return "reinstall";
  const a = o.versions.findIndex((v) => v.id === o.chosen);
  const b = o.versions.findIndex((v) => v.id === o.installedVersion);
  if (a < 0 || b < 0) return "reinstall";
  return a < b ? "update" : "downgrade";
}

const DEP_ORDER: Record<string, number> = { required: 0, optional: 1, incompatible: 2 };

/** One entry per project, embedded ones left out, required first. */
export function sortedDependencies(deps: ModrinthVersion["dependencies"]): { projectId: string; type: string }[] {
  const seen = new Set<string>();
  const out: { projectId: string; type: string }[] = [];
  for (const d of deps ?? []) {
    if (!d.projectId || d.dependencyType === "embedded" || seen.has(d.projectId)) continue;
    seen.add(d.projectId);
    out.push({ projectId: d.projectId, type: d.dependencyType ?? "" });
  }
  return out
    .map((d, i) => ({ d, i }))
    .sort((a, b) => (DEP_ORDER[a.d.type] ?? 3) - (DEP_ORDER[b.d.type] ?? 3) || a.i - b.i)
    .map((x) => x.d);
}

export function versionEntryLabel(v: ModrinthVersion, typeText: (t: string) => string): string {
  let s = v.name || v.versionNumber || v.id;
  if (v.gameVersions && v.gameVersions.length > 0) s += ` - ${v.gameVersions[0]}`;
  if (v.versionType && v.versionType !== "release") s += ` (${typeText(v.versionType)})`;
  return s;
}

export function clampListWidth(width: number, container: number): number {
  return Math.min(Math.max(280, Math.round(width)), Math.max(280, (container || 1200) - 380));
}

export function storedListWidth(text: string | null): number {
  const v = text === null ? NaN : parseFloat(text);
  return Number.isFinite(v) && v >= 280 ? v : 400;
}
