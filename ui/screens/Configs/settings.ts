// Settings read out of a configuration file's text, so the tab can offer a
// form beside the editor. Values are located by character offsets; writing a
// value back replaces exactly those characters and nothing else.

export type SettingType = "text" | "boolean" | "integer" | "decimal" | "list" | "choice";

export interface ConfigSetting {
  id: string;
  key: string;
  section: string;
  line: number;
  start: number;
  end: number;
  raw: string;
  value: string;
  quote: string;
  type: SettingType;
  description: string;
  min?: number;
  max?: number;
  ranged: boolean;
  options?: string[];
  defaultValue?: string;
  multiline: boolean;
}

export type SettingsFormat = "toml" | "ini" | "properties" | "options" | "cfg" | "conf" | "yaml" | "json";

export function settingsFormat(path: string): SettingsFormat | null {
  const name = path.slice(path.lastIndexOf("/") + 1).toLowerCase();
  if (name.startsWith("options") && name.endsWith(".txt")) return "options";
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : "";
  switch (ext) {
    case "toml": return "toml";
    case "json": case "json5": case "jsonc": return "json";
    case "cfg": return "cfg";
    case "conf": case "hocon": return "conf";
    case "ini": return "ini";
    case "properties": return "properties";
    case "yml": case "yaml": return "yaml";
    case "txt": return "options";
    default: return null;
  }
}

const COMMENT: Partial<Record<SettingsFormat, RegExp>> = {
  toml: /^#+/,
  ini: /^[#;]+/,
  properties: /^[#!]+/,
  options: /^#+/,
  cfg: /^(?:#+|;+|\/\/+)/,
  conf: /^(?:#+|\/\/+)/,
  yaml: /^#+/,
};

const NUMBER = "[+-]?(?:Infinity|\\d+(?:\\.\\d*)?(?:[eE][+-]?\\d+)?|\\.\\d+(?:[eE][+-]?\\d+)?)";
const NUM_RE = new RegExp(`^${NUMBER}$`);

interface Meta {
  description: string;
  min?: number;
  max?: number;
  ranged: boolean;
  options?: string[];
  defaultValue?: string;
}

const toNumber = (s: string): number | undefined => {
  const v = Number(s.replace(/^'|'$/g, ""));
  return Number.isFinite(v) ? v : undefined;
};

const unquote = (s: string) => s.trim().replace(/^(["'])(.*)\1$/, "$2");

export function readCommentMeta(lines: string[]): Meta {
  const meta: Meta = { description: "", ranged: false };
  const desc: string[] = [];
  let listing = false;
  const n = `\\s*('?${NUMBER}'?)\\s*`;
  for (const line of lines) {
    if (listing) {
      if (line.trim() === "") { listing = false; continue; }
      (meta.options ??= []).push(line.trim().replace(/^[-*]\s*/, ""));
      continue;
    }
    let m: RegExpExecArray | null;
    let annotation = false;
    if ((m = new RegExp(`range\\s*[:=]\\s*[[(]?${n}(?:~|\\.\\.|to)${n}[\\])]?`, "i").exec(line))) {
      meta.min = toNumber(m[1]); meta.max = toNumber(m[2]); meta.ranged = true; annotation = true;
    } else if ((m = new RegExp(`range\\s*[:=]\\s*(>=?|<=?)${n}`, "i").exec(line))) {
      if (m[1].startsWith(">")) meta.min = toNumber(m[2]); else meta.max = toNumber(m[2]);
      meta.ranged = true; annotation = true;
    } else if ((m = new RegExp(`value must be less than${n}and greater than${n}`, "i").exec(line))) {
      meta.max = toNumber(m[1]); meta.min = toNumber(m[2]); meta.ranged = true; annotation = true;
    } else if ((m = new RegExp(`value must be greater than${n}`, "i").exec(line))) {
      meta.min = toNumber(m[1]); meta.ranged = true; annotation = true;
    } else if ((m = new RegExp(`value must be less than${n}`, "i").exec(line))) {
      meta.max = toNumber(m[1]); meta.ranged = true; annotation = true;
    } else if ((m = new RegExp(`^\\s*(min|minimum|max|maximum)\\s*[:=]${n}$`, "i").exec(line))) {
      if (m[1].toLowerCase().startsWith("min")) meta.min = toNumber(m[2]); else meta.max = toNumber(m[2]);
      meta.ranged = true; annotation = true;
    }
    const d = /(?:^|[;[(])\s*default(?:\s+value)?\s*[:=]\s*([^;\])]*)/i.exec(line) ?? /^\s*default\s+(\S+)\s*$/i.exec(line);
    if (d) meta.defaultValue = unquote(d[1]);
    const allowed = /^\s*(?:allowed|valid|possible|accepted)\s+values?\s*[:=]\s*(.*)$/i.exec(line);
    if (allowed) {
      const rest = allowed[1].trim();
      if (rest) meta.options = rest.split(/[,|]/).map((x) => x.trim()).filter(Boolean);
      else listing = true;
      continue;
    }
    if (/^\s*value must be\b/i.test(line) && annotation) continue;
    if (annotation && /^\s*[[(]?\s*range\s*[:=][^\])]*[\])]?\s*$/i.test(line)) continue;
    if (d && /^\s*[[(]?\s*default(?:\s+value)?\s*[:=][^\])]*[\])]?\s*$/i.test(line)) continue;
    if (annotation && /^\s*(min|minimum|max|maximum)\s*[:=]/i.test(line)) continue;
    const cleaned = line.replace(/[[(]\s*(?:range|default)\s*[:=][^\])]*[\])]/gi, "").trim();
    if (cleaned) desc.push(cleaned);
  }
  meta.description = desc.join("\n");
  if (meta.min !== undefined && !Number.isFinite(meta.min)) delete meta.min;
  if (meta.max !== undefined && !Number.isFinite(meta.max)) delete meta.max;
  return meta;
}

export function inferSettingType(raw: string, fixed: SettingType | null, options?: string[]): { type: SettingType; value: string; quote: string } {
  const q = raw[0];
  if (raw.length >= 2 && (q === '"' || q === "'") && raw[raw.length - 1] === q) {
    const inner = raw.slice(1, -1);
    const value = q === '"' ? inner.replace(/\\(["'\\nt])/g, (_, c) => (c === "n" ? "\n" : c === "t" ? "\t" : c)) : inner;
    return { type: options?.length ? "choice" : "text", value, quote: q };
  }
  let type: SettingType = fixed ?? (
    raw === "true" || raw === "false" ? "boolean"
      : /^[+-]?\d+$/.test(raw) ? "integer"
      : NUM_RE.test(raw) ? "decimal"
      : raw.startsWith("[") || raw.startsWith("{") ? "list"
      : "text");
  if (options?.length && type !== "list" && type !== "boolean") type = "choice";
  return { type, value: raw, quote: "" };
}

const KEY: Partial<Record<SettingsFormat, RegExp>> = {
  toml: /^("(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_.-]+)\s*=\s*/,
  ini: /^([^=:[\]]+?)\s*[=:]\s*/,
  options: /^([^:=\s][^:=]*?)\s*[:=]\s*/,
  properties: /^((?:[^=:\s\\]|\\.)+)\s*[=:\s]\s*/,
  cfg: /^("(?:[^"\\]|\\.)*"|[A-Za-z0-9_.-]+)\s*[=:]\s*/,
  conf: /^("(?:[^"\\]|\\.)*"|[A-Za-z0-9_.-]+)\s*[=:]\s*/,
};

/** Index just past the bracket that closes the one at `from`, or -1. */
function matchingBracket(text: string, from: number): number {
  const open = text[from];
  const close = open === "[" ? "]" : "}";
  let depth = 0;
  let quote = "";
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = "";
      continue;
    }
    if (c === '"' || c === "'") quote = c;
    else if (c === "#") { const nl = text.indexOf("\n", i); if (nl < 0) return -1; i = nl; }
    else if (c === open) depth++;
    else if (c === close && --depth === 0) return i + 1;
  }
  return -1;
}

function cutComment(value: string): string {
  let quote = "";
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (quote) { if (c === "\\") i++; else if (c === quote) quote = ""; continue; }
    if (c === '"' || c === "'") quote = c;
    else if (c === "#") return value.slice(0, i);
  }
  return value;
}

/** Settings of the line formats (toml, ini, properties, options, cfg, conf, yaml). */
function readLines(text: string, format: SettingsFormat): ConfigSetting[] {
  const out: ConfigSetting[] = [];
  const counts = new Map<string, number>();
  const blocks: string[] = [];
  const indents: number[] = [];
  let section = "";
  let pending: string[] = [];
  let offset = 0;
  const lines = text.split("\n");
  for (let li = 0; li < lines.length; li++) {
    const lineStart = offset;
    const line = lines[li].replace(/\r$/, "");
    offset += lines[li].length + 1;
    const trimmed = line.trim();
    const lead = line.length - line.trimStart().length;
    if (!trimmed) { pending = []; continue; }
    const cm = COMMENT[format]?.exec(trimmed);
    if (cm) { pending.push(trimmed.slice(cm[0].length).trim()); continue; }
    if (format === "toml" || format === "ini") {
      const h = /^\[\[?\s*([^\]]+?)\s*\]\]?\s*(?:[#;].*)?$/.exec(trimmed);
      if (h) { section = h[1].replace(/["']/g, ""); pending = []; continue; }
    }
    if (format === "cfg" || format === "conf") {
      if (trimmed === "}" || trimmed === "},") { blocks.pop(); pending = []; continue; }
      const b = /^"?([^"={}]+?)"?\s*[:=]?\s*\{$/.exec(trimmed);
      if (b && !trimmed.includes("=")) { blocks.push(b[1].trim()); pending = []; continue; }
    }
    let fixed: SettingType | null = null;
    let key: string;
    let valueAt: number;
    if (format === "yaml") {
      // list items and document markers carry no setting of their own
      if (/^-(\s|$)/.test(trimmed) || /^---(\s|$)/.test(trimmed)) { pending = []; continue; }
      while (indents.length && indents[indents.length - 1] >= lead) { indents.pop(); blocks.pop(); }
      const ym = /^("(?:[^"\\]|\\.)*"|'[^']*'|[^:#"'\s][^:#]*?)\s*:(?:\s+|$)/.exec(trimmed);
      if (!ym) { pending = []; continue; }
      key = ym[1].replace(/^(["'])(.*)\1$/, "$2");
      const rest = trimmed.slice(ym[0].length);
      if (!rest || rest.startsWith("#")) { blocks.push(key); indents.push(lead); pending = []; continue; }
      // block text, anchors and aliases are left to the text view
      if (/^[|>&*]/.test(rest)) { pending = []; continue; }
      valueAt = lineStart + lead + ym[0].length;
    } else {
      let body = trimmed;
      if (format === "cfg") {
        const typed = /^([BIDS]):(?=["'\w])/.exec(body);
        if (typed) {
          fixed = { B: "boolean", I: "integer", D: "decimal", S: "text" }[typed[1]] as SettingType;
          body = body.slice(2);
        }
      }
      const km = KEY[format]?.exec(body);
      if (!km) { pending = []; continue; }
      key = km[1].trim().replace(/^(["'])(.*)\1$/, "$2");
      valueAt = lineStart + lead + (trimmed.length - body.length) + km[0].length;
    }
    const start = valueAt;
    let end: number;
    let multiline = false;
    const first = text[start];
    const tripleQ = format === "toml" ? /^("""|''')/.exec(text.slice(start, start + 3))?.[1] : undefined;
    let closing = -1;
    if ((format === "toml" || format === "conf") && (first === "[" || first === "{")) closing = matchingBracket(text, start);
    else if (tripleQ) { const c = text.indexOf(tripleQ, start + 3); closing = c < 0 ? -1 : c + 3; }
    if (closing > 0) {
      end = closing;
      fixed = "list";
      multiline = text.slice(start, end).includes("\n");
    } else {
      let v = line.slice(valueAt - lineStart);
      if (format === "toml" || format === "conf" || format === "yaml") v = cutComment(v);
      v = v.replace(/\s+$/, "");
      if (format === "conf" && v.endsWith(",")) v = v.slice(0, -1).replace(/\s+$/, "");
      end = start + v.length;
    }
    const raw = text.slice(start, end);
    if (multiline) {
      const covered = raw.split("\n").length - 1;
      for (let k = 0; k < covered; k++) { li++; offset += (lines[li]?.length ?? 0) + 1; }
    }
    const meta = readCommentMeta(pending);
    pending = [];
    const sec = [section, ...blocks].filter(Boolean).join(".");
    const t = inferSettingType(raw, fixed, meta.options);
    const idKey = `${sec}\u0000${key}`;
    const n = counts.get(idKey) ?? 0;
    counts.set(idKey, n + 1);
    let options = meta.options;
    if (t.type === "choice" && options && !options.includes(t.value)) options = [t.value, ...options];
    out.push({
      id: `${idKey}\u0000${n}`, key, section: sec, line: li + 1 - (multiline ? raw.split("\n").length - 1 : 0), start, end, raw,
      value: t.value, quote: t.quote, type: t.type, description: meta.description, min: meta.min, max: meta.max, ranged: meta.ranged,
      options, defaultValue: meta.defaultValue, multiline,
    });
  }
  return out;
}


/** Settings of JSON, JSON5 and JSONC text; a malformed member ends the reading. */
function readJson(text: string): ConfigSetting[] {
  const out: ConfigSetting[] = [];
  const counts = new Map<string, number>();
  let i = 0;
  let pending: string[] = [];
  const lineAt = (pos: number) => text.slice(0, pos).split("\n").length;
  const skip = () => {
    for (;;) {
      const c = text[i];
      if (c === undefined) return;
      if (/[\s,\uFEFF]/.test(c)) { i++; continue; }
      if (c === "/" && text[i + 1] === "/") {
        const nl = text.indexOf("\n", i);
        const end = nl < 0 ? text.length : nl;
        pending.push(text.slice(i + 2, end).trim());
        i = end;
        continue;
      }
      if (c === "/" && text[i + 1] === "*") {
        const close = text.indexOf("*/", i + 2);
        const end = close < 0 ? text.length : close;
        for (const l of text.slice(i + 2, end).split("\n")) {
          const t = l.replace(/^[\s*]+/, "").trim();
          if (t) pending.push(t);
        }
        i = close < 0 ? text.length : close + 2;
        continue;
      }
      return;
    }
  };
  const readString = (): string | null => {
    const q = text[i];
    let j = i + 1;
    let value = "";
    while (j < text.length && text[j] !== q) {
      if (text[j] === "\\") {
        const n = text[j + 1];
        value += n === "n" ? "\n" : n === "t" ? "\t" : n;
        j += 2;
      } else value += text[j++];
    }
    if (j >= text.length) return null;
    i = j + 1;
    return value;
  };
  const add = (key: string, section: string, start: number, end: number, fixed: SettingType | null) => {
    const raw = text.slice(start, end);
    const meta = readCommentMeta(pending);
    pending = [];
    const t = inferSettingType(raw, fixed, meta.options);
    const idKey = `${section}\u0000${key}`;
    const n = counts.get(idKey) ?? 0;
    counts.set(idKey, n + 1);
    let options = meta.options;
    if (t.type === "choice" && options && !options.includes(t.value)) options = [t.value, ...options];
    out.push({ id: `${idKey}\u0000${n}`, key, section, line: lineAt(start), start, end, raw, value: t.value, quote: t.quote, type: t.type,
      description: meta.description, min: meta.min, max: meta.max, ranged: meta.ranged, options, defaultValue: meta.defaultValue, multiline: raw.includes("\n") });
  };
  const readObject = (section: string): boolean => {
    i++; // past "{"
    for (;;) {
      skip();
      if (i >= text.length) return false;
      if (text[i] === "}") { i++; return true; }
      let key: string | null;
      if (text[i] === '"' || text[i] === "'") key = readString();
      else {
        const m = /^[A-Za-z0-9_$.-]+/.exec(text.slice(i));
        key = m ? m[0] : null;
        if (m) i += m[0].length;
      }
      if (key === null) return false;
      skip();
      if (text[i] !== ":") return false;
      i++;
      skip();
      const start = i;
      const c = text[i];
      if (c === "{") {
        pending = [];
        if (!readObject(section ? `${section}.${key}` : key)) return false;
      } else if (c === "[") {
        const end = matchingBracket(text, i);
        if (end < 0) return false;
        i = end;
        add(key, section, start, end, "list");
      } else if (c === '"' || c === "'") {
        const inner = readString();
        if (inner === null) return false;
        if (/^_*comment/i.test(key)) pending.push(inner);
        else add(key, section, start, i, null);
      } else {
        const m = /^[^\s,}\]]+/.exec(text.slice(i));
        if (!m) return false;
        i += m[0].length;
        if (m[0] === "null") pending = [];
        else add(key, section, start, i, null);
      }
    }
  };
  skip();
  if (text[i] !== "{") return [];
  readObject("");
  return out;
}

export function parseSettings(path: string, text: string): ConfigSetting[] {
  const format = settingsFormat(path);
  if (!format) return [];
  if (format === "json") return readJson(text);
  const found = readLines(text, format);
  if (format === "options" || format === "conf") {
    const marker = COMMENT[format]!;
    const meaningful = text.split("\n").filter((l) => l.trim() && !marker.test(l.trim())).length;
    const covered = found.reduce((n, s) => n + s.raw.split("\n").length, 0);
    if (covered < meaningful / 2) return [];
  }
  return found;
}

export function replaceSettingValue(path: string, text: string, id: string, value: string): string {
  const s = parseSettings(path, text).find((x) => x.id === id);
  if (!s) return text;
  let written = value;
  if (s.quote && s.type !== "list") {
    written = s.quote === '"'
      ? `"${value.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\n").replace(/\t/g, "\\t")}"`
      : `'${value}'`;
  }
  return text.slice(0, s.start) + written + text.slice(s.end);
}

export function settingLabel(key: string): string {
  if (/\s/.test(key)) return key;
  const spaced = key
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/([A-Z]+)([A-Z][a-z])/g, "$1 $2")
    .replace(/[_.-]+/g, " ")
    .trim();
  return spaced ? spaced[0].toUpperCase() + spaced.slice(1) : spaced;
}

export const sectionLabel = (section: string) => section.split(".").map(settingLabel).join(" / ");

export function niceCeiling(x: number): number {
  const p = Math.pow(10, Math.floor(Math.log10(x)));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= x * (1 - 1e-9)) return m * p;
  return 10 * p;
}

export function sliderRange(s: Pick<ConfigSetting, "type" | "min" | "max" | "value" | "defaultValue" | "raw">): { min: number; max: number; step: number } {
  const integer = s.type === "integer";
  if (s.min !== undefined && s.max !== undefined && s.max > s.min && s.max - s.min <= 100000) {
    let step = 1;
    if (!integer) {
      step = Math.pow(10, Math.floor(Math.log10(s.max - s.min)) - 2);
      const d = /^[+-]?\d*\.(\d+)$/.exec(s.raw)?.[1].length;
      if (d) step = Math.min(step, Math.pow(10, -Math.min(d, 4)));
    }
    return { min: s.min, max: s.max, step };
  }
  const num = (v?: string) => { const x = Number(v); return Number.isFinite(x) ? Math.abs(x) : 0; };
  const m = Math.max(num(s.value), num(s.defaultValue));
  const L = niceCeiling(m > 0 ? 4 * m : integer ? 100 : 10);
  const lo = s.min !== undefined && s.min >= -L ? s.min : -L;
  let hi = s.max !== undefined && s.max <= L ? s.max : L;
  if (hi <= lo) hi = lo + L;
  let step = Math.pow(10, Math.floor(Math.log10(hi - lo)) - 2);
  if (integer) step = Math.max(1, Math.round(step));
  return { min: lo, max: hi, step };
}

export function formatSliderValue(v: number, step: number, integer: boolean): string {
  if (integer) return String(Math.round(v));
  const digits = Math.min(12, Math.max(0, Math.ceil(-Math.log10(step))));
  let s = v.toFixed(digits).replace(/0+$/, "").replace(/\.$/, "");
  if (!s.includes(".")) s += ".0";
  return s;
}
