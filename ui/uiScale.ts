// Interface scale and the start page's splash. The start page's inline script
// applies the stored scale before the first paint; this chunk reads and changes it.

export const UI_SCALE_KEY = "morvex-ui-scale";
export const uiScaleSteps = [0.75, 1, 1.25, 1.5, 1.75, 2];

export function defaultUiScale(height = screen.height, ratio: number = window.devicePixelRatio || 1): number {
  const r = ratio || 1;
  if (r > 1) return 1;
  if (height >= 2880) return 2;
  if (height >= 2160) return 1.5;
  if (height >= 1440) return 1.25;
  return 1;
}

export function parseStoredScale(text: string | null): number | null {
  if (text === null) return null;
  const v = parseFloat(text);
  if (!Number.isFinite(v) || v < 0.5 || v > 3) return null;
  return v;
}

export function readUiScale(): number {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(UI_SCALE_KEY);
  } catch {
    stored = null;
  }
  return parseStoredScale(stored) ?? defaultUiScale();
}

export function applyUiScale(scale: number): void {
  try {
    localStorage.setItem(UI_SCALE_KEY, String(scale));
  } catch {
    // the zoom still applies for this session
  }
  (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(scale);
}
