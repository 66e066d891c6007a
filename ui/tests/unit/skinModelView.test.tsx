import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flush } from "./setup";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

// The viewer's WebGL side, recorded: jsdom has no WebGL. Each viewer made is one WebGL context.
type Made = {
  canvas: HTMLCanvasElement; renderPaused: boolean; skins: string[]; controls: { enableZoom: boolean; enablePan: boolean };
  globalLight: { intensity: number }; fxaaPass: { enabled: boolean }; renderer: { outputColorSpace: string; getContext: () => unknown };
  autoRotate: boolean; autoRotateSpeed: number; animation: { speed: number } | null;
  width: number; height: number; pixelRatio: number;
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
    renderer = { outputColorSpace: "srgb", getContext: () => ({ drawingBufferWidth: 0, drawingBufferHeight: 0 }), setRenderTarget() {} };
    autoRotate = false;
    autoRotateSpeed = 2;
    animation: { speed: number } | null = null;
    width = 300;
    height = 150;
    pixelRatio = 1;
    constructor() { made.push(this); }
    setSize(width: number, height: number) { this.width = width; this.height = height; }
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
  it("keeps one viewer (one WebGL context) for every visit, paused, detached and without its drawing buffers in between", async () => {
    const { SkinModelView } = await import("../../screens/SkinEditor");
    for (const b64 of ["QUFB", "QkJC", ""]) {
      const host = document.body.appendChild(document.createElement("div"));
      root = createRoot(host);
      act(() => root!.render(<SkinModelView b64={b64} slim={false} cape={null} capeTurns={0} />));
      await act(flush);
      expect(made).toHaveLength(1);
      expect(host.querySelector("[data-testid=skin-model]")!.contains(made[0].canvas)).toBe(true);
      expect(made[0].renderPaused).toBe(false);
      expect([made[0].width, made[0].height]).toEqual([240, 340]);
      act(() => root!.unmount());
      root = null;
      expect(made[0].renderPaused).toBe(true);
      expect(made[0].canvas.isConnected).toBe(false);
      expect([made[0].width * made[0].pixelRatio, made[0].height * made[0].pixelRatio]).toEqual([1, 1]);
    }
    const v = made[0];
    expect({
      zoom: v.controls.enableZoom, pan: v.controls.enablePan, turns: v.autoRotate, turnSpeed: v.autoRotateSpeed,
      walkSpeed: v.animation?.speed, light: v.globalLight.intensity, antiAliasing: v.fxaaPass.enabled, output: v.renderer.outputColorSpace,
    }).toEqual({ zoom: false, pan: false, turns: true, turnSpeed: 0.8, walkSpeed: 0.4, light: 3, antiAliasing: false, output: "srgb-linear" });
    // each visit shows its own skin; a visit without one shows none
    expect(made[0].skins).toEqual(["data:image/png;base64,QUFB", "data:image/png;base64,QkJC", ""]);
  });

  it("draws in the page in the desktop shell too, so any interface scale shows it", async () => {
    const { freshApp } = await import("./setup");
    const { setShell } = await import("../../shell");
    const { SkinModelView } = await import("../../screens/SkinEditor");
    setShell(Object.assign(Object.create(freshApp()), { native: true }));
    document.documentElement.style.setProperty("zoom", "1.5");
    const host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    act(() => root!.render(<SkinModelView b64="QUFB" slim={true} cape={null} capeTurns={0} />));
    await act(flush);
    expect(host.querySelector("[data-testid=skin-model] canvas")).toBe(made[0].canvas);
    expect(made[0].skins.at(-1)).toBe("data:image/png;base64,QUFB");
    document.documentElement.style.removeProperty("zoom");
  });

  it("stops turning while the window is unfocused or hidden, and turns again when it is back", async () => {
    const { freshApp } = await import("./setup");
    const fake = freshApp();
    const { SkinModelView } = await import("../../screens/SkinEditor");
    const host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    act(() => root!.render(<SkinModelView b64="QUFB" slim={false} cape={null} capeTurns={0} />));
    await act(flush);
    const v = made[0];
    let visibility = "visible";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility as DocumentVisibilityState);
    const hide = (state: string) => { visibility = state; document.dispatchEvent(new Event("visibilitychange")); };
    const steps: [string, () => void, boolean][] = [
      ["shown and focused", () => {}, false],
      ["focus lost", () => fake.emit("window:focus", false), true],
      ["focus back", () => fake.emit("window:focus", true), false],
      ["hidden", () => hide("hidden"), true],
      ["hidden, focused", () => fake.emit("window:focus", true), true],
      ["shown again", () => hide("visible"), false],
    ];
    for (const [label, step, paused] of steps) {
      act(step);
      await act(flush);
      expect({ label, paused: v.renderPaused }).toEqual({ label, paused });
    }
    spy.mockRestore();
  });

  it.each([
    ["a clear buffer", 4, 6, [] as number[][], false],
    ["an empty buffer", 0, 0, [], false],
    ["the body across the middle column", 4, 6, [[2, 3]], true],
    ["something off the middle column only", 4, 6, [[0, 3]], false],
  ])("counts the model as drawn: %s", async (_, width, height, opaque, drawn) => {
    const { hasDrawn } = await import("../../screens/SkinEditor/modelViewer");
    const gl = {
      drawingBufferWidth: width, drawingBufferHeight: height, RGBA: 1, UNSIGNED_BYTE: 2,
      readPixels(x: number, y: number, w: number, h: number, _f: number, _t: number, out: Uint8Array) {
        for (let row = 0; row < h; row++) if (opaque.some(([ox, oy]) => ox === x && oy === y + row)) out[row * 4 * w + 3] = 255;
      },
    };
    const viewer = { renderer: { getContext: () => gl, setRenderTarget() {} } };
    expect(hasDrawn(viewer as never)).toBe(drawn);
  });
});
