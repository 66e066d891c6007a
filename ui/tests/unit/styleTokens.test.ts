import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// Every custom property a screen reads must be defined somewhere: an undefined one silently falls
// back to whatever colour its fallback names, outside the palette.
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(tsx?|css)$/.test(name) ? [p] : [];
  });
}

describe("style tokens", () => {
  it("every var(--name) used by the front end is defined", () => {
    const root = process.cwd();
    const files = ["app", "screens", "style", "state"].flatMap((d) => sources(join(root, d)));
    const texts = files.map((f) => [f, readFileSync(f, "utf8")] as const);
    const defined = new Set(texts.flatMap(([, t]) => [...t.matchAll(/(?:^|[\s{;"'])(--[\w-]+)\s*["']?\s*:/g)].map((m) => m[1])));
    const undefinedUses = texts.flatMap(([f, t]) => [...t.matchAll(/var\((--[\w-]+)/g)].filter((m) => !defined.has(m[1])).map((m) => `${f.slice(root.length + 1)}: ${m[1]}`));
    expect(undefinedUses).toEqual([]);
  });
});
