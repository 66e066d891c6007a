// Regenerates style/morvex-icon.svg and style/morvex-wordmark.svg from style/emblem.ts
// (run by hand after changing the drawing: node scripts/gen-images.mjs).
import { readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const src = readFileSync(join(here, "../style/emblem.ts"), "utf8").replace(/:\s*(string|number)\b/g, "");
const tmp = join(mkdtempSync(join(tmpdir(), "emblem-")), "emblem.mjs");
writeFileSync(tmp, src);
const m = await import(pathToFileURL(tmp).href);
writeFileSync(join(here, "../style/morvex-icon.svg"), m.emblemSvg(256, "ic") + "\n");
writeFileSync(join(here, "../style/morvex-wordmark.svg"), m.wordmarkSvg("wm") + "\n");
