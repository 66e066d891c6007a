// The settings tab's rules: what counts as an unsaved change and what a save sends.
import type { Instance, JavaSettings } from "../../state/types";

export const DEFAULT_INSTANCE_JAVA: JavaSettings = { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] };

export interface SettingsValues {
  name: string;
  notes: string;
  icon: string | null;
  version: string;
  loader: string;
  loaderVersion: string;
  override: boolean;
  java: JavaSettings;
  width: string;
  height: string;
  fullscreen: boolean;
}

interface WindowRecord {
  width?: number | null;
  height?: number | null;
  fullscreen?: boolean | null;
}

const sizeText = (n: unknown): string => (typeof n === "number" && n > 0 ? String(Math.trunc(n)) : "");

export function valuesOf(inst: Instance): SettingsValues {
  const win = (inst.window ?? null) as WindowRecord | null;
  const java = (inst.javaSettings ?? null) as JavaSettings | null;
  return {
    name: inst.name,
    notes: inst.notes ?? "",
    icon: inst.icon ?? null,
    version: inst.minecraftVersion,
    loader: String(inst.loader ?? "vanilla"),
    loaderVersion: inst.loaderVersion ?? "",
    override: !!java,
    java: java ?? DEFAULT_INSTANCE_JAVA,
    width: sizeText(win?.width),
    height: sizeText(win?.height),
    fullscreen: !!win?.fullscreen,
  };
}

/** The compared form of eleven values; the Java entry comes from the baseline while the override is off. */
export function snapshotOf(v: SettingsValues, baselineJava: JavaSettings | null): string {
  const java = v.override ? v.java : baselineJava;
  return JSON.stringify([v.name, v.notes, v.icon, v.version, v.loader, v.loaderVersion, v.override, java ?? null, v.width, v.height, v.fullscreen]);
}

export function baselineOf(v: SettingsValues): string {
  return JSON.stringify([v.name, v.notes, v.icon, v.version, v.loader, v.loaderVersion, v.override, v.override ? v.java : null, v.width, v.height, v.fullscreen]);
}

/** The baseline's Java entry (null when the override was off). */
export function baselineJava(baseline: string | null): JavaSettings | null {
  if (!baseline) return null;
  try {
    return (JSON.parse(baseline) as unknown[])[7] as JavaSettings | null;
  } catch {
    return null;
  }
}

/** The baseline with its loader version replaced, when it held `previous`. */
export function withBaselineLoaderVersion(baseline: string | null, previous: string, next: string): string | null {
  if (!baseline) return baseline;
  const parts = JSON.parse(baseline) as unknown[];
  if (parts[5] !== previous) return baseline;
  parts[5] = next;
  return JSON.stringify(parts);
}

export const digitsOnly = (text: string): string => text.replace(/\D+/g, "");

/** The record to save, or the text key of the size error. */
export function buildUpdate(loaded: Instance, v: SettingsValues): { error: string } | { instance: Instance } {
  const w = parseInt(v.width, 10);
  const h = parseInt(v.height, 10);
  const sizeValid = w > 0 && h > 0;
  if ((v.width !== "" || v.height !== "") && !sizeValid) return { error: "instanceSettings.windowSizeInvalid" };
  const name = v.name.trim() || loaded.name;
  const window = sizeValid || v.fullscreen
    ? { width: sizeValid ? w : null, height: sizeValid ? h : null, fullscreen: v.fullscreen }
    : null;
  return {
    instance: {
      ...loaded,
      name,
      notes: v.notes ? v.notes : null,
      icon: v.icon ?? null,
      minecraftVersion: v.version,
      loader: v.loader,
      loaderVersion: v.loader !== "vanilla" ? v.loaderVersion : null,
      javaSettings: v.override ? v.java : null,
      window,
    },
  };
}

export const LOADER_MISMATCH_PREFIX = "loaderMismatch_";

export function markLoaderChange(id: string): void {
  try {
    localStorage.setItem(LOADER_MISMATCH_PREFIX + id, "1");
  } catch {
    // the content tab simply will not hint
  }
}
