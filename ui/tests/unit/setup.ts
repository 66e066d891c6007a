import { createFakeShell, type FakeSetup, type FakeShell } from "../../shell/fake";
import { setShell } from "../../shell";
import { resetAppStore } from "../../state/store";
import { resetNotices } from "../../state/notify";
import { resetOnline } from "../../state/online";
import { resetEvents } from "../../state/events";
import { resetShareChecks } from "../../state/flows";

/** A fresh fake shell and a fresh store for one test. */
export function freshApp(setup: FakeSetup = {}): FakeShell {
  const fake = createFakeShell(setup);
  setShell(fake);
  resetAppStore();
  resetNotices();
  resetOnline();
  resetEvents();
  resetShareChecks();
  return fake;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
