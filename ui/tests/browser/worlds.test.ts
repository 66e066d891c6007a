// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor, hangBound } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);

const setup = (version, extra = "") => `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Pack", minecraftVersion: "${version}", loader: "vanilla" }],
  cmd_list_worlds: (a, f) => (f.__worlds ??= [
    { instanceId: "i1", folderName: "Alpha", levelName: "Alpha World", gameMode: "Survival", difficulty: "Hard", hardcore: true,
      lastPlayed: 1700000000000, versionName: "1.21.1", iconB64: null, seed: "-12345", gameDays: 1234, spawnX: 1, spawnY: 64, spawnZ: -3,
      datapacks: [{ filename: "dp.zip", name: "Pack", description: "Adds things", packFormat: 48, isFolder: false }] },
    { instanceId: "i1", folderName: "Be#ta?", levelName: "Beta", gameMode: "Creative", difficulty: "Normal", hardcore: false,
      lastPlayed: null, versionName: null, iconB64: null, seed: null, gameDays: null, spawnX: null, spawnY: null, spawnZ: null, datapacks: [] },
    { instanceId: "other", folderName: "Foreign", levelName: "Foreign", gameMode: "Survival", difficulty: "Normal", hardcore: false,
      lastPlayed: null, versionName: null, iconB64: null, seed: null, gameDays: null, spawnX: null, spawnY: null, spawnZ: null, datapacks: [] },
  ]),
  cmd_list_world_backups: (a) => a.worldName === "Alpha" ? [
    { name: "Alpha-1.zip", size: 1048575, created: 1700000000000 },
    { name: "Alpha-2.zip", size: 1048576, created: 1690000000000 },
  ] : [],
  cmd_delete_world: (a, f) => { f.__worlds = f.__worlds.filter((w) => w.folderName !== a.worldName); return null; },
  ${extra}
} }`;

test("worlds: list, facts, backups, delete falls back to the next world", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/worlds", setup: setup("1.21.1") });
  await page.waitForSelector("[data-testid=world-detail]");
  expect((await page.$$("[data-testid=world-row]")).length === 2, "rows of another instance shown");
  expect((await page.textContent("[data-testid=world-list]")).includes("Never"), "no Never for a world without a time");
  const sizes = await page.$$eval("[data-testid=backup-size]", (els) => els.map((e) => e.textContent));
  expect(JSON.stringify(sizes) === '["1024 KB","1.0 MB"]', JSON.stringify(sizes));
  expect((await page.textContent("[data-testid=world-detail]")).includes("1,234 days"), "age not grouped");
  await page.click("[data-testid=seed]");
  await page.waitForSelector("text=Copied!");
  expect((await fake(page, "f.state.clipboard")) === "-12345", "seed not copied");
  await page.screenshot({ path: join(results, "Worlds-detail.png") });
  await page.click("[data-testid=world-delete]");
  await page.waitForSelector("text=Delete World");
  await page.click(".modal-actions .btn-primary");
  await waitFor(page, () => document.querySelector("[data-testid=world-detail] h2")?.textContent === "Beta");
  await page.click("[data-testid=browse-datapacks]");
  await waitFor(page, () => location.hash.includes("/worlds/Be%23ta%3F/datapacks/browse"));
});

test("worlds: old versions cannot quick-play; a running game blocks delete but not backup", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/worlds", setup: setup("1.19.4", `cmd_get_running_instances: ["i1"], cmd_backup_world: null,`) });
  await page.waitForSelector("[data-testid=world-detail]");
  const play = await page.$("[data-testid=world-play]");
  expect(await play.isDisabled(), "play enabled on 1.19.4");
  expect((await play.getAttribute("title")) === "Joining a world directly needs Minecraft 1.20 or newer", "play tooltip");
  await page.waitForSelector("[data-testid=running-hint]", { timeout: hangBound });
  expect(await page.$eval("[data-testid=world-delete]", (b) => b.disabled), "delete enabled while running");
  expect(await page.$eval("[data-testid=world-duplicate]", (b) => b.disabled), "duplicate enabled while running");
  expect(!(await page.$eval("[data-testid=world-backup]", (b) => b.disabled)), "backup disabled while running");
  await page.click("[data-testid=world-backup]");
  await page.waitForSelector("text=Backup created.");
  expect((await fake(page, `f.callsOf("cmd_list_world_backups").filter((c) => c.args.worldName === "Alpha").length`)) >= 2, "backups not reloaded");
});
