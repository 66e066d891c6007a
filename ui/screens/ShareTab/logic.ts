// Pure rules of the share tab: the working choices, the file and mod lists and the bar.

export type ShareAudience = "everyone" | "players" | "server" | "optional";
export const MOD_AUDIENCES: ShareAudience[] = ["everyone", "players", "optional", "server"];
export const MISSING_AUDIENCES: ShareAudience[] = ["everyone", "players", "server"];

export interface PublishChoices {
  name: string;
  server: string | null;
  who: Record<string, ShareAudience>;
  excluded: string[];
  allowedSecrets: string[];
  enforced: string[];
  shareIcon: boolean;
  shareDescription: boolean;
  shareJava: boolean;
  [key: string]: unknown;
}

export interface DraftMod { path: string; filename: string; name: string; size: number; iconUrl: string | null; suggested: ShareAudience; who: ShareAudience }
export interface DraftMissing { path: string; name: string; size: number; who: ShareAudience }
export interface DraftFile { path: string; script: boolean; blocked: boolean; secrets: string[] }
export interface PublishStatus { code: string; displayCode: string; link: string; sequence: number; hasKey: boolean }
export interface ShareDraft {
  choices: PublishChoices;
  mods: DraftMod[];
  missing: DraftMissing[];
  files: DraftFile[];
  details: { description: string | null; java: { maxMemoryMb: number; flags: string[] } | null };
  published: PublishStatus | null;
}

/** The draft's choices with each listed item's current audience laid over the stored map. */
export function workingChoices(draft: ShareDraft): PublishChoices {
  const who: Record<string, ShareAudience> = { ...(draft.choices.who ?? {}) };
  for (const m of draft.mods) who[m.path] = m.who;
  for (const m of draft.missing) who[m.path] = m.who;
  return { ...draft.choices, who };
}

/** What goes to the back end: the server trimmed, a blank one as null. */
export function sentChoices(choices: PublishChoices): PublishChoices {
  const server = (choices.server ?? "").trim();
  return { ...choices, server: server === "" ? null : server };
}

/** Appends a path after removing any copy of it, so it is listed once. */
export function withPath(list: string[], path: string): string[] {
  return [...list.filter((p) => p !== path), path];
}
export function withoutPath(list: string[], path: string): string[] {
  return list.filter((p) => p !== path);
}

export function isIncluded(file: DraftFile, c: PublishChoices): boolean {
  if (file.blocked || c.excluded.includes(file.path)) return false;
  return file.secrets.length === 0 || c.allowedSecrets.includes(file.path);
}

export function setIncluded(c: PublishChoices, file: DraftFile, on: boolean): PublishChoices {
  const excluded = on ? withoutPath(c.excluded, file.path) : withPath(c.excluded, file.path);
  let allowedSecrets = c.allowedSecrets;
  if (file.secrets.length > 0) allowedSecrets = on ? withPath(allowedSecrets, file.path) : withoutPath(allowedSecrets, file.path);
  return { ...c, excluded, allowedSecrets };
}

export function setEnforced(c: PublishChoices, path: string, on: boolean): PublishChoices {
  return { ...c, enforced: on ? withPath(c.enforced, path) : withoutPath(c.enforced, path) };
}

export function audienceOf(c: PublishChoices, item: { path: string; who: ShareAudience }): ShareAudience {
  return c.who[item.path] ?? item.who;
}

/** For each server-only mod: the names of the mods for players that require it. */
export function neededBy(mods: DraftMod[], c: PublishChoices, requiredBy: Record<string, string[]>): Map<string, string[]> {
  const byFile = new Map(mods.map((m) => [m.filename, m]));
  const out = new Map<string, string[]>();
  for (const m of mods) {
    if (audienceOf(c, m) !== "server") continue;
    const needers = (requiredBy[m.filename] ?? []).filter((f) => {
      const other = byFile.get(f);
      return !other || audienceOf(c, other) !== "server";
    });
    if (needers.length > 0) out.set(m.path, needers.map((f) => byFile.get(f)?.name || f));
  }
  return out;
}

export function summary(draft: ShareDraft, c: PublishChoices): { size: number; mods: number; files: number } {
  const sent = draft.mods.filter((m) => audienceOf(c, m) !== "server");
  return {
    size: sent.reduce((n, m) => n + m.size, 0),
    mods: sent.length,
    files: draft.files.filter((f) => isIncluded(f, c)).length,
  };
}

export type ModFilter = "all" | "server" | "optional";

export function visibleMods(mods: DraftMod[], c: PublishChoices, filter: ModFilter, search: string): DraftMod[] {
  const q = search.trim().toLowerCase();
  return mods.filter((m) => {
    const who = audienceOf(c, m);
    if (filter !== "all" && who !== filter) return false;
    return q === "" || m.name.toLowerCase().includes(q) || m.filename.toLowerCase().includes(q);
  });
}

export function visibleFiles(files: DraftFile[], search: string): DraftFile[] {
  const q = search.trim().toLowerCase();
  return files.filter((f) => !f.blocked && f.path.toLowerCase().includes(q));
}

/** The instance name made safe as a file name, for the server pack. */
export function serverPackFileName(name: string): string {
  return `${name.replace(/[<>:"/\\|?*\u0000-\u001f]/g, "-")}-server-pack.zip`;
}

export function keyFileName(name: string): string {
  return `${name}-share-key.json`;
}

export interface OptionalRow { project: string; name: string; declined: boolean }

/** The change the optional-mod boxes ask for, in row order. */
export function optionalChange(rows: OptionalRow[], off: Set<string>): { declined: string[]; restored: string[] } {
  return {
    declined: rows.filter((r) => off.has(r.project) && !r.declined).map((r) => r.project),
    restored: rows.filter((r) => !off.has(r.project) && r.declined).map((r) => r.project),
  };
}
