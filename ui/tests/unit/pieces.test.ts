import { describe, expect, it } from "vitest";
import { avatarGradient, avatarRadius, hueOf, initialsOf } from "../../app/InstanceAvatar";
import { strokeWidthFor } from "../../style/icons";
import { skinHeadBox } from "../../style/SkinHead";
import { nextEnabled, placeMenu, tidySeparators, type MenuEntry } from "../../app/menu";
import { updateErrorText } from "../../app/UpdateDialog";
import { isSuppressedShellKey, recentInstances } from "../../app/frame";
import { instanceIdOfPath, LruMap, routes, trackMove } from "../../state/nav";
import { defaultUiScale, parseStoredScale, uiScaleSteps } from "../../uiScale";
import { packName } from "../../app/startDialogs";
import { translateEnglish } from "../../i18n/translate";

describe("instance picture", () => {
  it.each([
    ["my_cool-pack", "MC"],
    ["Survival", "S"],
    ["  hello   big world ", "HB"],
    ["  _-_ ", "?"],
    ["", "?"],
    ["ümlaut ärger", "ÜÄ"],
  ])("initials of %j → %s", (name, initials) => expect(initialsOf(name)).toBe(initials));

  it("hue follows the identifier only", () => {
    expect(hueOf("abc")).toBe(hueOf("abc"));
    expect(hueOf("abc")).not.toBe(hueOf("abd"));
    for (const id of ["", "a", "ąę", "0c8a-44", "x".repeat(100)]) {
      const h = hueOf(id);
      expect(Number.isInteger(h) && h >= 0 && h < 360).toBe(true);
    }
    expect(avatarGradient("abc")).toMatch(/^linear-gradient\(135deg, hsl\(\d+, 48%, 36%\), hsl\(\d+, 52%, 20%\)\)$/);
  });

  it("hue is FNV-1a with the final mix", () => {
    // worked by hand from the definition: "a" is 0x61
    let h = (2166136261 ^ 0x61) >>> 0;
    h = Math.imul(h, 16777619) >>> 0;
    h = (h ^ (h >>> 13)) >>> 0;
    h = Math.imul(h, 1540483477) >>> 0;
    h = (h ^ (h >>> 15)) >>> 0;
    expect(hueOf("a")).toBe(h % 360);
  });

  it.each([[16, 4], [22, 4], [40, 7], [64, 12]])("radius of %d px → %d", (size, r) => expect(avatarRadius(size)).toBe(r));
});

describe("style helpers", () => {
  it.each([[10, 2.4], [11, 2.4], [12, 2.1], [13, 2.1], [16, 1.8], [20, 1.6], [24, 1.6], [32, 1.4]])(
    "icon of %d px → stroke %d", (size, w) => expect(strokeWidthFor(size)).toBe(w));

  it("a cape thumbnail of 20 px is 20 × 32", () => {
    expect(skinHeadBox("cape", 20)).toEqual({ width: 20, height: 32 });
    expect(skinHeadBox("head", 20)).toEqual({ width: 20, height: 20 });
  });
});

describe("menus", () => {
  it("tidies separators and skips absent entries", () => {
    const a = { label: "A" };
    const b = { label: "B" };
    const list: MenuEntry[] = ["separator", a, "separator", "separator", null, false, b, "separator", undefined];
    expect(tidySeparators(list)).toEqual([a, "separator", b]);
    expect(tidySeparators(["separator", "separator"])).toEqual([]);
  });

  it("keys move over enabled items, wrapping", () => {
    const items = tidySeparators([{ label: "A" }, "separator", { label: "B", disabled: true }, { label: "C" }]);
    expect(nextEnabled(items, null, -1)).toBe(3);
    expect(nextEnabled(items, null, 1)).toBe(0);
    expect(nextEnabled(items, 0, 1)).toBe(3);
    expect(nextEnabled(items, 3, 1)).toBe(0);
    expect(nextEnabled(items, 0, -1)).toBe(3);
    expect(nextEnabled(tidySeparators([{ label: "X", disabled: true }]), null, 1)).toBeNull();
  });

  it.each([
    // x, y, alignRight, anchorTop, w, h, W, H, r → left, top
    [[100, 100, false, null], [200, 150, 1200, 780, 1], { left: 100, top: 100 }],
    [[1190, 770, false, null], [200, 150, 1200, 780, 1], { left: 990, top: 620 }],
    [[1190, 100, true, 80], [200, 150, 1200, 780, 1], { left: 990, top: 100 }],
    [[1196, 760, true, 730], [200, 150, 1200, 780, 1], { left: 994, top: 576 }],
    [[2, 2, true, null], [200, 150, 1200, 780, 1], { left: 6, top: 6 }],
    [[600, 390, false, null], [200, 150, 960, 624, 0.8], { left: 480, top: 312 }],
    // taller than the layer: from its top, in a height that scrolls
    [[1190, 300, true, 270], [200, 900, 1200, 780, 1], { left: 990, top: 6, maxHeight: 768, width: 200 }],
  ] as const)("places %j", (m, dims, out) => {
    const [x, y, alignRight, anchorTop] = m;
    const [w, h, W, H, r] = dims;
    expect(placeMenu({ x, y, alignRight, anchorTop }, w, h, W, H, r)).toEqual(out);
  });
});

describe("update errors", () => {
  it.each([
    ["HTTP status 404", "updateDialog.errorNetwork"],
    ["network unreachable", "updateDialog.errorNetwork"],
    ["could not connect", "updateDialog.errorNetwork"],
    ["signature mismatch", "updateDialog.errorSignature"],
    ["failed to verify", "updateDialog.errorSignature"],
    ["Access is denied", "updateDialog.errorPermission"],
    ["no permission", "updateDialog.errorPermission"],
    ["SmartScreen stopped it", "updateDialog.errorSmartScreen"],
    ["installer blocked", "updateDialog.errorSmartScreen"],
    ["Signature", "Signature"],
  ])("%s", (text, key) => {
    const expected = key.startsWith("updateDialog.") ? translateEnglish(key) : key;
    expect(updateErrorText(text, translateEnglish)).toBe(expected);
  });

  it("cuts long texts at 200 characters", () => {
    expect(updateErrorText("y".repeat(250), translateEnglish)).toBe("y".repeat(200) + "…");
    expect(updateErrorText("y".repeat(200), translateEnglish)).toBe("y".repeat(200));
  });
});

describe("frame helpers", () => {
  it("recent list: newest four with a last-played time", () => {
    const mk = (id: string, lastPlayed?: string) => ({ id, name: id, minecraftVersion: "1.21", loader: "fabric", lastPlayed });
    const list = [mk("a", "2026-01-01T00:00:00Z"), mk("b"), mk("c", "2026-03-01T00:00:00Z"), mk("d", "2026-02-01T00:00:00Z"),
      mk("e", "2026-05-01T00:00:00Z"), mk("f", "2026-04-01T00:00:00Z"), mk("g", "")];
    expect(recentInstances(list).map((i) => i.id)).toEqual(["e", "f", "c", "d"]);
  });

  it.each([
    [{ key: "F5" }, true],
    [{ key: "r", ctrlKey: true }, true],
    [{ key: "I", ctrlKey: true, shiftKey: true }, true],
    [{ key: "p", metaKey: true }, true],
    [{ key: "a", ctrlKey: true }, false],
    [{ key: "F2" }, false],
    [{ key: "Enter" }, false],
  ])("shell keys %j → %s", (e, suppressed) =>
    expect(isSuppressedShellKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...e })).toBe(suppressed));

  it.each([
    ["/home/me/Cool Pack.MXPACK", "Cool Pack"],
    ["C:\\Users\\me\\pack.mxpack", "pack"],
    ["/x/pack.zip", "pack.zip"],
  ])("pack name of %s", (path, name) => expect(packName(path)).toBe(name));
});

describe("navigation", () => {
  it("builds paths", () => {
    expect(routes.instance("a b")).toBe("/instances/a%20b");
    expect(routes.instance("a", "mods")).toBe("/instances/a/mods");
    expect(routes.browse("a", "shaders")).toBe("/instances/a/shaders/browse");
    expect(routes.browse("a", "mods", "?q=x")).toBe("/instances/a/mods/browse?q=x");
    expect(routes.datapacks("a", "My World/1")).toBe("/instances/a/worlds/My%20World%2F1/datapacks/browse");
  });

  it.each([
    ["/instances/a%20b/mods", "a b"],
    ["/instances/new", null],
    ["/instances", null],
    ["/settings", null],
    ["/instances/x", "x"],
  ])("instance of %s → %s", (path, id) => expect(instanceIdOfPath(path)).toBe(id));

  it("tracks back and forward availability", () => {
    const t = { index: 0, top: 0, direction: 1 as 1 | -1, lastAction: "POP" };
    trackMove(t, "PUSH", 1);
    trackMove(t, "PUSH", 2);
    trackMove(t, "POP", 1);
    expect([t.index, t.top, t.direction]).toEqual([1, 2, -1]);
    trackMove(t, "REPLACE", 1);
    expect(t.top).toBe(2);
    trackMove(t, "PUSH", 2);
    expect([t.index, t.top]).toEqual([2, 2]);
  });

  it("memories keep the newest 60 entries", () => {
    const m = new LruMap<number>();
    for (let i = 0; i < 70; i++) m.set(`k${i}`, i);
    m.set("k15", 15);
    expect(m.size).toBe(60);
    expect(m.get("k5")).toBeUndefined();
    expect(m.get("k15")).toBe(15);
    expect(m.keys().at(-1)).toBe("k15");
  });
});

describe("interface scale", () => {
  it.each([
    ["0.5", 0.5], ["3", 3], ["1.25", 1.25], ["3.5", null], ["0.49", null], ["abc", null], [null, null], ["Infinity", null],
  ])("stored %s → %s", (text, scale) => expect(parseStoredScale(text)).toBe(scale));

  it.each([
    [2880, 1, 2], [2160, 1, 1.5], [3840, 1, 2], [1440, 1, 1.25], [1439, 1, 1], [2160, 1.5, 1], [2880, 2, 1], [1080, 0, 1],
  ])("screen %d at ratio %d → %d", (height, ratio, scale) => expect(defaultUiScale(height, ratio)).toBe(scale));

  it("steps", () => expect(uiScaleSteps).toEqual([0.75, 1, 1.25, 1.5, 1.75, 2]));
});
