// Pure rules of the Java panel: memory limits, argument lines, game ranges.
import type { JavaSettings } from "../../state/types";

export interface JavaInstallation {
  path: string;
  version: string;
  major: number;
  valid: boolean;
  managed: boolean;
}

export interface JavaDetection {
  installations: JavaInstallation[];
  recommended: string | null;
}

export interface JavaDownloadProgress {
  major: number;
  downloaded: number;
  total: number;
  label: string;
}

/** The runtimes the launcher can download and manage itself. */
export const javaPresets = [
  { major: 8, slot: "java8" },
  { major: 17, slot: "java17" },
  { major: 21, slot: "java21" },
  { major: 25, slot: "java25" },
] as const;

export function javaGameRange(major: number): string | null {
  if (major >= 25) return "MC 26.1+";
  if (major >= 21) return "MC 1.20.5+";
  if (major >= 17) return "MC 1.18 - 1.20.4";
  if (major >= 11) return "MC 1.17";
  if (major >= 8) return "MC ≤ 1.17";
  return null;
}

export const MIN_MAX_MB = 512;
export const MIN_MIN_MB = 256;
export const UNKNOWN_RAM_CAP_MB = 65_536;

export const memoryCap = (ramMb: number): number => (ramMb > 0 ? ramMb : UNKNOWN_RAM_CAP_MB);

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

const wholeNumber = (text: string): number | null => {
  const v = parseInt(text, 10);
  return Number.isFinite(v) ? v : null;
};

/** What a typed text becomes once committed within [lo, hi]: an empty or unreadable text takes `lo`. */
export function committedMemory(text: string, lo: number, hi: number): number {
  return clamp(wholeNumber(text) ?? lo, lo, hi);
}

/** The range each memory field commits to. */
export function memoryBounds(settings: JavaSettings, ramMb: number): { min: [number, number]; max: [number, number] } {
  return {
    min: [MIN_MIN_MB, Math.max(MIN_MIN_MB, settings.maxMemoryMb - 256)],
    max: [MIN_MAX_MB, Math.max(MIN_MAX_MB, memoryCap(ramMb))],
  };
}

/** A new maximum typed into its field; the minimum follows so it stays 256 below. */
export function withMaxMemory(settings: JavaSettings, text: string, ramMb: number): JavaSettings {
  const max = clamp(wholeNumber(text) ?? MIN_MAX_MB, MIN_MAX_MB, memoryCap(ramMb));
  const min = Math.max(MIN_MIN_MB, Math.min(settings.minMemoryMb, max - 256));
  return { ...settings, maxMemoryMb: max, minMemoryMb: min };
}

export function withMinMemory(settings: JavaSettings, text: string): JavaSettings {
  const min = clamp(wholeNumber(text) ?? MIN_MIN_MB, MIN_MIN_MB, settings.maxMemoryMb - 256);
  return { ...settings, minMemoryMb: min };
}

/** The box's lines, trimmed, empty ones dropped; a line with several flags stays one element. */
export function parseExtraArgs(text: string): string[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l.length > 0);
}

export type RamLevel = "ok" | "high" | "critical";

export function ramLevel(maxMb: number, ramMb: number): RamLevel {
  if (ramMb <= 0) return "ok";
  const share = maxMb / ramMb;
  if (share >= 0.9) return "critical";
  if (share >= 0.75) return "high";
  return "ok";
}

export const isInstalledLabel = (label: string): boolean => label.includes("installed");

export function downloadPercent(p: JavaDownloadProgress): number {
  return p.total > 0 ? Math.round((p.downloaded / p.total) * 100) : 0;
}
