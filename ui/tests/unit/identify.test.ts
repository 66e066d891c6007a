import { beforeEach, describe, expect, it } from "vitest";
import { freshApp } from "./setup";
import { candidatesOf, quickIdentify, reasonKey, resetQuickIdentifyCache, unresolvedFiles, type IdentifyResult } from "../../state/identify";

const match = { projectId: "P1", versionId: "V1", title: "One", iconUrl: "i.png", method: "hash" };
const suggestion = (id: string, reason = "name") => ({ id, slug: id, title: id, description: "d", iconUrl: null, reason, versionId: null });

describe("content identification rules", () => {
  beforeEach(() => resetQuickIdentifyCache());

  it("offers the match first as a candidate and drops the suggestion of the same project", () => {
    const hint: IdentifyResult = { folder: "mods", filename: "a.jar", matched: match, query: "a", suggestions: [suggestion("P1", "modId"), suggestion("P2", "url")] };
    expect(candidatesOf(hint)).toEqual([
      { id: "P1", slug: "", title: "One", description: "", iconUrl: "i.png", reason: "hash", versionId: "V1" },
      suggestion("P2", "url"),
    ]);
    expect(candidatesOf({ ...hint, matched: null }).map((c) => c.id)).toEqual(["P1", "P2"]);
    expect(candidatesOf(undefined)).toEqual([]);
  });

  it("tags every reason but a name match", () => {
    const cases: [string | null, string | null][] = [
      ["url", "instanceMods.resolveDialog.reason_url"], ["modId", "instanceMods.resolveDialog.reason_modId"],
      ["hash", "instanceMods.resolveDialog.reason_hash"], ["version", "instanceMods.resolveDialog.reason_version"],
      ["name", null], [null, null],
    ];
    for (const [reason, key] of cases) expect(reasonKey(reason)).toBe(key);
  });

  it("lists unlinked, not ignored files of mods, shader packs and resource packs in that order", () => {
    const files = unresolvedFiles<{ filename: string; modrinth?: boolean; ignored?: boolean }>({
      resourcepacks: [{ filename: "r.zip" }],
      mods: [{ filename: "linked.jar", modrinth: true }, { filename: "m.jar", modrinth: false }, { filename: "gone.jar", ignored: true }],
      shaderpacks: [{ filename: "s.zip" }],
    });
    expect(files.map((f) => f.key)).toEqual(["mods:m.jar", "shaderpacks:s.zip", "resourcepacks:r.zip"]);
  });

  it("asks for a quick run once per set of files, whatever their order, and keeps only matches", async () => {
    const fake = freshApp({ answers: { cmd_identify_content: [
      { folder: "mods", filename: "a.jar", matched: match, query: "a", suggestions: [] },
      { folder: "mods", filename: "b.jar", matched: null, query: "b", suggestions: [suggestion("P9")] },
    ] } });
    const first = await quickIdentify("i1", ["mods:a.jar", "mods:b.jar"]);
    expect(first.map((r) => r.filename)).toEqual(["a.jar"]);
    expect(await quickIdentify("i1", ["mods:b.jar", "mods:a.jar"])).toEqual(first);
    expect(fake.callsOf("cmd_identify_content").map((c) => c.args)).toEqual([{ instanceId: "i1", quick: true }]);
    await quickIdentify("i1", ["mods:a.jar"]);
    await quickIdentify("i2", ["mods:a.jar"]);
    expect(fake.callsOf("cmd_identify_content")).toHaveLength(3);
  });
});
