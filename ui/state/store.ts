import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { shell } from "../shell";
import type { Update } from "../shell/api";
import type {
  AccountSummary,
  AuthResult,
  ContentUpdate,
  Instance,
  InstanceProgress,
  InstanceStatus,
  LauncherSettings,
  LocaleTable,
  SavedSkin,
  ShareCheck,
} from "./types";

export const LOG_CAP = 10_000;

export const defaultSettings: LauncherSettings = {
  java: { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] },
  enableSnapshots: false,
  keepLauncherOpen: true,
  showGameLog: false,
  profileSorting: "manual",
  language: "en-us",
  discordRpc: true,
  showModSides: true,
};

export type AuthState = "unknown" | "ok" | "refreshing" | "expired" | "errored";
export type PageList = "mods" | "shaders" | "resPacks";
export type PageState = { mods: number; shaders: number; resPacks: number };

export interface AppData {
  auth: AuthResult | null;
  authState: AuthState;
  accounts: AccountSummary[];
  instances: Instance[];
  instancesLoaded: boolean;
  instanceGroups: string[];
  settings: LauncherSettings;
  instanceStatus: Record<string, InstanceStatus>;
  instanceProgress: Record<string, InstanceProgress>;
  instanceLogs: Record<string, string[]>;
  instanceLogSeq: Record<string, number>;
  instanceCrashed: Record<string, boolean>;
  // Running games this window did not start (another process, or before a restart): watched, no console.
  instanceWatched: Record<string, boolean>;
  instanceAccount: Record<string, string>;
  importErrors: Record<string, string[]>;
  // Pack entries the import would not install ("path (reason)"): no retry can fetch them.
  importRefused: Record<string, string[]>;
  savedSkins: SavedSkin[];
  contentRevision: Record<string, number>;
  instanceUpdates: Record<string, ContentUpdate[]>;
  instanceChecking: Record<string, boolean>;
  instancePageState: Record<string, PageState>;
  shareStatus: Record<string, ShareCheck>;
  localeOverrides: Record<string, LocaleTable>;
  diskLocaleCodes: string[];
  localeRevision: number;
  pendingUpdate: Update | null;
  updateCheckState: "idle" | "checking" | "up-to-date";
  online: boolean;
  onlineRevision: number;
}

export interface AppActions {
  loadInstances(): Promise<void>;
  createInstanceGroup(name: string): Promise<void>;
  renameInstanceGroup(oldName: string, newName: string): Promise<void>;
  deleteInstanceGroup(name: string): Promise<void>;
  setInstanceGroup(instanceId: string, group: string | null): Promise<void>;
  deleteInstance(id: string): Promise<void>;
  pollRunning(): Promise<void>;
  loadSettings(): Promise<void>;
  saveSettings(settings: LauncherSettings): Promise<void>;
  loadSavedAuth(): Promise<void>;
  loadAccounts(): Promise<void>;
  switchAccount(uuid: string): Promise<void>;
  removeAccount(uuid: string): Promise<void>;
  addOfflineAccount(username: string): Promise<void>;
  refreshAuth(): Promise<AuthResult | null>;
  signOut(): Promise<void>;
  setAuth(result: AuthResult | null): void;
  recordLaunch(instanceId: string, username: string): void;
  loadSavedSkins(): Promise<void>;
  appendLog(instanceId: string, lines: string[]): void;
  notifyContentUpdated(instanceId: string): void;
  setInstanceUpdates(instanceId: string, list: ContentUpdate[]): void;
  removeInstanceUpdate(instanceId: string, folder: string, oldFilename: string): void;
  setInstanceChecking(instanceId: string, flag: boolean): void;
  setInstancePage(instanceId: string, list: PageList, page: number): void;
  loadLocaleFromDisk(code: string): Promise<void>;
  loadDiskLocaleCodes(): Promise<void>;
  setPendingUpdate(update: Update | null): void;
  checkForLauncherUpdate(): Promise<void>;
  setOnline(flag: boolean): void;
}

export type AppState = AppData & AppActions;

export function initialData(): AppData {
  return {
    auth: null,
    authState: "unknown",
    accounts: [],
    instances: [],
    instancesLoaded: false,
    instanceGroups: [],
    settings: defaultSettings,
    instanceStatus: {},
    instanceProgress: {},
    instanceLogs: {},
    instanceLogSeq: {},
    instanceCrashed: {},
    instanceWatched: {},
    instanceAccount: {},
    importErrors: {},
    importRefused: {},
    savedSkins: [],
    contentRevision: {},
    instanceUpdates: {},
    instanceChecking: {},
    instancePageState: {},
    shareStatus: {},
    localeOverrides: {},
    diskLocaleCodes: [],
    localeRevision: 0,
    pendingUpdate: null,
    updateCheckState: "idle",
    online: true,
    onlineRevision: 0,
  };
}

/** Older documents store plain "en"; the English table is "en-us". */
export function withLanguageCode(settings: LauncherSettings): LauncherSettings {
  return settings.language === "en" || !settings.language ? { ...settings, language: "en-us" } : settings;
}

/** The log after appending `lines` under the cap, and how many lines fell off the front. */
export function cappedLog(old: string[], lines: string[], cap = LOG_CAP): { log: string[]; dropped: number } {
  const overflow = Math.max(0, old.length + lines.length - cap);
  if (lines.length >= cap) return { log: lines.slice(lines.length - cap), dropped: overflow };
  if (overflow > 0) return { log: old.slice(overflow).concat(lines), dropped: overflow };
  return { log: old.concat(lines), dropped: 0 };
}

/** Statuses after a running poll: listed ids run, unlisted "running" ones go idle, others stay. */
export function reconcileRunning(status: Record<string, InstanceStatus>, running: string[]): Record<string, InstanceStatus> {
  const listed = new Set(running);
  let changed = false;
  const next = { ...status };
  for (const id of listed) {
    if (next[id] !== "running") {
      next[id] = "running";
      changed = true;
    }
  }
  for (const [id, s] of Object.entries(status)) {
    if (s === "running" && !listed.has(id)) {
      next[id] = "idle";
      changed = true;
    }
  }
  return changed ? next : status;
}

/** A copy of `map` with one key replaced. */
export function withKey<V>(map: Record<string, V>, key: string, value: V): Record<string, V> {
  return { ...map, [key]: value };
}

let upToDateTimer: ReturnType<typeof setTimeout> | null = null;

function parseLocale(text: unknown): LocaleTable {
  const parsed = typeof text === "string" ? JSON.parse(text) : text;
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not a language table");
  return parsed as LocaleTable;
}

export const appStore = createStore<AppState>()((set, get) => ({
  ...initialData(),

  async loadInstances() {
    try {
      const list = await shell.invoke<Instance[]>("cmd_list_instances");
      set({ instances: Array.isArray(list) ? list : [], instancesLoaded: true });
    } catch (e) {
      console.error("cmd_list_instances failed:", e);
      set({ instancesLoaded: true });
      return;
    }
    try {
      const groups = await shell.invoke<string[]>("cmd_list_instance_groups");
      set({ instanceGroups: Array.isArray(groups) ? groups : [] });
    } catch {
      // groups are optional decoration of the list
    }
  },

  async createInstanceGroup(name) {
    await shell.invoke("cmd_create_instance_group", { name });
    await get().loadInstances();
  },
  async renameInstanceGroup(oldName, newName) {
    await shell.invoke("cmd_rename_instance_group", { oldName, newName });
    await get().loadInstances();
  },
  async deleteInstanceGroup(name) {
    await shell.invoke("cmd_delete_instance_group", { name });
    await get().loadInstances();
  },
  async setInstanceGroup(instanceId, group) {
    await shell.invoke("cmd_set_instance_group", { instanceId, group });
    await get().loadInstances();
  },
  async deleteInstance(id) {
    await shell.invoke("cmd_delete_instance", { id });
    await get().loadInstances();
  },

  async pollRunning() {
    try {
      const ids = await shell.invoke<string[]>("cmd_get_running_instances");
      const list = Array.isArray(ids) ? ids : [];
      set((s) => {
        const next = reconcileRunning(s.instanceStatus, list);
        if (next === s.instanceStatus) return s;
        // A game this window neither prepared nor saw start: its output never reaches this window.
        const found = list.filter((id) => s.instanceStatus[id] !== "running" && s.instanceStatus[id] !== "preparing");
        if (found.length === 0) return { instanceStatus: next };
        const watched = { ...s.instanceWatched };
        for (const id of found) watched[id] = true;
        return { instanceStatus: next, instanceWatched: watched };
      });
    } catch {
      // the next poll tries again
    }
  },

  async loadSettings() {
    try {
      const settings = await shell.invoke<LauncherSettings>("cmd_get_settings");
      if (settings && typeof settings === "object") set({ settings: withLanguageCode({ ...defaultSettings, ...settings }) });
    } catch (e) {
      console.error("cmd_get_settings failed:", e);
      return;
    }
    await get().loadDiskLocaleCodes().catch(() => {});
  },

  async saveSettings(settings) {
    const old = get().settings;
    await shell.invoke("cmd_set_settings", { settings });
    set({ settings });
    if (settings.language !== old.language) await get().loadLocaleFromDisk(settings.language).catch(() => {});
  },

  async loadSavedAuth() {
    try {
      const auth = await shell.invoke<AuthResult | null>("cmd_load_saved_auth");
      set({ auth: auth ?? null });
    } catch (e) {
      console.error("Load saved auth failed:", e);
      return;
    }
    await get().loadAccounts();
  },

  async loadAccounts() {
    let accounts: AccountSummary[];
    try {
      const list = await shell.invoke<AccountSummary[]>("cmd_get_all_accounts");
      accounts = Array.isArray(list) ? list : [];
      set({ accounts });
    } catch (e) {
      console.error("cmd_get_all_accounts failed:", e);
      return;
    }
    const auth = get().auth;
    const selected = accounts.find((a) => a.isSelected);
    const player = auth
      ? { username: auth.username, uuid: auth.uuid, offline: selected?.offline ?? false }
      : { username: "", uuid: "", offline: false };
    shell.invoke("cmd_discord_set_player", player).catch(() => {});
  },

  async switchAccount(uuid) {
    try {
      const auth = await shell.invoke<AuthResult>("cmd_switch_account", { uuid });
      set({ auth: auth ?? null });
      await get().loadAccounts();
    } catch (e) {
      console.error("cmd_switch_account failed:", e);
    }
  },

  async removeAccount(uuid) {
    try {
      await shell.invoke("cmd_remove_account", { uuid });
      await get().loadAccounts();
      await get().loadSavedAuth();
    } catch (e) {
      console.error("cmd_remove_account failed:", e);
    }
  },

  async addOfflineAccount(username) {
    const auth = await shell.invoke<AuthResult>("cmd_add_offline_account", { username });
    set({ auth: auth ?? null });
    await get().loadAccounts();
  },

  async refreshAuth() {
    try {
      const auth = await shell.invoke<AuthResult | null>("cmd_refresh_auth");
      set({ auth: auth ?? null });
      return auth ?? null;
    } catch {
      return null;
    }
  },

  async signOut() {
    await shell.invoke("cmd_clear_auth").catch(() => {});
    set({ auth: null });
    await get().loadAccounts();
  },

  setAuth(result) {
    set({ auth: result });
  },

  recordLaunch(instanceId, username) {
    set((s) => ({ instanceAccount: withKey(s.instanceAccount, instanceId, username) }));
  },

  async loadSavedSkins() {
    try {
      const skins = await shell.invoke<SavedSkin[]>("cmd_list_saved_skins");
      set({ savedSkins: Array.isArray(skins) ? skins : [] });
    } catch (e) {
      console.error("cmd_list_saved_skins failed:", e);
    }
  },

  appendLog(instanceId, lines) {
    if (lines.length === 0) return;
    set((s) => {
      const { log, dropped } = cappedLog(s.instanceLogs[instanceId] ?? [], lines);
      return {
        instanceLogs: withKey(s.instanceLogs, instanceId, log),
        instanceLogSeq: withKey(s.instanceLogSeq, instanceId, (s.instanceLogSeq[instanceId] ?? 0) + dropped),
      };
    });
  },

  notifyContentUpdated(instanceId) {
    set((s) => ({ contentRevision: withKey(s.contentRevision, instanceId, (s.contentRevision[instanceId] ?? 0) + 1) }));
  },

  setInstanceUpdates(instanceId, list) {
    set((s) => ({ instanceUpdates: withKey(s.instanceUpdates, instanceId, list) }));
  },

  removeInstanceUpdate(instanceId, folder, oldFilename) {
    set((s) => {
      const list = s.instanceUpdates[instanceId] ?? [];
      const next = list.filter((u) => !(u.folder === folder && u.oldFilename === oldFilename));
      return next.length === list.length ? s : { instanceUpdates: withKey(s.instanceUpdates, instanceId, next) };
    });
  },

  setInstanceChecking(instanceId, flag) {
    set((s) => ({ instanceChecking: withKey(s.instanceChecking, instanceId, flag) }));
  },

  setInstancePage(instanceId, list, page) {
    set((s) => {
      const cur = s.instancePageState[instanceId] ?? { mods: 0, shaders: 0, resPacks: 0 };
      return { instancePageState: withKey(s.instancePageState, instanceId, { ...cur, [list]: page }) };
    });
  },

  async loadLocaleFromDisk(code) {
    try {
      const text = await shell.invoke<string>("cmd_read_locale", { code });
      const table = parseLocale(text);
      set((s) => ({ localeOverrides: withKey(s.localeOverrides, code, table), localeRevision: s.localeRevision + 1 }));
    } catch (e) {
      console.warn("[locale] could not load locale from disk:", e);
    }
  },

  async loadDiskLocaleCodes() {
    let codes: string[];
    try {
      const list = await shell.invoke<string[]>("cmd_list_locale_files");
      codes = Array.isArray(list) ? [...list].sort(byteOrder) : [];
    } catch (e) {
      console.warn("[locale] could not list locale files:", e);
      return;
    }
    const loaded: Record<string, LocaleTable> = {};
    for (const code of codes) {
      try {
        loaded[code] = parseLocale(await shell.invoke<string>("cmd_read_locale", { code }));
      } catch {
        // an unreadable file is listed but has no texts
      }
    }
    set((s) => ({
      diskLocaleCodes: codes,
      localeOverrides: { ...s.localeOverrides, ...loaded },
      localeRevision: s.localeRevision + 1,
    }));
  },

  setPendingUpdate(update) {
    set({ pendingUpdate: update });
  },

  async checkForLauncherUpdate() {
    if (get().updateCheckState === "checking") return;
    set({ updateCheckState: "checking" });
    try {
      const update = await shell.updater.check();
      if (update) {
        set({ pendingUpdate: update, updateCheckState: "idle" });
      } else {
        set({ updateCheckState: "up-to-date" });
        if (upToDateTimer) clearTimeout(upToDateTimer);
        upToDateTimer = setTimeout(() => {
          if (get().updateCheckState === "up-to-date") set({ updateCheckState: "idle" });
        }, 3000);
      }
    } catch (e) {
      console.warn("[updater] check failed:", e);
      set({ updateCheckState: "idle" });
    }
  },

  setOnline(flag) {
    set((s) => {
      if (s.online === flag) return s;
      return flag ? { online: true, onlineRevision: s.onlineRevision + 1 } : { online: false };
    });
  },
}));

export function byteOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Component access to a slice of the store. */
export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

/** Back to the initial values (unit tests). */
export function resetAppStore(): void {
  appStore.setState(initialData());
}
