import { describe, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { ensureSyntaxTree } from "@codemirror/language";
import { classHighlighter, highlightTree } from "@lezer/highlight";
import { editorLanguage } from "../../screens/Configs/Editor";

/** The highlight classes given to each piece of text of a file. */
function tokens(path: string, doc: string): Map<string, string> {
  const state = EditorState.create({ doc, extensions: editorLanguage(path) });
  const tree = ensureSyntaxTree(state, doc.length, 5000);
  const out = new Map<string, string>();
  if (tree) highlightTree(tree, classHighlighter, (from, to, cls) => out.set(doc.slice(from, to), cls));
  return out;
}

describe("config editor highlighting", () => {
  it.each([
    ["options.txt", "# note\nfov:70\n", [["# note", "comment"], ["fov", "propertyName"], ["70", "number"]]],
    ["config/forge.cfg", '; old\n// also\nB:enabled=true\nS:name="x"\n', [["; old", "comment"], ["// also", "comment"], ["true", "atom"], ['"x"', "string"]]],
    ["config/mod.conf", "a { b = 3 }\n", [["a", "propertyName"], ["3", "number"]]],
    ["config/mod.toml", '[general]\n# c\nname = "v"\nn = 4\n', [["# c", "comment"], ['"v"', "string"], ["4", "number"]]],
    ["config/mod.json5", '{"a": 1, "b": true}', [['"a"', "propertyName"], ["1", "number"], ["true", "bool"]]],
    ["config/mod.yaml", "# c\nkey: value\n", [["# c", "comment"]]],
    ["config/mod.properties", "# c\nkey=value\n", [["# c", "comment"]]],
  ] as const)("%s", (path, doc, expected) => {
    const got = tokens(path, doc);
    for (const [text, kind] of expected) expect(got.get(text) ?? "", `${text} in ${path}`).toContain(`tok-${kind}`);
  });

  it("leaves files without a settings format plain", () => {
    expect(tokens("config/data.snbt", "{a: 1}").size).toBe(0);
  });

  it("does not read a # after the separator as a comment in options files", () => {
    const got = tokens("options.txt", "key:#ffffff\n");
    expect([...got.values()].some((c) => c.includes("comment"))).toBe(false);
  });
});
