// Sizes and bars of the Storage section.

export interface InstanceUsage {
  id: string;
  name: string;
  bytes: number;
  backupBytes: number;
}

export interface DataDirInfo {
  dataDir: string;
  defaultDir: string;
  isCustom: boolean;
  instances: InstanceUsage[];
  gameFiles: number;
  javaRuntimes: number;
  caches: number;
  total: number;
}

export interface CleanupResult {
  bytes: number;
  files: number;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatStorageSize(bytes: number): string {
  if (bytes < MIB) return `${Math.max(0, Math.round(bytes / KIB))} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

/** Bar width in percent: at least 1 for anything on a non-empty disk, 0 when nothing is used. */
export function usagePercent(bytes: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.max(1, Math.round((bytes / total) * 100));
}

export const VISIBLE_INSTANCES = 5;
