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

export const shell: Shell = new Proxy({} as Shell, {
  get: (_t, key) => (get() as unknown as Record<string | symbol, unknown>)[key],
});

export const isNativeShell = (): boolean => get().native;
