// The skin model in a web view of its own, laid by the desktop shell over the skin screen's stage.
// Its process ends when the screen is left, and with it the WebGL context and the 3D library,
// which the page's own process would keep until a collection it cannot ask for.
import * as sv from "skinview3d";
import { fitViewer, hasDrawn, makeViewer, showCape, showSkin, turnToBack } from "../screens/SkinEditor/modelViewer";

interface ModelState { b64: string; slim: boolean; cape: string | null; capeTurns: number; ratio: number; background: string | null }

const page = window as unknown as {
  morvexModel?: (s: ModelState) => void;
  webkit?: { messageHandlers?: { model?: { postMessage(m: string): void } } };
};

const post = (m: Record<string, unknown>) => page.webkit?.messageHandlers?.model?.postMessage(JSON.stringify(m));

for (const el of [document.documentElement, document.body]) {
  el.style.margin = "0";
  el.style.height = "100%";
  el.style.overflow = "hidden";
  el.style.background = "transparent";
}

let viewer: sv.SkinViewer | null = null;
let last: ModelState | null = null;
let reported = false;

const size = () => [window.innerWidth || 240, window.innerHeight || 340] as const;

function reportDrawn(tries = 30) {
  if (reported || !viewer) return;
  requestAnimationFrame(() => {
    if (!viewer || reported) return;
    if (hasDrawn(viewer.canvas)) {
      reported = true;
      post({ drawn: true });
    } else if (tries > 0) reportDrawn(tries - 1);
  });
}

page.morvexModel = (s) => {
  const [w, h] = size();
  document.body.style.background = s.background ?? "transparent";
  if (!viewer) {
    viewer = makeViewer(sv, w, h, s.ratio);
    viewer.canvas.style.display = "block";
    document.body.appendChild(viewer.canvas);
  }
  const v = viewer;
  if (s.ratio !== last?.ratio) fitViewer(v, w, h, s.ratio);
  if (!last || last.b64 !== s.b64 || last.slim !== s.slim) {
    reported = false;
    void showSkin(v, s.b64, s.slim).then(() => reportDrawn());
  }
  if (!last || last.cape !== s.cape) showCape(v, s.cape);
  if (last && s.capeTurns > last.capeTurns) turnToBack(v);
  last = s;
};

window.addEventListener("resize", () => {
  if (viewer && last) fitViewer(viewer, ...size(), last.ratio);
});

post({ ready: true });
