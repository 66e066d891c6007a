import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getNotices, notify, notifyTask, cancelNotice } from "../../state/notify";
import { freshApp } from "./setup";

const OFFLINE = "Couldn't connect. Check your internet connection and try again.";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("notification queue", () => {
  it("five errors leave the last four plain notices, a running task stays", () => {
    freshApp();
    notifyTask("Installing");
    for (let i = 1; i <= 5; i++) notify(`E${i}`, "error");
    expect(getNotices().map((n) => n.message)).toEqual(["Installing", "E2", "E3", "E4", "E5"]);
    expect(getNotices().map((n) => n.id)).toEqual([1, 3, 4, 5, 6]);
  });

  it.each([
    ["error", 8000],
    ["success", 3500],
    ["info", 3500],
  ] as const)("a %s notice leaves after %d ms", (kind, ms) => {
    freshApp();
    notify("hello", kind);
    vi.advanceTimersByTime(ms - 1);
    expect(getNotices().length).toBe(1);
    vi.advanceTimersByTime(1);
    expect(getNotices().length).toBe(0);
  });

  it("a network error becomes the offline text and starts an online check; as info it stays as is", () => {
    const fake = freshApp({ answers: { cmd_check_online: false } });
    notify("error sending request for url", "error");
    expect(getNotices()[0].message).toBe(OFFLINE);
    expect(fake.callsOf("cmd_check_online").length).toBe(1);
    notify("error sending request for url", "info");
    expect(getNotices()[1].message).toBe("error sending request for url");
  });

  it("a task notice carries progress, then turns into a plain one with its own lifetime", () => {
    freshApp();
    const cancel = vi.fn();
    const h = notifyTask("Downloading", { onCancel: cancel });
    h.progress(0.375, "3 MB / 8 MB");
    expect(getNotices()[0]).toMatchObject({ kind: "task", progress: 0.375, detail: "3 MB / 8 MB" });
    cancelNotice(h.id);
    cancelNotice(h.id);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(getNotices()[0].cancelling).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect(getNotices().length).toBe(1);
    h.finish("connection refused", "error");
    expect(getNotices()[0]).toMatchObject({ kind: "error", message: OFFLINE, progress: null, detail: null, cancelling: false });
    expect(getNotices()[0].onCancel).toBeUndefined();
    vi.advanceTimersByTime(8000);
    expect(getNotices().length).toBe(0);
  });

  it("close removes a task at once", () => {
    freshApp();
    const h = notifyTask("Working");
    h.close();
    expect(getNotices()).toEqual([]);
  });
});
