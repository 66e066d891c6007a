import { describe, expect, it } from "vitest";
import { crashText, diagnoseCrash, playTimeParts } from "../../screens/InstanceLayout/crash";
import { consoleText, durationParts, groupLines, parseLogLine, visibleRows } from "../../screens/InstanceView/logs";
import { clampPage, missingIds, modEnv, pagerButtons, sideCounts, visibleItems, type ContentItem, type DependencyEntry } from "../../screens/InstanceMods/content";
import { exportCall, exportDefaults, formatSize, lastGoodChangeCount } from "../../app/instanceActions";
import { accountStatusKey, OFFLINE_NAME } from "../../app/AccountMenu";
import { updateArgs, versionAction } from "../../screens/InstanceMods";

describe("crash diagnosis", () => {
  it.each([
    ["Mixin apply for mod sodium failed\njava.lang.OutOfMemoryError: Java heap space", "incompatibleMod"],
    ["java.lang.OutOfMemoryError", "outOfMemory"],
    ["[Morvex] ⚠ Java 8 detected, this version needs 21", "wrongJava"],
    ["Caused by: java.lang.UnsupportedClassVersionError", "wrongJava"],
    ["GLFW error 65542: WGL: The driver does not appear to support OpenGL", "graphics"],
    ["error sending request for url (https://x)", "network"],
    ["Found duplicate mods", "duplicateMods"],
    ["fabric.mod.json says NeoForge", "wrongLoader"],
    ["everything fine", null],
    ["", null],
  ])("%s gives %s", (text, id) => {
    expect(diagnoseCrash(text)?.id ?? null).toBe(id);
  });

  it("pulls the two names out of the loader's missing-dependency wording", () => {
    const d = diagnoseCrash("Mod 'Foo' (foo) 1.0 requires version 2.1 of bar, which is missing!");
    expect(d).toEqual({ id: "missingDependency", action: "content", vars: { mod: "Foo", dep: "bar" } });
    const e = diagnoseCrash("Missing or unsupported mandatory dependencies:\n\tMod ID: 'fabric-api', Requested by: 'sodium'");
    expect(e?.vars).toEqual({ mod: "sodium", dep: "fabric-api" });
  });

  it("reads the start error, and the log tail only when crashed", () => {
    const lines = Array.from({ length: 3005 }, (_, i) => `line ${i}`);
    expect(crashText(null, false, lines)).toBe("");
    expect(crashText("boom", false, lines)).toBe("boom\n");
    const text = crashText(null, true, lines);
    expect(text.startsWith("\nline 5\n")).toBe(true);
    expect(text.endsWith("line 3004")).toBe(true);
  });

  it.each([[59, "instanceView.playTime_lt1m", undefined, undefined], [3660, "instanceView.playTime_hm", 1, 1], [600, "instanceView.playTime_m", undefined, 10]])(
    "play time of %i s", (s, key, h, m) => {
      expect(playTimeParts(s)).toMatchObject({ key, ...(h !== undefined ? { h } : {}), ...(m !== undefined ? { m } : {}) });
    });
});

describe("console lines", () => {
  it("splits time stamp, bracketed meta with a slash level, and message", () => {
    expect(parseLogLine("[12:01:02] [Render thread/WARN]: Low memory")).toMatchObject({ ts: "[12:01:02]", meta: "[Render thread/WARN]", message: "Low memory", level: "WARN", token: "WARN" });
    expect(parseLogLine("[main/SEVERE] x").level).toBe("ERROR");
    expect(parseLogLine("[FINE] x").level).toBe("DEBUG");
  });

  it.each([
    ["plain text", "INFO"], ["a fatal problem", "FATAL"], ["\tat net.minecraft.Foo.bar(Foo.java:1)", "ERROR"], ["Caused by: x", "ERROR"], ["warning: x", "WARN"],
  ])("judges %j without a level token as %s", (line, level) => {
    expect(parseLogLine(line).level).toBe(level);
  });

  it("joins a stack trace to its bracketed error line, and hiding errors hides it all", () => {
    const lines = ["[10:00:00] [main/INFO]: start", "[10:00:01] [main/ERROR]: crash", "java.lang.RuntimeException: x", "\tat a.b(C.java:1)", "[10:00:02] [main/INFO]: end"];
    const groups = groupLines(lines);
    expect(groups.map((g) => [g.start, g.level, g.lines.length])).toEqual([[0, "INFO", 1], [1, "ERROR", 3], [4, "INFO", 1]]);
    const all = visibleRows(groups, new Set(), "", 0);
    expect(all.counts).toEqual({ error: 1, warn: 0, info: 2, debug: 0 });
    expect(all.rows.map((r) => r.continuationLevel)).toEqual([null, null, "ERROR", "ERROR", null]);
    const hidden = visibleRows(groups, new Set(["error"]), "", 0);
    expect(hidden.rows.map((r) => r.line)).toEqual([lines[0], lines[4]]);
    expect(hidden.counts.error).toBe(1);
  });

  it("groups the lines before the first bracketed line at their highest level", () => {
    const groups = groupLines(["hello", "an exception here", "[x] later"]);
    expect(groups[0]).toMatchObject({ headerLed: false, level: "ERROR", lines: ["hello", "an exception here"] });
  });

  it("searches whole groups, counts matches and keys rows by the dropped-line offset", () => {
    const groups = groupLines(["[a] one", "  detail NEEDLE", "[b] two", "[c] needle three"]);
    const v = visibleRows(groups, new Set(), " needle ", 100);
    expect(v.matches).toBe(2);
    expect(v.rows.map((r) => r.key)).toEqual(["100:0", "100:1", "103:0"]);
  });

  it.each([[42, "console.durationS"], [125, "console.durationM"], [3725, "console.durationHM"]])("duration of %i s uses %s", (s, key) => {
    expect(durationParts(s).key).toBe(key);
  });
});

const item = (filename: string, extra: Partial<ContentItem> = {}): ContentItem => ({ filename, name: filename, projectId: filename, ...extra });

describe("content list", () => {
  it.each([
    ["required", "unsupported", "client"], ["unsupported", "optional", "server"], ["required", "required", "both"],
    ["unsupported", "unsupported", "unknown"], [undefined, "required", "unknown"],
  ])("side of %s/%s is %s", (c, s, want) => {
    expect(modEnv(c, s)).toBe(want);
  });

  it.each([
    [20, 9, [0, "…", 8, 9, 10, "…", 19]],
    [20, 1, [0, 1, 2, 3, "…", 19]],
    [20, 19, [0, "…", 16, 17, 18, 19]],
    [7, 3, [0, 1, 2, 3, 4, 5, 6]],
  ])("%i pages with page %i show %j", (pages, page, want) => {
    expect(pagerButtons(pages, page)).toEqual(want);
  });

  it("clamps the stored page to the last page of a shrunk list", () => {
    expect(clampPage(1, 26)).toBe(1);
    expect(clampPage(1, 25)).toBe(0);
    expect(clampPage(3, 0)).toBe(0);
  });

  it("leaves disabled mods out of the missing ids and lists each id once", () => {
    const deps = new Map<string, DependencyEntry>([
      ["a.jar", { filename: "a.jar", requires: [], requiredBy: [], usedBy: [], missing: ["x", "y"], library: false }],
      ["b.jar", { filename: "b.jar", requires: [], requiredBy: [], usedBy: [], missing: ["y"], library: false }],
      ["c.jar", { filename: "c.jar", requires: [], requiredBy: [], usedBy: [], missing: ["z"], library: false }],
    ]);
    expect(missingIds([item("a.jar"), item("b.jar"), item("c.jar", { enabled: false })], deps)).toEqual(["x", "y"]);
  });

  it("filters by name, updates, unused libraries and sides", () => {
    const mods = [
      item("sodium.jar", { name: "Sodium", modrinth: true, clientSide: "required", serverSide: "unsupported" }),
      item("lib.jar", { name: "Lib", modrinth: true, clientSide: "required", serverSide: "required" }),
      item("local.jar", { name: "Local" }),
    ];
    const deps = new Map<string, DependencyEntry>([["lib.jar", { filename: "lib.jar", requires: [], requiredBy: [], usedBy: [], missing: [], library: true }]]);
    const sides = new Map([["sodium.jar", "client" as const], ["lib.jar", "both" as const]]);
    const base = { query: "", updatesOnly: false, unusedOnly: false, sides: [] as ("client" | "server" | "both" | "unknown")[], showSides: true };
    const names = (f: Partial<typeof base> & { sides?: ("client" | "server" | "both" | "unknown")[] }, updates = [] as never[]) =>
      visibleItems("mods", mods, { ...base, ...f }, updates, deps, sides).map((m) => m.name);
    expect(names({ query: "SOD" })).toEqual(["Sodium"]);
    expect(names({ unusedOnly: true })).toEqual(["Lib"]);
    expect(names({ sides: ["client"] })).toEqual(["Sodium"]);
    expect(names({ sides: ["client"], showSides: false })).toEqual(["Sodium", "Lib", "Local"]);
    expect(names({ updatesOnly: true }, [{ folder: "mods", oldFilename: "lib.jar", projectId: "lib.jar" }] as never[])).toEqual(["Lib"]);
    expect(sideCounts(mods)).toEqual({ client: 1, server: 0, both: 1 });
  });
});

describe("instance dialogs", () => {
  it.each([[512, "512 B"], [1536, "1.5 KB"], [1048576, "1.0 MB"], [3 * 1024 ** 3, "3.00 GB"]])("formatSize(%i) is %s", (n, want) => {
    expect(formatSize(n)).toBe(want);
  });

  it("counts the changes of a last-good diff", () => {
    expect(lastGoodChangeCount(null)).toBe(0);
    expect(lastGoodChangeCount({ takenAt: "", mods: [{ kind: "added", name: "a" }], configs: ["x", "y"], minecraft: { from: "1", to: "2" }, canUndo: false })).toBe(4);
  });

  it("sends a .mrpack export without any metadata option", () => {
    const { cmd, args } = exportCall("i", "/x.mrpack", { ...exportDefaults, format: "mrpack", includeNotes: true }, true);
    expect(cmd).toBe("cmd_export_mrpack");
    expect(Object.keys(args).sort()).toEqual(["destPath", "includeConfig", "includeMods", "includeOptions", "includeResourcePacks", "includeSaves", "includeServers", "includeShaders", "instanceId"]);
  });

  it("sends a .mxpack export with the loader version always and Java only for own settings", () => {
    const o = { ...exportDefaults, includeJavaSettings: true };
    expect(exportCall("i", "/x", o, false).args).toMatchObject({ lightweight: true, includeLoaderVersion: true, includeJavaSettings: false });
    expect(exportCall("i", "/x", { ...o, exportType: "full" }, true).args).toMatchObject({ lightweight: false, includeJavaSettings: true });
  });
});

describe("accounts", () => {
  it.each([["ab", false], ["abc", true], ["a-bc", false], ["Steve_123", true], ["x".repeat(17), false]])("offline name %s valid: %s", (n, ok) => {
    expect(OFFLINE_NAME.test(n)).toBe(ok);
  });

  it.each([
    ["refreshing", false, 2, "account.refreshing"], ["errored", false, 2, "account.refreshFailed"], ["expired", true, 1, "account.sessionExpired"],
    ["ok", true, 3, "account.offline"], ["ok", false, 1, "account.accounts_one"], ["unknown", false, 3, "account.accounts_other"],
  ] as const)("state %s offline %s with %i accounts reads %s", (state, offline, count, key) => {
    expect(accountStatusKey(state, offline, count).key).toBe(key);
  });
});

describe("version dialog", () => {
  const list = [{ id: "v3" }, { id: "v2" }, { id: "v1" }];
  it.each([
    [null, "installed"], ["v2", "installed"], ["v3", "update"], ["v1", "downgrade"],
  ] as const)("picking %s with v2 installed reads %s", (picked, want) => {
    expect(versionAction(list, "v2", picked)).toBe(want);
  });
  it("offers a switch when the installed version is not listed", () => {
    expect(versionAction(list, "old", "v1")).toBe("switch");
  });
});

describe("content update arguments", () => {
  it("sends missing icon and description as null", () => {
    const args = updateArgs("i", { folder: "mods", oldFilename: "a.jar", projectId: "p", latestVersionId: "v", downloadUrl: "u", newFilename: "b.jar", name: "A" });
    expect(args).toEqual({ instanceId: "i", folder: "mods", oldFilename: "a.jar", projectId: "p", latestVersionId: "v", downloadUrl: "u", newFilename: "b.jar", name: "A", iconUrl: null, description: null });
  });
});

describe("a refused launch's console line", () => {
  it.each([
    ["says the banner's words, the client's text after them",
      "[Morvex] Launch failed: HTTP status client error (404 Not Found) for url (https://piston-meta.mojang.com/v1/x.json)",
      "[Morvex] Launch failed: piston-meta.mojang.com turned the request down (error 404). (HTTP status client error (404 Not Found) for url (https://piston-meta.mojang.com/v1/x.json))"],
    ["keeps a text that already is words", "[Morvex] Launch failed: Java 21 is needed.", "[Morvex] Launch failed: Java 21 is needed."],
    ["leaves the game's own lines alone", "[12:00:00] [main/INFO]: HTTP status client error (404 Not Found) for url (x)", "[12:00:00] [main/INFO]: HTTP status client error (404 Not Found) for url (x)"],
  ])("%s", (_name, line, shown) => {
    expect(consoleText(line)).toBe(shown);
  });
});
