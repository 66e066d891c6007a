import { describe, expect, it } from "vitest";
import {
  clampListWidth,
  environmentKey,
  formatCount,
  installLabel,
  licenseLabel,
  modSide,
  pageSlots,
  parseSort,
  prettifyTag,
  releaseGameVersions,
  sortedDependencies,
  storedListWidth,
} from "../../screens/ModrinthBrowser/logic";

const shown = (page: number, pages: number) => pageSlots(page, pages).map((p) => (p === null ? "…" : String(p + 1))).join(",");

describe("catalogue paging", () => {
  it.each([
    [5, 11, "1,…,5,6,7,…,11"],
    [10, 11, "1,…,7,8,9,10,11"],
    [0, 11, "1,2,3,4,5,…,11"],
    [2, 7, "1,2,3,4,5,6,7"],
    [3, 8, "1,2,3,4,5,…,8"],
    [4, 8, "1,…,4,5,6,7,8"],
  ])("page %i of %i → %s", (page, pages, text) => expect(shown(page, pages)).toBe(text));
});

describe("catalogue labels", () => {
  it.each([[999, "999"], [1499, "1K"], [1_500_000, "1.5M"], [999_999, "1000K"], [0, "0"]])("formatCount(%i) = %s", (n, s) => expect(formatCount(n)).toBe(s));

  it.each([
    ["required", "unsupported", "client", "modrinth.envClient"],
    ["unsupported", "optional", "server", "modrinth.envServer"],
    ["required", "required", null, "modrinth.envBoth"],
    ["optional", "required", null, "modrinth.envServerClientOptional"],
    ["required", "optional", null, "modrinth.envClientServerOptional"],
    ["optional", "optional", null, "modrinth.envEither"],
    [null, "required", null, null],
    ["unsupported", "unsupported", null, null],
  ])("sides %s/%s → %s, %s", (c, s, side, env) => {
    expect(modSide(c, s)).toBe(side);
    expect(environmentKey(c, s)).toBe(env);
  });

  it("tags, licences and sorts", () => {
    expect(prettifyTag("game-mechanics")).toBe("Game Mechanics");
    expect(prettifyTag("16x")).toBe("16x");
    expect(licenseLabel("LicenseRef-All-Rights-Reserved")).toBe("All Rights Reserved");
    expect(parseSort("follows")).toBe("follows");
    expect(parseSort("bogus")).toBe("relevance");
    expect(parseSort(null)).toBe("relevance");
  });

  it("game versions: releases only, numerically sorted, ranged past four", () => {
    expect(releaseGameVersions(["1.20.1", "1.9", "1.10", "24w14a"])).toEqual({ text: "1.9, 1.10, 1.20.1", full: "1.9, 1.10, 1.20.1" });
    expect(releaseGameVersions(["1.21", "1.20", "1.19.2", "1.18", "1.21.1"])?.text).toBe("1.18 - 1.21.1");
    expect(releaseGameVersions(["b1.7.3"])).toBeNull();
  });

  it("list width is stored from 280 and clamped to the container", () => {
    expect(storedListWidth("250")).toBe(400);
    expect(storedListWidth("x")).toBe(400);
    expect(storedListWidth("512.5")).toBe(512.5);
    expect(clampListWidth(100, 1000)).toBe(280);
    expect(clampListWidth(900, 1000)).toBe(620);
    expect(clampListWidth(900, 500)).toBe(280);
  });
});

describe("install button and dependencies", () => {
  const versions = [{ id: "v3" }, { id: "v2" }, { id: "v1" }];
  it.each([
    [{ installing: true, installed: true, installedVersion: "v2", chosen: "v3" }, "installing"],
    [{ installing: false, installed: false, installedVersion: undefined, chosen: "v3" }, "fresh"],
    [{ installing: false, installed: true, installedVersion: "v2", chosen: "v3" }, "update"],
    [{ installing: false, installed: true, installedVersion: "v2", chosen: "v1" }, "downgrade"],
    [{ installing: false, installed: true, installedVersion: "v2", chosen: "v2" }, "reinstall"],
    [{ installing: false, installed: true, installedVersion: undefined, chosen: "v3" }, "reinstall"],
    [{ installing: false, installed: true, installedVersion: "gone", chosen: "v3" }, "reinstall"],
  ])("%j → %s", (o, label) => expect(installLabel({ ...o, versions })).toBe(label));

  it("drops embedded and repeated projects and puts required first", () => {
    const deps = sortedDependencies([
      { projectId: "o1", dependencyType: "optional" },
      { projectId: "e1", dependencyType: "embedded" },
      { projectId: "r1", dependencyType: "required" },
      { projectId: "o1", dependencyType: "required" },
      { projectId: null, dependencyType: "required" },
      { projectId: "i1", dependencyType: "incompatible" },
      { projectId: "r2", dependencyType: "required" },
    ]);
    expect(deps).toEqual([
      { projectId: "r1", type: "required" },
      { projectId: "r2", type: "required" },
      { projectId: "o1", type: "optional" },
      { projectId: "i1", type: "incompatible" },
    ]);
  });
});
