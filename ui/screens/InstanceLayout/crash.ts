// Crash diagnosis: the first rule whose pattern matches the failure text or the log tail wins.
export type CrashAction = "content" | "memorySettings" | "javaSettings" | null;

export interface CrashRule {
  id: string;
  pattern: RegExp;
  action: CrashAction;
}

export const crashRules: CrashRule[] = [
  { id: "missingDependency", action: "content", pattern: /which is missing!|Missing or unsupported mandatory dependencies|requires (?:any version|version [^ ]+) of [\w.-]+, which is missing/i },
  { id: "duplicateMods", action: "content", pattern: /Duplicate mods? found|Found duplicate mods|DuplicateModsFoundException/i },
  { id: "wrongLoader", action: "content", pattern: /is not a valid mod file|Found (?:a )?Forge mod|fabric\.mod\.json.*(?:Forge|NeoForge)|This mod (?:requires|needs) (?:Fabric|Forge|NeoForge|Quilt)/i },
  { id: "incompatibleMod", action: "content", pattern: /Mixin apply(?: for mod [\w.-]+)? failed|MixinApplyError|InvalidInjectionException|Incompatible mods? found|Incompatible mod set/i },
  { id: "outOfMemory", action: "memorySettings", pattern: /java\.lang\.OutOfMemoryError|Could not reserve enough space for (?:object heap|\d+KB object heap)|insufficient memory for the Java Runtime/i },
  { id: "wrongJava", action: "javaSettings", pattern: /UnsupportedClassVersionError|compiled by a more recent version of the Java Runtime|\[Morvex\] ⚠ Java \d+ detected|requires Java \d+ or (?:newer|above)|Unrecognized option: --add-opens/i },
  { id: "graphics", action: null, pattern: /Pixel format not accelerated|GLFW error 65542|WGL: The driver does not appear to support OpenGL|No OpenGL context|Couldn't set pixel format/i },
  { id: "network", action: null, pattern: /error sending request|dns error|failed to lookup address|operation timed out|connection (?:refused|reset)|Temporary failure in name resolution/i },
];

export interface Diagnosis {
  id: string;
  vars: { mod: string; dep: string } | null;
  action: CrashAction;
}

function dependencyVars(text: string): { mod: string; dep: string } | null {
  const a = /Mod '([^']+)' \([^)]*\)[^\n]*? requires (?:any version|version [^ ]+|[^ ]+ or later) of ([\w.-]+)/i.exec(text);
  if (a) return { mod: a[1], dep: a[2] };
  const b = /Mod ID: '([^']+)', Requested by: '([^']+)'/i.exec(text);
  if (b) return { mod: b[2], dep: b[1] };
  return null;
}

export function diagnoseCrash(text: string): Diagnosis | null {
  if (!text) return null;
  for (const rule of crashRules) {
    if (rule.pattern.test(text)) {
      return { id: rule.id, action: rule.action, vars: rule.id === "missingDependency" ? dependencyVars(text) : null };
    }
  }
  return null;
}

export const CRASH_TAIL_LINES = 3000;

/** The text a diagnosis reads: the start error, a line break, and when crashed the log tail. */
export function crashText(startError: string | null, crashed: boolean, lines: string[]): string {
  if (!crashed && !startError) return "";
  return `${startError ?? ""}\n${crashed ? lines.slice(-CRASH_TAIL_LINES).join("\n") : ""}`;
}

export function playTimeParts(seconds: number): { key: string; h?: number; m?: number } {
  if (seconds < 60) return { key: "instanceView.playTime_lt1m" };
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? { key: "instanceView.playTime_hm", h, m } : { key: "instanceView.playTime_m", m };
}
