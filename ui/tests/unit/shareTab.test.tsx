import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes, useNavigate, type NavigateFunction } from "react-router-dom";
import { freshApp, flush } from "./setup";
import ShareTab from "../../screens/ShareTab";
import { appStore } from "../../state/store";
import { getNotices } from "../../state/notify";
import type { Instance } from "../../state/types";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const settle = async () => act(async () => { for (let i = 0; i < 4; i++) await flush(); });
let go: NavigateFunction | null = null;
function Grab() { go = useNavigate(); return null; }
async function render(id: string) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(
    <MemoryRouter initialEntries={[`/instances/${id}/share`]}>
      <Grab /><Routes><Route path="/instances/:id/share" element={<ShareTab />} /></Routes>
    </MemoryRouter>,
  ));
  await settle();
}
const q = <T extends Element>(sel: string) => document.body.querySelector<T>(sel);
const type = async (sel: string, value: string) => act(async () => {
  const el = q<HTMLInputElement | HTMLTextAreaElement>(sel)!;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
});
const click = async (sel: string) => { await act(async () => { q<HTMLElement>(sel)!.click(); }); await settle(); };

const inst = (over: Partial<Instance> = {}) => ({ id: "i1", name: "My/Pack:1", minecraftVersion: "1.21", loader: "fabric", ...over }) as Instance;
const choices = { name: "Pack", server: null, who: {}, excluded: [], allowedSecrets: [], enforced: [], shareIcon: false, shareDescription: false, shareJava: false };
const draft = (over: Record<string, unknown> = {}) => ({
  choices, mods: [], missing: [], files: [], details: { description: null, java: null }, published: null, ...over,
});
const status = { code: "ABCDEFGHJK", displayCode: "ABCDE-FGHJK", link: "https://morvex.dev/p/ABCDE-FGHJK", sequence: 2, hasKey: true };

describe("share tab, publish view", () => {
  it("disables Publish for a blank name, and sends a blank server as null", async () => {
    const fake = freshApp({ answers: { cmd_share_draft: draft(), cmd_mod_dependencies: [], cmd_share_publish: status, cmd_list_instances: [inst()] } });
    appStore.setState({ instances: [inst()] });
    await render("i1");
    await type("[data-testid=share-name]", "   ");
    expect(q<HTMLButtonElement>("[data-testid=share-publish]")!.disabled).toBe(true);
    await type("[data-testid=share-name]", "Pack ");
    await type("[data-testid=share-server]", "   ");
    await type("[data-testid=share-changelog]", "notes");
    await click("[data-testid=share-publish]");
    const args = fake.callsOf("cmd_share_publish")[0].args as { request: { choices: { server: unknown; name: string }; changelog: string; icon: unknown } };
    expect(args.request.choices.server).toBeNull();
    expect(args.request.choices.name).toBe("Pack ");
    expect(args.request).toMatchObject({ changelog: "notes", icon: null });
    expect(q<HTMLTextAreaElement>("[data-testid=share-changelog]")!.value).toBe("");
    expect(q("[data-testid=share-display-code]")!.textContent).toBe("ABCDE-FGHJK");
  });

  it("a failed publish keeps the changelog and shows the share error text", async () => {
    freshApp({ answers: { cmd_share_draft: draft(), cmd_mod_dependencies: [] }, errors: { cmd_share_publish: "share:mojang_refused:403 nope" } });
    appStore.setState({ instances: [inst()] });
    await render("i1");
    await type("[data-testid=share-changelog]", "keep me");
    await click("[data-testid=share-publish]");
    expect(q<HTMLTextAreaElement>("[data-testid=share-changelog]")!.value).toBe("keep me");
    expect(getNotices().some((n) => n.kind === "error" && n.message === "Mojang refused the sign-in (403 nope). Try signing out and back in.")).toBe(true);
  });

  it("without the key: warning, Use a saved key, Publish update disabled", async () => {
    freshApp({ answers: { cmd_share_draft: draft({ published: { ...status, hasKey: false } }), cmd_mod_dependencies: [] } });
    appStore.setState({ instances: [inst()] });
    await render("i1");
    expect(q("[data-testid=share-no-key]")).not.toBeNull();
    expect(q("[data-testid=share-load-key]")).not.toBeNull();
    expect(q("[data-testid=share-save-key]")).toBeNull();
    expect(q<HTMLButtonElement>("[data-testid=share-publish]")!.disabled).toBe(true);
  });

  it("vanilla has no server pack button; a running game disables it; the file name is made safe", async () => {
    const fake = freshApp({ answers: { cmd_share_draft: draft(), cmd_mod_dependencies: [], cmd_share_export_server: { mods: 3, files: 1 } }, saveDialog: ["/tmp/x.zip"] });
    appStore.setState({ instances: [inst({ loader: "vanilla" })] });
    await render("i1");
    expect(q("[data-testid=share-export-server]")).toBeNull();
    act(() => appStore.setState({ instances: [inst()], instanceStatus: { i1: "running" } }));
    await settle();
    expect(q<HTMLButtonElement>("[data-testid=share-export-server]")!.disabled).toBe(true);
    act(() => appStore.setState({ instanceStatus: {} }));
    await click("[data-testid=share-export-server]");
    const save = fake.calls.find((c) => c.cmd.includes("dialog|save"));
    expect(JSON.stringify(save?.args ?? {})).toContain("My-Pack-1-server-pack.zip");
    expect(fake.callsOf("cmd_share_export_server")[0].args).toMatchObject({ instanceId: "i1", destPath: "/tmp/x.zip" });
    expect(getNotices().some((n) => n.message === "Server pack saved. Mods: 3, settings files: 1.")).toBe(true);
  });

  it("a server-only mod needed by a mod for everyone shows Needed by and the broken warning", async () => {
    const mods = [
      { path: "mods/lib.jar", filename: "lib.jar", name: "Lib", size: 1, iconUrl: null, suggested: "server", who: "server" },
      { path: "mods/app.jar", filename: "app.jar", name: "App", size: 1, iconUrl: null, suggested: "everyone", who: "everyone" },
    ];
    freshApp({ answers: { cmd_share_draft: draft({ mods }), cmd_mod_dependencies: [{ filename: "lib.jar", requiredBy: ["app.jar"] }] } });
    appStore.setState({ instances: [inst()] });
    await render("i1");
    expect(q("[data-mod='mods/lib.jar']")!.textContent).toContain("Needed by App");
    expect(q("[data-testid=share-broken]")!.textContent).toContain("1");
  });

  it("modrinth unreachable replaces the view with the offline notice", async () => {
    freshApp({ errors: { cmd_share_draft: "share:modrinth_unreachable" }, answers: { cmd_mod_dependencies: [] } });
    appStore.setState({ instances: [inst()] });
    await render("i1");
    expect(document.body.textContent).toContain("Checking a pack against Modrinth needs the internet.");
  });
});

describe("share tab, answers for another instance", () => {
  it("drops a draft that arrives after the tab moved to another instance", async () => {
    let release: (v: unknown) => void = () => {};
    const fake = freshApp({ answers: {
      cmd_mod_dependencies: [],
      cmd_share_draft: (a: Record<string, unknown>) => a.instanceId === "i1"
        ? new Promise((r) => { release = r; })
        : draft({ choices: { ...choices, name: "Second" } }),
    } });
    appStore.setState({ instances: [inst(), inst({ id: "i2", name: "Two" })] });
    await render("i1");
    expect(q("[data-testid=share-scanning]")).not.toBeNull();
    await act(async () => { go!("/instances/i2/share"); });
    await settle();
    expect(q<HTMLInputElement>("[data-testid=share-name]")!.value).toBe("Second");
    await act(async () => { release(draft({ choices: { ...choices, name: "First" } })); });
    await settle();
    expect(q<HTMLInputElement>("[data-testid=share-name]")!.value).toBe("Second");
    await click("[data-testid=share-publish]");
    expect(fake.callsOf("cmd_share_publish")[0].args).toMatchObject({ instanceId: "i2" });
  });
});

describe("share tab, follow view", () => {
  const follower = inst({ share: { code: "ABCDEFGHJK", sequence: 3, name: "Friends", owner: "Steve" } });

  it("shows no optional card without optional mods", async () => {
    freshApp({ answers: { cmd_share_check: { state: "current" }, cmd_share_optional: [] } });
    appStore.setState({ instances: [follower] });
    await render("i1");
    expect(q("[data-testid=share-code]")!.textContent).toBe("ABCDE-FGHJK");
    expect(q("[data-testid=share-status]")!.textContent).toBe("You have the latest version.");
    expect(q("[data-testid=share-optional]")).toBeNull();
  });

  it("an apply refused with share:changed checks again, and Review appears", async () => {
    const fake = freshApp({
      answers: { cmd_share_check: { state: "current" }, cmd_share_optional: [{ project: "p1", name: "Map", declined: false }] },
      errors: { cmd_share_update: "share:changed" },
    });
    appStore.setState({ instances: [follower] });
    await render("i1");
    await act(async () => { q<HTMLInputElement>("[data-project=p1]")!.click(); });
    fake.setAnswer("cmd_share_check", { state: "update", update: { sequence: 4, downloadBytes: 1 } });
    await click("[data-testid=share-optional-apply]");
    expect(fake.callsOf("cmd_share_update")[0].args).toEqual({ instanceId: "i1", expected: 3, declined: ["p1"], restored: [] });
    expect(fake.callsOf("cmd_share_check")).toHaveLength(2);
    expect(q("[data-testid=share-review]")).not.toBeNull();
  });
});
