// The player-model viewer's set-up and the changes the skin screen makes to it.
import type { SkinViewer } from "skinview3d";

type Lib = typeof import("skinview3d");

export const pngUrl = (b64: string) => `data:image/png;base64,${b64}`;

export function makeViewer(sv: Lib, width: number, height: number, pixelRatio: number): SkinViewer {
  const v = new sv.SkinViewer({ width, height, pixelRatio, preserveDrawingBuffer: true });
  v.controls.enableZoom = false;
  v.controls.enablePan = false;
  v.autoRotate = true;
  v.autoRotateSpeed = 0.8;
  v.animation = new sv.WalkingAnimation();
  v.animation.speed = 0.4;
  v.globalLight.intensity = 3;
  // no anti-aliasing pass: the model draws straight to the canvas, without the pass's two
  // canvas-sized render targets and a full-canvas shader every frame
  v.fxaaPass.enabled = false;
  v.renderer.outputColorSpace = "srgb-linear";
  return v;
}

export function fitViewer(v: SkinViewer, width: number, height: number, pixelRatio: number): void {
  v.pixelRatio = pixelRatio;
  v.width = width;
  v.height = height;
  v.zoom = height / width > 2 ? 0.9 * 2 / (height / width) : 0.9;
}

export function showSkin(v: SkinViewer, b64: string, slim: boolean): Promise<void> {
  if (!b64) {
    v.resetSkin();
    return Promise.resolve();
  }
  return Promise.resolve(v.loadSkin(pngUrl(b64), { model: slim ? "slim" : "default" })).then(() => undefined, () => undefined);
}

export function showCape(v: SkinViewer, cape: string | null): void {
  if (cape) Promise.resolve(v.loadCape(cape)).catch(() => {});
  else v.resetCape();
}

/** Moves the camera to the model's back. */
export function turnToBack(v: SkinViewer): void {
  const p = v.camera.position;
  p.z = -Math.sqrt(p.x * p.x + p.z * p.z);
  p.x = 0;
  v.controls.update();
}

/** Whether anything was drawn on the canvas (the model, not only the cleared background). */
export function hasDrawn(canvas: HTMLCanvasElement): boolean {
  if (!canvas.width || !canvas.height) return false;
  const copy = document.createElement("canvas");
  copy.width = copy.height = 32;
  const g = copy.getContext("2d");
  if (!g) return false;
  g.drawImage(canvas, 0, 0, 32, 32);
  const px = g.getImageData(0, 0, 32, 32).data;
  for (let i = 3; i < px.length; i += 4) if (px[i] > 0) return true;
  return false;
}
