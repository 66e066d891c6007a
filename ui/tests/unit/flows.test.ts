import { afterEach, describe, expect, it, vi } from "vitest";
import { appStore } from "../../state/store";
import { checkShareStatus, forgetShareStatus, playInstance, setDiscordActivity, supportsQuickPlay } from "../../state/flows";
import { checkOnline } from "../../state/online";
import { newTaskId, cancelTask } from "../../state/tasks";
import { withDownloadProgress } from "../../state/downloads";
import { notifyTask, getNotices } from "../../state/notify";
import { freshApp, flush } from "./setup";
import { startApp } from "../../state/startup";
import { shell } from "../../shell";

const inst = { id: "a", name: "Alpha", minecraftVersion: "1.21.1", loader: "fabric" };
const auth = { username: "Steve", uuid: "u1", accessToken: "t" };

describe("quick play support", () => {
  it.each([
    ["1.20", true], ["1.20.4", true], ["1.21", true], ["26.1", true], ["23w45a", true], ["24w14a", true],
    ["1.19.4", false], ["22w45a", false], ["b1.7.3", false], ["", false], ["1.21-pre1", true], ["23w45", false],
  ])("%s → %s", (v, ok) => expect(supportsQuickPlay(v)).toBe(ok));
});

describe("playInstance", () => {
  it("fails with no-account when nobody is signed in", async () => {
    freshApp();
    await expect(playInstance(inst)).rejects.toThrow("no-account");
  });

  it("refreshes the account when online and sends the launch options", async () => {
    const fresh = { ...auth, accessToken: "fresh" };
    const fake = freshApp({ answers: { cmd_refresh_auth: fresh } });
    appStore.setState({ auth });
    await playInstance(inst, { kind: "singleplayer", target: "World" });
    expect(fake.callsOf("cmd_launch_instance")[0].args).toEqual({
      opts: { auth: fresh, instance: inst, javaOverride: null, quickPlay: { kind: "singleplayer", target: "World" } },
    });
    expect(appStore.getState().instanceAccount.a).toBe("Steve");
  });

  it("uses the stored account unchanged while offline", async () => {
    const fake = freshApp();
    appStore.setState({ auth, online: false });
    await playInstance(inst);
    expect(fake.callsOf("cmd_refresh_auth").length).toBe(0);
    expect((fake.callsOf("cmd_launch_instance")[0].args.opts as { auth: unknown }).auth).toEqual(auth);
  });

  it.each([
    ["cancelled", null],
    ["error trying to connect: dns error", "This version hasn't been fully downloaded yet, so starting it needs the internet."],
    ["Java not found", "Java not found"],
  ])("a launch failing with %s", async (failure, shown) => {
    const fake = freshApp({ errors: { cmd_launch_instance: failure } });
    appStore.setState({ auth, online: false });
    if (shown === null) await expect(playInstance(inst)).resolves.toBeUndefined();
    else await expect(playInstance(inst)).rejects.toThrow(shown);
    expect(fake.callsOf("cmd_launch_instance").length).toBe(1);
    expect(appStore.getState().instanceAccount.a).toBeUndefined();
  });

  it("hides the window after a start when the launcher should not stay open", async () => {
    const fake = freshApp();
    appStore.setState((s) => ({ auth, online: false, settings: { ...s.settings, keepLauncherOpen: false } }));
    await playInstance(inst);
    await flush();
    expect(fake.state.visible).toBe(false);
  });
});

describe("followed-share checks", () => {
  it("shares one flight, keeps a fresh answer, drops a late one after forget", async () => {
    let n = 0;
    const fake = freshApp({ answers: { cmd_share_check: () => ({ state: "current", n: ++n }) }, delays: { cmd_share_check: 20 } });
    const [a, b] = await Promise.all([checkShareStatus("a"), checkShareStatus("a")]);
    expect(a).toEqual(b);
    expect(fake.callsOf("cmd_share_check").length).toBe(1);
    await checkShareStatus("a");
    expect(fake.callsOf("cmd_share_check").length).toBe(1);
    await checkShareStatus("a", 0);
    expect(fake.callsOf("cmd_share_check").length).toBe(2);

    const late = checkShareStatus("b");
    forgetShareStatus("b");
    const result = await late;
    expect(result).not.toBeNull();
    expect(appStore.getState().shareStatus.b).toBeUndefined();
  });

  it("a failure gives null and stores nothing", async () => {
    freshApp({ errors: { cmd_share_check: "share:unreachable" } });
    expect(await checkShareStatus("a")).toBeNull();
    expect(appStore.getState().shareStatus.a).toBeUndefined();
  });
});

describe("online watch", () => {
  afterEach(() => vi.useRealTimers());

  it("one check at a time; offline retries every 15 s; back online shows a notice", async () => {
    vi.useFakeTimers();
    const fake = freshApp({ answers: { cmd_check_online: false } });
    await Promise.all([checkOnline(), checkOnline()]);
    expect(fake.callsOf("cmd_check_online").length).toBe(1);
    expect(appStore.getState().online).toBe(false);
    fake.setAnswer("cmd_check_online", true);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(fake.callsOf("cmd_check_online").length).toBe(2);
    expect(appStore.getState().online).toBe(true);
    expect(appStore.getState().onlineRevision).toBe(1);
    expect(getNotices().map((n) => [n.message, n.kind])).toEqual([["You're back online", "info"]]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.callsOf("cmd_check_online").length).toBe(2);
  });

  it("a failing check counts as offline", async () => {
    freshApp({ errors: { cmd_check_online: "boom" } });
    expect(await checkOnline()).toBe(false);
  });
});

describe("Discord activity", () => {
  afterEach(() => vi.useRealTimers());

  it("sends idle only after 400 ms, so a screen change sends just the new screen", async () => {
    vi.useFakeTimers();
    const fake = freshApp();
    setDiscordActivity("idle");
    setDiscordActivity("skins");
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf("cmd_discord_activity").map((c) => c.args.activity)).toEqual(["skins"]);
    setDiscordActivity("idle");
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.callsOf("cmd_discord_activity").length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf("cmd_discord_activity").map((c) => c.args.activity)).toEqual(["skins", "idle"]);
  });
});

describe("tasks", () => {
  it("task identifiers carry the prefix, the time in base 36 and random characters", () => {
    const id = newTaskId("import-pack");
    expect(id).toMatch(/^import-pack:[0-9a-z]{8,15}$/);
    expect(newTaskId("x")).not.toBe(newTaskId("x"));
  });

  it("cancelTask sends the identifier and ignores failures", async () => {
    const fake = freshApp({ errors: { cmd_cancel_task: "nope" } });
    cancelTask("t:1");
    await flush();
    expect(fake.callsOf("cmd_cancel_task")[0].args).toEqual({ task: "t:1" });
  });

  it("download progress moves a task notice while the work runs", async () => {
    const fake = freshApp();
    const h = notifyTask("Downloading");
    await withDownloadProgress(h, async () => {
      fake.emit("download:progress", { downloaded: 0, total: 0 });
      fake.emit("download:progress", { downloaded: 1536, total: 1048576 * 2 });
    });
    expect(getNotices()[0]).toMatchObject({ progress: 1536 / (1048576 * 2), detail: "2 KB / 2.0 MB" });
    expect(fake.listeners("download:progress")).toBe(0);
  });
});

describe("data folder banner", () => {
  const text = "The data folder /media/usb/Morvex is not available. Connect its disk, or choose another folder in Settings.";
  it("a change refused for the data folder while the window is open asks again and shows the banner", async () => {
    const fake = freshApp({ answers: { cmd_data_dir_problem: null } });
    const shown: (string | null)[] = [];
    const stop = startApp({ setSaveBlocked: () => {}, setDataDirProblem: (t) => shown.push(t), setPendingImportPath: () => {}, setJoinCode: () => {} });
    try {
      await flush();
      expect(shown).toEqual([]);
      // Another failure does not ask.
      fake.setError("cmd_install_mod", "Instance x not found");
      await expect(shell.invoke("cmd_install_mod", {})).rejects.toBe("Instance x not found");
      await flush();
      expect(fake.callsOf("cmd_data_dir_problem")).toHaveLength(1);

      fake.setAnswer("cmd_data_dir_problem", text);
      fake.setError("cmd_create_instance", text);
      await expect(shell.invoke("cmd_create_instance", {})).rejects.toBe(text);
      await flush();
      await flush();
      expect(fake.callsOf("cmd_data_dir_problem")).toHaveLength(2);
      expect(shown).toEqual([text]);
    } finally {
      stop();
    }
  });
});
