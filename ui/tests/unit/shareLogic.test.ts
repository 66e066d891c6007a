import { describe, expect, it } from "vitest";
import { formatShareCode, normalizeShareIcon, shareLink, existingCopy } from "../../screens/ShareDialogs/logic";
import {
  isIncluded, neededBy, optionalChange, sentChoices, serverPackFileName, keyFileName, setEnforced, setIncluded,
  summary, workingChoices, type DraftFile, type PublishChoices, type ShareDraft,
} from "../../screens/ShareTab/logic";

const base: PublishChoices = {
  name: "Pack", server: null, who: {}, excluded: [], allowedSecrets: [], enforced: [],
  shareIcon: true, shareDescription: false, shareJava: false,
};
const mod = (filename: string, who: "everyone" | "players" | "server" | "optional", size = 100) => ({
  path: `mods/${filename}`, filename, name: filename.replace(".jar", ""), size, iconUrl: null, suggested: "everyone" as const, who,
});

describe("share codes and links", () => {
  it("puts the hyphen after the fifth character", () => {
    expect(formatShareCode("ABCDEFGHJK")).toBe("ABCDE-FGHJK");
    expect(shareLink("ABCDEFGHJK")).toMatch(/\/p\/ABCDE-FGHJK$/);
  });
  it("finds a copy held as follower or as publisher", () => {
    const list = [{ id: "a", share: null, published: { code: "X" } }, { id: "b", share: { code: "Y" } }];
    expect(existingCopy(list, "X")?.id).toBe("a");
    expect(existingCopy(list, "Y")?.id).toBe("b");
    expect(existingCopy(list, "Z")).toBeUndefined();
  });
});

describe("normalizeShareIcon", () => {
  const redraw = async () => "data:image/png;base64,REDRAWN";
  it.each([
    [null, null],
    ["https://cdn.modrinth.com/data/x/icon.png", "https://cdn.modrinth.com/data/x/icon.png"],
    ["https://example.com/x.png", null],
    ["asset://localhost/icon.png", null],
    ["data:image/webp;base64," + "A".repeat(150_000), "same"],
    ["data:image/jpeg;base64," + "A".repeat(300_000), "data:image/png;base64,REDRAWN"],
    ["data:image/gif;base64,AAAA", "data:image/png;base64,REDRAWN"],
  ])("%#", async (input, expected) => {
    const out = await normalizeShareIcon(input as string | null, redraw);
    expect(out).toBe(expected === "same" ? input : expected);
  });
  it("gives null when the picture cannot be decoded", async () => {
    expect(await normalizeShareIcon("data:image/gif;base64,AAAA", async () => { throw new Error("bad"); })).toBeNull();
  });
});

describe("publish choices", () => {
  const secret: DraftFile = { path: "config/a.toml", script: false, blocked: false, secrets: ["token"] };
  const plain: DraftFile = { path: "config/b.toml", script: false, blocked: false, secrets: [] };

  it("a file with secrets starts out, and ticking adds it to allowedSecrets and takes it off excluded", () => {
    const c0 = { ...base, excluded: ["config/a.toml"] };
    expect(isIncluded(secret, c0)).toBe(false);
    const c1 = setIncluded(c0, secret, true);
    expect(c1.excluded).toEqual([]);
    expect(c1.allowedSecrets).toEqual(["config/a.toml"]);
    expect(isIncluded(secret, c1)).toBe(true);
    const c2 = setIncluded(c1, secret, false);
    expect(c2.allowedSecrets).toEqual([]);
    expect(c2.excluded).toEqual(["config/a.toml"]);
  });

  it("a plain file never changes allowedSecrets, and unticking keeps enforced", () => {
    const c0 = setEnforced({ ...base, allowedSecrets: ["x"] }, plain.path, true);
    const c1 = setIncluded(c0, plain, false);
    expect(c1.allowedSecrets).toEqual(["x"]);
    expect(c1.enforced).toEqual([plain.path]);
    expect(setIncluded(setIncluded(c1, plain, true), plain, false).excluded).toEqual([plain.path]);
  });

  it("lists a path once, moved to the end", () => {
    const c = setEnforced(setEnforced(setEnforced(base, "a", true), "b", true), "a", true);
    expect(c.enforced).toEqual(["b", "a"]);
  });

  it("sends a blank server as null and trims the rest", () => {
    expect(sentChoices({ ...base, server: "   " }).server).toBeNull();
    expect(sentChoices({ ...base, server: " mc.example.org " }).server).toBe("mc.example.org");
    expect(sentChoices({ ...base, name: " a " }).name).toBe(" a ");
  });

  it("lays the items' audiences over the stored map", () => {
    const draft = { choices: { ...base, who: { "mods/gone.jar": "server", "mods/a.jar": "players" } }, mods: [mod("a.jar", "optional")],
      missing: [{ path: "mods/m.jar", name: "m", size: 1, who: "server" }], files: [], details: { description: null, java: null }, published: null } as ShareDraft;
    expect(workingChoices(draft).who).toEqual({ "mods/gone.jar": "server", "mods/a.jar": "optional", "mods/m.jar": "server" });
  });
});

describe("broken-mod rule and summary", () => {
  const mods = [mod("lib.jar", "server", 10), mod("client.jar", "everyone", 20), mod("srv.jar", "server", 40), mod("lib2.jar", "server", 5)];
  const c = workingChoices({ choices: base, mods, missing: [], files: [], details: { description: null, java: null }, published: null });
  const requiredBy = { "lib.jar": ["client.jar"], "lib2.jar": ["srv.jar"] };

  it("counts server-only mods needed by mods for players, not by other server-only mods", () => {
    const needs = neededBy(mods, c, requiredBy);
    expect([...needs.keys()]).toEqual(["mods/lib.jar"]);
    expect(needs.get("mods/lib.jar")).toEqual(["client"]);
  });
  it("a requirer not in the draft counts as not server-only and shows its file name", () => {
    expect(neededBy(mods, c, { "lib2.jar": ["other.jar"] }).get("mods/lib2.jar")).toEqual(["other.jar"]);
  });
  it("summary counts only mods sent to players and leaves missing items out", () => {
    const draft = { choices: base, mods, missing: [{ path: "mods/m.jar", name: "m", size: 999, who: "everyone" as const }],
      files: [{ path: "f", script: false, blocked: false, secrets: [] }, { path: "g", script: false, blocked: true, secrets: [] }],
      details: { description: null, java: null }, published: null };
    expect(summary(draft, c)).toEqual({ size: 20, mods: 1, files: 1 });
  });
});

describe("file names", () => {
  it("replaces unsafe characters in the server pack name but keeps the key file name", () => {
    expect(serverPackFileName("a/b:c")).toBe("a-b-c-server-pack.zip");
    expect(serverPackFileName('x<>"\\|?*\u0001y')).toBe("x--------y-server-pack.zip");
    expect(keyFileName("a/b:c")).toBe("a/b:c-share-key.json");
  });
});

describe("optional mods change", () => {
  it("declines newly unticked rows and restores newly ticked ones, in row order", () => {
    const rows = [{ project: "p1", name: "1", declined: false }, { project: "p2", name: "2", declined: true }, { project: "p3", name: "3", declined: false }];
    expect(optionalChange(rows, new Set(["p3", "p1"]))).toEqual({ declined: ["p1", "p3"], restored: ["p2"] });
    expect(optionalChange(rows, new Set(["p2"]))).toEqual({ declined: [], restored: [] });
  });
});
