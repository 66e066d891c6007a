import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { freshApp, flush } from "./setup";
import {
  downloadPercent,
  javaGameRange,
  parseExtraArgs,
  ramLevel,
  withMaxMemory,
  withMinMemory,
} from "../../screens/JavaSettingsPanel/logic";
import JavaSettingsPanel from "../../screens/JavaSettingsPanel";
import type { JavaSettings } from "../../state/types";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

const base: JavaSettings = { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] };

describe("java memory fields", () => {
  it.each([
    // [settings, typed, ram, expected max, expected min]
    [base, "20000", 16384, 16384, 512],
    [{ ...base, minMemoryMb: 1024, maxMemoryMb: 1024 }, "768", 16384, 768, 512],
    [base, "", 16384, 512, 256],
    [base, "1", 0, 512, 256],
    [base, "100000", 0, 65536, 512],
    [{ ...base, minMemoryMb: 4096, maxMemoryMb: 8192 }, "4096", 16384, 4096, 3840],
  ])("max %#: %j typed %s", (s, typed, ram, max, min) => {
    const next = withMaxMemory(s, typed, ram);
    expect(next.maxMemoryMb).toBe(max);
    expect(next.minMemoryMb).toBe(min);
  });

  it.each([
    ["100", 256],
    ["abc", 256],
    ["1024", 1024],
    ["4000", 1792],
  ])("min typed %s → %i with max 2048", (typed, min) => {
    expect(withMinMemory(base, typed).minMemoryMb).toBe(min);
  });

  it("the minimum stays 256 below the maximum after any edit", () => {
    for (const max of ["512", "700", "1024", "99999"]) {
      for (const min of ["0", "300", "1024", "99999"]) {
        const a = withMinMemory(withMaxMemory(base, max, 16384), min);
        expect(a.minMemoryMb).toBeGreaterThanOrEqual(256);
        expect(a.maxMemoryMb).toBeGreaterThanOrEqual(512);
        expect(a.minMemoryMb).toBeLessThanOrEqual(a.maxMemoryMb - 256);
      }
    }
  });

  it.each([
    [16384, 16384, "critical"],
    [14746, 16384, "critical"],
    [12288, 16384, "high"],
    [8192, 16384, "ok"],
    [99999, 0, "ok"],
  ])("max %i of %i RAM is %s", (max, ram, level) => expect(ramLevel(max, ram)).toBe(level));
});

describe("java ranges and arguments", () => {
  it.each([
    [25, "MC 26.1+"], [21, "MC 1.20.5+"], [17, "MC 1.18 - 1.20.4"], [11, "MC 1.17"], [16, "MC 1.17"], [8, "MC ≤ 1.17"], [7, null],
  ])("Java %i → %s", (major, range) => expect(javaGameRange(major)).toBe(range));

  it("keeps one element per non-empty trimmed line", () => {
    expect(parseExtraArgs("  -XX:+UseG1GC  \n\n --add-modules jdk.incubator.vector \r\n")).toEqual([
      "-XX:+UseG1GC",
      "--add-modules jdk.incubator.vector",
    ]);
    expect(parseExtraArgs("\n \n")).toEqual([]);
  });

  it("download percentage is 0 until a total is known", () => {
    expect(downloadPercent({ major: 21, downloaded: 5, total: 0, label: "" })).toBe(0);
    expect(downloadPercent({ major: 21, downloaded: 1, total: 3, label: "" })).toBe(33);
  });
});

describe("java panel scan", () => {
  const render = async (settings: JavaSettings, onChange: (s: JavaSettings) => void) => {
    const el = document.createElement("div");
    document.body.appendChild(el);
    const root = createRoot(el);
    await act(async () => {
      root.render(<JavaSettingsPanel settings={settings} onChange={onChange} />);
    });
    await act(async () => { await flush(); await flush(); });
    return { el, unmount: () => act(() => root.unmount()) };
  };

  const java21 = { path: "/jvm/21/bin/java", version: "21.0.4", major: 21, valid: true, managed: true };

  it.each([
    // a vanished custom path stays, shown as missing; an empty choice stays automatic
    ["a vanished custom path", { ...base, javaPath: "/gone/java" }, "[data-testid=java-missing]"],
    ["no path", base, "[data-testid=java-auto-row][data-chosen]"],
  ])("opening the panel with %s writes nothing", async (_what, settings, shown) => {
    freshApp({
      answers: { cmd_detect_java: { installations: [java21], recommended: java21.path }, cmd_get_system_ram_mb: 16384 },
      errors: { cmd_verify_java_path: "File does not exist" },
    });
    const onChange = vi.fn();
    const view = await render(settings, onChange);
    expect(onChange).not.toHaveBeenCalled();
    expect(view.el.querySelector(shown)).not.toBeNull();
    expect(view.el.querySelector("[data-testid=java-auto-recommended]")?.textContent).toContain("Java 21");
    view.unmount();
  });

  it("only the user's pick writes the path, and Automatic clears it", async () => {
    freshApp({ answers: { cmd_detect_java: { installations: [java21], recommended: java21.path } } });
    const onChange = vi.fn();
    const view = await render({ ...base, javaPath: java21.path }, onChange);
    await act(async () => { (view.el.querySelector("[data-testid=java-auto-row]") as HTMLElement).click(); });
    expect(onChange.mock.calls).toEqual([[base]]);
    view.unmount();
  });

  it("memory typed key by key is kept as typed and saved once, clamped, on leaving the field", async () => {
    freshApp({ answers: { cmd_detect_java: { installations: [], recommended: null }, cmd_get_system_ram_mb: 16384 } });
    const onChange = vi.fn();
    const view = await render(base, onChange);
    const max = view.el.querySelector("[data-testid=java-max]") as HTMLInputElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    const type = async (input: HTMLInputElement, text: string) => {
      input.focus();
      for (let i = 1; i <= text.length; i++) {
        await act(async () => { setValue.call(input, text.slice(0, i)); input.dispatchEvent(new Event("input", { bubbles: true })); });
        expect(input.value).toBe(text.slice(0, i));
      }
    };
    await type(max, "4096");
    expect(onChange).not.toHaveBeenCalled();
    await act(async () => { max.blur(); });
    expect(onChange.mock.calls).toEqual([[{ ...base, maxMemoryMb: 4096 }]]);
    // above the machine's memory: the bound shows while typing, and is what Enter saves
    await type(max, "20000");
    expect(view.el.querySelector("[data-testid=java-max-bound]")?.textContent).toContain("16384");
    await act(async () => { max.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); });
    expect(onChange.mock.calls.length).toBe(2);
    expect(onChange.mock.calls[1][0].maxMemoryMb).toBe(16384);
    view.unmount();
  });

  it.each([
    ["letters", "java-max", "abc", { maxMemoryMb: 512, minMemoryMb: 256 }],
    ["an emptied field", "java-max", "", { maxMemoryMb: 512, minMemoryMb: 256 }],
    ["letters in the minimum", "java-min", "lots", { minMemoryMb: 256 }],
  ])("%s save the field's minimum, not the last value", async (_name, testid, text, saved) => {
    freshApp({ answers: { cmd_detect_java: { installations: [], recommended: null }, cmd_get_system_ram_mb: 16384 } });
    const onChange = vi.fn();
    const view = await render(base, onChange);
    const field = view.el.querySelector(`[data-testid=${testid}]`) as HTMLInputElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    field.focus();
    await act(async () => { setValue.call(field, text); field.dispatchEvent(new Event("input", { bubbles: true })); });
    expect(field.value).toBe(text);
    await act(async () => { field.blur(); });
    expect(onChange.mock.calls).toEqual([[{ ...base, ...saved }]]);
    view.unmount();
  });

  it("a maximum typed below the minimum says on its line that the minimum moves too", async () => {
    freshApp({ answers: { cmd_detect_java: { installations: [], recommended: null }, cmd_get_system_ram_mb: 16384 } });
    const view = await render({ ...base, minMemoryMb: 1024, maxMemoryMb: 4096 }, vi.fn());
    const max = view.el.querySelector("[data-testid=java-max]") as HTMLInputElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    max.focus();
    await act(async () => { setValue.call(max, "1024"); max.dispatchEvent(new Event("input", { bubbles: true })); });
    expect(view.el.querySelector("[data-testid=java-max-bound]")?.textContent).toBe("512–16384 MB: saved as 1024 MB, and the minimum moves to 768 MB");
    await act(async () => { setValue.call(max, "8192"); max.dispatchEvent(new Event("input", { bubbles: true })); });
    expect(view.el.querySelector("[data-testid=java-max-bound]")?.textContent).toBe("512–16384 MB");
    view.unmount();
  });

  it("keeps a chosen detected path and leaves the record alone", async () => {
    freshApp({
      answers: {
        cmd_detect_java: { installations: [{ path: "/jvm/17/bin/java", version: "17.0.1", major: 17, valid: true, managed: false }], recommended: "/jvm/21" },
      },
    });
    const onChange = vi.fn();
    const view = await render({ ...base, javaPath: "/jvm/17/bin/java" }, onChange);
    expect(onChange).not.toHaveBeenCalled();
    expect(view.el.querySelector("[data-chosen]")?.textContent).toContain("MC 1.18 - 1.20.4");
    view.unmount();
  });

  it("stops listening for download progress when removed", async () => {
    const fake = freshApp({ answers: { cmd_detect_java: { installations: [], recommended: null } } });
    const view = await render(base, () => {});
    expect(fake.listeners("java:download:progress")).toBe(1);
    view.unmount();
    expect(fake.listeners("java:download:progress")).toBe(0);
  });
});
