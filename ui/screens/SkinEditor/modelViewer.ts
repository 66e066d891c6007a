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

/** Pauses a viewer that leaves the page and lets its canvas-sized drawing buffers go: it keeps its
 * WebGL context for the next visit, which sizes it again. */
export function stowViewer(v: SkinViewer): void {
  v.renderPaused = true;
  v.canvas.remove();
  v.pixelRatio = 1;
  v.setSize(1, 1);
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

/** Whether the model has been drawn: a pixel of the drawing buffer's middle column is not clear
 * (the model's body always crosses it). Read from the viewer's own context: drawing its canvas
 * into another canvas copied the whole drawing buffer on every check. */
export function hasDrawn(v: SkinViewer): boolean {
  const gl = v.renderer.getContext();
  const width = gl.drawingBufferWidth;
  const height = gl.drawingBufferHeight;
  if (!width || !height) return false;
  v.renderer.setRenderTarget(null);
  const px = new Uint8Array(height * 4);
  gl.readPixels(width >> 1, 0, 1, height, gl.RGBA, gl.UNSIGNED_BYTE, px);
  for (let i = 3; i < px.length; i += 4) if (px[i] > 0) return true;
  return false;
}
