// Pure helpers of the share dialogs and the share tab.

/** Host of the launcher's web service; a build setting. */
const WEB_BASE: string =
  ((import.meta as unknown as { env?: Record<string, string | undefined> }).env?.VITE_MORVEX_WEB_URL ?? "https://morvex.dev").replace(/\/+$/, "");

/** Pictures hosted by the catalogue's CDN may be published as they are. */
const MODRINTH_CDN = "https://cdn.modrinth.com/";

export const ICON_MAX_CHARS = 200_000;
export const ICON_SIDE = 128;

export function formatShareCode(code: string): string {
  return `${code.slice(0, 5)}-${code.slice(5)}`;
}

export function shareLink(code: string): string {
  return `${WEB_BASE}/p/${formatShareCode(code)}`;
}

export interface ShareModRow {
  project: string;
  name: string;
  optional: boolean;
}

export interface SharePreview {
  code: string;
  name: string;
  owner: string;
  icon?: string | null;
  description?: string | null;
  minecraft: string;
  loader: string;
  server?: string | null;
  java?: { maxMemoryMb: number } | null;
  sequence: number;
  downloadBytes: number;
  mods: ShareModRow[];
  missing: string[];
  scripts: string[];
}

export interface ShareUpdatePlan {
  sequence: number;
  downloadBytes: number;
  changelog?: string | null;
  minecraft?: string | null;
  loader?: string | null;
  server?: string | null;
  scripts?: string[];
  missing?: string[];
  added?: ShareModRow[];
  updated?: string[];
  removed?: string[];
  filesChanged?: number;
  details?: string[];
  keptEdits?: string[];
}

/** Adds or removes a project from a declined list, keeping the order of the rest. */
export function toggleDeclined(declined: string[], project: string): string[] {
  return declined.includes(project) ? declined.filter((p) => p !== project) : [...declined, project];
}

/** The instance that already holds this share, as a follower or as its publisher. */
export function existingCopy<T extends { share?: { code: string } | null; published?: { code: string } | null }>(
  instances: T[],
  code: string,
): T | undefined {
  return instances.find((i) => i.share?.code === code || i.published?.code === code);
}

const PASS_THROUGH = /^data:image\/(png|jpeg|webp);base64,/;

/** A data URL of an image, or null when the picture may not be published; decode draws it (browser only). */
export async function normalizeShareIcon(
  picture: string | null | undefined,
  decode: (dataUrl: string) => Promise<string | null> = redrawSquare,
): Promise<string | null> {
  if (!picture) return null;
  if (picture.startsWith(MODRINTH_CDN)) return picture;
  if (!picture.startsWith("data:image/")) return null;
  if (PASS_THROUGH.test(picture) && picture.length <= ICON_MAX_CHARS) return picture;
  try {
    return await decode(picture);
  } catch {
    return null;
  }
}

/** The picture's centred square scaled to 128 by 128, as a PNG data URL. */
export function redrawSquare(dataUrl: string): Promise<string | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      try {
        const side = Math.min(img.naturalWidth, img.naturalHeight);
        if (!side) return resolve(null);
        const canvas = document.createElement("canvas");
        canvas.width = ICON_SIDE;
        canvas.height = ICON_SIDE;
        const ctx = canvas.getContext("2d");
        if (!ctx) return resolve(null);
        const sx = (img.naturalWidth - side) / 2;
        const sy = (img.naturalHeight - side) / 2;
        ctx.drawImage(img, sx, sy, side, side, 0, 0, ICON_SIDE, ICON_SIDE);
        resolve(canvas.toDataURL("image/png"));
      } catch {
        resolve(null);
      }
    };
    img.onerror = () => resolve(null);
    img.src = dataUrl;
  });
}
