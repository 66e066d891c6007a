import { shell } from "../shell";
import { appStore, byteOrder, withKey } from "./store";
import { resendDiscordActivity } from "./flows";
import type { InstanceProgress } from "./types";

export const LOG_FLUSH_MS = 120;
export const MODS_RELOAD_MS = 400;

// Game output lines waiting for the next flush, per instance, in arrival order.
const logBuffer = new Map<string, string[]>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let modsReload: ReturnType<typeof setTimeout> | null = null;

export function flushLogs(): void {
  if (flushTimer) {
    clearTimeout(flushTimer);
    flushTimer = null;
  }
  const batches = [...logBuffer.entries()];
  logBuffer.clear();
  for (const [id, lines] of batches) appStore.getState().appendLog(id, lines);
}

export function bufferLogLine(instanceId: string, line: string): void {
  const list = logBuffer.get(instanceId);
  if (list) list.push(line);
  else logBuffer.set(instanceId, [line]);
  if (!flushTimer) flushTimer = setTimeout(flushLogs, LOG_FLUSH_MS);
}

const set = appStore.setState;

function setStatus(id: string, status: "idle" | "preparing" | "running" | "exporting" | "importing") {
  set((s) => ({ instanceStatus: withKey(s.instanceStatus, id, status) }));
}

function setProgress(id: string, progress: InstanceProgress) {
  set((s) => ({ instanceProgress: withKey(s.instanceProgress, id, progress) }));
}

type Handlers = Record<string, (payload: any) => void>;

export const eventHandlers: Handlers = {
  "launch:preparing": (id: string) => {
    logBuffer.delete(id);
    set((s) => ({
      instanceStatus: withKey(s.instanceStatus, id, "preparing"),
      instanceProgress: withKey(s.instanceProgress, id, { label: "Preparing…", current: 0, total: 1 }),
      instanceLogs: withKey(s.instanceLogs, id, []),
      instanceLogSeq: withKey(s.instanceLogSeq, id, 0),
      instanceCrashed: withKey(s.instanceCrashed, id, false),
      instanceWatched: withKey(s.instanceWatched, id, false),
    }));
  },
  "launch:progress": (p: { instanceId: string; label: string; current: number; total: number }) => {
    setProgress(p.instanceId, { label: p.label, current: p.current, total: p.total });
  },
  "launch:started": (id: string) => {
    set((s) => ({
      // a game found again at the start was never prepared here: its output does not come here
      instanceWatched: withKey(s.instanceWatched, id, s.instanceStatus[id] !== "preparing"),
      instanceStatus: withKey(s.instanceStatus, id, "running"),
      instanceProgress: withKey(s.instanceProgress, id, { label: "Running", current: 1, total: 1 }),
    }));
  },
  "launch:log": (p: { instanceId: string; line: string }) => {
    bufferLogLine(p.instanceId, p.line);
  },
  "launch:crashed": (p: { instanceId: string; exitCode: number }) => {
    set((s) => ({ instanceCrashed: withKey(s.instanceCrashed, p.instanceId, true) }));
  },
  "launch:stopped": (id: string) => {
    setStatus(id, "idle");
    const still = Object.values(appStore.getState().instanceStatus).some((v) => v === "running" || v === "preparing");
    if (!still) shell.window.show().catch(() => {});
    void appStore.getState().loadInstances();
  },
  "content:changed": (p: { instanceId: string; folder: string }) => {
    appStore.getState().notifyContentUpdated(p.instanceId);
    if (p.folder === "mods" && !modsReload) {
      modsReload = setTimeout(() => {
        modsReload = null;
        void appStore.getState().loadInstances();
      }, MODS_RELOAD_MS);
    }
  },
  "export:progress": (p: { instanceId: string; current: number; total: number }) => {
    setStatus(p.instanceId, "exporting");
    setProgress(p.instanceId, { label: "Exporting…", current: p.current, total: p.total });
  },
  "export:done": (id: string) => setStatus(id, "idle"),
  "import:started": (p: string | { instanceId: string; cancellable?: boolean }) => {
    const id = typeof p === "string" ? p : p.instanceId;
    const cancellable = typeof p === "string" ? false : !!p.cancellable;
    setStatus(id, "importing");
    setProgress(id, { label: "Importing…", current: 0, total: 1, cancellable });
  },
  "import:progress": (p: { instanceId: string; current: number; total: number }) => {
    set((s) => {
      const old = s.instanceProgress[p.instanceId] ?? { label: "Importing…", current: 0, total: 1 };
      return {
        instanceProgress: withKey(s.instanceProgress, p.instanceId, {
          ...old,
          label: "Importing…",
          current: p.current,
          total: p.total,
        }),
      };
    });
  },
  "import:done": (p: { instanceId: string; failed?: string[]; refused?: string[] }) => {
    set((s) => ({
      instanceStatus: withKey(s.instanceStatus, p.instanceId, "idle"),
      importErrors: withKey(s.importErrors, p.instanceId, Array.isArray(p.failed) ? p.failed : []),
      importRefused: withKey(s.importRefused, p.instanceId, Array.isArray(p.refused) ? p.refused : []),
    }));
    void appStore.getState().loadInstances();
  },
  "auth:state": (p: { state: "ok" | "refreshing" | "expired" | "errored"; auth?: unknown }) => {
    set(p.auth ? { authState: p.state, auth: p.auth as never } : { authState: p.state });
  },
  "locale:changed": (code: string) => {
    set((s) =>
      s.diskLocaleCodes.includes(code) ? s : { diskLocaleCodes: [...s.diskLocaleCodes, code].sort(byteOrder) },
    );
    void appStore.getState().loadLocaleFromDisk(code);
  },
  "locale:scan": () => {
    shell
      .invoke<string[]>("cmd_list_locale_files")
      .then((list) => {
        const codes = (Array.isArray(list) ? [...list] : []).sort(byteOrder);
        const known = appStore.getState().diskLocaleCodes;
        const added = codes.filter((c) => !known.includes(c));
        const gone = known.filter((c) => !codes.includes(c));
        if (added.length === 0 && gone.length === 0) return;
        set((s) => {
          const overrides = { ...s.localeOverrides };
          for (const c of gone) delete overrides[c];
          return { diskLocaleCodes: codes, localeOverrides: overrides, localeRevision: s.localeRevision + 1 };
        });
        for (const c of added) void appStore.getState().loadLocaleFromDisk(c);
      })
      .catch(() => {});
  },
};

let installed = false;

/** Subscribes the store to the back end's events, once for the life of the page. */
export function installEventListeners(): void {
  if (installed) return;
  installed = true;
  for (const [event, handler] of Object.entries(eventHandlers)) {
    void shell.listen(event, (e) => handler(e.payload));
  }
  void shell.window.onFocusChanged((focused) => {
    if (focused) {
      resendDiscordActivity();
      flushLogs();
    } else if (Object.values(appStore.getState().instanceStatus).some((s) => s === "running")) {
      shell.invoke("cmd_discord_resume_playing").catch(() => {});
    }
  });
}

/** Forgets buffers and the install flag (unit tests). */
export function resetEvents(): void {
  installed = false;
  logBuffer.clear();
  if (flushTimer) clearTimeout(flushTimer);
  flushTimer = null;
  if (modsReload) clearTimeout(modsReload);
  modsReload = null;
}
