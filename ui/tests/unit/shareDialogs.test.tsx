import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { freshApp, flush } from "./setup";
import { JoinShareDialog, ShareUpdateDialog } from "../../screens/ShareDialogs";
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

async function render(node: React.ReactNode) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(node));
  await act(async () => { await flush(); await flush(); });
}
const q = <T extends Element>(sel: string) => document.body.querySelector<T>(sel);
const click = async (sel: string) => act(async () => { q<HTMLElement>(sel)!.click(); await flush(); await flush(); });
const buttonByText = (text: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent === text)!;

const preview = {
  code: "ABCDEFGHJK", name: "Friends", owner: "Steve", minecraft: "1.21.1", loader: "fabric", sequence: 4, downloadBytes: 2048,
  mods: [{ project: "p-opt", name: "Minimap", optional: true }, { project: "p-core", name: "Sodium", optional: false }],
  missing: [], scripts: [], description: "<b>hi</b>",
};

describe("join dialog", () => {
  it("does not look up an empty code", async () => {
    const fake = freshApp({ answers: { cmd_share_lookup: preview } });
    await render(<JoinShareDialog initialCode="" onClose={() => {}} />);
    expect(fake.callsOf("cmd_share_lookup")).toHaveLength(0);
    expect(q<HTMLInputElement>("[data-testid=join-code]")!.value).toBe("");
  });

  it("looks up the initial code and sends unticked optional mods as declined", async () => {
    const fake = freshApp({ answers: { cmd_share_lookup: preview, cmd_share_install: { id: "new" }, cmd_list_instances: [] } });
    const onClose = vi.fn();
    await render(<JoinShareDialog initialCode="abcde-fghjk" onClose={onClose} />);
    expect(fake.callsOf("cmd_share_lookup")[0].args).toEqual({ code: "abcde-fghjk" });
    expect(q("[data-testid=share-preview]")!.textContent).toContain("<b>hi</b>");
    await act(async () => { q<HTMLInputElement>("[data-project=p-opt]")!.click(); });
    await click("[data-testid=share-install]");
    expect(onClose).toHaveBeenCalled();
    await act(async () => { await flush(); await flush(); });
    const args = fake.callsOf("cmd_share_install")[0].args;
    expect(args).toMatchObject({ code: "ABCDEFGHJK", name: null, declined: ["p-opt"], expected: 4 });
    expect(String(args.taskId)).toMatch(/^share-install:/);
  });

  it("offers the existing copy, published or followed", async () => {
    freshApp({ answers: { cmd_share_lookup: preview } });
    appStore.setState({ instances: [{ id: "mine", name: "Mine", minecraftVersion: "1", loader: "fabric", published: { code: "ABCDEFGHJK", sequence: 1 } } as Instance] });
    await render(<JoinShareDialog initialCode="ABCDEFGHJK" onClose={() => {}} />);
    expect(q("[data-testid=share-open-existing]")).not.toBeNull();
    expect(q("[data-testid=share-install-copy]")).not.toBeNull();
    expect(q("[data-testid=share-install]")).toBeNull();
  });

  it("shows a share error through its text and keeps the dialog", async () => {
    freshApp({ errors: { cmd_share_lookup: "share:not_found" } });
    await render(<JoinShareDialog initialCode="ZZZ" onClose={() => {}} />);
    expect(q("[role=alert]")!.textContent).toContain("No pack has that code.");
  });
});

describe("update dialog", () => {
  const instance = { id: "i1", name: "Local", minecraftVersion: "1.20", loader: "fabric", share: { code: "ABCDEFGHJK", sequence: 3, name: "Friends", owner: "Steve" } } as Instance;
  const plan = { sequence: 4, downloadBytes: 10, added: [], updated: [], removed: [], keptEdits: [] };

  it("a share with no mod changes shows no lists", async () => {
    freshApp();
    await render(<ShareUpdateDialog instance={instance} update={plan} onClose={() => {}} />);
    expect(document.body.querySelectorAll(".share-name-list")).toHaveLength(0);
  });

  it("refused with share:changed closes without playing and checks again", async () => {
    const fake = freshApp({ errors: { cmd_share_update: "share:changed" }, answers: { cmd_share_check: { state: "update", update: plan } } });
    const onClose = vi.fn(), onUpdated = vi.fn(), onPlayAnyway = vi.fn();
    await render(<ShareUpdateDialog instance={instance} update={plan} onClose={onClose} onUpdated={onUpdated} onPlayAnyway={onPlayAnyway} />);
    await act(async () => { buttonByText("Update and play").click(); await flush(); await flush(); });
    expect(fake.callsOf("cmd_share_update")[0].args).toEqual({ instanceId: "i1", expected: 4, declined: [], restored: [] });
    expect(onClose).toHaveBeenCalled();
    expect(onUpdated).not.toHaveBeenCalled();
    expect(onPlayAnyway).not.toHaveBeenCalled();
    expect(fake.callsOf("cmd_share_check")).toHaveLength(1);
    expect(getNotices().some((n) => n.kind === "info" && n.message.includes("newer version"))).toBe(true);
  });

  it("any other failure stays in the dialog", async () => {
    freshApp({ errors: { cmd_share_update: "Stop the instance before updating." } });
    const onClose = vi.fn();
    await render(<ShareUpdateDialog instance={instance} update={plan} onClose={onClose} />);
    await act(async () => { buttonByText("Update").click(); await flush(); await flush(); });
    expect(onClose).not.toHaveBeenCalled();
    expect(q("[role=alert]")!.textContent).toContain("Stop the instance before updating.");
    expect(buttonByText("Update").disabled).toBe(false);
  });
});
