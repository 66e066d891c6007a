import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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

// The search box's text set as typing sets it.
function typeSearch(search: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, text);
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// jsdom lays nothing out: a 300 px scroll area whose lines are 74 px high, and a ResizeObserver that
// only reports the first size
const saved: [object, string, PropertyDescriptor | undefined][] = [];
function fake(obj: object, key: string, desc: PropertyDescriptor) {
  saved.push([obj, key, Object.getOwnPropertyDescriptor(obj, key)]);
  Object.defineProperty(obj, key, { configurable: true, ...desc });
}
beforeEach(() => {
  fake(globalThis, "ResizeObserver", { value: class { observe() {} unobserve() {} disconnect() {} }, writable: true });
  fake(HTMLElement.prototype, "offsetHeight", { get(this: HTMLElement) { return this.classList.contains("instance-line") ? 74 : 0; } });
  fake(HTMLElement.prototype, "clientHeight", { get(this: HTMLElement) { return this.classList.contains("content") ? 300 : 0; } });
  fake(HTMLElement.prototype, "clientWidth", { get() { return 600; } });
});
afterEach(() => {
  for (const [obj, key, desc] of saved.splice(0).reverse()) {
    if (desc) Object.defineProperty(obj, key, desc);
    else delete (obj as Record<string, unknown>)[key];
  }
});

async function mountPage(list: Instance[], groups: string[]) {
  const { InstancesPage } = await import("../../screens/Instances");
  act(() => appStore.setState({ instances: list, instancesLoaded: true, instanceGroups: groups }));
  const host = document.body.appendChild(document.createElement("main"));
  host.className = "content";
  root = createRoot(host);
  act(() => root!.render(<MemoryRouter><InstancesPage /></MemoryRouter>));
  await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
  // the page keeps its search text for the entry: each test starts from none
  const search = host.querySelector<HTMLInputElement>("[data-testid=instances-search]")!;
  if (search.value) typeSearch(search, "");
  return host;
}

// the cards mounted, in the order the lines place them on screen
const lineTop = (r: Element) => parseFloat((r.closest<HTMLElement>(".instance-line")?.style.transform ?? "").slice(11)) || 0;
const shownIds = (host: Element) => [...host.querySelectorAll<HTMLElement>("[data-testid=instance-row]")]
  .sort((a, b) => lineTop(a) - lineTop(b)).map((r) => r.dataset.id!);

// A long list: only what the scroll area shows is mounted, whatever its length.
const N = 2000;

describe("instances list with thousands of instances", () => {
  it("mounts a screenful, re-renders only the card a change touches, and a search mounts its first screenful", async () => {
    freshApp();
    const host = await mountPage(many(N), []);
    const first = shownIds(host);
    expect(first.length).toBeGreaterThan(3);
    expect(first.length).toBeLessThan(15);
    expect(first.slice(0, 4)).toEqual(["i0", "i1", "i2", "i3"]);

    // one game starts: one card
    drawn.length = 0;
    act(() => appStore.setState((s) => ({ instanceStatus: { ...s.instanceStatus, i2: "running" } })));
    expect(drawn).toEqual(["i2"]);

    const search = host.querySelector<HTMLInputElement>("[data-testid=instances-search]")!;
    typeSearch(search, "1.20.1");
    const found = shownIds(host);
    expect(found.length).toBeLessThan(15);
    expect(found.slice(0, 4)).toEqual(["i0", "i5", "i10", "i15"]);
  }, 60000);

  it("with folders interleaved, a search shows its matches in the list's order, each card keeping its folder", async () => {
    freshApp();
    const folders = ["Modded", "Tests", "Survival"];
    const list = many(N).map((i, n) => ({ ...i, group: n % 4 === 3 ? null : folders[n % 4] }));
    const host = await mountPage(list, folders);
    // the first folder's cards first: every fourth instance
    expect(shownIds(host).slice(0, 3)).toEqual(["i0", "i4", "i8"]);
    expect(host.querySelector("[data-testid=folder-section]")!.getAttribute("data-folder")).toBe("Modded");
    const search = host.querySelector<HTMLInputElement>("[data-testid=instances-search]")!;
    typeSearch(search, "pack");
    expect(shownIds(host).slice(0, 4)).toEqual(["i0", "i1", "i2", "i3"]);
    expect([...host.querySelectorAll<HTMLElement>("[data-drag-id]")].slice(0, 4).map((e) => e.dataset.folder)).toEqual(["Modded", "Tests", "Survival", ""]);
    typeSearch(search, "");
    expect(shownIds(host).slice(0, 3)).toEqual(["i0", "i4", "i8"]);
  }, 60000);

  // the page's process keeps the code and styles of a page that large while it is in front
  it("says how many elements the lines it does not mount stand for: thousands for a long list, none for a short one", async () => {
    for (const [n, least, most] of [[N, N, Infinity], [3, 0, 0]]) {
      freshApp();
      const host = await mountPage(many(n), []);
      const held = Number(host.querySelector<HTMLElement>("[data-unmounted-elements]")?.dataset.unmountedElements);
      expect(held, `${n} instances`).toBeGreaterThanOrEqual(least);
      expect(held, `${n} instances`).toBeLessThanOrEqual(most);
      act(() => root?.unmount());
      root = null;
      document.body.innerHTML = "";
    }
  }, 60000);

  it("the card with the keyboard's focus stays mounted when the list scrolls away from it", async () => {
    freshApp();
    const host = await mountPage(many(N), []);
    const card = host.querySelector<HTMLElement>("[data-testid=instance-row][data-id=i1]")!;
    act(() => card.focus());
    act(() => { host.scrollTop = 74 * 500; host.dispatchEvent(new Event("scroll")); });
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    const ids = shownIds(host);
    expect(ids).toContain("i1");
    expect(ids.some((id) => Number(id.slice(1)) >= 490)).toBe(true);
    expect(document.activeElement).toBe(card);
  }, 60000);
});
