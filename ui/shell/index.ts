// The shell the page uses: the native bridge inside the desktop shell,
// otherwise the fixture fake (tests, or a plain browser during development).
import type { Shell } from "./api";
import { createFakeShell, type FakeSetup, type FakeShell } from "./fake";
import { createNativeShell, nativeBridge } from "./native";

export * from "./api";

declare global {
  interface Window {
    __morvexFakeSetup?: FakeSetup;
    __morvexFake?: FakeShell;
  }
}

function pick(): Shell {
  const bridge = nativeBridge();
  if (bridge) return createNativeShell(bridge);
  const setup = typeof window !== "undefined" ? window.__morvexFakeSetup : undefined;
  const fake = createFakeShell(setup ?? {});
  if (typeof window !== "undefined") window.__morvexFake = fake;
  return fake;
}

let current: Shell | null = null;

function get(): Shell {
  if (!current) current = pick();
  return current;
}

/** Replaces the shell (unit tests install a fresh fake per test). */
export function setShell(next: Shell): void {
  current = next;
}

type FailureListener = (cmd: string, error: unknown) => void;
const failureListeners = new Set<FailureListener>();

/** Calls `listener` with every failed command; the returned function stops it. */
export function onInvokeFailure(listener: FailureListener): () => void {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

function invokeNoticed<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return get()
    .invoke<T>(cmd, args)
    .catch((error: unknown) => {
      failureListeners.forEach((l) => l(cmd, error));
      throw error;
    });
}

export const shell: Shell = new Proxy({} as Shell, {
  get: (_t, key) => (key === "invoke" ? invokeNoticed : (get() as unknown as Record<string | symbol, unknown>)[key]),
});

export const isNativeShell = (): boolean => get().native;
