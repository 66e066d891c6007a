import { useEffect } from "react";
import { shell } from "../shell";
import { translate } from "../i18n/translate";
import { isCancelledError, isNetworkError, messageOf } from "./errors";
import { appStore, useAppStore, withKey } from "./store";
import type { Instance, QuickPlay, ShareCheck } from "./types";

/** True for game versions that accept a quick-play target on the command line. */
export function supportsQuickPlay(gameVersion: string): boolean {
  const release = /^(\d+)\.(\d+)/.exec(gameVersion);
  if (release) {
    const a = Number(release[1]);
    const b = Number(release[2]);
    return a >= 26 || (a === 1 && b >= 20);
  }
  const snapshot = /^(\d{2})w(\d{2})[a-z]$/.exec(gameVersion);
  return !!snapshot && Number(snapshot[1]) >= 23;
}

/** Starts an instance from the interface. Fails with "no-account" when nobody is signed in. */
export async function playInstance(instance: Instance, quickPlay: QuickPlay | null = null): Promise<void> {
  const state = appStore.getState();
  if (!state.auth) throw new Error("no-account");
  let auth = state.auth;
  if (state.online) {
    const fresh = await state.refreshAuth();
    auth = fresh ?? auth;
  }
  try {
    await shell.invoke("cmd_launch_instance", {
      opts: { auth, instance, javaOverride: null, quickPlay: quickPlay ?? null },
    });
  } catch (e) {
    if (isCancelledError(e)) return;
    if (isNetworkError(e)) throw new Error(translate("offline.launchNeedsInternet"));
    throw new Error(messageOf(e));
  }
  appStore.getState().recordLaunch(instance.id, auth.username);
  if (!appStore.getState().settings.keepLauncherOpen) shell.window.hide().catch(() => {});
}

// --- Followed shares ---------------------------------------------------------

export const SHARE_MAX_AGE_MS = 5 * 60_000;
export const SHARE_WATCH_MS = 30 * 60_000;

const shareTimes = new Map<string, number>();
const shareFlights = new Map<string, Promise<ShareCheck | null>>();

export function checkShareStatus(instanceId: string, maxAge: number = SHARE_MAX_AGE_MS): Promise<ShareCheck | null> {
  const stored = appStore.getState().shareStatus[instanceId];
  const at = shareTimes.get(instanceId);
  if (stored && at !== undefined && Date.now() - at < maxAge) return Promise.resolve(stored);
  const flying = shareFlights.get(instanceId);
  if (flying) return flying;
  const flight: Promise<ShareCheck | null> = shell
    .invoke<ShareCheck>("cmd_share_check", { instanceId })
    .then((result) => {
      if (shareFlights.get(instanceId) === flight) {
        shareTimes.set(instanceId, Date.now());
        appStore.setState((s) => ({ shareStatus: withKey(s.shareStatus, instanceId, result) }));
      }
      return result;
    })
    .catch(() => null)
    .finally(() => {
      if (shareFlights.get(instanceId) === flight) shareFlights.delete(instanceId);
    });
  shareFlights.set(instanceId, flight);
  return flight;
}

export function forgetShareStatus(instanceId: string): void {
  shareTimes.delete(instanceId);
  shareFlights.delete(instanceId);
  appStore.setState((s) => {
    if (!(instanceId in s.shareStatus)) return s;
    const next = { ...s.shareStatus };
    delete next[instanceId];
    return { shareStatus: next };
  });
}

export function useShareStatus(instance: Instance | null | undefined): ShareCheck | undefined {
  const id = instance?.id;
  const seq = instance?.share?.sequence;
  const follows = !!instance?.share;
  const status = useAppStore((s) => (id ? s.shareStatus[id] : undefined));
  useEffect(() => {
    if (id && follows) void checkShareStatus(id);
  }, [id, follows, seq]);
  return status;
}

export function watchShareStatus(): () => void {
  const checkAll = () => {
    for (const inst of appStore.getState().instances) if (inst.share) void checkShareStatus(inst.id);
  };
  const timer = setInterval(checkAll, SHARE_WATCH_MS);
  let loadedSeen = appStore.getState().instancesLoaded;
  if (loadedSeen) checkAll();
  const unsub = appStore.subscribe((s, prev) => {
    if (!loadedSeen && s.instancesLoaded) {
      loadedSeen = true;
      checkAll();
    }
    if (s.onlineRevision !== prev.onlineRevision) checkAll();
  });
  return () => {
    clearInterval(timer);
    unsub();
  };
}

export function resetShareChecks(): void {
  shareTimes.clear();
  shareFlights.clear();
}

// --- Discord presence ----------------------------------------------------------

export const IDLE_SEND_MS = 400;
let activity = "idle";
let idleTimer: ReturnType<typeof setTimeout> | null = null;

function sendActivity(a: string) {
  shell.invoke("cmd_discord_activity", { activity: a }).catch(() => {});
}

export function setDiscordActivity(next: string): void {
  activity = next;
  if (idleTimer) {
    clearTimeout(idleTimer);
    idleTimer = null;
  }
  if (next === "idle") {
    idleTimer = setTimeout(() => {
      idleTimer = null;
      sendActivity("idle");
    }, IDLE_SEND_MS);
  } else {
    sendActivity(next);
  }
}

export function resendDiscordActivity(): void {
  sendActivity(activity);
}

// --- Window events between screens ----------------------------------------------

export const SIGN_IN_EVENT = "morvex:sign-in";
export const JOIN_SHARE_EVENT = "morvex:join-share";
export const IMPORT_MXPACK_EVENT = "morvex:import-mxpack";
export const PLAY_CURRENT_EVENT = "morvex:play-current";
export const SKIN_FILE_EVENT = "morvex:skin-file";

export function requestSignIn(): void {
  window.dispatchEvent(new CustomEvent(SIGN_IN_EVENT));
}

export function onSignInRequest(handler: () => void): () => void {
  window.addEventListener(SIGN_IN_EVENT, handler);
  return () => window.removeEventListener(SIGN_IN_EVENT, handler);
}

export function requestJoinShare(code = ""): void {
  window.dispatchEvent(new CustomEvent(JOIN_SHARE_EVENT, { detail: code }));
}

export function onJoinShareRequest(handler: (code: string) => void): () => void {
  const h = (e: Event) => handler(String((e as CustomEvent).detail ?? ""));
  window.addEventListener(JOIN_SHARE_EVENT, h);
  return () => window.removeEventListener(JOIN_SHARE_EVENT, h);
}
