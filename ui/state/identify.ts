// Tying local content files to catalogue projects: the back-end calls and the
// pure rules the content tab builds its notice and dialogs from.
import { shell } from "../shell";

export interface IdentifyMatch {
  projectId: string;
  versionId: string;
  title: string;
  iconUrl?: string | null;
  method: string;
}

export interface IdentifySuggestion {
  id: string;
  slug: string;
  title: string;
  description: string;
  iconUrl?: string | null;
  reason: string;
  versionId?: string | null;
}

export interface IdentifyResult {
  folder: string;
  filename: string;
  matched: IdentifyMatch | null;
  query: string;
  suggestions: IdentifySuggestion[];
}

/** A project offered for linking one file. */
export type Candidate = IdentifySuggestion;

export interface ContentLink {
  folder: string;
  filename: string;
  projectId: string;
  versionId: string;
}

export interface IdentifyProgress {
  instanceId: string;
  done: number;
  total: number;
}

export const IDENTIFY_PROGRESS = "identify:progress";
export const identifyTask = (instanceId: string) => `identify:${instanceId}`;

/** Quick runs the cheap checks only; with a file, only that file is looked up. */
export function identifyContent(instanceId: string, opts: { quick: boolean; folder?: string; filename?: string }): Promise<IdentifyResult[]> {
  const args: Record<string, unknown> = { instanceId };
  if (opts.folder !== undefined) args.folder = opts.folder;
  if (opts.filename !== undefined) args.filename = opts.filename;
  args.quick = opts.quick;
  return shell.invoke<IdentifyResult[]>("cmd_identify_content", args).then((l) => (Array.isArray(l) ? l : []));
}

/** Resolves with the number of files linked. */
export function linkContent(instanceId: string, links: ContentLink[]): Promise<number> {
  return shell.invoke<number>("cmd_link_content", { instanceId, links }).then((n) => Number(n) || 0);
}

export function adoptContentFile(instanceId: string, link: ContentLink): Promise<void> {
  return shell.invoke("cmd_adopt_content_file", { instanceId, folder: link.folder, filename: link.filename, projectId: link.projectId, versionId: link.versionId }).then(() => {});
}

export function ignoreContentFile(instanceId: string, folder: string, filename: string): Promise<void> {
  return shell.invoke("cmd_ignore_content_file", { instanceId, folder, filename }).then(() => {});
}

export const fileKey = (folder: string, filename: string) => `${folder}:${filename}`;

interface FileLike { filename: string; modrinth?: boolean; ignored?: boolean }
export interface UnresolvedFile<T extends FileLike = FileLike> { folder: string; item: T; key: string }

/** Unlinked, not ignored files of the three folders, mods first. */
export function unresolvedFiles<T extends FileLike>(lists: Record<"mods" | "shaderpacks" | "resourcepacks", T[]>): UnresolvedFile<T>[] {
  return (["mods", "shaderpacks", "resourcepacks"] as const).flatMap((folder) =>
    lists[folder].filter((i) => !i.modrinth && !i.ignored).map((item) => ({ folder, item, key: fileKey(folder, item.filename) })));
}

// Lives as long as the page script: a revisit with the same unresolved files asks nothing.
const quickCache = new Map<string, IdentifyResult[]>();

export function quickKey(instanceId: string, keys: string[]): string {
  return [instanceId, ...[...keys].sort()].join("|");
}

/** The matched results of a quick run for exactly this set of files, cached per set. */
export async function quickIdentify(instanceId: string, keys: string[]): Promise<IdentifyResult[]> {
  const key = quickKey(instanceId, keys);
  const cached = quickCache.get(key);
  if (cached) return cached;
  const matched = (await identifyContent(instanceId, { quick: true })).filter((r) => r.matched);
  quickCache.set(key, matched);
  return matched;
}

export function resetQuickIdentifyCache(): void {
  quickCache.clear();
}

export function matchCandidate(m: IdentifyMatch): Candidate {
  return { id: m.projectId, slug: "", title: m.title, description: "", iconUrl: m.iconUrl ?? null, reason: m.method, versionId: m.versionId };
}

/** The match first, then the suggestions that are not the matched project. */
export function candidatesOf(hint: IdentifyResult | undefined): Candidate[] {
  if (!hint) return [];
  const out: Candidate[] = hint.matched ? [matchCandidate(hint.matched)] : [];
  for (const s of hint.suggestions ?? []) if (s.id !== hint.matched?.projectId) out.push(s);
  return out;
}

const REASONS = new Set(["url", "modId", "hash", "version"]);
/** The key of a reason's tag; "name" and no reason show none. */
export function reasonKey(reason: string | null | undefined): string | null {
  return reason && REASONS.has(reason) ? `instanceMods.resolveDialog.reason_${reason}` : null;
}

/** What the catalogue calls a folder's kind of project. */
export const PROJECT_TYPE: Record<string, string> = { mods: "mod", shaderpacks: "shader", resourcepacks: "resourcepack" };

export function capitalise(word: string): string {
  return word ? word[0].toUpperCase() + word.slice(1) : word;
}
