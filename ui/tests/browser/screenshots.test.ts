// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);

const setup = `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "vanilla" }],
  cmd_list_screenshots: (a, f) => (f.__shots ??= [
    { name: "c.png", path: "/g/c.png", size: 10, modified: 1700000300000 },
    { name: "b.PNG", path: "/g/b.PNG", size: 10, modified: 1700000200000 },
    { name: "a.jpeg", path: "/g/a.jpeg", size: 10, modified: 1700000100000 },
  ]),
  cmd_delete_screenshot: (a, f) => { f.__shots = f.__shots.filter((s) => s.name !== a.name); return null; },
} }`;

test("screenshots: viewer keys stop at the ends, deleting the last moves back, focus reloads", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/screenshots", setup });
  await page.waitForSelector("[data-testid=screenshot-grid]");
  expect((await page.$$("[data-testid=screenshot]")).length === 3, "grid count");
  await page.click("[data-testid=screenshot] >> nth=2");
  await page.waitForSelector("[data-testid=viewer]");
  await page.keyboard.press("ArrowRight");
  expect((await page.textContent("[data-testid=viewer-position]")).startsWith("3 / 3"), "moved past the last");
  expect((await page.$eval("[data-testid=viewer-next]", (b) => getComputedStyle(b).visibility)) === "hidden", "next visible at the end");
  await page.screenshot({ path: join(results, "Screenshots-viewer.png") });
  await page.click("[data-testid=viewer-delete]");
  await page.waitForSelector("text=Delete Screenshot");
  await page.keyboard.press("Escape");
  await page.waitForSelector("text=Delete Screenshot", { state: "detached" });
  expect(!!(await page.$("[data-testid=viewer]")), "Escape on the confirmation closed the viewer too");
  await page.click("[data-testid=viewer-delete]");
  await page.click(".modal-actions .btn-primary");
  await waitFor(page, () => document.querySelector("[data-testid=viewer-position]")?.textContent?.startsWith("2 / 2"));
  const lists = await fake(page, `f.callsOf("cmd_list_screenshots").length`);
  expect(lists === 1, `delete reloaded the list (${lists})`);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  expect((await page.textContent("[data-testid=viewer-position]")).startsWith("1 / 2"), "left arrow past the first");
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=viewer]", { state: "detached" });
  await fake(page, `(f.__shots.unshift({ name: "new.png", path: "/g/new.png", size: 1, modified: 1700000400000 }), f.emit("window:focus", true))`);
  await waitFor(page, () => document.querySelectorAll("[data-testid=screenshot]").length === 3);
});

test("screenshots: deleting the only picture closes the viewer and shows the empty text", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/i1/screenshots",
    setup: setup.replace(/f\.__shots \?\?= \[[\s\S]*?\]\)/, 'f.__shots ??= [{ name: "only.png", path: "/g/only.png", size: 1, modified: 0 }])'),
  });
  await page.click("[data-testid=screenshot]");
  await page.click("[data-testid=viewer-delete]");
  await page.click(".modal-actions .btn-primary");
  await page.waitForSelector("[data-testid=screenshots-empty]");
  expect(!(await page.$("[data-testid=viewer]")), "viewer still open");
});

test("screenshots: Copy image hands the file to the shell's clipboard; its refusal is shown", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/screenshots", setup });
  await page.click("[data-testid=screenshot] >> nth=1");
  await page.click("[data-testid=viewer-copy]");
  await waitFor(page, () => document.querySelector("[data-testid=viewer-copy]")?.textContent === "Copied!");
  expect((await fake(page, "f.state.clipboardImage")) === "/g/b.PNG", "the picture did not reach the clipboard");
  await page.click("[data-testid=viewer-close]");
  await fake(page, `f.setError("plugin:clipboard|write_image", "Unrecognized image file format")`);
  await page.click("[data-testid=screenshot] >> nth=2", { button: "right" });
  await page.click(".menu-item >> text=Copy image");
  await page.waitForSelector("text=Could not copy the image: Unrecognized image file format");
});
