// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor, hangBound } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);


// the editor's text, read from its rendered lines (small files are drawn whole)
const EDITOR_TEXT = `[...document.querySelectorAll("[data-testid=config-editor] .cm-line")].map((l) => l.textContent).join("\\n")`;
const editorText = (page) => page.evaluate(new Function(`return ${EDITOR_TEXT};`));
const CONTENT = "[data-testid=config-editor] .cm-content";
const typeInto = async (page, text) => {
  await page.click(CONTENT);
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(text);
};

const setup = `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric" }],
  cmd_list_configs: [{ path: "options.txt", size: 10 }, { path: "config/sodium.toml", size: 20 }],
  cmd_read_config: (a, f) => a.path === "options.txt"
    ? { text: "fov:70\\r\\nguiScale:2\\r\\n", modified: f.__mod ?? 100 }
    : a.path === "config/sodium.toml" ? { text: "[general]\\nmaxPlayers = 20\\n", modified: 5 }
    : a.path === "config/server.toml" ? { text: "[general]\\n# Range: 1 ~ 100\\n# Default: 8\\nmaxPlayers = 20\\n", modified: 100 }
    : { text: "just some prose\\nand more of it\\n", modified: 5 },
  cmd_write_config: (a, f) => { if (a.modified !== (f.__mod ?? 100)) throw "changed"; return 200; },
  cmd_search_configs: { matches: Array.from({ length: 300 }, (_, i) => ({ path: "config/sodium.toml", line: i + 1, text: "line " + i })), truncated: true },
} }`;

test("configs: CR LF survives editing, a conflict asks before overwriting", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/config", setup, storage: { "morvex.config.view": "both" } });
  await page.click("[data-testid=config-file] >> nth=0");
  await waitFor(page, new Function(`return ${EDITOR_TEXT} === "fov:70\\nguiScale:2\\n";`));
  await typeInto(page, "fov:90\nguiScale:2\n");
  await waitFor(page, () => document.querySelector("[data-testid=config-title]")?.textContent === "options.txt *");
  await fake(page, "(f.__mod = 150)");
  await page.click("[data-testid=config-save]");
  await page.waitForSelector("text=File changed");
  await page.screenshot({ path: join(results, "Configs-conflict.png") });
  await page.click(".modal-actions .btn-primary");
  await page.waitForSelector("text=Saved options.txt.");
  const writes = await fake(page, `f.callsOf("cmd_write_config").map((c) => [c.args.text, c.args.modified])`);
  expect(JSON.stringify(writes) === JSON.stringify([["fov:90\r\nguiScale:2\r\n", 100], ["fov:90\r\nguiScale:2\r\n", 150]]), JSON.stringify(writes));
  expect((await page.textContent("[data-testid=config-title]")) === "options.txt", "still dirty after save");
  expect((await editorText(page)) === "fov:90\nguiScale:2\n", "overwrite replaced the text");
});

test("configs: switching away from edits asks; short searches send nothing; truncation is noted", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/config", setup, storage: { "morvex.config.view": "both" } });
  await page.click("[data-testid=config-file] >> nth=0");
  await page.waitForSelector("[data-testid=config-editor]");
  await typeInto(page, "changed");
  await page.click("[data-testid=config-file] >> nth=1");
  await page.waitForSelector("text=Discard changes?");
  await page.click(".modal-actions .btn-ghost");
  expect((await editorText(page)) === "changed", "cancel dropped the edits");
  await page.click("[data-testid=nav-instances]");
  await page.waitForSelector("text=Discard changes?");
  await page.click(".modal-actions .btn-ghost");
  expect(page.url().includes("/config"), "left the tab with unsaved edits");
  await page.fill("[data-testid=config-search]", "m");
  await page.waitForTimeout(400);
  expect((await fake(page, `f.callsOf("cmd_search_configs").length`)) === 0, "one character searched");
  await page.fill("[data-testid=config-search]", "ma");
  await page.fill("[data-testid=config-search]", "max");
  await page.waitForSelector("[data-testid=config-truncated]");
  const sent = await fake(page, `f.callsOf("cmd_search_configs").map((c) => c.args.query)`);
  expect(JSON.stringify(sent) === '["max"]', `debounce sent ${JSON.stringify(sent)}`);
  expect((await page.textContent("[data-testid=config-truncated]")) === "Showing the first 300 matches.", "truncation text");
  await page.click("[data-testid=config-match] >> nth=1");
  await page.waitForSelector("text=Discard changes?");
  await page.click(".modal-actions .btn-primary");
  await waitFor(page, () => document.querySelector("[data-testid=config-title]")?.textContent === "sodium.toml");
  await waitFor(page, () => document.activeElement?.closest("[data-testid=config-editor]") && String(window.getSelection()) === "maxPlayers = 20");
});

test("configs: the settings form writes a default back; prose opens as text only", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/i1/config",
    setup: setup.replace('cmd_list_configs: [', 'cmd_list_configs: [{ path: "config/server.toml", size: 1 }, { path: "config/readme.txt", size: 1 }, '),
  });
  await page.click("[data-testid=config-file] >> text=server.toml");

  await page.waitForSelector("[data-testid=settings-form]");
  expect(!(await page.$("[data-testid=config-editor]")), "editor shown in the settings view");
  expect((await page.textContent("[data-testid=settings-section]")) === "General", "section heading");
  const slider = await page.$eval("[data-testid=setting-slider]", (e) => [e.min, e.max, e.step]);
  expect(JSON.stringify(slider) === '["1","100","1"]', JSON.stringify(slider));
  await page.click("[data-testid=setting-default]");
  await page.fill("[data-testid=setting-number]", "12x");
  expect((await page.getAttribute("[data-testid=setting-number]", "aria-invalid")) === "true", "letters not marked invalid");
  await page.fill("[data-testid=setting-number]", "500");
  expect((await page.getAttribute("[data-testid=setting-number]", "aria-invalid")) === "true", "out of range not marked");
  await page.fill("[data-testid=setting-number]", "8");
  await page.screenshot({ path: join(results, "Configs-settings.png") });
  await page.click("[data-testid=config-save]");
  await page.waitForSelector("text=Saved server.toml.");
  const sent = await fake(page, `f.callsOf("cmd_write_config").map((c) => c.args.text)`);
  expect(JSON.stringify(sent) === JSON.stringify(["[general]\n# Range: 1 ~ 100\n# Default: 8\nmaxPlayers = 8\n"]), JSON.stringify(sent));
  await page.click("[data-testid=config-file] >> text=readme.txt");
  await page.waitForSelector("[data-testid=config-editor]");
  expect(await page.$eval("[data-testid=view-settings]", (b) => b.disabled), "settings view offered for prose");
});

test("configs: the code editor numbers lines, highlights, matches brackets and keeps its key bindings", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/config", setup, storage: { "morvex.config.view": "text" } });
  await page.click("[data-testid=config-file] >> text=sodium.toml");
  await waitFor(page, new Function(`return ${EDITOR_TEXT} === "[general]\\nmaxPlayers = 20\\n";`));
  const numbers = await page.$$eval("[data-testid=config-editor] .cm-lineNumbers .cm-gutterElement", (els) => els.map((e) => e.textContent).filter(Boolean));
  expect(JSON.stringify(numbers.slice(-3)) === '["1","2","3"]', `line numbers ${JSON.stringify(numbers)}`);
  expect((await page.getAttribute(CONTENT, "aria-label")) === "config/sodium.toml", "label is the path");
  expect((await page.getAttribute(CONTENT, "spellcheck")) === "false", "spell checking on");
  const numberColour = await page.evaluate(() => {
    const span = [...document.querySelectorAll("[data-testid=config-editor] .cm-line span")].find((s) => s.textContent === "20");
    return span ? getComputedStyle(span).color : "";
  });
  expect(numberColour === "rgb(255, 158, 100)", `toml number not highlighted: ${numberColour}`);

  await page.click(CONTENT);
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("End");
  await waitFor(page, () => document.querySelectorAll("[data-testid=config-editor] .cm-matchingBracket").length === 2);
  expect((await page.textContent("[data-testid=config-editor] .cm-activeLineGutter")) === "1", "active line number");

  // Mod-S saves even a clean file, and the browser's own save never shows
  await fake(page, "(f.__mod = 5)");
  await page.keyboard.press("Control+S");
  await page.waitForSelector("text=Saved sodium.toml.", { timeout: hangBound });
  expect((await fake(page, `f.callsOf("cmd_write_config").length`)) === 1, "Ctrl+S did not save");

  // Tab indents the line, Shift+Tab takes it back
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Tab");
  expect((await editorText(page)) === "[general]\n  maxPlayers = 20\n", `tab: ${JSON.stringify(await editorText(page))}`);
  await page.keyboard.press("Shift+Tab");
  expect((await editorText(page)) === "[general]\nmaxPlayers = 20\n", "shift+tab");

  // Mod-U undoes the last cursor move, Alt-U redoes it; Mod-Z / Mod-Y undo and redo edits
  // selection moves close together form one history step
  await page.keyboard.press("Control+Home");
  await page.waitForTimeout(600);
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Control+U");
  await page.keyboard.insertText("x");
  expect((await editorText(page)) === "x[general]\nmaxPlayers = 20\n", `mod-u: ${JSON.stringify(await editorText(page))}`);
  await page.keyboard.press("Control+Z");
  expect((await editorText(page)) === "[general]\nmaxPlayers = 20\n", "mod-z");
  await page.keyboard.press("Control+Y");
  expect((await editorText(page)) === "x[general]\nmaxPlayers = 20\n", "mod-y");
  await page.keyboard.press("Control+End");
  await page.waitForTimeout(600);
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("Control+U");
  await page.keyboard.press("Alt+U");
  await page.keyboard.insertText("y");
  expect((await editorText(page)) === "yx[general]\nmaxPlayers = 20\n", `alt-u: ${JSON.stringify(await editorText(page))}`);
  await waitFor(page, () => document.querySelector("[data-testid=config-title]")?.textContent === "sodium.toml *");
  expect(page.pageErrors.length === 0, page.pageErrors.join("\n"));
});

test("configs: a form edit shows in the editor beside it, and typing reaches the form", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/i1/config",
    setup: setup.replace('cmd_list_configs: [', 'cmd_list_configs: [{ path: "config/server.toml", size: 1 }, '),
    storage: { "morvex.config.view": "both" },
  });
  await page.click("[data-testid=config-file] >> text=server.toml");
  await page.waitForSelector("[data-testid=settings-form]");
  await page.click("[data-testid=setting-default]");
  await waitFor(page, new Function(`return ${EDITOR_TEXT} === "[general]\\n# Range: 1 ~ 100\\n# Default: 8\\nmaxPlayers = 8\\n";`));
  await typeInto(page, "[general]\n# Range: 1 ~ 100\nmaxPlayers = 42\n");
  await waitFor(page, () => document.querySelector("[data-testid=setting-number]")?.value === "42");
  expect(page.pageErrors.length === 0, page.pageErrors.join("\n"));
});
