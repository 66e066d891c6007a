// Skin images: decoding with a cache, the "same skin" comparison, arm model
// detection and file names.

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** Same when at most 0.2 % of the pixels visible in either image differ; invisible in both is skipped. */
export function samePixels(a: Pixels, b: Pixels): boolean {
  if (a.width !== b.width || a.height !== b.height) return false;
  let counted = 0;
  let differing = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    if (a.data[i + 3] === 0 && b.data[i + 3] === 0) continue;
    counted++;
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2] || a.data[i + 3] !== b.data[i + 3]) differing++;
  }
  return counted > 0 && differing <= counted * 0.002;
}

const SLIM_REGIONS: [number, number, number, number][] = [[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4], [46, 52, 2, 12]];

export function detectSlimArms(img: Pixels): boolean {
  if (img.height !== 64) return false;
  for (const [x0, y0, w, h] of SLIM_REGIONS) {
    for (let y = y0; y < y0 + h; y++) {
      for (let x = x0; x < x0 + w; x++) {
        if (img.data[(y * img.width + x) * 4 + 3] === 0) return true;
      }
    }
  }
  return false;
}

export function exportFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  return `${name.replace(/[<>:"/\\|?*\u0000-\u001f]/g, "-")}.png`;
}

/** The name a save stores: the account's name for an empty name or the current-skin label. */
export function saveName(name: string, currentLabel: string, username: string): string {
  const n = name.trim();
  return !n || n === currentLabel ? username : n;
}

export function fileBaseName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? "";
  return last || "skin";
}

export const withoutPng = (name: string) => name.replace(/\.png$/i, "");

const cache = new Map<string, Promise<Pixels | null>>();

/** Decoded pixels of a base64 PNG, or null when it is no image; kept for the page's life. */
export function decodeSkin(b64: string): Promise<Pixels | null> {
  let p = cache.get(b64);
  if (!p) {
    p = new Promise<Pixels | null>((resolve) => {
      const img = new Image();
      img.onload = () => {
        try {
          const canvas = document.createElement("canvas");
          canvas.width = img.naturalWidth;
          canvas.height = img.naturalHeight;
          const ctx = canvas.getContext("2d");
          if (!ctx || !canvas.width || !canvas.height) return resolve(null);
          ctx.drawImage(img, 0, 0);
          const d = ctx.getImageData(0, 0, canvas.width, canvas.height);
          resolve({ width: d.width, height: d.height, data: d.data });
        } catch {
          resolve(null);
        }
      };
      img.onerror = () => resolve(null);
      img.src = `data:image/png;base64,${b64}`;
    });
    cache.set(b64, p);
  }
  return p;
}

export async function sameSkin(a: string, b: string): Promise<boolean> {
  if (a === b) return true;
  if (!a || !b) return false;
  const [x, y] = await Promise.all([decodeSkin(a), decodeSkin(b)]);
  return !!x && !!y && samePixels(x, y);
}
