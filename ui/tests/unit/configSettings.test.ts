import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  formatSliderValue,
  niceCeiling,
  parseSettings,
  replaceSettingValue,
  settingLabel,
  settingsFormat,
  sliderRange,
} from "../../screens/Configs/settings";

const toml = `# Server settings\n[general]\n# How many players\n# Range: 1 ~ 100\n# Default: 8\nmaxPlayers = 20\nmotd = "Say \\"hi\\"" # greeting\n`;

describe("config settings: toml", () => {
  it("reads section, range, default and description", () => {
    const [s] = parseSettings("config/server.toml", toml);
    expect(s).toMatchObject({ key: "maxPlayers", section: "general", line: 6, type: "integer", value: "20", min: 1, max: 100, ranged: true, defaultValue: "8", description: "How many players" });
    expect(sliderRange(s)).toEqual({ min: 1, max: 100, step: 1 });
  });

  it("writes the default back touching nothing else", () => {
    const [s] = parseSettings("config/server.toml", toml);
    const next = replaceSettingValue("config/server.toml", toml, s.id, "8");
    expect(next).toBe(toml.replace("maxPlayers = 20", "maxPlayers = 8"));
  });

  it("unescapes a quoted value and escapes it again on write", () => {
    const motd = parseSettings("config/server.toml", toml)[1];
    expect(motd).toMatchObject({ key: "motd", value: 'Say "hi"', quote: '"', raw: '"Say \\"hi\\""' });
    const next = replaceSettingValue("config/server.toml", toml, motd.id, 'Yo "x"');
    expect(next).toContain('motd = "Yo \\"x\\"" # greeting');
  });

  it("gives repeated keys their own ids", () => {
    const text = "a = 1\na = 2\n";
    const [x, y] = parseSettings("c.toml", text);
    expect([x.id.endsWith("\u00000"), y.id.endsWith("\u00001")]).toEqual([true, true]);
    expect(replaceSettingValue("c.toml", text, y.id, "5")).toBe("a = 1\na = 5\n");
  });

  it("reads a multi-line list as one setting", () => {
    const [l, after] = parseSettings("c.toml", "list = [\n  \"a\", # x ]\n  \"b\"\n]\nnext = true\n");
    expect(l).toMatchObject({ type: "list", multiline: true, line: 1 });
    expect(after).toMatchObject({ key: "next", type: "boolean", line: 5 });
  });
});

describe("config settings: other formats", () => {
  it("cfg typed entries, soft sliders and allowed values", () => {
    const text = "general {\n  # Must be at least this\n  # min: 2\n  I:count=10\n  B:enabled=true\n  # Allowed values: fast, fancy\n  S:mode=fast\n}\n";
    const [count, enabled, mode] = parseSettings("config/mod.cfg", text);
    expect(count).toMatchObject({ key: "count", section: "general", type: "integer", min: 2, ranged: true });
    expect(sliderRange(count)).toEqual({ min: 2, max: 50, step: 1 });
    expect(enabled.type).toBe("boolean");
    expect(mode).toMatchObject({ type: "choice", options: ["fast", "fancy"] });
  });

  it("options files need mostly key-value lines", () => {
    expect(parseSettings("options.txt", "fov:70\nguiScale:2\n").map((s) => s.key)).toEqual(["fov", "guiScale"]);
    expect(parseSettings("notes.txt", "This is prose.\nMore prose here.\nkey: value\n")).toEqual([]);
  });

  it.each([
    ["options.txt", "options"], ["config/a.TOML", "toml"], ["x.json5", "json"], ["x.hocon", "conf"], ["x.snbt", null], ["x.properties", "properties"],
  ])("format of %s is %s", (path, format) => expect(settingsFormat(path)).toBe(format));
});

describe("config settings: names and sliders", () => {
  it.each([
    ["maxEntityCount", "Max Entity Count"], ["GUIScale", "GUI Scale"], ["render_distance", "Render distance"], ["has space", "has space"],
  ])("%s reads %s", (key, label) => expect(settingLabel(key)).toBe(label));

  it.each([[3, 5], [4, 5], [7, 10], [1.5, 2], [2.2, 2.5], [100, 100]])("niceCeiling(%s) = %s", (x, y) => expect(niceCeiling(x)).toBe(y));

  it("formats slider values", () => {
    expect(formatSliderValue(2.5, 0.01, false)).toBe("2.5");
    expect(formatSliderValue(3, 0.1, false)).toBe("3.0");
    expect(formatSliderValue(7.6, 1, true)).toBe("8");
  });
});

describe("config settings: json", () => {
  it("a _comment string describes the next member and is no setting", () => {
    const text = '{\n  "_comment": "Entries kept in memory",\n  "cacheSize": 64,\n  // the look\n  "render": { "fancy": true, "name": "a\\"b", "list": [1, [2]], "none": null }\n}\n';
    const s = parseSettings("config/mod.json", text);
    expect(s.map((x) => [x.section, x.key, x.type])).toEqual([
      ["", "cacheSize", "integer"], ["render", "fancy", "boolean"], ["render", "name", "text"], ["render", "list", "list"],
    ]);
    expect(s[0]).toMatchObject({ description: "Entries kept in memory", line: 3 });
    expect(s[2].value).toBe('a"b');
    expect(replaceSettingValue("config/mod.json", text, s[0].id, "128")).toBe(text.replace("64", "128"));
  });

  it("a malformed member ends the reading; text before the first brace gives nothing", () => {
    expect(parseSettings("a.json", '{ "a": 1, "b" 2, "c": 3 }').map((x) => x.key)).toEqual(["a"]);
    expect(parseSettings("a.json", "[1, 2]")).toEqual([]);
    expect(parseSettings("a.jsonc", "/* head\n * note */ { x: 1 }")[0]).toMatchObject({ key: "x", description: "head\nnote" });
  });
});

describe("config settings: yaml", () => {
  it("reads a published plugin config as settings and writes one value back", () => {
    const text = readFileSync(join(process.cwd(), "../tests/fixtures/configs/chunky-config.yml"), "utf8");
    const s = parseSettings("config/chunky/config.yml", text);
    expect(s.map((x) => [x.key, x.type, x.value])).toEqual([
      ["version", "integer", "2"], ["language", "text", "en"], ["continue-on-restart", "boolean", "false"],
      ["force-load-existing-chunks", "boolean", "false"], ["silent", "boolean", "false"], ["update-interval", "integer", "1"],
    ]);
    expect(replaceSettingValue("config/chunky/config.yml", text, s[4].id, "true")).toBe(text.replace("silent: false", "silent: true"));
  });

  it("nests by indentation, skips list items, block text and aliases, and keeps comments as descriptions", () => {
    const text = [
      "---",
      "# Render settings",
      "render:",
      "  # Distance in chunks",
      "  # Range: 2 ~ 32",
      "  distance: 12 # chunks",
      "  'fancy leaves': true",
      "  shaders:",
      "    - a",
      "    - b",
      "  motd: |",
      "    hello",
      "  base: &base 3",
      "  copy: *base",
      "\"top level\": \"x # y\"",
      "network: # blocks",
      "  port: 25565",
    ].join("\n") + "\n";
    const s = parseSettings("config/mod.yaml", text);
    expect(s.map((x) => [x.section, x.key, x.value])).toEqual([
      ["render", "distance", "12"], ["render", "fancy leaves", "true"], ["", "top level", "x # y"], ["network", "port", "25565"],
    ]);
    expect(s[0]).toMatchObject({ line: 6, description: "Distance in chunks", min: 2, max: 32, type: "integer" });
    expect(replaceSettingValue("config/mod.yaml", text, s[0].id, "16")).toBe(text.replace("distance: 12 # chunks", "distance: 16 # chunks"));
  });
});
