import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flush } from "./setup";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

// The viewer's WebGL side, recorded: jsdom has no WebGL. Each viewer made is one WebGL context.
type Made = {
  canvas: HTMLCanvasElement; renderPaused: boolean; skins: string[]; controls: { enableZoom: boolean; enablePan: boolean };
  globalLight: { intensity: number }; fxaaPass: { enabled: boolean }; renderer: { outputColorSpace: string };
  autoRotate: boolean; autoRotateSpeed: number; animation: { speed: number } | null;
};
const made: Made[] = [];
vi.mock("skinview3d", () => {
  class SkinViewer {
    canvas = document.createElement("canvas");
    renderPaused = false;
    skins: string[] = [];
    controls = { enableZoom: true, enablePan: true, update() {} };
    camera = { position: { x: 0, y: 0, z: 1 } };
    globalLight = { intensity: 1 };
    fxaaPass = { enabled: true };
    renderer = { outputColorSpace: "srgb" };
    autoRotate = false;
    autoRotateSpeed = 2;
    animation: { speed: number } | null = null;
    constructor() { made.push(this); }
    loadSkin(url: string) { this.skins.push(url); }
    resetSkin() { this.skins.push(""); }
    loadCape() {}
    resetCape() {}
    resetCameraPose() {}
    dispose() {}
  }
  class WalkingAnimation { speed = 1; }
  return { SkinViewer, WalkingAnimation };
});

class NoResizeObserver { observe() {} disconnect() {} }
(globalThis as Record<string, unknown>).ResizeObserver ??= NoResizeObserver;

let root: Root | null = null;
afterEach(() => { act(() => root?.unmount()); root = null; document.body.innerHTML = ""; });

describe("skin model view", () => {
  it("keeps one viewer (one WebGL context) for every visit, paused and detached in between", async () => {
    const { SkinModelView } = await import("../../screens/SkinEditor");
    for (const b64 of ["QUFB", "QkJC", ""]) {
      const host = document.body.appendChild(document.createElement("div"));
      root = createRoot(host);
      act(() => root!.render(<SkinModelView b64={b64} slim={false} cape={null} capeTurns={0} />));
      await act(flush);
      expect(made).toHaveLength(1);
      expect(host.querySelector("[data-testid=skin-model]")!.contains(made[0].canvas)).toBe(true);
      expect(made[0].renderPaused).toBe(false);
      act(() => root!.unmount());
      root = null;
      expect(made[0].renderPaused).toBe(true);
      expect(made[0].canvas.isConnected).toBe(false);
    }
    const v = made[0];
    expect({
      zoom: v.controls.enableZoom, pan: v.controls.enablePan, turns: v.autoRotate, turnSpeed: v.autoRotateSpeed,
      walkSpeed: v.animation?.speed, light: v.globalLight.intensity, antiAliasing: v.fxaaPass.enabled, output: v.renderer.outputColorSpace,
    }).toEqual({ zoom: false, pan: false, turns: true, turnSpeed: 0.8, walkSpeed: 0.4, light: 3, antiAliasing: false, output: "srgb-linear" });
    // each visit shows its own skin; a visit without one shows none
    expect(made[0].skins).toEqual(["data:image/png;base64,QUFB", "data:image/png;base64,QkJC", ""]);
  });
});

describe("skin model in the desktop shell's own view", () => {
  it("sends the shell its skin, its place and its background, draws nothing in the page, and closes the view on leaving", async () => {
    const { freshApp } = await import("./setup");
    const { setShell } = await import("../../shell");
    const { SkinModelView } = await import("../../screens/SkinEditor");
    const fake = freshApp();
    setShell(Object.assign(Object.create(fake), { native: true }));
    const before = made.length;
    document.body.style.background = "rgb(8, 6, 8)";
    const panel = document.body.appendChild(document.createElement("section"));
    panel.style.background = "rgba(22, 8, 4, 0.75)";
    root = createRoot(panel);
    act(() => root!.render(<SkinModelView b64="QUFB" slim={true} cape="http://textures.minecraft.net/texture/c" capeTurns={0} />));
    await act(async () => { await new Promise((r) => requestAnimationFrame(() => r(null))); await flush(); });
    const updates = fake.callsOf("plugin:skin-model|update").map((c) => c.args);
    expect(updates.find((a) => a.model)?.model).toEqual({
      b64: "QUFB", slim: true, cape: "http://textures.minecraft.net/texture/c", capeTurns: 0, ratio: 2, background: "rgb(19, 8, 5)",
    });
    expect(updates.some((a) => a.place)).toBe(true);
    expect(made.length).toBe(before);
    expect(panel.querySelector("canvas")).toBeNull();
    act(() => root!.unmount());
    root = null;
    expect(fake.callsOf("plugin:skin-model|close")).toHaveLength(1);
  });

  it("places the view on the part of the box in sight, and hides it under anything drawn over it", async () => {
    const { modelPlacement } = await import("../../screens/SkinEditor");
    type Box = [number, number, number, number];
    const rect = ([x, y, w, h]: Box) => ({ left: x, top: y, right: x + w, bottom: y + h, width: w, height: h, x, y, toJSON() {} }) as DOMRect;
    const cases: { name: string; box: Box; scroller: Box; covered: boolean; clip: Box; visible: boolean }[] = [
      { name: "all in sight", box: [240, 180, 274, 340], scroller: [200, 112, 700, 488], covered: false, clip: [240, 180, 274, 340], visible: true },
      { name: "scrolled half under the header", box: [240, 40, 274, 340], scroller: [200, 112, 700, 488], covered: false, clip: [240, 112, 274, 268], visible: true },
      { name: "past the window's bottom", box: [240, 400, 274, 340], scroller: [200, 0, 700, 2000], covered: false, clip: [240, 400, 274, 200], visible: true },
      { name: "scrolled out of sight", box: [240, -400, 274, 340], scroller: [200, 112, 700, 488], covered: false, clip: [240, 112, 274, 0], visible: false },
      { name: "under a dialog", box: [240, 180, 274, 340], scroller: [200, 112, 700, 488], covered: true, clip: [240, 180, 274, 340], visible: false },
    ];
    Object.defineProperty(window, "innerWidth", { value: 900, configurable: true });
    Object.defineProperty(window, "innerHeight", { value: 600, configurable: true });
    document.documentElement.getBoundingClientRect = () => rect([0, 0, 900, 600]);
    for (const c of cases) {
      document.body.innerHTML = `<main style="overflow-y: auto"><div id="m"></div></main><div id="dialog"></div>`;
      const scroller = document.querySelector("main")!;
      const el = document.getElementById("m")!;
      scroller.getBoundingClientRect = () => rect(c.scroller);
      el.getBoundingClientRect = () => rect(c.box);
      document.elementFromPoint = () => (c.covered ? document.getElementById("dialog") : el);
      const p = modelPlacement(el);
      expect({ name: c.name, box: [p.x, p.y, p.width, p.height], clip: [p.clip.x, p.clip.y, p.clip.width, p.clip.height], visible: p.visible })
        .toEqual({ name: c.name, box: c.box, clip: c.clip, visible: c.visible });
    }
  });
});
