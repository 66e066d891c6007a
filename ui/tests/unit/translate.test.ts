import { beforeEach, describe, expect, it } from "vitest";
import { appStore } from "../../state/store";
import { dateLocale, fillPlaceholders, languageOptions, lookupIn, translate, translateEnglish } from "../../i18n/translate";
import enUs from "../../i18n/en-us.json";
import plPl from "../../i18n/pl-pl.json";
import { freshApp } from "./setup";

const useLanguage = (language: string, overrides: Record<string, unknown> = {}) =>
  appStore.setState((s) => ({ settings: { ...s.settings, language }, localeOverrides: overrides as never }));

beforeEach(() => {
  freshApp();
});

describe("translate", () => {
  it.each([
    ["pl-pl", {}, "instances.title", undefined, "Instancje"],
    ["pl-pl", { "pl-pl": { instances: { title: "X" } } }, "instances.title", undefined, "X"],
    ["pl-pl", { "pl-pl": { instances: { title: "X" } } }, "nav.settings", undefined, "Ustawienia"],
    ["de-de", { "de-de": { _label: "Deutsch", common: { cancel: "Abbrechen" } } }, "common.save", undefined, "Save"],
    ["de-de", { "de-de": { _label: "Deutsch", common: { cancel: "Abbrechen" } } }, "common.cancel", undefined, "Abbrechen"],
    ["en-us", {}, "instances.count_other", { count: 3 }, "3 instances"],
    ["en-us", {}, "instances.count_other", undefined, "{count} instances"],
    ["en-us", {}, "drop.hintAdd", { count: 1 }, "Drop to add to {name}"],
    ["en-us", {}, "drop.hintAdd", { name: null }, "Drop to add to {name}"],
    ["en-us", {}, "share.error", undefined, "share.error"],
    ["en-us", {}, "share.error.not_found.deeper", undefined, "share.error.not_found.deeper"],
    ["en-us", {}, "no.such.key", undefined, "no.such.key"],
    ["keys", {}, "instances.title", undefined, "Instances"],
    ["", {}, "nav.instances", undefined, "Instances"],
    ["xx-gone", {}, "nav.instances", undefined, "Instances"],
  ])("%s %j %s %j → %s", (language, overrides, key, params, text) => {
    useLanguage(language, overrides);
    expect(translate(key, params as never)).toBe(text);
  });

  it("replaces every placeholder occurrence and keeps numbers as text", () => {
    expect(fillPlaceholders("{a} and {a}, {b_2}", { a: 0, b_2: "x" })).toBe("0 and 0, x");
  });

  it("only walks own members", () => {
    expect(lookupIn({ a: "x" }, "toString")).toBeUndefined();
    expect(lookupIn({ a: "x" }, "a.length")).toBeUndefined();
  });

  it("the error screen's texts stay English", () => {
    useLanguage("pl-pl");
    expect(translateEnglish("errorBoundary.title")).toBe("Something went wrong");
  });
});

describe("language list", () => {
  it("lists built-ins by label, adds disk languages, keeps built-in labels", () => {
    const list = languageOptions(["de-de", "en-us", "keys", "pl-pl", "xx-yy"], {
      "de-de": { _label: "Deutsch" },
      "en-us": { _label: "Overridden" },
      "xx-yy": { _label: 42 },
    });
    expect(list.map((o) => o.label)).toEqual(["Deutsch", "English (US)", "Polski", "Translation Keys", "xx-yy"]);
  });

  it("reads the built-ins alone as English, Polish, keys", () => {
    expect(languageOptions([], {}).map((o) => o.label)).toEqual(["English (US)", "Polski", "Translation Keys"]);
  });
});

describe("date locale", () => {
  it.each([
    ["en-us", "en-US"],
    ["pl-pl", "pl-PL"],
    ["de", "de"],
    ["keys", undefined],
  ])("%s → %s", (code, tag) => expect(dateLocale(code)).toBe(tag));
});

describe("built-in tables", () => {
  function leaves(t: Record<string, unknown>, p = ""): [string, string][] {
    return Object.entries(t).flatMap(([k, v]) =>
      typeof v === "string" ? [[p ? `${p}.${k}` : k, v] as [string, string]] : leaves(v as Record<string, unknown>, p ? `${p}.${k}` : k),
    );
  }
  const en = leaves(enUs);
  const pl = leaves(plPl);
  const ALLOWED = new Set(
    "count name version loader title size total names mods error owner m when server current path msg mode memory latest ids h gb files detail copied who what value username to time s pct pack n mod min minecraft max major incompatible from folder flags dep deps date compatible compatible_s checked strong_smartscreen strong_runanyway".split(" "),
  );

  it("English has 1,273 members, the label first, 33 sections", () => {
    expect(en.length).toBe(1273);
    expect(en[0]).toEqual(["_label", "English (US)"]);
    expect(Object.keys(enUs).length).toBe(34);
  });

  it("Polish has the same keys in the same order", () => {
    expect(pl.map(([k]) => k)).toEqual(en.map(([k]) => k));
    expect(plPl._label).toBe("Polski");
  });

  it("uses only the known placeholders, the same in both languages", () => {
    const ph = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
    const plMap = new Map(pl);
    for (const [k, v] of en) {
      for (const name of ph(v)) expect(ALLOWED.has(name), `${k}: {${name}}`).toBe(true);
      if (k === "instanceMods.fixDialog.foundReplacements") continue;
      expect(new Set(ph(plMap.get(k)!)), k).toEqual(new Set(ph(v)));
    }
    expect(plMap.get("instanceMods.fixDialog.foundReplacements")).not.toContain("{compatible_s}");
  });

  it("inflects the product name in Polish", () => {
    const all = pl.map(([, v]) => v).join("\n");
    expect(all).toContain("Witaj w Morveksie");
    expect(all).toContain("Morvexowi");
    expect(all).toContain("Morvexa");
  });

  it("46 Polish texts equal the English ones", () => {
    const plMap = new Map(pl);
    expect(en.filter(([k, v]) => k !== "_label" && plMap.get(k) === v).length).toBe(46);
  });

  it("line breaks are real line breaks", () => {
    const t = new Map(en).get("worlds.noWorlds")!;
    expect(t).toContain("\n");
    expect(t).not.toContain("\\n");
  });
});
