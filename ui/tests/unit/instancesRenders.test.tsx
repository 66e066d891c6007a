import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { appStore } from "../../state/store";
import type { Instance } from "../../state/types";
import { freshApp } from "./setup";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

// Every card draws one avatar: its renders count the cards' renders.
const drawn: string[] = [];
vi.mock("../../app/InstanceAvatar", async (real) => {
  const mod = await real<typeof import("../../app/InstanceAvatar")>();
  return { ...mod, InstanceAvatar: (p: { instance: Instance }) => { drawn.push(p.instance.id); return null; } };
});

// Each render of the page orders its instances once: its calls count the page's renders.
let pageRenders = 0;
vi.mock("../../screens/instancesList", async (real) => {
  const mod = await real<typeof import("../../screens/instancesList")>();
  return { ...mod, orderedInstances: (...args: Parameters<typeof mod.orderedInstances>) => { pageRenders++; return mod.orderedInstances(...args); } };
});

const many = (n: number): Instance[] => Array.from({ length: n }, (_, i) => ({
  id: `i${i}`, name: `Pack ${i}`, minecraftVersion: i % 5 === 0 ? "1.20.1" : "1.21.1", loader: "fabric", lastPlayed: null,
}) as unknown as Instance);

let root: Root | null = null;
afterEach(() => { act(() => root?.unmount()); root = null; document.body.innerHTML = ""; });

// Lets the list mount the rest of its cards, a frame at a time, until `host` shows `n` rows.
async function settle(host: Element, n: number) {
  for (let i = 0; i < 200 && host.querySelectorAll("[data-testid=instance-row]").length < n; i++) {
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  }
}

// The search box's text set as typing sets it.
function typeSearch(search: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, text);
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// A long list (the render counts do not depend on its length; jsdom is slow with a longer one).
const N = 250;

describe("instances list with hundreds of instances", () => {
  it("re-renders only the cards a change touches, and mounts a long list a screenful at a time", async () => {
    freshApp();
    const { InstancesPage } = await import("../../screens/Instances");
    act(() => appStore.setState({ instances: many(N), instancesLoaded: true, instanceGroups: [] }));
    const host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    act(() => root!.render(<MemoryRouter><InstancesPage /></MemoryRouter>));
    const first = host.querySelectorAll("[data-testid=instance-row]").length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(N);
    await settle(host, N);
    expect(host.querySelectorAll("[data-testid=instance-row]").length).toBe(N);

    // one game starts: one card
    drawn.length = 0;
    act(() => appStore.setState((s) => ({ instanceStatus: { ...s.instanceStatus, i7: "running" } })));
    expect(drawn).toEqual(["i7"]);

    // a search keeps its matches as they were: none of them draws again
    drawn.length = 0;
    const search = host.querySelector<HTMLInputElement>("[data-testid=instances-search]")!;
    typeSearch(search, "1.20.1");
    expect(host.querySelectorAll("[data-testid=instance-row]").length).toBe(N / 5);
    expect(drawn).toEqual([]);

    // clearing it mounts only the cards that were not shown, the first screenful at once
    typeSearch(search, "");
    expect(drawn.length).toBeLessThanOrEqual(16);
    expect(drawn.every((id) => Number(id.slice(1)) % 5 !== 0)).toBe(true);
    await settle(host, N);
    expect(host.querySelectorAll("[data-testid=instance-row]").length).toBe(N);
    expect(new Set(drawn).size).toBe(N - N / 5);
  }, 60000);

  it("in folders, a search keeps its matches as they were and its clearing fills in without rendering the page again", async () => {
    freshApp();
    const { InstancesPage } = await import("../../screens/Instances");
    const list = many(N).map((i, n) => ({ ...i, group: n < N / 2 ? "Modded" : n < N * 0.8 ? "Tests" : null }));
    act(() => appStore.setState({ instances: list, instancesLoaded: true, instanceGroups: ["Modded", "Tests"] }));
    const host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    act(() => root!.render(<MemoryRouter><InstancesPage /></MemoryRouter>));
    await settle(host, N);
    const rows = () => host.querySelectorAll("[data-testid=instance-row]").length;
    expect(rows()).toBe(N);
    const search = host.querySelector<HTMLInputElement>("[data-testid=instances-search]")!;
    drawn.length = 0;
    typeSearch(search, "1.20.1");
    expect({ rows: rows(), drawn }).toEqual({ rows: N / 5, drawn: [] });
    typeSearch(search, "");
    expect(drawn.length).toBeLessThanOrEqual(16);
    expect(drawn.every((id) => Number(id.slice(1)) % 5 !== 0)).toBe(true);
    const renders = pageRenders;
    await settle(host, N);
    expect({ rows: rows(), pageRenders: pageRenders - renders, drawn: new Set(drawn).size }).toEqual({ rows: N, pageRenders: 0, drawn: N - N / 5 });
  }, 60000);
  it("once it has seen its cards, mounts after a change only the cards that fit the scroll area", async () => {
    freshApp();
    const { InstancesPage } = await import("../../screens/Instances");
    // cards 72 px apart in a 300 px scroll area: five rows show at once, six with the one cut at the foot
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const i = [...document.querySelectorAll("[data-drag-id]")].indexOf(this);
      return { top: Math.max(i, 0) * 72, left: 0, right: 600, bottom: Math.max(i, 0) * 72 + 64, width: 600, height: 64, x: 0, y: 0, toJSON() {} } as DOMRect;
    });
    try {
      const list = many(N).map((i, n) => ({ ...i, group: n < N / 2 ? "Modded" : null }));
      act(() => appStore.setState({ instances: list, instancesLoaded: true, instanceGroups: ["Modded"] }));
      const host = document.body.appendChild(document.createElement("div"));
      host.className = "content";
      Object.defineProperty(host, "clientHeight", { value: 300 });
      root = createRoot(host);
      act(() => root!.render(<MemoryRouter><InstancesPage /></MemoryRouter>));
      await settle(host, N);
      const rows = () => host.querySelectorAll("[data-testid=instance-row]").length;
      const search = host.querySelector<HTMLInputElement>("[data-testid=instances-search]")!;
      // the search keeps its 50 matches; its clearing adds what fits first, the rest after
      for (const [query, first, total] of [["1.20.1", N / 5, N / 5], ["", N / 5 + 6, N]] as const) {
        typeSearch(search, query);
        expect({ query, first: rows() }).toEqual({ query, first });
        await settle(host, total);
        expect({ query, rows: rows() }).toEqual({ query, rows: total });
      }
    } finally {
      rect.mockRestore();
    }
  }, 60000);
});
