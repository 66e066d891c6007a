/*
 * A shell that answers from fixtures, for tests and for running the page in
 * a plain browser. It records every call, can emit events on demand or on a
 * schedule, and keeps a little window state so tests can look at it.
 *
 * In the browser suite the page is started with an init script that sets
 * `window.__morvexFakeSetup` (a FakeSetup) before the page's scripts run; the
 * page then exposes the running fake as `window.__morvexFake`.
 */
import {
  ShellCommands as C,
  type DownloadEvent,
  type DragDropEvent,
  type Shell,
  type UpdateInfo,
} from "./api";
import { EventBus } from "./bus";
import { commandServices } from "./services";

/** A fixture answer computed from the call's arguments. Throw (or reject) a string to fail. */
export type FakeHandler = (args: Record<string, unknown>, fake: FakeShell) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  /** Milliseconds since the fake was made. */
  at: number;
}

export interface ScriptedEvent {
  /** Milliseconds after the fake was made. */
  at: number;
  event: string;
  payload?: unknown;
}

export interface FakeUpdate {
  info: Omit<UpdateInfo, "rid"> & { rid?: number };
  /** Download progress reported in order; a delay in ms between events. */
  events?: DownloadEvent[];
  eventDelay?: number;
  /** Error text the download fails with, after its events. */
  fail?: string;
}

export interface FakeSetup {
  /** Command → answer. A function is called with the arguments. */
  answers?: Record<string, unknown>;
  /** Command → error text the call fails with. */
  errors?: Record<string, string>;
  /** Command → delay in ms before it settles. */
  delays?: Record<string, number>;
  /** Events emitted on their own after the start. */
  script?: ScriptedEvent[];
  /** Answers of the open dialog, used one per call; null means cancelled. */
  openDialog?: (string | string[] | null)[];
  saveDialog?: (string | null)[];
  clipboard?: string;
  update?: FakeUpdate | null;
}

export const fakeDefaults: Record<string, unknown> = {
  cmd_list_instances: [],
  cmd_list_instance_groups: [],
  cmd_get_all_accounts: [],
  cmd_get_running_instances: [],
  cmd_list_locale_files: [],
  cmd_list_saved_skins: [],
  cmd_check_online: true,
  cmd_profiles_save_blocked: false,
  cmd_data_dir_problem: null,
  cmd_load_saved_auth: null,
  cmd_take_pending_launch: null,
  cmd_restore_running_state: null,
  cmd_get_settings: {
    java: { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] },
    enableSnapshots: false,
    keepLauncherOpen: true,
    showGameLog: false,
    profileSorting: "manual",
    language: "en-us",
    discordRpc: true,
    showModSides: true,
  },
};

export interface FakeShell extends Shell {
  readonly calls: FakeCall[];
  /** The recorded calls of one command. */
  callsOf(cmd: string): FakeCall[];
  emit(event: string, payload?: unknown): void;
  /** Number of handlers subscribed to an event. */
  listeners(event: string): number;
  setAnswer(cmd: string, answer: unknown): void;
  setError(cmd: string, text: string | null): void;
  setDelay(cmd: string, ms: number | null): void;
  readonly state: {
    focused: boolean;
    visible: boolean;
    maximized: boolean;
    minimized: boolean;
    closeGuard: boolean;
    closed: number;
    clipboard: string;
    /** The file path of the last picture put on the clipboard. */
    clipboardImage: string;
    openedUrls: string[];
    restarted: number;
  };
  setup: FakeSetup;
  stop(): void;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function createFakeShell(setup: FakeSetup = {}): FakeShell {
  const bus = new EventBus();
  const started = Date.now();
  const calls: FakeCall[] = [];
  const answers: Record<string, unknown> = { ...fakeDefaults, ...(setup.answers ?? {}) };
  const errors: Record<string, string> = { ...(setup.errors ?? {}) };
  const delays: Record<string, number> = { ...(setup.delays ?? {}) };
  const openQueue = [...(setup.openDialog ?? [])];
  const saveQueue = [...(setup.saveDialog ?? [])];
  const timers: ReturnType<typeof setTimeout>[] = [];
  const state = {
    focused: true,
    visible: true,
    maximized: false,
    minimized: false,
    closeGuard: false,
    closed: 0,
    clipboard: setup.clipboard ?? "",
    clipboardImage: "",
    openedUrls: [] as string[],
    restarted: 0,
  };

  const serviceAnswer = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    switch (cmd) {
      case C.minimize: state.minimized = true; return null;
      case C.toggleMaximize: state.maximized = !state.maximized; return null;
      case C.close: if (!state.closeGuard) { state.closed++; } return null;
      case C.hide: state.visible = false; return null;
      case C.show: state.visible = true; return null;
      case C.setFocus: state.focused = true; return null;
      case C.startDragging: return null;
      case C.setCloseGuard: state.closeGuard = !!args.on; return null;
      case C.dialogOpen: return openQueue.length ? openQueue.shift()! : null;
      case C.dialogSave: return saveQueue.length ? saveQueue.shift()! : null;
      case C.clipboardRead: return state.clipboard;
      case C.clipboardWrite: state.clipboard = String(args.text ?? ""); return null;
      case C.clipboardWriteImage: state.clipboardImage = String(args.path ?? ""); return null;
      case C.updaterCheck: {
        const u = fake.setup.update;
        return u ? { rid: 1, ...u.info } : null;
      }
      case C.updaterDownloadAndInstall: {
        const u = fake.setup.update;
        for (const ev of u?.events ?? []) {
          bus.emit("updater:download", ev);
          if (u?.eventDelay) await sleep(u.eventDelay);
        }
        if (u?.fail) throw u.fail;
        return null;
      }
      case C.restart: state.restarted++; return null;
      case C.openUrl: state.openedUrls.push(String(args.url)); return null;
      default: return undefined;
    }
  };

  const invoke = async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() - started });
    const delay = delays[cmd];
    if (delay) await sleep(delay);
    if (cmd in errors) throw errors[cmd];
    if (cmd.startsWith("plugin:") && !(cmd in answers)) return (await serviceAnswer(cmd, args)) as T;
    if (!(cmd in answers)) return null as T;
    const a = answers[cmd];
    try {
      const v = typeof a === "function" ? await (a as FakeHandler)(args, fake) : a;
      return (v === undefined ? null : JSON.parse(JSON.stringify(v))) as T;
    } catch (e) {
      throw typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
    }
  };
  const services = commandServices(invoke, bus);

  const fake: FakeShell = {
    native: false,
    invoke,
    listen: async (event, handler) => bus.on(event, handler),
    window: {
      ...services.window,
      onFocusChanged: async (handler) =>
        bus.on<boolean>("window:focus", (e) => {
          state.focused = !!e.payload;
          handler(!!e.payload);
        }),
      onDragDrop: async (handler) => bus.on<DragDropEvent>("window:drag-drop", (e) => handler(e.payload)),
    },
    dialog: services.dialog,
    clipboard: services.clipboard,
    updater: services.updater,
    restart: services.restart,
    openUrl: services.openUrl,
    convertFileSrc: services.convertFileSrc,
    ready: () => {
      calls.push({ cmd: "ready", args: {}, at: Date.now() - started });
    },
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    emit: (event, payload = null) => bus.emit(event, payload),
    listeners: (event) => bus.count(event),
    setAnswer: (cmd, answer) => {
      answers[cmd] = answer;
      delete errors[cmd];
    },
    setError: (cmd, text) => {
      if (text === null) delete errors[cmd];
      else errors[cmd] = text;
    },
    setDelay: (cmd, ms) => {
      if (ms === null) delete delays[cmd];
      else delays[cmd] = ms;
    },
    state,
    setup,
    stop: () => timers.forEach(clearTimeout),
  };

  for (const s of setup.script ?? []) {
    timers.push(setTimeout(() => bus.emit(s.event, s.payload ?? null), s.at));
  }
  return fake;
}
