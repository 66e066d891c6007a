import { describe, expect, it } from "vitest";
import { groupMatches, lineRange, matchingFiles, normaliseText, toFileText } from "../../screens/Configs/logic";

describe("config line ends", () => {
  it.each([
    ["a\r\nb\r\n", "a\nb\n", "\r\n", "a\r\nb\r\n"],
    ["a\nb\n", "a\nb\n", "\n", "a\nb\n"],
    ["a\r\nb\nc", "a\nb\nc", "\r\n", "a\r\nb\r\nc"],
    ["", "", "\n", ""],
  ])("%j is edited as %j and saved as %j", (file, edited, eol, saved) => {
    const n = normaliseText(file);
    expect(n.text).toBe(edited);
    expect(n.eol).toBe(eol);
    expect(toFileText(n.text, n.eol)).toBe(saved);
  });
});

describe("config search and lines", () => {
  it("groups matches by file in order of first match", () => {
    const g = groupMatches([
      { path: "b.toml", line: 3, text: "x" },
      { path: "a.toml", line: 1, text: "y" },
      { path: "b.toml", line: 9, text: "z" },
    ]);
    expect(g.map((x) => [x.path, x.matches.map((m) => m.line)])).toEqual([["b.toml", [3, 9]], ["a.toml", [1]]]);
  });

  it("matches file paths ignoring case", () => {
    expect(matchingFiles([{ path: "config/Sodium.json", size: 1 }, { path: "options.txt", size: 1 }], " SOD ").map((f) => f.path)).toEqual(["config/Sodium.json"]);
  });

  it.each([
    [1, 0, 3],
    [2, 4, 6],
    [99, 7, 9],
    [0, 0, 3],
  ])("line %i spans %i..%i", (line, start, end) => expect(lineRange("abc\nde\nfg", line)).toEqual({ start, end }));
});
