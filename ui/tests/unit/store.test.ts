import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, cappedLog, reconcileRunning } from "../../state/store";
import { eventHandlers, flushLogs, bufferLogLine } from "../../state/events";
import { freshApp, flush } from "./setup";

const st = () => appStore.getState();
const lines = (n: number, tag = "l") => Array.from({ length: n }, (_, i) => `${tag}${i}`);

describe("log cap", () => {
  it.each([
    [0, 5, 5, 0],
    [9_000, 1_000, 10_000, 0],
    [9_000, 1_500, 10_000, 500],
    [3_000, 12_000, 10_000, 5_000],
    [0, 10_000, 10_000, 0],
  ])("old %d + new %d → %d lines, %d dropped", (oldN, newN, total, dropped) => {
    const r = cappedLog(lines(oldN, "o"), lines(newN, "n"));
    expect(r.log.length).toBe(total);
    expect(r.dropped).toBe(dropped);
    expect(r.log[r.log.length - 1]).toBe(newN ? `n${newN - 1}` : `o${oldN - 1}`);
  });

  it("12,000 new lines keep exactly the last 10,000 and raise the sequence", () => {
    freshApp();
    st().appendLog("a", lines(300, "o"));
    st().appendLog("a", lines(12_000, "n"));
    expect(st().instanceLogs.a.length).toBe(10_000);
    expect(st().instanceLogs.a[0]).toBe("n2000");
    expect(st().instanceLogSeq.a).toBe(2_300);
  });

  it("an empty batch changes nothing", () => {
    freshApp();
    const before = st();
    st().appendLog("a", []);
    expect(st()).toBe(before);
  });
});

describe("running reconciliation", () => {
  it.each([
    [{}, ["a"], { a: "running" }],
    [{ a: "running", b: "running" }, ["a"], { a: "running", b: "idle" }],
    [{ a: "preparing", b: "exporting", c: "importing" }, [], { a: "preparing", b: "exporting", c: "importing" }],
    [{ a: "idle" }, ["a"], { a: "running" }],
  ] as const)("%j with %j → %j", (status, running, next) => {
    expect(reconcileRunning({ ...status }, [...running])).toEqual(next);
  });

  it("keeps the same map when nothing changes", () => {
    const s = { a: "running" as const };
    expect(reconcileRunning(s, ["a"])).toBe(s);
  });
});

describe("store actions", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("a failed instance list still marks the list loaded", async () => {
    const fake = freshApp({ errors: { cmd_list_instances: "disk on fire" } });
    await st().loadInstances();
    expect(st().instancesLoaded).toBe(true);
    expect(st().instances).toEqual([]);
    expect(fake.callsOf("cmd_list_instance_groups").length).toBe(0);
  });

  it("a failed settings save keeps the old settings and reports the error", async () => {
    freshApp({ errors: { cmd_set_settings: "Saving is blocked" } });
    const old = st().settings;
    await expect(st().saveSettings({ ...old, language: "pl-pl" })).rejects.toBe("Saving is blocked");
    expect(st().settings).toBe(old);
  });

  it("a language change loads that language's file", async () => {
    const fake = freshApp({ answers: { cmd_read_locale: (a: Record<string, unknown>) => (a.code === "pl-pl" ? '{"nav":{"skins":"Skiny"}}' : "{}") } });
    await st().saveSettings({ ...st().settings, language: "pl-pl" });
    expect(fake.callsOf("cmd_read_locale").map((c) => c.args.code)).toEqual(["pl-pl"]);
    expect(st().localeOverrides["pl-pl"]).toEqual({ nav: { skins: "Skiny" } });
    expect(st().localeRevision).toBe(1);
  });

  it("disk languages load after the settings, skipping unreadable files", async () => {
    freshApp({
      answers: {
        cmd_list_locale_files: ["keys", "en-us", "broken"],
        cmd_read_locale: (a: Record<string, unknown>) => {
          if (a.code === "broken") return "{not json";
          return JSON.stringify({ _label: a.code });
        },
      },
    });
    await st().loadSettings();
    expect(st().diskLocaleCodes).toEqual(["broken", "en-us", "keys"]);
    expect(Object.keys(st().localeOverrides).sort()).toEqual(["en-us", "keys"]);
  });

  it("a stored plain \"en\" reads as en-us and is saved back as en-us", async () => {
    const fake = freshApp({ answers: { cmd_get_settings: { language: "en", showGameLog: true } } });
    await st().loadSettings();
    expect(st().settings.language).toBe("en-us");
    await st().saveSettings({ ...st().settings, showGameLog: false });
    expect((fake.callsOf("cmd_set_settings")[0].args.settings as { language: string }).language).toBe("en-us");
  });

  it("accounts tell the Discord presence who plays", async () => {
    const fake = freshApp({
      answers: {
        cmd_load_saved_auth: { username: "Alex", uuid: "u2", accessToken: "t" },
        cmd_get_all_accounts: [{ username: "Alex", uuid: "u2", isSelected: true, offline: true }],
      },
    });
    await st().loadSavedAuth();
    expect(fake.callsOf("cmd_discord_set_player")[0].args).toEqual({ username: "Alex", uuid: "u2", offline: true });
    await st().signOut();
    expect(st().auth).toBeNull();
    expect(fake.callsOf("cmd_discord_set_player")[1].args).toEqual({ username: "", uuid: "", offline: false });
  });

  it("refreshAuth keeps the account when the refresh fails", async () => {
    freshApp({ errors: { cmd_refresh_auth: "boom" } });
    appStore.setState({ auth: { username: "A", uuid: "u", accessToken: "t" } });
    expect(await st().refreshAuth()).toBeNull();
    expect(st().auth?.username).toBe("A");
  });

  it("online flag raises the revision only when coming back", () => {
    freshApp();
    st().setOnline(true);
    expect(st().onlineRevision).toBe(0);
    st().setOnline(false);
    st().setOnline(false);
    st().setOnline(true);
    expect(st().onlineRevision).toBe(1);
  });

  it("update check: up to date for 3 s, then idle; a found update is kept", async () => {
    vi.useFakeTimers();
    try {
      const fake = freshApp();
      await st().checkForLauncherUpdate();
      expect(st().updateCheckState).toBe("up-to-date");
      vi.advanceTimersByTime(3000);
      expect(st().updateCheckState).toBe("idle");
      fake.setup.update = { info: { currentVersion: "0.5.1", version: "0.6.0", body: "notes" } };
      await st().checkForLauncherUpdate();
      expect(st().pendingUpdate?.version).toBe("0.6.0");
      expect(st().updateCheckState).toBe("idle");
      fake.setError("plugin:updater|check", "offline");
      await st().checkForLauncherUpdate();
      expect(st().updateCheckState).toBe("idle");
    } finally {
      vi.useRealTimers();
    }
  });

  it("maps are replaced, never changed in place", () => {
    freshApp();
    st().setInstancePage("a", "mods", 2);
    const first = st().instancePageState;
    st().setInstancePage("a", "shaders", 1);
    expect(st().instancePageState).not.toBe(first);
    expect(first.a).toEqual({ mods: 2, shaders: 0, resPacks: 0 });
    expect(st().instancePageState.a).toEqual({ mods: 2, shaders: 1, resPacks: 0 });
    st().setInstanceUpdates("a", [{ folder: "mods", oldFilename: "x.jar" }, { folder: "mods", oldFilename: "y.jar" }]);
    st().removeInstanceUpdate("a", "mods", "x.jar");
    expect(st().instanceUpdates.a).toEqual([{ folder: "mods", oldFilename: "y.jar" }]);
  });
});

describe("back-end events", () => {
  it("import:started takes a bare id or a record", () => {
    freshApp();
    eventHandlers["import:started"]("a");
    expect(st().instanceProgress.a).toEqual({ label: "Importing…", current: 0, total: 1, cancellable: false });
    eventHandlers["import:started"]({ instanceId: "b", cancellable: true });
    eventHandlers["import:progress"]({ instanceId: "b", current: 3, total: 9 });
    expect(st().instanceStatus.b).toBe("importing");
    expect(st().instanceProgress.b).toEqual({ label: "Importing…", current: 3, total: 9, cancellable: true });
  });

  it("import:done records failed files and goes idle", async () => {
    const fake = freshApp();
    eventHandlers["import:started"]("a");
    eventHandlers["import:done"]({ instanceId: "a", failed: ["sodium.jar"] });
    expect(st().instanceStatus.a).toBe("idle");
    expect(st().importErrors.a).toEqual(["sodium.jar"]);
    await flush();
    expect(fake.callsOf("cmd_list_instances").length).toBe(1);
  });

  it("import:done keeps refused entries apart from the failed downloads that Retry can fetch", () => {
    freshApp();
    eventHandlers["import:done"]({ instanceId: "a", failed: ["sodium.jar"], refused: ["../x.jar (unsafe path)"] });
    expect(st().importErrors.a).toEqual(["sodium.jar"]);
    expect(st().importRefused.a).toEqual(["../x.jar (unsafe path)"]);
    eventHandlers["import:done"]({ instanceId: "b", failed: [] });
    expect(st().importRefused.b).toEqual([]);
  });

  it("launch:stopped shows the window only when nothing else runs or prepares", async () => {
    const fake = freshApp();
    eventHandlers["launch:preparing"]("a");
    eventHandlers["launch:preparing"]("b");
    eventHandlers["launch:started"]("b");
    await fake.window.hide();
    eventHandlers["launch:stopped"]("b");
    await flush();
    expect(fake.state.visible).toBe(false);
    eventHandlers["launch:stopped"]("a");
    await flush();
    expect(fake.state.visible).toBe(true);
  });

  it("launch:preparing clears the log and the crash mark; launch:crashed sets it", () => {
    freshApp();
    st().appendLog("a", ["old"]);
    eventHandlers["launch:crashed"]({ instanceId: "a", exitCode: 1 });
    eventHandlers["launch:preparing"]("a");
    expect(st().instanceLogs.a).toEqual([]);
    expect(st().instanceCrashed.a).toBe(false);
    expect(st().instanceProgress.a).toEqual({ label: "Preparing…", current: 0, total: 1 });
    eventHandlers["launch:crashed"]({ instanceId: "a", exitCode: 1 });
    expect(st().instanceCrashed.a).toBe(true);
  });

  it("auth:state replaces the account only when the payload carries one", () => {
    freshApp();
    appStore.setState({ auth: { username: "A", uuid: "u", accessToken: "t" } });
    eventHandlers["auth:state"]({ state: "refreshing", auth: null });
    expect(st().authState).toBe("refreshing");
    expect(st().auth?.username).toBe("A");
    eventHandlers["auth:state"]({ state: "ok", auth: { username: "B", uuid: "u", accessToken: "t2" } });
    expect(st().auth?.username).toBe("B");
  });

  it("log lines are batched for 120 ms, in arrival order", () => {
    vi.useFakeTimers();
    try {
      freshApp();
      bufferLogLine("a", "1");
      bufferLogLine("b", "x");
      bufferLogLine("a", "2");
      expect(st().instanceLogs.a).toBeUndefined();
      vi.advanceTimersByTime(119);
      expect(st().instanceLogs.a).toBeUndefined();
      vi.advanceTimersByTime(1);
      expect(st().instanceLogs.a).toEqual(["1", "2"]);
      expect(st().instanceLogs.b).toEqual(["x"]);
      bufferLogLine("a", "3");
      flushLogs();
      expect(st().instanceLogs.a).toEqual(["1", "2", "3"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("content:changed raises the revision and reloads instances once for a burst of mods changes", () => {
    vi.useFakeTimers();
    try {
      const fake = freshApp();
      for (let i = 0; i < 5; i++) eventHandlers["content:changed"]({ instanceId: "a", folder: "mods" });
      eventHandlers["content:changed"]({ instanceId: "a", folder: "saves" });
      expect(st().contentRevision.a).toBe(6);
      vi.advanceTimersByTime(400);
      expect(fake.callsOf("cmd_list_instances").length).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("locale:scan adds new files and drops gone ones", async () => {
    const fake = freshApp({ answers: { cmd_read_locale: () => '{"_label":"Deutsch"}' } });
    appStore.setState({ diskLocaleCodes: ["en-us", "old-xx"], localeOverrides: { "old-xx": { _label: "Old" } } });
    fake.setAnswer("cmd_list_locale_files", ["de-de", "en-us"]);
    eventHandlers["locale:scan"](null);
    await flush();
    await flush();
    expect(st().diskLocaleCodes).toEqual(["de-de", "en-us"]);
    expect(st().localeOverrides["old-xx"]).toBeUndefined();
    expect(st().localeOverrides["de-de"]).toEqual({ _label: "Deutsch" });
  });

  it("locale:changed keeps the code list sorted", () => {
    freshApp();
    appStore.setState({ diskLocaleCodes: ["en-us", "pl-pl"] });
    eventHandlers["locale:changed"]("de-de");
    expect(st().diskLocaleCodes).toEqual(["de-de", "en-us", "pl-pl"]);
  });
});
