import { onInvokeFailure, shell } from "../shell";
import { messageOf } from "./errors";
import { appStore } from "./store";
import { watchOnline } from "./online";
import { playInstance, watchShareStatus, onJoinShareRequest, IMPORT_MXPACK_EVENT } from "./flows";
import { nav, routes } from "./nav";
import { splashStep } from "../splash";

export const POLL_RUNNING_MS = 3000;
export const UPDATE_FIRST_MS = 3000;
export const UPDATE_EVERY_MS = 4 * 60 * 60 * 1000;
// The words of the back end's refusal while the data folder's disk is not there.
const DATA_DIR_UNAVAILABLE = " is not available. Connect its disk, or choose another folder in Settings.";

export interface StartupHooks {
  setSaveBlocked(flag: boolean): void;
  setDataDirProblem(text: string | null): void;
  setPendingImportPath(path: string): void;
  setJoinCode(code: string): void;
}

/** Opens an instance and starts it; used by the pending launch and cli-launch. */
export function launchFromOutside(instanceId: unknown): void {
  if (typeof instanceId !== "string") return;
  const instance = appStore.getState().instances.find((i) => i.id === instanceId);
  if (!instance) return;
  nav.to(routes.instance(instance.id));
  playInstance(instance).catch((e) => console.error("Shortcut launch failed:", e));
}

/** The root's start-up work; the returned function undoes its timers and subscriptions. */
export function startApp(hooks: StartupHooks): () => void {
  const st = appStore.getState();
  const counted = <T,>(p: Promise<T>) => p.then(() => undefined, () => undefined).finally(splashStep);

  const instances = counted(st.loadInstances());
  void counted(st.loadSettings());
  const auth = counted(st.loadSavedAuth());
  void counted(shell.invoke("cmd_restore_running_state"));

  let stopped = false;
  Promise.all([instances, auth]).then(async () => {
    if (stopped) return;
    try {
      const id = await shell.invoke<string | null>("cmd_take_pending_launch");
      if (id) launchFromOutside(id);
    } catch (e) {
      console.error("Shortcut launch failed:", e);
    }
  });

  const stopOnline = watchOnline();
  const stopShares = watchShareStatus();

  shell
    .invoke<boolean>("cmd_profiles_save_blocked")
    .then((b) => {
      if (b === true && !stopped) hooks.setSaveBlocked(true);
    })
    .catch(() => {});

  const askDataDirProblem = () =>
    shell
      .invoke<string | null>("cmd_data_dir_problem")
      .then((text) => {
        if (typeof text === "string" && !stopped) hooks.setDataDirProblem(text);
      })
      .catch(() => {});
  void askDataDirProblem();
  // A disk pulled while the window is open: the first change it refuses brings the banner.
  const offDataDir = onInvokeFailure((cmd, error) => {
    if (cmd !== "cmd_data_dir_problem" && messageOf(error).includes(DATA_DIR_UNAVAILABLE)) void askDataDirProblem();
  });

  const poll = setInterval(() => void appStore.getState().pollRunning(), POLL_RUNNING_MS);
  let updateEvery: ReturnType<typeof setInterval> | null = null;
  const updateFirst = setTimeout(() => {
    void appStore.getState().checkForLauncherUpdate();
    updateEvery = setInterval(() => void appStore.getState().checkForLauncherUpdate(), UPDATE_EVERY_MS);
  }, UPDATE_FIRST_MS);

  const unlisteners: Array<() => void> = [];
  const pendingListens: Promise<unknown>[] = [];
  const keep = (p: Promise<() => void>) =>
    pendingListens.push(p.then((u) => {
      if (stopped) u();
      else unlisteners.push(u);
    }));
  keep(shell.listen<string>("open-mxpack", (e) => typeof e.payload === "string" && hooks.setPendingImportPath(e.payload)));
  keep(shell.listen<string>("open-share", (e) => hooks.setJoinCode(typeof e.payload === "string" ? e.payload : "")));
  keep(shell.listen<string>("cli-launch", (e) => launchFromOutside(e.payload)));
  const onImport = (e: Event) => {
    const path = (e as CustomEvent).detail;
    if (typeof path === "string") hooks.setPendingImportPath(path);
  };
  window.addEventListener(IMPORT_MXPACK_EVENT, onImport);
  const offJoin = onJoinShareRequest((code) => hooks.setJoinCode(code));
  Promise.all(pendingListens).then(() => {
    if (!stopped) shell.ready();
  });

  return () => {
    stopped = true;
    stopOnline();
    stopShares();
    clearInterval(poll);
    clearTimeout(updateFirst);
    if (updateEvery) clearInterval(updateEvery);
    unlisteners.forEach((u) => u());
    window.removeEventListener(IMPORT_MXPACK_EVENT, onImport);
    offJoin();
    offDataDir();
  };
}
