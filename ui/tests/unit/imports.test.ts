// The front end's modules form layers too: no module imports, through any chain, one that
// imports it back (type-only imports do not run, so they do not count).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const root = resolve(__dirname, "../..");
const skip = new Set(["node_modules", "dist", "tests", "scripts"]);

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) {
      if (!skip.has(name)) sources(full, out);
    } else if (/\.(ts|tsx)$/.test(name) && !/\.(test|d)\.tsx?$/.test(name)) {
      out.push(full);
    }
  }
  return out;
}

function resolveImport(from: string, spec: string, known: Set<string>): string | null {
  const base = resolve(dirname(from), spec);
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")])
    if (known.has(c)) return c;
  return null;
}

// Runtime imports of a module's text: `import ... from "./x"`, `import "./x"`, `export ... from "./x"`.
export function runtimeImports(text: string): string[] {
  const out: string[] = [];
  const re = /^\s*(import|export)\s+(type\s+)?(?:[^'";]*?\s+from\s+)?["'](\.[^"']*)["']/gm;
  for (const m of text.matchAll(re)) if (!m[2]) out.push(m[3]);
  return out;
}

export function cycles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (n: string) => {
    state.set(n, "open");
    stack.push(n);
    for (const m of graph.get(n) ?? []) {
      if (state.get(m) === "open") found.push([...stack.slice(stack.indexOf(m)), m]);
      else if (!state.has(m)) visit(m);
    }
    stack.pop();
    state.set(n, "done");
  };
  for (const n of graph.keys()) if (!state.has(n)) visit(n);
  return found;
}

describe("module imports", () => {
  it("the checker sees a cycle, and a type-only import is not one", () => {
    expect(runtimeImports('import { a } from "./a";\nimport type { B } from "./b";\nexport * from "./c";')).toEqual([
      "./a",
      "./c",
    ]);
    const g = new Map([
      ["a", ["b"]],
      ["b", ["a"]],
      ["c", ["a"]],
    ]);
    expect(cycles(g)).toEqual([["a", "b", "a"]]);
  });

  it("no module imports itself back through a chain", () => {
    const files = sources(root);
    const known = new Set(files);
    const graph = new Map<string, string[]>();
    for (const f of files) {
      const deps = runtimeImports(readFileSync(f, "utf8"))
        .map((s) => resolveImport(f, s, known))
        .filter((d): d is string => d !== null);
      graph.set(f, deps);
    }
    const named = cycles(graph).map((c) => c.map((f) => relative(root, f)).join(" -> "));
    expect(named).toEqual([]);
  });
});
