// The product emblem as SVG markup, shared by the title bar, the page icon and the start page.
export const EMBLEM_DEFS = (p: string) => `
<linearGradient id="${p}beam" gradientUnits="userSpaceOnUse" x1="40" y1="40" x2="12" y2="12">
<stop offset="0" stop-color="#fff"/><stop offset="0.85" stop-color="#FFD580"/><stop offset="1" stop-color="#FF6A1A" stop-opacity="0.15"/></linearGradient>
<linearGradient id="${p}ring1" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#FF6A1A"/><stop offset="1" stop-color="#C8200A" stop-opacity="0.4"/></linearGradient>
<linearGradient id="${p}ring2" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#FFB830"/><stop offset="1" stop-color="#FF6A1A" stop-opacity="0.25"/></linearGradient>
<radialGradient id="${p}core"><stop offset="0" stop-color="#fff"/><stop offset="0.3" stop-color="#FFE080"/><stop offset="0.65" stop-color="#FF6A1A" stop-opacity="0.8"/><stop offset="1" stop-color="#C8200A" stop-opacity="0"/></radialGradient>
<filter id="${p}blur1" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="2.2"/></filter>
<filter id="${p}blur2" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="1"/></filter>`;

export const EMBLEM_BODY = (p: string) => `
<g stroke-linecap="round">
<line x1="40" y1="40" x2="12" y2="12" stroke="url(#${p}beam)" stroke-width="9" opacity="0.5" filter="url(#${p}blur1)"/>
<line x1="40" y1="40" x2="12" y2="12" stroke="url(#${p}beam)" stroke-width="5" opacity="0.8" filter="url(#${p}blur2)"/>
<line x1="40" y1="40" x2="12" y2="12" stroke="#fff" stroke-width="2"/>
</g>
<g fill="none">
<ellipse cx="40" cy="40" rx="32" ry="12" transform="rotate(-30 40 40)" stroke="url(#${p}ring1)" stroke-width="2.2"/>
<ellipse cx="40" cy="40" rx="23" ry="8.5" transform="rotate(60 40 40)" stroke="url(#${p}ring2)" stroke-width="1.8"/>
<ellipse cx="40" cy="40" rx="14" ry="5.5" transform="rotate(10 40 40)" stroke="#FF6A1A" stroke-opacity="0.7" stroke-width="1.4"/>
</g>
<circle cx="40" cy="40" r="11" fill="url(#${p}core)"/>
<circle cx="40" cy="40" r="3.8" fill="#fff"/>
<circle cx="40" cy="40" r="2" fill="#FFF8E0"/>`;

export function emblemSvg(size: number, prefix = "em"): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="2 3 69 59" width="${size}" height="${size}" aria-hidden="true"><defs>${EMBLEM_DEFS(prefix)}</defs>${EMBLEM_BODY(prefix)}</svg>`;
}

// Letters of the name drawn as strokes, so the wordmark needs no font.
const LETTERS = (x: number) => [
  `M${x} 76V51a7 7 0 0 1 7-7h20a7 7 0 0 1 7 7v25M${x + 17} 44v22`,
  `M${x + 8} 44h18a8 8 0 0 1 8 8v16a8 8 0 0 1-8 8h-18a8 8 0 0 1-8-8v-16a8 8 0 0 1 8-8z`,
  `M${x} 76V44h27a7 7 0 0 1 7 7v4a7 7 0 0 1-7 7H${x}M${x + 20} 62l14 14`,
  `M${x} 44l17 32 17-32`,
  `M${x + 34} 44H${x + 7}a7 7 0 0 0-7 7v18a7 7 0 0 0 7 7h27M${x} 60h27`,
  `M${x} 44l34 32M${x + 34} 44l-34 32`,
];

export function wordmarkSvg(prefix = "wm"): string {
  const d = LETTERS(0)
    .map((_, i) => LETTERS(135 + i * 44)[i])
    .join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="28 20 368 80" width="480" height="120" role="img" aria-label="Morvex"><defs>${EMBLEM_DEFS(prefix)}
<linearGradient id="${prefix}name" gradientUnits="userSpaceOnUse" x1="132" y1="0" x2="396" y2="0"><stop offset="0" stop-color="#fff"/><stop offset="0.3" stop-color="#FFD580"/><stop offset="0.65" stop-color="#FF6A1A"/><stop offset="1" stop-color="#C8200A"/></linearGradient></defs>
<g transform="translate(34 20)">${EMBLEM_BODY(prefix)}</g>
<path d="${d}" fill="none" stroke="url(#${prefix}name)" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/></svg>`;
}
