import { useEffect, useRef, type CSSProperties } from "react";

export interface SkinHeadProps {
  src?: string | null;
  variant?: "head" | "cape";
  size?: number;
  style?: CSSProperties;
}

/** The canvas size of a thumbnail. */
export function skinHeadBox(variant: "head" | "cape", size: number): { width: number; height: number } {
  return variant === "cape" ? { width: size, height: Math.round(size * 1.6) } : { width: size, height: size };
}

function drawFallback(ctx: CanvasRenderingContext2D, variant: "head" | "cape", w: number, h: number) {
  if (variant === "cape") {
    ctx.fillStyle = "#1A1A2E";
    ctx.fillRect(0, 0, w, h);
    return;
  }
  const u = w / 8;
  ctx.fillStyle = "#2A1008";
  ctx.fillRect(0, 0, w, h);
  ctx.fillStyle = "rgba(255,244,220,0.3)";
  ctx.fillRect(2 * u, 2.5 * u, 1.2 * u, 1.2 * u);
  ctx.fillRect(4.8 * u, 2.5 * u, 1.2 * u, 1.2 * u);
  ctx.fillRect(2.5 * u, 5 * u, 3 * u, 0.6 * u);
}

export function SkinHead({ src, variant = "head", size = 32, style }: SkinHeadProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const { width, height } = skinHeadBox(variant, size);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    ctx.clearRect(0, 0, width, height);
    if (!src) return;
    ctx.imageSmoothingEnabled = false;
    let live = true;
    // No cross-origin request: the game's texture host sends no CORS headers, so such a request
    // fails. The thumbnail is only drawn, never read back, so another origin's pixels are fine.
    const img = new Image();
    img.onload = () => {
      if (!live) return;
      ctx.imageSmoothingEnabled = false;
      const scale = img.width / 64;
      if (variant === "cape") {
        ctx.drawImage(img, 1 * scale, 1 * scale, 10 * scale, 16 * scale, 0, 0, width, height);
      } else {
        ctx.drawImage(img, 8 * scale, 8 * scale, 8 * scale, 8 * scale, 0, 0, width, height);
        if (img.height !== 32 * scale) ctx.drawImage(img, 40 * scale, 8 * scale, 8 * scale, 8 * scale, 0, 0, width, height);
      }
    };
    img.onerror = () => live && drawFallback(ctx, variant, width, height);
    img.src = src;
    return () => {
      live = false;
    };
  }, [src, variant, width, height]);
  return (
    <canvas ref={ref} width={width} height={height}
      style={{ width, height, imageRendering: "pixelated", borderRadius: variant === "cape" ? 2 : 3, display: "block", ...style }} />
  );
}
