import { describe, expect, it } from "vitest";
import {
  baselineJava,
  baselineOf,
  buildUpdate,
  digitsOnly,
  snapshotOf,
  valuesOf,
  withBaselineLoaderVersion,
} from "../../screens/InstanceSettings/logic";
import { correctedVersion, effectiveGameVersion, preferredLoaderVersion, versionLabel } from "../../screens/NewInstance/versionForm";
import { buildCreateRequest } from "../../screens/NewInstance";
import type { Instance } from "../../state/types";

const inst: Instance = { id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric", loaderVersion: "0.16.0" };

describe("version choices", () => {
  const versions = [{ id: "1.21.4", type: "release" }, { id: "1.21.1", type: "release" }, { id: "1.20.1", type: "release" }];
  it.each([
    ["1.21.4", null, "1.21.4"],
    ["1.21.4", ["1.21.1", "1.20.1"], "1.21.1"],
    ["1.20.1", ["1.21.1", "1.20.1"], "1.20.1"],
    ["1.21.4", ["1.12.2"], "1.21.4"],
  ])("%s with supported %j → %s", (v, sup, expected) => expect(correctedVersion(v, versions, sup)).toBe(expected));

  it.each([
    ["vanilla", "1.21", null, false, null],
    ["fabric", "1.21", null, true, null],
    ["fabric", "1.21", ["1.20"], false, null],
    ["fabric", "1.21", ["1.21"], false, "1.21"],
    ["fabric", "", null, false, null],
    ["forge", "1.21", null, false, "1.21"],
  ])("effective of %s %s %j loading=%s → %s", (loader, v, sup, loading, expected) =>
    expect(effectiveGameVersion(loader, v, sup, loading)).toBe(expected));

  it("prefers the first stable loader version, else the first", () => {
    expect(preferredLoaderVersion([{ version: "b", stable: false }, { version: "a", stable: true }])).toBe("a");
    expect(preferredLoaderVersion([{ version: "b", stable: false }, { version: "c", stable: false }])).toBe("b");
    expect(preferredLoaderVersion([])).toBe("");
  });

  it("labels non-release versions with their type", () => {
    expect(versionLabel({ id: "1.21", type: "release" })).toBe("1.21");
    expect(versionLabel({ id: "24w14a", type: "snapshot" })).toBe("24w14a (snapshot)");
  });
});

describe("new instance request", () => {
  it.each([
    [{ name: "  ", version: "1.21", loader: "vanilla", loaderVersion: "", icon: null }, "newInstance.errorNoName"],
    [{ name: "A", version: "", loader: "vanilla", loaderVersion: "", icon: null }, "newInstance.errorNoVersion"],
    [{ name: "A", version: "1.21", loader: "forge", loaderVersion: "", icon: null }, "newInstance.errorNoLoader"],
  ])("refuses %j", (v, key) => expect(buildCreateRequest(v)).toEqual({ error: key }));

  it("sends a trimmed name and no loader version for vanilla", () => {
    expect(buildCreateRequest({ name: " A ", version: "1.21", loader: "vanilla", loaderVersion: "0.1", icon: null })).toEqual({
      req: { name: "A", minecraftVersion: "1.21", loader: "vanilla", loaderVersion: null, icon: null, javaSettings: null, notes: null },
    });
  });
});

describe("instance settings save", () => {
  const values = (over: Partial<ReturnType<typeof valuesOf>> = {}) => ({ ...valuesOf(inst), ...over });
  it.each([
    [{ width: "1280", height: "" }, { error: "instanceSettings.windowSizeInvalid" }],
    [{ width: "0", height: "720" }, { error: "instanceSettings.windowSizeInvalid" }],
    [{ width: "", height: "", fullscreen: true }, { window: { width: null, height: null, fullscreen: true } }],
    [{ width: "", height: "", fullscreen: false }, { window: null }],
    [{ width: "1600", height: "900", fullscreen: false }, { window: { width: 1600, height: 900, fullscreen: false } }],
  ])("window of %j", (over, expected) => {
    const r = buildUpdate(inst, values(over));
    if ("error" in expected) expect(r).toEqual(expected);
    else expect("instance" in r && r.instance.window).toEqual(expected.window);
  });

  it("an empty name keeps the old one; empty notes become null; vanilla drops the loader version", () => {
    const r = buildUpdate(inst, values({ name: "  ", notes: "", loader: "vanilla" }));
    expect("instance" in r && r.instance).toMatchObject({ name: "Pack", notes: null, loader: "vanilla", loaderVersion: null, javaSettings: null });
  });

  it("typing drops every non-digit", () => {
    expect(digitsOnly("12a4")).toBe("124");
    expect(digitsOnly("-1 9.5")).toBe("195");
  });

  it("reads width and height only when present and non-zero", () => {
    expect(valuesOf({ ...inst, window: { width: 0, height: 720, fullscreen: null } })).toMatchObject({ width: "", height: "720", fullscreen: false });
  });
});

describe("unsaved changes", () => {
  it("edits inside a switched-off Java panel do not count", () => {
    const v = valuesOf(inst);
    const baseline = baselineOf(v);
    expect(snapshotOf(v, baselineJava(baseline))).toBe(baseline);
    const edited = { ...v, override: true, java: { ...v.java, maxMemoryMb: 4096 } };
    expect(snapshotOf(edited, baselineJava(baseline))).not.toBe(baseline);
    expect(snapshotOf({ ...edited, override: false }, baselineJava(baseline))).toBe(baseline);
  });

  it("an override loaded from the record compares its own settings", () => {
    const java = { minMemoryMb: 1024, maxMemoryMb: 4096, extraJvmArgs: ["-Xss2m"] };
    const v = valuesOf({ ...inst, javaSettings: java });
    const baseline = baselineOf(v);
    expect(snapshotOf(v, baselineJava(baseline))).toBe(baseline);
    expect(snapshotOf({ ...v, java: { ...java, extraJvmArgs: [] } }, baselineJava(baseline))).not.toBe(baseline);
  });

  it("an automatic loader version correction moves the baseline only when it held the old value", () => {
    const baseline = baselineOf(valuesOf(inst));
    const moved = withBaselineLoaderVersion(baseline, "0.16.0", "0.16.9");
    expect(JSON.parse(moved!)[5]).toBe("0.16.9");
    expect(withBaselineLoaderVersion(baseline, "0.15.0", "0.16.9")).toBe(baseline);
  });
});
