import { useEffect, useRef } from "react";
import { shell } from "../shell";
import { translate } from "../i18n/translate";
import { appStore, useAppStore } from "./store";
import { notify, onNetworkErrorNotice } from "./notify";

export const OFFLINE_RETRY_MS = 15_000;
export const FOCUS_RECHECK_MS = 60_000;

let inFlight: Promise<boolean> | null = null;
let retry: ReturnType<typeof setTimeout> | null = null;
let lastCheckEnded = 0;

// A network failure shown to the user is a reason to look again.
onNetworkErrorNotice(() => void checkOnline());

/** One online check at a time; callers during a check share its answer. */
export function checkOnline(): Promise<boolean> {
  if (inFlight) return inFlight;
  inFlight = (async () => {
    let result = false;
    try {
      result = (await shell.invoke<boolean>("cmd_check_online")) === true;
    } catch {
      result = false;
    }
    lastCheckEnded = Date.now();
    const wasOffline = !appStore.getState().online;
    appStore.getState().setOnline(result);
    if (retry) {
      clearTimeout(retry);
      retry = null;
    }
    if (result) {
      if (wasOffline) notify(translate("offline.back"), "info");
    } else {
      retry = setTimeout(() => {
        retry = null;
        void checkOnline();
      }, OFFLINE_RETRY_MS);
    }
    return result;
  })().finally(() => {
    inFlight = null;
  });
  return inFlight;
}

export function watchOnline(): () => void {
  void checkOnline();
  const onChange = () => void checkOnline();
  const onFocus = () => {
    if (Date.now() - lastCheckEnded > FOCUS_RECHECK_MS) void checkOnline();
  };
  window.addEventListener("online", onChange);
  window.addEventListener("offline", onChange);
  window.addEventListener("focus", onFocus);
  let stopped = false;
  let unlisten: (() => void) | null = null;
  shell.listen("network:failed", onChange).then((u) => {
    if (stopped) u();
    else unlisten = u;
  });
  return () => {
    stopped = true;
    window.removeEventListener("online", onChange);
    window.removeEventListener("offline", onChange);
    window.removeEventListener("focus", onFocus);
    unlisten?.();
    if (retry) {
      clearTimeout(retry);
      retry = null;
    }
  };
}

/** Calls back each time the connection comes back after the component mounted. */
export function useOnReconnect(callback: () => void): void {
  const revision = useAppStore((s) => s.onlineRevision);
  const first = useRef(revision);
  const cb = useRef(callback);
  cb.current = callback;
  useEffect(() => {
    if (revision !== first.current) cb.current();
  }, [revision]);
}

/** Forgets the check state (unit tests). */
export function resetOnline(): void {
  if (retry) clearTimeout(retry);
  retry = null;
  inFlight = null;
  lastCheckEnded = 0;
}

/**
 * A command's answer, and whether `network:failed` came while it ran: a list command answers what
 * is kept on this PC when its server cannot be reached, which is a failure to say, not a full list.
 */
export async function invokeNoticingNetwork<T>(cmd: string, args?: Record<string, unknown>): Promise<{ value: T; networkFailed: boolean }> {
  let networkFailed = false;
  const off = await shell.listen("network:failed", () => { networkFailed = true; });
  try {
    const value = await shell.invoke<T>(cmd, args);
    return { value, networkFailed };
  } finally {
    off();
  }
}
