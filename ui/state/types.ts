// Records the page receives from the back end, with the fields the page reads.
// Unknown fields are kept as they come (the whole instance goes back to cmd_launch_instance).

export type ModLoader = "vanilla" | "fabric" | "forge" | "quilt" | "neoforge";

export interface JavaSettings {
  javaPath?: string | null;
  minMemoryMb: number;
  maxMemoryMb: number;
  extraJvmArgs: string[];
}

export interface ShareSource {
  code: string;
  sequence: number;
  [key: string]: unknown;
}

export interface PublishedShare {
  code: string;
  sequence: number;
}

export interface Instance {
  id: string;
  name: string;
  minecraftVersion: string;
  loader: ModLoader | string;
  loaderVersion?: string | null;
  icon?: string | null;
  notes?: string | null;
  group?: string | null;
  lastPlayed?: string | null;
  share?: ShareSource | null;
  published?: PublishedShare | null;
  [key: string]: unknown;
}

export interface AuthResult {
  username: string;
  uuid: string;
  accessToken: string;
  skinUrl?: string | null;
}

export interface AccountSummary {
  username: string;
  uuid: string;
  skinUrl?: string | null;
  isSelected: boolean;
  offline: boolean;
}

export interface LauncherSettings {
  java: { minMemoryMb: number; maxMemoryMb: number; extraJvmArgs: string[]; [key: string]: unknown };
  enableSnapshots: boolean;
  keepLauncherOpen: boolean;
  showGameLog: boolean;
  profileSorting: string;
  language: string;
  discordRpc: boolean;
  showModSides: boolean;
  [key: string]: unknown;
}

export interface SavedSkin {
  id: string;
  name: string;
  slim: boolean;
  skinDataB64: string;
  capeId?: string | null;
}

export interface ContentUpdate {
  folder: string;
  oldFilename: string;
  [key: string]: unknown;
}

export interface QuickPlay {
  kind: string;
  target: string;
}

export interface ShareCheck {
  state: string;
  update?: unknown;
}

export type InstanceStatus = "idle" | "preparing" | "running" | "exporting" | "importing";

export interface InstanceProgress {
  label: string;
  current: number;
  total: number;
  cancellable?: boolean;
}

/** A parsed language file: "_label" and nested sections of texts. */
export type LocaleTable = { [key: string]: string | LocaleTable | unknown };
