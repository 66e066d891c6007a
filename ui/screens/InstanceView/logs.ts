// Reading game log lines: levels, groups of one log event, filters and search.
import { errorText } from "../../state/errors";
export type Level = "FATAL" | "ERROR" | "WARN" | "INFO" | "DEBUG" | "TRACE";
export type Bucket = "error" | "warn" | "info" | "debug";

export const SEVERITY: Record<Level, number> = { TRACE: 0, DEBUG: 1, INFO: 2, WARN: 3, ERROR: 4, FATAL: 5 };
export const BUCKETS: Bucket[] = ["error", "warn", "info", "debug"];

export const LEVEL_COLOURS: Record<Level, { accent: string; message: string }> = {
  FATAL: { accent: "#FF4D4D", message: "#FF9A9A" },
  ERROR: { accent: "#FF6A1A", message: "#FFAC82" },
  WARN: { accent: "#FFB830", message: "#FFD891" },
  INFO: { accent: "#5FBF7A", message: "rgba(255,244,220,0.82)" },
  DEBUG: { accent: "#67A9D6", message: "rgba(255,244,220,0.55)" },
  TRACE: { accent: "rgba(255,244,220,0.4)", message: "rgba(255,244,220,0.4)" },
};

export function bucketOf(level: Level): Bucket {
  if (level === "FATAL" || level === "ERROR") return "error";
  if (level === "WARN") return "warn";
  if (level === "INFO") return "info";
  return "debug";
}

const LINE = /^(?:(\[\d{1,2}:\d{2}:\d{2}\])\s*)?((?:\[[^\]]*\]\s*)+)?(?::\s*)?([\s\S]*)$/;
const TOKEN_WORDS = "FATAL|ERROR|SEVERE|WARN(?:ING)?|INFO|DEBUG|TRACE|FINE|CONFIG";
const TOKEN_BRACKET = new RegExp(`[/[](${TOKEN_WORDS})\\]`, "i");
const TOKEN_WORD = new RegExp(`\\b(${TOKEN_WORDS})\\b`, "i");

export function levelOfWord(word: string): Level {
  switch (word.toUpperCase()) {
    case "FATAL": return "FATAL";
    case "ERROR": case "SEVERE": return "ERROR";
    case "WARN": case "WARNING": return "WARN";
    case "DEBUG": case "FINE": case "CONFIG": return "DEBUG";
    case "TRACE": return "TRACE";
    default: return "INFO";
  }
}

export function levelOfMessage(message: string): Level {
  const m = message.toLowerCase();
  if (m.includes("fatal")) return "FATAL";
  if (m.includes("exception") || m.includes("caused by") || /^\s*at\s/.test(m) || m.includes("error") || m.includes("severe")) return "ERROR";
  if (m.includes("warn")) return "WARN";
  return "INFO";
}

export interface ParsedLine {
  ts: string;
  meta: string;
  message: string;
  level: Level;
  /** The level word inside meta, as written, when there is one. */
  token: string | null;
}

export function parseLogLine(line: string): ParsedLine {
  const m = LINE.exec(line);
  const ts = m?.[1] ?? "";
  const meta = (m?.[2] ?? "").replace(/\s+$/, "");
  const message = m ? m[3] : line;
  const tok = meta ? TOKEN_BRACKET.exec(meta) ?? TOKEN_WORD.exec(meta) : null;
  return { ts, meta, message, token: tok ? tok[1] : null, level: tok ? levelOfWord(tok[1]) : levelOfMessage(message) };
}

export interface LogGroup {
  start: number;
  headerLed: boolean;
  level: Level;
  lines: string[];
}

export function groupLines(lines: string[]): LogGroup[] {
  const groups: LogGroup[] = [];
  let cur: LogGroup | null = null;
  lines.forEach((line, i) => {
    if (line.startsWith("[") || !cur) {
      cur = { start: i, headerLed: line.startsWith("["), level: "INFO", lines: [line] };
      groups.push(cur);
    } else cur.lines.push(line);
  });
  for (const g of groups) {
    if (g.headerLed) g.level = parseLogLine(g.lines[0]).level;
    else g.level = g.lines.map((l) => parseLogLine(l).level).reduce((a, b) => (SEVERITY[b] > SEVERITY[a] ? b : a), "TRACE" as Level);
  }
  return groups;
}

export interface Row {
  key: string;
  line: string;
  /** The group's level for continuation rows; null for a row that reads its own level. */
  continuationLevel: Level | null;
}

export interface Visible {
  rows: Row[];
  counts: Record<Bucket, number>;
  matches: number;
}

export function visibleRows(groups: LogGroup[], hidden: Set<Bucket>, search: string, offset: number): Visible {
  const counts: Record<Bucket, number> = { error: 0, warn: 0, info: 0, debug: 0 };
  for (const g of groups) counts[bucketOf(g.level)]++;
  const q = search.trim().toLowerCase();
  const rows: Row[] = [];
  let matches = 0;
  for (const g of groups) {
    if (hidden.has(bucketOf(g.level))) continue;
    if (q && !g.lines.some((l) => l.toLowerCase().includes(q))) continue;
    matches++;
    g.lines.forEach((line, i) => {
      rows.push({ key: `${g.start + offset}:${i}`, line, continuationLevel: g.headerLed && i === 0 ? null : g.level });
    });
  }
  return { rows, counts, matches };
}

export function splitLines(text: string): string[] {
  return text.split(/\r?\n/);
}

export function durationParts(seconds: number): { key: string; s?: number; h?: number; m?: number } {
  if (seconds < 60) return { key: "console.durationS", s: Math.floor(seconds) };
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? { key: "console.durationHM", h, m } : { key: "console.durationM", m };
}

const LAUNCH_FAILED = "[Morvex] Launch failed: ";

/** A refused launch's line says what its banner says, the client's own text after it. */
export function consoleText(line: string): string {
  if (!line.startsWith(LAUNCH_FAILED)) return line;
  const raw = line.slice(LAUNCH_FAILED.length);
  const words = errorText(raw);
  return words === raw ? line : `${LAUNCH_FAILED}${words} (${raw})`;
}

