// The start page's splash: four start-up steps move its bar, the fourth fades it out.

export const SPLASH_STEPS = 4;
let splashCount = 0;

/** Counts one settled start-up step; the fourth fades the splash out. */
export function splashStep(): void {
  splashCount++;
  const bar = document.getElementById("splash-bar");
  if (bar) bar.style.width = `${Math.min(splashCount, SPLASH_STEPS) / SPLASH_STEPS * 100}%`;
  if (splashCount === SPLASH_STEPS) {
    setTimeout(() => {
      const splash = document.getElementById("splash");
      if (!splash) return;
      splash.style.opacity = "0";
      setTimeout(() => splash.remove(), 400);
    }, 250);
  }
}
