import { describe, expect, it } from "vitest";
import { createNativeShell } from "../../shell/native";
import { createFakeShell } from "../../shell/fake";

function bridge() {
  const sent: Array<Record<string, unknown>> = [];
  return { sent, postMessage: (m: string) => sent.push(JSON.parse(m)) };
}

describe("native bridge", () => {
  it("sends invokes as JSON text and routes replies by id", async () => {
    const b = bridge();
    const shell = createNativeShell(b);
    const one = shell.invoke("cmd_list_instances");
    const two = shell.invoke("cmd_delete_instance", { id: "a" });
    expect(b.sent).toEqual([
      { kind: "invoke", id: 1, cmd: "cmd_list_instances", args: {} },
      { kind: "invoke", id: 2, cmd: "cmd_delete_instance", args: { id: "a" } },
    ]);
    window.__morvexReply!(2, false, "Instance a not found");
    window.__morvexReply!(1, true, [{ id: "x" }]);
    window.__morvexReply!(1, true, "ignored second reply");
    window.__morvexReply!(99, true, null);
    await expect(one).resolves.toEqual([{ id: "x" }]);
    await expect(two).rejects.toBe("Instance a not found");
  });

  it("delivers events to subscribers until they unlisten", async () => {
    const shell = createNativeShell(bridge());
    const got: unknown[] = [];
    const off = await shell.listen("launch:log", (e) => got.push(e.payload));
    window.__morvexEmit!("launch:log", { instanceId: "a", line: "hi" });
    window.__morvexEmit!("other", 1);
    off();
    window.__morvexEmit!("launch:log", { instanceId: "a", line: "late" });
    expect(got).toEqual([{ instanceId: "a", line: "hi" }]);
  });

  it("shell services travel as plugin commands", async () => {
    const b = bridge();
    const shell = createNativeShell(b);
    void shell.window.setCloseGuard(true);
    void shell.dialog.open({ filters: [{ name: "Packs", extensions: ["mxpack"] }] });
    void shell.clipboard.writeText("x");
    expect(b.sent.map((m) => [m.cmd, m.args])).toEqual([
      ["plugin:window|set_close_guard", { on: true }],
      ["plugin:dialog|open", { options: { filters: [{ name: "Packs", extensions: ["mxpack"] }] } }],
      ["plugin:clipboard|write_text", { text: "x" }],
    ]);
  });

  it("downloads an update with progress from the shell's events", async () => {
    const b = bridge();
    const shell = createNativeShell(b);
    const check = shell.updater.check();
    window.__morvexReply!(1, true, { rid: 7, currentVersion: "0.5.1", version: "0.6.0" });
    const update = (await check)!;
    const events: string[] = [];
    const done = update.downloadAndInstall((e) => events.push(e.event));
    expect(b.sent[1]).toEqual({ kind: "invoke", id: 2, cmd: "plugin:updater|download_and_install", args: { rid: 7 } });
    window.__morvexEmit!("updater:download", { event: "Started", data: { contentLength: 10 } });
    window.__morvexEmit!("updater:download", { event: "Finished" });
    window.__morvexReply!(2, true, null);
    await done;
    window.__morvexEmit!("updater:download", { event: "Started", data: {} });
    expect(events).toEqual(["Started", "Finished"]);
  });

  it("keeps start-up hand-overs that arrive before anyone listens, and drops other early events", async () => {
    const shell = createNativeShell(bridge());
    window.__morvexEmit!("open-mxpack", "/tmp/a.mxpack");
    window.__morvexEmit!("launch:log", { line: "early" });
    const got: unknown[] = [];
    await shell.listen("open-mxpack", (e) => got.push(e.payload));
    await shell.listen("launch:log", (e) => got.push(e.payload));
    await Promise.resolve();
    expect(got).toEqual(["/tmp/a.mxpack"]);
    window.__morvexEmit!("open-mxpack", "/tmp/b.mxpack");
    expect(got).toEqual(["/tmp/a.mxpack", "/tmp/b.mxpack"]);
  });

  it("says ready with its own message kind", () => {
    const b = bridge();
    createNativeShell(b).ready();
    expect(b.sent).toEqual([{ kind: "ready" }]);
  });

  it("local files become asset addresses", () => {
    expect(createNativeShell(bridge()).convertFileSrc("/data/instances/a b/icon.png")).toBe("asset://localhost/%2Fdata%2Finstances%2Fa%20b%2Ficon.png");
  });
});

describe("fake shell", () => {
  it("answers from fixtures, records calls and copies values", async () => {
    const list = [{ id: "a" }];
    const fake = createFakeShell({ answers: { cmd_list_instances: list, cmd_echo: (a: Record<string, unknown>) => a.x }, errors: { cmd_bad: "nope" } });
    const got = await fake.invoke<{ id: string }[]>("cmd_list_instances");
    got[0].id = "changed";
    expect(list[0].id).toBe("a");
    expect(await fake.invoke("cmd_echo", { x: 5 })).toBe(5);
    await expect(fake.invoke("cmd_bad")).rejects.toBe("nope");
    expect(await fake.invoke("cmd_unknown")).toBeNull();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["cmd_list_instances", "cmd_echo", "cmd_bad", "cmd_unknown"]);
  });

  it("plays scripted events and refuses closing while guarded", async () => {
    const fake = createFakeShell({ script: [{ at: 5, event: "auth:state", payload: { state: "ok" } }] });
    const seen: unknown[] = [];
    await fake.listen("auth:state", (e) => seen.push(e.payload));
    await new Promise((r) => setTimeout(r, 20));
    expect(seen).toEqual([{ state: "ok" }]);
    await fake.window.setCloseGuard(true);
    await fake.window.close();
    expect(fake.state.closed).toBe(0);
    await fake.window.setCloseGuard(false);
    await fake.window.close();
    expect(fake.state.closed).toBe(1);
    fake.stop();
  });
});
