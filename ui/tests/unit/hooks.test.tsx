import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { appStore } from "../../state/store";
import { useOnReconnect } from "../../state/online";
import { installEventListeners } from "../../state/events";
import { freshApp, flush } from "./setup";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

describe("useOnReconnect", () => {
  it("calls back on each return online after mounting, never at mount", () => {
    freshApp();
    appStore.getState().setOnline(false);
    appStore.getState().setOnline(true);
    const cb = vi.fn();
    function Screen() {
      useOnReconnect(cb);
      return null;
    }
    root = createRoot(document.createElement("div"));
    act(() => root!.render(<Screen />));
    expect(cb).not.toHaveBeenCalled();
    act(() => {
      appStore.getState().setOnline(false);
      appStore.getState().setOnline(true);
    });
    expect(cb).toHaveBeenCalledTimes(1);
    act(() => appStore.getState().setOnline(false));
    expect(cb).toHaveBeenCalledTimes(1);
  });
});

describe("window focus", () => {
  it("gaining focus resends the activity and flushes logs; losing it while a game runs resumes the presence", async () => {
    const fake = freshApp();
    installEventListeners();
    await flush();
    fake.emit("launch:log", { instanceId: "a", line: "hello" });
    fake.emit("window:focus", true);
    expect(appStore.getState().instanceLogs.a).toEqual(["hello"]);
    await flush();
    expect(fake.callsOf("cmd_discord_activity").length).toBe(1);
    fake.emit("window:focus", false);
    await flush();
    expect(fake.callsOf("cmd_discord_resume_playing").length).toBe(0);
    fake.emit("launch:started", "a");
    fake.emit("window:focus", false);
    await flush();
    expect(fake.callsOf("cmd_discord_resume_playing").length).toBe(1);
  });
});
