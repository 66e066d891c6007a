import { describe, expect, it } from "vitest";
import {
  buildSections, compareInstances, dropOrder, manualDropIndex, manualOrder, sortedDropIndex, orderedInstances, playTimeText, progressPercent, readStoredList, searchInstances, shareMarkOf, sortModeOf,
} from "../../screens/instancesList";
import { addedSummary, extensionOf, sortDroppedPaths } from "../../app/packImport";
import { initialsOf } from "../../app/InstanceAvatar";
import type { Instance } from "../../state/types";
import { freshApp } from "./setup";

const inst = (id: string, extra: Partial<Instance> = {}): Instance => ({ id, name: id, minecraftVersion: "1.21", loader: "fabric", ...extra });
const ids = (l: Instance[]) => l.map((i) => i.id);

describe("building the instances list", () => {
  it("puts the saved order first, ignores deleted ids and appends new instances in store order", () => {
    const list = [inst("new"), inst("b"), inst("a")];
    expect(ids(manualOrder(list, ["a", "gone", "b", "a"]))).toEqual(["a", "b", "new"]);
  });

  it.each([
    ["name", [inst("x", { name: "pack 10" }), inst("y", { name: "Pack 2" }), inst("z", { name: "Éclair" }), inst("w", { name: "dirt" })], ["w", "z", "y", "x"]],
    ["lastPlayed", [inst("never"), inst("old", { lastPlayed: "2024-01-01T00:00:00Z" }), inst("new", { lastPlayed: "2025-06-01T00:00:00Z" })], ["new", "old", "never"]],
    ["playTime", [inst("a", { playTimeSeconds: 5 }), inst("b", { playTimeSeconds: 500 }), inst("c")], ["b", "a", "c"]],
    ["created", [inst("a", { createdAt: "2024-01-01" }), inst("b", { createdAt: "2025-01-01" })], ["b", "a"]],
  ] as const)("sorts by %s", (mode, list, want) => {
    expect(ids(orderedInstances([...list], [], mode))).toEqual(want);
  });

  it("keeps the manual order for ties", () => {
    const list = [inst("a", { playTimeSeconds: 1 }), inst("b", { playTimeSeconds: 1 }), inst("c", { playTimeSeconds: 1 })];
    expect(ids(orderedInstances(list, ["c", "a", "b"], "playTime"))).toEqual(["c", "a", "b"]);
    expect(compareInstances("manual", list[0], list[1])).toBe(0);
  });

  it("takes an unknown sort setting as manual", () => {
    expect(sortModeOf("bogus")).toBe("manual");
    expect(sortModeOf("name")).toBe("name");
  });

  it("puts instances of a folder that no longer exists under Ungrouped", () => {
    const sections = buildSections([inst("a", { group: "Old" }), inst("b", { group: "Mods" }), inst("c")], ["Mods", "Empty"]);
    expect(sections.map((s) => [s.key, ids(s.items)])).toEqual([["Mods", ["b"]], ["Empty", []], ["", ["a", "c"]]]);
  });

  it("searches name, game version and loader ignoring case", () => {
    const list = [inst("a", { loader: "forge" }), inst("b", { loader: "neoforge" }), inst("c", { loader: "fabric", name: "Forgers" }), inst("d", { loader: "quilt" })];
    expect(ids(searchInstances(list, "  FORGE "))).toEqual(["a", "b", "c"]);
    expect(ids(searchInstances(list, "1.21"))).toEqual(["a", "b", "c", "d"]);
  });

  it("reads broken stored values as empty", () => {
    freshApp();
    localStorage.setItem("instance-order", "{not json");
    expect(readStoredList("instance-order")).toEqual([]);
    localStorage.setItem("instance-order", JSON.stringify({ a: 1 }));
    expect(readStoredList("instance-order")).toEqual([]);
  });

  it.each([
    [{ share: { code: "C", sequence: 1 } }, { state: "update" }, "update"],
    [{ share: { code: "C", sequence: 1 } }, { state: "removed" }, "ended"],
    [{ share: { code: "C", sequence: 1 } }, undefined, "synced"],
    [{ published: { code: "C", sequence: 3 } }, undefined, "sharing"],
    [{}, { state: "update" }, null],
  ] as const)("share mark of %j with %j is %s", (extra, status, want) => {
    expect(shareMarkOf(inst("a", extra as Partial<Instance>), status as never)).toBe(want);
  });

  it.each([[0, "<1m"], [59, "<1m"], [60, "1m"], [3660, "1h 1m"], [7200, "2h 0m"]])("play time %i s reads %s", (s, want) => {
    expect(playTimeText(s)).toBe(want);
  });

  it.each([
    [undefined, null], [{ current: 0, total: 1 }, null], [{ current: 0, total: 5 }, 0], [{ current: 3, total: 8 }, 38], [{ current: 1, total: 0 }, null],
  ])("progress %j is %s percent", (p, want) => {
    expect(progressPercent(p)).toBe(want);
  });

  it("takes initials from words split by spaces, underscores and hyphens", () => {
    expect(initialsOf("my_cool-pack")).toBe("MC");
    expect(initialsOf("")).toBe("?");
  });
});

describe("dropped files", () => {
  it("sorts paths by their lower-cased extension; PNG counts only on the skins screen", () => {
    const paths = ["/a/Sodium.JAR", "/a/pack.zip", "/a/x.MXPACK", "/b/y.mrpack", "/c/skin.png", "/c/notes.txt", "/c/noext"];
    expect(sortDroppedPaths(paths, false)).toEqual({
      skins: [], packs: ["/a/x.MXPACK", "/b/y.mrpack"], content: ["/a/Sodium.JAR", "/a/pack.zip"], unsupported: ["/c/skin.png", "/c/notes.txt", "/c/noext"],
    });
    expect(sortDroppedPaths(["/c/skin.png"], true).skins).toEqual(["/c/skin.png"]);
    expect(extensionOf("C:\\x\\a.b.Zip")).toBe("zip");
  });

  it("counts added rows by kind in the order kinds first occur, singular for one", () => {
    freshApp();
    const rows = [
      { kind: "world", name: "W" }, { kind: "mod", name: "a" }, { kind: "exists", name: "e" }, { kind: "mod", name: "b" }, { kind: "unknown", name: "u" },
    ];
    expect(addedSummary(rows)).toBe("1 world, 2 mods");
    expect(addedSummary([{ kind: "datapack", name: "d" }])).toBe("");
  });
});

describe("dragging cards", () => {
  const list = [inst("a", { group: "F" }), inst("b", { group: "F" }), inst("c"), inst("d")];

  it("inserts the dragged card at the target index of the target section and keeps the rest in section order", () => {
    const sections = buildSections(list, ["F"]);
    expect(dropOrder(sections, "d", "F", 1)).toEqual(["a", "d", "b", "c"]);
    expect(dropOrder(sections, "a", "", 99)).toEqual(["b", "c", "d", "a"]);
    expect(dropOrder(sections, "b", "F", 0)).toEqual(["b", "a", "c", "d"]);
  });

  it("counts cards before the pointer: vertical centres in the list, rows then centres in the grid", () => {
    const listRects = [{ top: 0, bottom: 40, left: 0, right: 100 }, { top: 50, bottom: 90, left: 0, right: 100 }];
    expect(manualDropIndex(listRects, 10, 30, false)).toBe(1);
    expect(manualDropIndex(listRects, 10, 15, false)).toBe(0);
    const grid = [{ top: 0, bottom: 100, left: 0, right: 100 }, { top: 0, bottom: 100, left: 110, right: 210 }, { top: 110, bottom: 210, left: 0, right: 100 }];
    expect(manualDropIndex(grid, 170, 50, true)).toBe(2);
    expect(manualDropIndex(grid, 50, 150, true)).toBe(2);
    expect(manualDropIndex(grid, 40, 150, true)).toBe(2);
    expect(manualDropIndex(grid, 40, 50, true)).toBe(0);
  });

  it("in a sorted mode lands where the sort will show it", () => {
    const others = [inst("x", { name: "Alpha" }), inst("y", { name: "Gamma" })];
    expect(sortedDropIndex("name", others, inst("z", { name: "Beta" }))).toBe(1);
    expect(sortedDropIndex("name", others, inst("z", { name: "alpha" }))).toBe(1);
  });
});
