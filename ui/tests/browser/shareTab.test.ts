// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);

const follower = `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Local", minecraftVersion: "1.21.1", loader: "fabric",
    share: { code: "ABCDEFGHJK", sequence: 3, name: "Friends", owner: "Steve", server: "mc.example.org" } }],
  cmd_share_check: { state: "update", update: { sequence: 4, downloadBytes: 2048, changelog: "<script>x</script>\\nline two",
    added: [{ project: "p-map", name: "Minimap", optional: true }, { project: "p-new", name: "Lithium", optional: false }],
    updated: [], removed: ["OldMod"], filesChanged: 2, details: ["java"], keptEdits: [] } },
  cmd_share_optional: [],
  cmd_share_update: { keptEdits: [] },
} }`;

test("share tab: follow view reviews a waiting update and applies it with the declined optional mod", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/share", setup: follower });
  await page.waitForSelector("[data-testid=share-review]");
  expect((await page.textContent("[data-testid=share-code]")) === "ABCDE-FGHJK", "code not formatted");
  await page.click("[data-testid=share-review]");
  await page.waitForSelector(".share-dialog");
  // it opens on its default button
  await waitFor(page, () => document.activeElement?.dataset.testid === "share-update-apply");
  const body = await page.textContent(".share-dialog");
  expect(body.includes("<script>x</script>"), "changelog not shown as text");
  expect(body.includes("OldMod") && body.includes("Lithium"), "mod lists missing");
  expect(!body.includes("Updated"), "empty list shown");
  await page.screenshot({ path: join(results, "ShareTab-update.png") });
  await page.keyboard.press("Escape");
  await waitFor(page, () => !document.querySelector(".share-dialog"));
  await page.click("[data-testid=share-review]");
  await page.click(".share-dialog [data-project=p-map]");
  await page.click("[data-testid=share-update-apply]");
  await waitFor(page, () => !document.querySelector(".share-dialog"));
  const args = await fake(page, `f.callsOf("cmd_share_update")[0].args`);
  expect(JSON.stringify(args) === JSON.stringify({ instanceId: "i1", expected: 4, declined: ["p-map"], restored: [] }), JSON.stringify(args));
});

const publisher = `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Mine", minecraftVersion: "1.21.1", loader: "fabric" }],
  cmd_share_draft: { choices: { name: "Mine", server: null, who: {}, excluded: [], allowedSecrets: [], enforced: [],
      shareIcon: false, shareDescription: false, shareJava: false },
    mods: [{ path: "mods/a.jar", filename: "a.jar", name: "Alpha", size: 1024, iconUrl: null, suggested: "everyone", who: "everyone" }],
    missing: [{ path: "mods/own.jar", name: "Own", size: 10, who: "everyone" }],
    files: [{ path: "config/secret.toml", script: false, blocked: false, secrets: ["apiKey"] },
            { path: "config/plain.toml", script: false, blocked: false, secrets: [] },
            { path: "options.txt", script: false, blocked: true, secrets: [] }],
    details: { description: null, java: null }, published: null },
  cmd_mod_dependencies: [],
  cmd_share_publish: { code: "ABCDEFGHJK", displayCode: "ABCDE-FGHJK", link: "https://morvex.dev/p/ABCDE-FGHJK", sequence: 1, hasKey: true },
} }`;

test("share tab: publish view sends the ticked secret file and switches to the live card", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/share", setup: publisher });
  await page.waitForSelector("[data-testid=share-card]");
  const missingSelect = await page.$$eval("select[data-path='mods/own.jar'] option", (os) => os.map((o) => o.value));
  expect(JSON.stringify(missingSelect) === '["everyone","players","server"]', JSON.stringify(missingSelect));
  await page.click("[data-testid=share-list-files]");
  await page.waitForSelector("[data-testid=share-files]");
  const files = await page.textContent("[data-testid=share-files]");
  expect(files.includes("1 of 2 shared"), "count of included files");
  expect(files.includes("Check: apiKey"), "secret names");
  expect(!files.includes("options.txt\n") && (await page.$$("[data-file='options.txt']")).length === 0, "blocked file has a row");
  await page.click("[data-file='config/secret.toml'] [data-testid=share-file-include] >> nth=0");
  await page.screenshot({ path: join(results, "ShareTab-files.png") });
  await page.click("[data-testid=share-publish]");
  await page.waitForSelector("[data-testid=share-display-code]");
  const req = await fake(page, `f.callsOf("cmd_share_publish")[0].args.request.choices`);
  expect(JSON.stringify(req.allowedSecrets) === '["config/secret.toml"]', JSON.stringify(req.allowedSecrets));
  expect(req.who["mods/own.jar"] === "everyone" && req.server === null, JSON.stringify(req));
  expect((await page.textContent("[data-testid=share-publish]")) === "Publish update", "button not switched");
});

test("share tab: a server-only mod whose links the catalogue could not give warns that players may need it", async ({ context, base }) => {
  const down = "HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/versions?ids=%5B%22v1%22%5D)";
  const setup = publisher
    .replace(`suggested: "everyone", who: "everyone" }],`, `suggested: "server", who: "server" }],`)
    .replace(`cmd_mod_dependencies: [],`, `cmd_mod_dependencies: [{ filename: "a.jar", requires: [], requiredBy: [], usedBy: [], missing: [], library: false, unchecked: ${JSON.stringify(down)} }],`);
  const page = await openApp(context, base, { hash: "#/instances/i1/share", setup });
  await page.waitForSelector("[data-mod='mods/a.jar'] .share-mod-note");
  const note = await page.textContent("[data-mod='mods/a.jar'] .share-mod-note");
  expect(note.includes("Could not check whether the players' mods need this one: api.modrinth.com is having trouble right now (error 503)."), note);
});
