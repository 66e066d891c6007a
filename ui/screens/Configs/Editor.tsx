// The text pane of the configuration tab, built on CodeMirror.
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { EditorSelection, EditorState, type Extension } from "@codemirror/state";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, HighlightStyle, StreamLanguage, syntaxHighlighting, type StreamParser } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { json } from "@codemirror/lang-json";
import { toml } from "@codemirror/legacy-modes/mode/toml";
import { properties } from "@codemirror/legacy-modes/mode/properties";
import { yaml } from "@codemirror/legacy-modes/mode/yaml";

export interface ConfigEditorHandle {
  goToLine(line: number): void;
}

interface SettingsState {
  afterKey: boolean;
}

/** Our own tokenizer for key/value files (options.txt, cfg, conf): comments, keys, strings, numbers. */
const settingsParser: StreamParser<SettingsState> = {
  name: "settings",
  startState: () => ({ afterKey: false }),
  token(stream, state) {
    if (stream.sol()) state.afterKey = false;
    if (stream.eatSpace()) return null;
    if (stream.sol() || !state.afterKey) {
      if (stream.match(/^(#|;|\/\/)/)) {
        stream.skipToEnd();
        return "comment";
      }
    }
    const ch = stream.peek() ?? "";
    if (ch === '"' || ch === "'") {
      stream.next();
      let escaped = false;
      for (let c = stream.next(); c != null; c = stream.next()) {
        if (c === ch && !escaped) break;
        escaped = !escaped && c === "\\";
      }
      return "string";
    }
    if (/[{}[\]()]/.test(ch)) {
      stream.next();
      return "bracket";
    }
    if (/[=:]/.test(ch)) {
      stream.next();
      state.afterKey = true;
      return "operator";
    }
    if (stream.match(/^-?\d+(\.\d+)?([eE][-+]?\d+)?\b/)) return "number";
    if (stream.match(/^(true|false)\b/)) return "atom";
    if (!state.afterKey && stream.match(/^[^\s=:{}[\]()"']+/)) {
      // a word before the separator is the key; cfg type prefixes like "I:" stay keys too
      return "propertyName";
    }
    stream.match(/^[^\s{}[\]()"'=:]+/) || stream.next();
    return null;
  },
  languageData: { commentTokens: { line: "#" } },
};

/** The highlighting for a file, chosen from its name. */
export function editorLanguage(path: string): Extension {
  const name = path.slice(path.lastIndexOf("/") + 1).toLowerCase();
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : "";
  if (ext === "json" || ext === "json5" || ext === "jsonc") return json();
  if (ext === "toml") return StreamLanguage.define(toml);
  if (ext === "yml" || ext === "yaml") return StreamLanguage.define(yaml);
  if (ext === "properties" || ext === "ini") return StreamLanguage.define(properties);
  if (ext === "txt" || ext === "cfg" || ext === "conf" || ext === "hocon") return StreamLanguage.define(settingsParser);
  return [];
}

const highlight = HighlightStyle.define([
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: "#6b7a90", fontStyle: "italic" },
  { tag: [tags.string, tags.special(tags.string)], color: "#9ece6a" },
  { tag: [tags.number, tags.integer, tags.float], color: "#ff9e64" },
  { tag: [tags.bool, tags.atom, tags.null, tags.keyword], color: "#bb9af7" },
  { tag: [tags.propertyName, tags.definition(tags.propertyName), tags.attributeName, tags.variableName], color: "#7dcfff" },
  { tag: [tags.heading, tags.labelName, tags.typeName], color: "#e0af68", fontWeight: "600" },
  { tag: [tags.operator, tags.punctuation, tags.bracket, tags.separator], color: "#a9b1d6" },
]);

const theme = EditorView.theme({
  "&": { flex: 1, minHeight: 0, fontSize: "12px", backgroundColor: "rgba(255,244,220,0.03)", borderRadius: "6px" },
  ".cm-scroller": { fontFamily: "'JetBrains Mono', monospace", lineHeight: "19px" },
  ".cm-gutters": { backgroundColor: "transparent", border: "none", color: "#5c6370" },
  ".cm-activeLineGutter": { color: "#e6e6e6", backgroundColor: "transparent" },
  ".cm-activeLine": { backgroundColor: "rgba(255,255,255,0.04)" },
  ".cm-cursor": { borderLeftColor: "#e6e6e6" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": { backgroundColor: "rgba(122,162,247,0.35)" },
  "&.cm-focused .cm-matchingBracket": { backgroundColor: "rgba(122,162,247,0.3)", outline: "1px solid rgba(122,162,247,0.6)" },
}, { dark: true });

/** Replaces only the part of the document that differs, so the cursor stays put around form edits. */
function changeTo(view: EditorView, next: string) {
  const cur = view.state.doc.toString();
  if (cur === next) return;
  let from = 0;
  const max = Math.min(cur.length, next.length);
  while (from < max && cur.charCodeAt(from) === next.charCodeAt(from)) from++;
  let endCur = cur.length;
  let endNext = next.length;
  while (endCur > from && endNext > from && cur.charCodeAt(endCur - 1) === next.charCodeAt(endNext - 1)) {
    endCur--;
    endNext--;
  }
  view.dispatch({ changes: { from, to: endCur, insert: next.slice(from, endNext) } });
}

type Props = { path: string; value: string; label: string; onChange: (v: string) => void; onSave: () => void };

export const ConfigEditor = forwardRef<ConfigEditorHandle, Props>(function ConfigEditor({ path, value, label, onChange, onSave }, ref) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  // the view is built once per file; callbacks are read through refs
  const handlers = useRef({ onChange, onSave });
  handlers.current = { onChange, onSave };
  const valueRef = useRef(value);
  valueRef.current = value;

  useEffect(() => {
    if (!host.current) return;
    const v = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: valueRef.current,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          highlightActiveLine(),
          drawSelection(),
          history(),
          bracketMatching(),
          keymap.of([
            { key: "Mod-s", preventDefault: true, run: () => { handlers.current.onSave(); return true; } },
            ...defaultKeymap,
            ...historyKeymap,
            indentWithTab,
          ]),
          editorLanguage(path),
          syntaxHighlighting(highlight),
          theme,
          EditorView.contentAttributes.of({ "aria-label": label, spellcheck: "false" }),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) {
              const text = u.state.doc.toString();
              valueRef.current = text;
              handlers.current.onChange(text);
            }
          }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (view.current) changeTo(view.current, value);
  }, [value]);

  useImperativeHandle(ref, () => ({
    goToLine(line: number) {
      const v = view.current;
      if (!v) return;
      const doc = v.state.doc;
      const n = Math.min(Math.max(1, Math.trunc(line) || 1), doc.lines);
      const l = doc.line(n);
      v.dispatch({
        selection: EditorSelection.range(l.from, l.to),
        effects: EditorView.scrollIntoView(l.from, { y: "center" }),
      });
      v.focus();
    },
  }), []);

  return <div ref={host} className="selectable" data-testid="config-editor" style={{ width: "100%", minHeight: 420, flex: 1, display: "flex", flexDirection: "column" }} />;
});
