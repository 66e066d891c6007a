// @ts-nocheck -- plain JavaScript test glue, run by Vitest without type checking.
// A small browser test harness over playwright-core and the system's Chromium.
// Serves ui/dist on 127.0.0.1 the way the desktop shell does (unknown paths get
// the page) and opens a fresh browser context per test.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join, extname, normalize } from "node:path";
import { execSync } from "node:child_process";
import { chromium } from "playwright-core";
import { afterAll, beforeAll, test as vitestTest } from "vitest";
import { fileURLToPath } from "node:url";
import { dirname } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

export function serve(root) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let path = decodeURIComponent(url.pathname);
    const safe = normalize(path).replace(/^(\.\.[/\\])+/, "");
    const candidates = [safe === "/" ? "/index.html" : safe, safe + ".html", join(safe, "index.html"), "/index.html"];
    for (const c of candidates) {
      const file = join(root, c);
      if (!file.startsWith(root)) continue;
      try {
        if (!(await stat(file)).isFile()) continue;
        res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
        res.end(await readFile(file));
        return;
      } catch {
        // next candidate
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      const p = execSync(`command -v ${name}`, { encoding: "utf8" }).trim();
      if (p) return p;
    } catch {
      // try the next name
    }
  }
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  throw new Error("no Chromium found (set CHROMIUM_PATH)");
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// MORVEX_UI_DIST points the suite at another build folder (parallel work on one checkout).
const root = process.env.MORVEX_UI_DIST ?? join(dirname(fileURLToPath(import.meta.url)), "../../dist");
let server;
let browser;
let base;

beforeAll(async () => {
  if (!existsSync(join(root, "index.html"))) throw new Error("ui/dist is missing: run the build first");
  server = await serve(root);
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  server?.close();
});

export function test(name, fn) {
  vitestTest(name, async () => {
    const errors = [];
    const context = await browser.newContext({ viewport: { width: 1200, height: 780 } });
    // nothing leaves the machine: every request off our own server is refused
    await context.route((url) => !url.href.startsWith(base + "/"), (route) => route.abort());
    try {
      await fn({ context, base, errors });
    } finally {
      await context.close();
    }
  });
}

/** Opens the page with a fake shell set up by `setup`, the source text of a JS expression. */
export async function openApp(context, base, { setup = "{}", storage = {}, hash = "", screen, before } = {}) {
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.pageErrors = pageErrors;
  await page.addInitScript({
    content: `
      try { ${Object.entries(storage).map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join("")} } catch (e) {}
      ${screen ? `Object.defineProperty(window.screen, "height", { get: () => ${screen.height} });
                  Object.defineProperty(window, "devicePixelRatio", { get: () => ${screen.ratio ?? 1} });` : ""}
      window.__morvexFakeSetup = (${setup});
    `,
  });
  if (before) await before(page);
  await page.goto(`${base}/index.html${hash}`);
  return page;
}

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

// A wait only tells a hang from slowness: long enough for a loaded machine.
export const hangBound = 15000;

export async function waitFor(page, fn, arg, timeout = hangBound) {
  return page.waitForFunction(fn, arg, { timeout, polling: 25 });
}
