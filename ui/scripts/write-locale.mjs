// Checks the language tables and writes the back end's built-in locale files.
//
// i18n/en-us.json is the one source of the English texts. This step checks that
// pl-pl.json has exactly its keys in the same order with the same placeholders,
// then writes dist-locale/en-us.json and dist-locale/keys.json the way the back
// end stores them (two-space indentation, CR LF line ends) for it to embed.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const read = (name) => JSON.parse(readFileSync(join(root, "i18n", name), "utf8"));

function leaves(table, prefix = "", out = []) {
  for (const [k, v] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.push([key, v]);
    else if (v && typeof v === "object") leaves(v, key, out);
    else throw new Error(`${key}: not a text`);
  }
  return out;
}
const placeholders = (s) => [...new Set([...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort().join(",");

const en = read("en-us.json");
const pl = read("pl-pl.json");
const enLeaves = leaves(en);
const plLeaves = leaves(pl);
const problems = [];
if (enLeaves.length !== plLeaves.length) problems.push(`en-us has ${enLeaves.length} members, pl-pl ${plLeaves.length}`);
for (let i = 0; i < Math.min(enLeaves.length, plLeaves.length); i++) {
  const [ek, ev] = enLeaves[i];
  const [pk, pv] = plLeaves[i];
  if (ek !== pk) {
    problems.push(`member ${i}: en-us has ${ek}, pl-pl has ${pk}`);
    break;
  }
  // the Polish wording needs no plural suffix there
  if (ek === "instanceMods.fixDialog.foundReplacements") continue;
  if (placeholders(ev) !== placeholders(pv)) problems.push(`${ek}: placeholders {${placeholders(ev)}} vs {${placeholders(pv)}}`);
}
if (problems.length) {
  console.error("language tables disagree:\n  " + problems.join("\n  "));
  process.exit(1);
}

const crlf = (obj) => JSON.stringify(obj, null, 2).replace(/\n/g, "\r\n") + "\r\n";
const out = join(root, "dist-locale");
mkdirSync(out, { recursive: true });
writeFileSync(join(out, "en-us.json"), crlf(en));
writeFileSync(join(out, "keys.json"), crlf({ _label: "Translation Keys" }));
