import { afterEach, describe, expect, it, vi } from "vitest";
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { freshApp, flush } from "./setup";
import NewInstance from "../../screens/NewInstance";
import ModrinthBrowser from "../../screens/ModrinthBrowser";
import { errorText } from "../../state/errors";
import type { FakeShell } from "../../shell/fake";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const settle = async (rounds = 6) => act(async () => { for (let i = 0; i < rounds; i++) await flush(); });
const q = <T extends Element>(sel: string) => document.body.querySelector<T>(sel);
const click = async (sel: string) => { await act(async () => { q<HTMLElement>(sel)!.click(); }); await settle(); };

async function render(path: string, route: string, element: ReactElement) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(
    <MemoryRouter initialEntries={[path]}><Routes><Route path={route} element={element} /></Routes></MemoryRouter>,
  ));
  await settle();
}

const GAME = [{ id: "1.21.4", type: "release" }, { id: "1.21.3", type: "release" }, { id: "1.20.1", type: "release" }];
const SENDING = "error sending request for url (https://meta.fabricmc.net/v2/versions/loader): dns error: Could not resolve host: meta.fabricmc.net";

describe("new instance, a loader list that could not be loaded", () => {
  // [case, answers and errors of the fake, text expected after "Could not load the Fabric versions."]
  it.each([
    ["offline with nothing kept: the event, then the client's failure", {
      cmd_fetch_fabric_versions: (_: unknown, fake: FakeShell) => { fake.emit("network:failed"); throw SENDING; },
    }, "Couldn't connect. Check your internet connection and try again."],
    ["offline, answered with an empty kept list and the event", {
      cmd_fetch_fabric_versions: (_: unknown, fake: FakeShell) => { fake.emit("network:failed"); return []; },
    }, "Couldn't connect. Check your internet connection and try again."],
    // the texts the command fails with, as the HTTP client words them
    ["a body cut off: the server is named", {
      cmd_fetch_fabric_versions: () => { throw "error decoding response body for url (https://meta.fabricmc.net/v2/versions/loader)"; },
    }, "The answer from meta.fabricmc.net broke off or could not be read. Try again in a while."],
    ["503 with an error object", {
      cmd_fetch_fabric_versions: () => { throw "HTTP status server error (503 Service Unavailable) for url (https://meta.fabricmc.net/v2/versions/loader)"; },
    }, "meta.fabricmc.net is having trouble right now (error 503). Try again in a while."],
    ["500 with an empty list: a refusal, never none found", {
      cmd_fetch_fabric_versions: () => { throw "HTTP status server error (500 Internal Server Error) for url (https://meta.fabricmc.net/v2/versions/loader)"; },
    }, "meta.fabricmc.net is having trouble right now (error 500). Try again in a while."],
    ["too many requests", {
      cmd_fetch_fabric_versions: () => { throw "HTTP status client error (429 Too Many Requests) for url (https://meta.fabricmc.net/v2/versions/loader)"; },
    }, "meta.fabricmc.net is getting too many requests right now (error 429). Try again in a while."],
  ])("%s", async (_name, answers, reason) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = freshApp({ answers: { cmd_fetch_vanilla_versions: GAME, cmd_fetch_loader_game_versions: ["1.21.4", "1.20.1"], ...answers } });
    await render("/new", "/new", <NewInstance />);
    await click("[data-testid=loader-fabric]");
    const failed = q("[data-testid=loader-versions-failed]");
    expect(failed?.textContent).toContain(`Could not load the Fabric versions. ${reason}`);
    expect(q("[data-testid=no-loader-versions]")).toBeNull();
    expect(q<HTMLButtonElement>("[data-testid=create]")!.disabled).toBe(true);
    // Retry asks again, and an answer now fills the list and lets Create go
    fake.setAnswer("cmd_fetch_fabric_versions", [{ version: "0.16.9", stable: true }]);
    await click("[data-testid=loader-versions-retry]");
    expect(q("[data-testid=loader-versions-failed]")).toBeNull();
    expect(q<HTMLSelectElement>("[data-testid=loader-version]")!.value).toBe("0.16.9");
    expect(q<HTMLButtonElement>("[data-testid=create]")!.disabled).toBe(false);
    if (answers.cmd_fetch_fabric_versions.toString().includes("throw")) {
      // the console has the client's own line, then the same in words
      const lines = error.mock.calls.map((c) => c.map(String).join(" "));
      expect(lines.some((l) => l.startsWith("cmd_fetch_fabric_versions failed:") && l.includes(reason))).toBe(true);
    }
  });

  it("kept versions from this PC are offered, with the failure said beside them", async () => {
    freshApp({ answers: {
      cmd_fetch_vanilla_versions: GAME, cmd_fetch_loader_game_versions: ["1.21.4"],
      cmd_fetch_fabric_versions: (_: unknown, fake: FakeShell) => { fake.emit("network:failed"); return [{ version: "0.15.0", stable: true }]; },
    } });
    await render("/new", "/new", <NewInstance />);
    await click("[data-testid=loader-fabric]");
    expect(q<HTMLSelectElement>("[data-testid=loader-version]")!.value).toBe("0.15.0");
    expect(q("[data-testid=loader-versions-failed]")?.textContent).toContain("Could not load the Fabric versions.");
    expect(q<HTMLButtonElement>("[data-testid=create]")!.disabled).toBe(false);
  });

  it("a failed list of the game versions a loader supports offers none of them as supported", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = freshApp({
      answers: { cmd_fetch_vanilla_versions: GAME, cmd_fetch_fabric_versions: [{ version: "0.16.9", stable: true }] },
      errors: { cmd_fetch_loader_game_versions: "HTTP status server error (503 Service Unavailable) for url (https://meta.fabricmc.net/v2/versions/game)" },
    });
    await render("/new", "/new", <NewInstance />);
    await click("[data-testid=loader-fabric]");
    const options = [...document.querySelectorAll<HTMLOptionElement>("[data-testid=game-version] option")].map((o) => o.value).filter(Boolean);
    expect(options).toEqual(["1.21.4"]);
    expect(q("[data-testid=loader-versions-failed]")?.textContent)
      .toContain("Could not load the Fabric versions. meta.fabricmc.net is having trouble right now (error 503). Try again in a while.");
    expect(fake.callsOf("cmd_fetch_fabric_versions")).toHaveLength(0);
    expect(q<HTMLButtonElement>("[data-testid=create]")!.disabled).toBe(true);
    fake.setError("cmd_fetch_loader_game_versions", null);
    fake.setAnswer("cmd_fetch_loader_game_versions", ["1.21.4", "1.20.1"]);
    await click("[data-testid=loader-versions-retry]");
    expect([...document.querySelectorAll<HTMLOptionElement>("[data-testid=game-version] option")].map((o) => o.value)).toEqual(["1.21.4", "1.20.1"]);
    expect(q<HTMLSelectElement>("[data-testid=loader-version]")!.value).toBe("0.16.9");
  });

  // The game version list names the server that failed, whichever it was; a 503 is trouble, not
  // an answer that broke off.
  it.each([
    ["a cut body from another address", "error decoding response body for url (https://launchermeta.mojang.com/mc/game/version_manifest_v2.json)",
      "The answer from launchermeta.mojang.com broke off or could not be read. Try again in a while."],
    ["a 503", "HTTP status server error (503 Service Unavailable) for url (https://piston-meta.mojang.com/mc/game/version_manifest_v2.json)",
      "piston-meta.mojang.com is having trouble right now (error 503). Try again in a while."],
  ])("the game versions failing with %s", async (_name, thrown, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    freshApp({ answers: { cmd_fetch_vanilla_versions: () => { throw thrown; } } });
    await render("/new", "/new", <NewInstance />);
    const text = document.body.textContent ?? "";
    expect(text).toContain(shown);
    expect(text).not.toContain("broke off or could not be read. for url");
    if (!shown.startsWith("The answer from piston-meta")) expect(text).not.toContain("The answer from piston-meta.mojang.com");
  });
});

describe("modrinth browser, a project whose version list is slow", () => {
  it("shows the description as soon as it comes, and loading until then, never none", { timeout: 20_000 }, async () => {
    const hit = { id: "p1", slug: "p1", title: "Sodium", description: "fast", projectType: "mod", downloads: 1 };
    const fake = freshApp({
      answers: {
        cmd_search_modrinth: { hits: [hit], totalHits: 1 },
        cmd_get_modrinth_project: { ...hit, body: "The **body**" },
        cmd_get_modrinth_versions: [],
      },
      delays: { cmd_get_modrinth_versions: 4000, cmd_get_modrinth_project: 150 },
    });
    await render("/browse", "/browse", <ModrinthBrowser mode="mods" />);
    await act(async () => { await new Promise((r) => setTimeout(r, 500)); });
    await settle();
    await click("[data-project=p1]");
    expect(fake.callsOf("cmd_get_modrinth_versions")).toHaveLength(1);
    expect(q("[data-testid=project-loading]")?.textContent).toBe("Loading…");
    expect(q("[data-testid=no-description]")).toBeNull();
    // the description's view loads on first use
    for (let i = 0; i < 150 && !document.body.textContent?.includes("body"); i++) await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    expect(q("[data-testid=project-loading]")).toBeNull();
    expect(document.body.textContent).toContain("The body");
    expect(q("[data-testid=no-description]")).toBeNull();
    expect(document.body.textContent).toContain("Loading versions…");
    for (let i = 0; i < 500 && !q("[data-testid=no-versions]"); i++) await act(async () => { await new Promise((r) => setTimeout(r, 20)); });
    expect(q("[data-testid=no-versions]")).not.toBeNull();
  });
});

describe("failures that name no server", () => {
  it.each([
    ["error decoding response body", "api.modrinth.com", "The answer from api.modrinth.com broke off or could not be read. Try again in a while."],
    ["error decoding response body", null, "The answer from the server could not be read. Try again in a while."],
    // a text with its own address keeps it
    ["HTTP status client error (429 Too Many Requests) for url (https://api.modrinth.com/v2/search)", "meta.fabricmc.net",
      "api.modrinth.com is getting too many requests right now (error 429). Try again in a while."],
  ])("%s asked of %s", (text, host, shown) => expect(errorText(text, host)).toBe(shown));
});
