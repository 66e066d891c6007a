// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");

test("new instance offline: the Fabric list that could not be loaded says so, with Retry, and Create stays off", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/new",
    setup: `{ answers: {
      cmd_fetch_vanilla_versions: [{ id: "1.21.4", type: "release" }, { id: "1.21.1", type: "release" }],
      cmd_fetch_loader_game_versions: ["1.21.4", "1.21.1"],
      cmd_fetch_fabric_versions: (a, f) => {
        f.emit("network:failed");
        throw "error sending request for url (https://meta.fabricmc.net/v2/versions/loader): dns error: Could not resolve host: meta.fabricmc.net";
      },
    } }`,
  });
  await page.waitForSelector("[data-screen=NewInstance] [data-testid=game-version]");
  await page.click("[data-testid=loader-fabric]");
  await page.waitForSelector("[data-testid=loader-versions-failed]");
  const text = await page.textContent("[data-testid=loader-versions-failed]");
  expect(text.includes("Could not load the Fabric versions. Couldn't connect. Check your internet connection and try again."), text);
  expect(await page.$eval("[data-testid=create]", (b) => b.disabled), "Create is enabled");
  expect(!(await page.$("[data-testid=no-loader-versions]")), "the failure reads as none found");
  await page.fill("[data-testid=instance-name]", "Offline");
  await page.screenshot({ path: join(results, "NewInstance-fabric-failed.png") });
  await page.evaluate(() => window.__morvexFake.setAnswer("cmd_fetch_fabric_versions", [{ version: "0.16.9", stable: true }]));
  await page.click("[data-testid=loader-versions-retry]");
  await waitFor(page, () => document.querySelector("[data-testid=loader-version]")?.value === "0.16.9");
  expect(!(await page.$eval("[data-testid=create]", (b) => b.disabled)), "Create still off after a good answer");
});

// The back end's own answer: the real command asked of a loopback server that refuses, its
// failure then shown by the page as the window gets it.
test("catalogue search refused by the server: the command's real failure names the host in words", async ({ context, base }) => {
  const { createServer } = await import("node:http");
  const { execFile } = await import("node:child_process");
  const { mkdtemp, rm } = await import("node:fs/promises");
  const { existsSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const invoke = process.env.MORVEX_INVOKE ?? join(dirname(fileURLToPath(import.meta.url)), "../../../build/release/morvex-invoke");
  expect(existsSync(invoke), `no morvex-invoke at ${invoke} (build the back end, or set MORVEX_INVOKE)`);
  let asked = 0;
  const server = createServer((req, res) => {
    asked++;
    res.writeHead(503, { "content-type": "application/json" }).end(JSON.stringify({ error: "unavailable", description: "down for maintenance" }));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const host = `127.0.0.1:${server.address().port}`;
  const home = await mkdtemp(join(tmpdir(), "morvex-ui-"));
  let failure;
  try {
    const env = { ...process.env, HOME: home, MORVEX_MODRINTH_API_URL: `http://${host}` };
    for (const k of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) delete env[k];
    failure = await new Promise((resolve) => execFile(invoke, ["cmd_search_modrinth", JSON.stringify({ query: "sodium", limit: 25, offset: 0 })], { env },
      (err, stdout) => resolve({ failed: !!err, text: String(stdout).trim() })));
  } finally {
    server.close();
    await rm(home, { recursive: true, force: true });
  }
  expect(failure.failed && asked > 0, `the command answered ${failure.text}`);
  const text = failure.text;
  expect(text.startsWith("HTTP status server error (503 Service Unavailable) for url (http://" + host), text);
  const page = await openApp(context, base, { hash: "#/modpacks", setup: `{ answers: { cmd_search_modrinth: () => { throw ${JSON.stringify(text)}; } } }` });
  await page.waitForSelector("[data-testid=search-failed]");
  const shown = await page.textContent("[data-testid=search-failed]");
  expect(shown.includes(`Modrinth could not be searched. ${host} is having trouble right now (error 503). Try again in a while.`), shown);
});
