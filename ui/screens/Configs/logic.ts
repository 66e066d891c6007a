// Line ends, search grouping and file names of the configuration tab.

export interface ConfigFileEntry {
  path: string;
  size: number;
}

export interface ConfigMatch {
  path: string;
  line: number;
  text: string;
}

export interface ConfigSearchResult {
  matches: ConfigMatch[];
  truncated: boolean;
}

export const SEARCH_MIN = 2;
export const SEARCH_DELAY_MS = 250;

/** The text in "\n" form and the line end to write it back with. */
export function normaliseText(text: string): { text: string; eol: "\n" | "\r\n" } {
  const eol = text.includes("\r\n") ? "\r\n" : "\n";
  return { text: text.replace(/\r\n/g, "\n"), eol };
}

export function toFileText(text: string, eol: "\n" | "\r\n"): string {
  return eol === "\n" ? text : text.replace(/\n/g, eol);
}

export const fileName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);
export const folderOf = (path: string): string => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

/** Content matches grouped by file, in the order of each file's first match. */
export function groupMatches(matches: ConfigMatch[]): { path: string; matches: ConfigMatch[] }[] {
  const groups = new Map<string, ConfigMatch[]>();
  for (const m of matches) {
    const g = groups.get(m.path);
    if (g) g.push(m);
    else groups.set(m.path, [m]);
  }
  return [...groups].map(([path, list]) => ({ path, matches: list }));
}

export function matchingFiles(files: ConfigFileEntry[], query: string): ConfigFileEntry[] {
  const q = query.trim().toLowerCase();
  return files.filter((f) => f.path.toLowerCase().includes(q));
}

/** Start and end offsets of a 1-based line, clamped to the text's lines. */
export function lineRange(text: string, line: number): { start: number; end: number } {
  const lines = text.split("\n");
  const n = Math.min(Math.max(1, Math.trunc(line) || 1), lines.length);
  let start = 0;
  for (let i = 0; i < n - 1; i++) start += lines[i].length + 1;
  return { start, end: start + lines[n - 1].length };
}

export const VIEW_KEY = "morvex.config.view";
export const FILES_HIDDEN_KEY = "morvex.config.filesHidden";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a preference only
  }
}
