// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const inst = (id, name, extra = {}) => ({ id, name, minecraftVersion: "1.21.1", loader: "fabric", lastPlayed: null, ...extra });
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);
const dev = (page, expr, arg) => page.evaluate(new Function("arg", `const d = window.__morvexDev; return (${expr});`), arg);
const splashGone = (page) => waitFor(page, () => !document.getElementById("splash"));
const calls = (page, cmd) => fake(page, `f.calls.filter((c) => c.cmd === arg).map((c) => c.args)`, cmd);
const toasts = (page) => page.$$eval("[data-testid=toast]", (els) => els.map((e) => e.textContent));
const menuLabels = (page) => page.$$eval("[data-testid=menu] .menu-item", (els) => els.map((e) => ({ label: e.querySelector(".menu-item-label").textContent, disabled: e.disabled, hint: e.querySelector(".menu-item-hint")?.textContent ?? "" })));
const signedIn = `cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "x" }, cmd_get_all_accounts: [{ username: "Steve", uuid: "u1", isSelected: true, offline: false }]`;

test("instances list: folders, name sort, search and the grid view", async ({ context, base }) => {
  const list = [inst("a", "pack 10", { group: "Mods" }), inst("b", "Pack 2", { group: "Mods" }), inst("c", "Vanilla", { loader: "vanilla", group: "Gone" }), inst("d", "Forge one", { loader: "forge" })];
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify(list)}, cmd_list_instance_groups: ["Mods", "Empty"],
      cmd_get_settings: { java: { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] }, enableSnapshots: false, keepLauncherOpen: true, showGameLog: false, profileSorting: "name", language: "en-us", discordRpc: true, showModSides: true } } }`,
  });
  await splashGone(page);
  await waitFor(page, () => document.querySelectorAll("[data-testid=folder-section]").length === 3);
  const sections = await page.$$eval("[data-testid=folder-section]", (els) => els.map((s) => [s.dataset.folder,
    [...document.querySelectorAll(`[data-drag-id][data-folder="${s.dataset.folder}"] .instance-row-name`)].map((n) => n.textContent)]));
  expect(JSON.stringify(sections) === JSON.stringify([["Mods", ["Pack 2", "pack 10"]], ["Empty", []], ["", ["Forge one", "Vanilla"]]]), `sections ${JSON.stringify(sections)}`);
  expect((await page.textContent("[data-testid=folder-empty][data-folder=Empty]")).includes("Empty folder. Drag an instance here to move it in."), "empty folder text");
  // a search keeps the cards it still lists: the same elements, not new ones
  await page.evaluate(() => { document.querySelector("[data-drag-id=d] > :first-child").dataset.kept = "yes"; });
  await page.fill("[data-testid=instances-search]", "FORGE");
  await waitFor(page, () => !document.querySelector("[data-testid=folder-section]"));
  const found = await page.$$eval(".instance-row-name", (els) => els.map((e) => e.textContent));
  expect(JSON.stringify(found) === JSON.stringify(["Forge one"]), `search ${found}`);
  expect(await page.evaluate(() => document.querySelector("[data-drag-id=d] > :first-child").dataset.kept === "yes"), "the search mounted the card anew");
  await page.fill("[data-testid=instances-search]", "");
  await waitFor(page, () => document.querySelectorAll("[data-testid=folder-section]").length === 3);
  expect(await page.evaluate(() => document.querySelector("[data-drag-id=d] > :first-child").dataset.kept === "yes"), "clearing the search mounted the card anew");
  await page.fill("[data-testid=instances-search]", "zzz");
  await page.waitForSelector("[data-testid=no-matches]");
  await page.fill("[data-testid=instances-search]", "");
  await page.click("[data-testid=view-grid]");
  await page.waitForSelector(".instance-grid [data-testid=instance-card]");
  expect(await page.evaluate(() => localStorage.getItem("instance-view")) === "grid", "view not remembered");
  await page.selectOption("[data-testid=instances-sort]", "playTime");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_set_settings" && c.args.settings.profileSorting === "playTime"));
  await page.screenshot({ path: join(results, "instances-grid.png") });
});

test("card menu of a running instance; delete from the card", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha"), inst("b", "Beta")])}, cmd_get_running_instances: ["a"] } }`,
  });
  await splashGone(page);
  await waitFor(page, () => document.querySelector("[data-id=a] [data-testid=card-stop]"));
  await page.click("[data-id=a]", { button: "right" });
  let items = await menuLabels(page);
  expect(items[0].label === "Stop", `first ${items[0].label}`);
  const dup = items.find((i) => i.label === "Duplicate...");
  const del = items.find((i) => i.label === "Delete...");
  expect(dup.disabled && del.disabled && del.hint === "Stop it first", "duplicate and delete not disabled while running");
  expect(!items.some((i) => i.label === "Move to folder"), "move to folder without folders");
  await page.keyboard.press("Escape");
  await page.click("[data-id=b]", { button: "right" });
  items = await menuLabels(page);
  expect(items[0].label === "Play" && !items.find((i) => i.label === "Delete...").disabled, "idle menu");
  await page.click("[data-testid=menu] .menu-item >> text=Delete...");
  await page.click(".modal-card .btn-danger");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_delete_instance" && c.args.id === "b"));
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent === "Deleted Beta."));
});

test("a game the window did not start shows running with Stop and says its console is not available", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/a",
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha"), inst("b", "Beta"), inst("c", "Gamma")])}, cmd_get_running_instances: ["a"] } }`,
  });
  await splashGone(page);
  await page.waitForSelector("[data-testid=console-unavailable]", { timeout: 15000 });
  expect((await page.textContent("[data-testid=console-unavailable]")).includes("its console is not available here"), "no note");
  await page.goto(`${base}/index.html#/instances`);
  await waitFor(page, () => document.querySelector("[data-id=a] [data-testid=card-stop]"));
  await page.click("[data-id=a]", { button: "right" });
  const items = await menuLabels(page);
  expect(items[0].label === "Stop", `first ${items[0].label}`);
  await page.click("[data-testid=menu] .menu-item >> text=Stop");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_stop_instance" && c.args.instanceId === "a"));
  // a game this window launched itself keeps its console
  await fake(page, `f.setAnswer("cmd_get_running_instances", ["a", "b", "c"])`);
  await fake(page, `f.emit("launch:preparing", "b")`);
  await fake(page, `f.emit("launch:started", "b")`);
  await page.goto(`${base}/index.html#/instances/b`);
  await page.waitForSelector("[data-testid=log-empty]");
  expect(!(await page.$("[data-testid=console-unavailable]")), "a launched game's console called unavailable");
  // a game the window's start found again was not prepared here either
  await fake(page, `f.emit("launch:started", "c")`);
  await page.goto(`${base}/index.html#/instances/c`);
  await page.waitForSelector("[data-testid=console-unavailable]");
});

test("running bar lists games and stops one; play without an account asks for one", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha"), inst("b", "Beta"), inst("c", "Gamma")])}, cmd_get_running_instances: ["a", "b"] } }`,
  });
  await splashGone(page);
  await page.click("[data-id=c] [data-testid=card-play]");
  await page.waitForSelector("[data-testid=sign-in-prompt]");
  await page.click("[data-testid=sign-in-prompt] .btn-ghost >> text=Cancel");
  await dev(page, `d.appStore.setState((s) => ({ instanceStatus: { ...s.instanceStatus, c: "preparing" } }))`);
  await waitFor(page, () => document.querySelector("[data-testid=running-bar]")?.textContent.includes("3 instances running"));
  expect(await page.getAttribute("[data-testid=running-dot]", "data-colour") === "preparing", "dot not orange with a game preparing");
  await page.click("[data-testid=running-bar]");
  await page.click("[data-testid=running-dropdown] .menu-item:has-text('Alpha') .toast-cancel");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_stop_instance" && c.args.instanceId === "a"));
});

test("a stop the system refuses is shown from the running bar", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha")])}, cmd_get_running_instances: ["a"],
      cmd_stop_instance: () => { throw "Operation not permitted"; } } }`,
  });
  await splashGone(page);
  await waitFor(page, () => document.querySelector("[data-testid=running-bar]") !== null);
  await page.click("[data-testid=running-bar]");
  await page.click("[data-testid=running-dropdown] .menu-item:has-text('Alpha') .toast-cancel");
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent?.includes("Operation not permitted")));
});

test("dropping files adds content to the open instance and reports the rest", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha")])},
      cmd_add_local_files: (a) => a.paths.map((p) => ({ kind: "mod", name: p.split("/").pop() })) } }`,
    hash: "#/instances/a",
  });
  await splashGone(page);
  await page.waitForSelector("[data-screen=InstanceLayout]");
  await fake(page, `f.emit("window:drag-drop", { type: "enter", paths: ["/x/a.jar"], position: { x: 1, y: 1 } })`);
  await waitFor(page, () => document.querySelector("[data-testid=drop-headline]")?.textContent === "Drop to add to Alpha");
  await fake(page, `f.emit("window:drag-drop", { type: "drop", paths: ["/x/a.jar", "/x/b.JAR", "/x/readme.txt"], position: { x: 1, y: 1 } })`);
  await waitFor(page, () => !document.querySelector("[data-testid=drop-overlay]"));
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent === "Added 2 mods to Alpha."));
  const texts = await toasts(page);
  expect(texts.includes("readme.txt can't be added. Drop .jar, .zip, .mrpack or .mxpack files."), `toasts ${texts}`);
  const added = await calls(page, "cmd_add_local_files");
  expect(added.length === 1 && added[0].paths.length === 2, "content paths");
  // a .MXPACK opens the import dialog
  await fake(page, `f.emit("window:drag-drop", { type: "drop", paths: ["/x/Cool.MXPACK"], position: { x: 1, y: 1 } })`);
  await page.waitForSelector("[data-testid=import-dialog]");
});

test("instance page: diagnosis of a crash, the console's levels and filters, Enter plays", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { ${signedIn}, cmd_list_instances: ${JSON.stringify([inst("a", "Alpha", { playTimeSeconds: 3660 })])}, cmd_list_logs: [] } }`,
    hash: "#/instances/a",
  });
  await splashGone(page);
  await page.waitForSelector("[data-testid=last-session]");
  expect((await page.textContent("[data-testid=header-info]")).includes("1h 1m played"), "play time");
  await dev(page, `d.appStore.getState().appendLog("a", arg)`, [
    "[10:00:00] [Render thread/WARN]: low memory", "[10:00:01] [main/ERROR]: Mixin apply for mod foo failed", "\tat a.b(C.java:1)", "[10:00:02] [main/INFO]: java.lang.OutOfMemoryError",
  ]);
  await dev(page, `d.appStore.setState({ instanceCrashed: { a: true } })`);
  await waitFor(page, () => document.querySelector("[data-testid=banner][data-tone=error]")?.textContent.includes("Two mods don't work together"));
  expect(!(await page.textContent("[data-testid=banner][data-tone=error]")).includes("View log"), "view log shown on the console");
  const levels = await page.$$eval("[data-testid=log-row]", (els) => els.map((e) => e.dataset.level));
  expect(JSON.stringify(levels) === JSON.stringify(["WARN", "ERROR", "ERROR", "INFO"]), `levels ${levels}`);
  await page.click("[data-testid=log-filter-error]");
  await waitFor(page, () => document.querySelectorAll("[data-testid=log-row]").length === 2);
  await page.fill("[data-testid=log-search]", "memory");
  await waitFor(page, () => document.querySelector("[data-testid=log-matches]")?.textContent === "2 matches");
  // the upload sends every line, filters or not
  await page.click("[data-testid=log-share]");
  await page.click(".modal-card .btn-primary");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_upload_log"));
  const up = await calls(page, "cmd_upload_log");
  expect(up[0].content.split("\n").length === 4, "upload not the whole log");
  await page.keyboard.press("Escape");
  await page.click("[data-testid=tab-content]");
  await waitFor(page, () => document.querySelector("[data-testid=banner][data-tone=error]")?.textContent.includes("View log"));
  await page.click("[data-testid=tab-console]");
  await dev(page, `d.appStore.setState({ instanceCrashed: {} })`);
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Enter");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_launch_instance"));
  await page.screenshot({ path: join(results, "instance-console.png") });
});

test("content tab: toggling, paging and bulk removal", async ({ context, base }) => {
  const mods = Array.from({ length: 26 }, (_, i) => ({ filename: `m${String(i).padStart(2, "0")}.jar`, name: `Mod ${String(i).padStart(2, "0")}`, enabled: true, projectId: `m${i}` }));
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha")])}, cmd_get_instance: ${JSON.stringify(inst("a", "Alpha"))},
      cmd_list_content: (a) => a.folder === "mods" ? ${JSON.stringify(mods)} : [], cmd_mod_dependencies: [], cmd_list_mod_presets: [] } }`,
    hash: "#/instances/a/mods",
  });
  await splashGone(page);
  await page.waitForSelector("[data-testid=content-row]");
  expect((await page.textContent("[data-testid=content-summary]")) === "26 mods", "summary");
  expect((await page.$$("[data-testid=section-mods] [data-testid=content-row]")).length === 25, "25 rows on page one");
  await page.click("[data-testid=pager] [data-testid=pager-button]:has-text('2')");
  await waitFor(page, () => document.querySelectorAll("[data-testid=section-mods] [data-testid=content-row]").length === 1);
  await page.click("[data-file='m25.jar'] [data-testid=toggle]");
  await waitFor(page, () => document.querySelector("[data-file='m25.jar'] [data-testid=disabled-badge]"));
  const set = await calls(page, "cmd_set_content_enabled");
  expect(set[0].folder === "mods" && set[0].filename === "m25.jar" && set[0].enabled === false, "toggle args");
  await page.click("[data-file='m25.jar'] [data-testid=row-select]");
  await page.waitForSelector("[data-testid=bulk-bar]");
  await page.click("[data-testid=bulk-remove]");
  await page.click(".modal-card .btn-danger");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_remove_content_file" && c.args.filename === "m25.jar"));
  await waitFor(page, () => !document.querySelector("[data-testid=bulk-bar]"));
});

test("accounts: a cancelled sign-in shows no failure; the offline name is checked", async ({ context, base }) => {
  // the sign-in's answer ("Cancelled") comes well after the click on Cancel, even on a loaded machine
  const answerMs = 2500;
  const page = await openApp(context, base, { setup: `{ delays: { cmd_start_auth: ${answerMs} }, errors: { cmd_start_auth: "Cancelled" } }` });
  await splashGone(page);
  await page.click("[data-testid=account-sign-in]");
  const asked = Date.now();
  await page.waitForSelector("[data-testid=sign-in-waiting]");
  await page.click("[data-testid=sign-in-cancel]");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_cancel_auth"));
  await page.waitForTimeout(Math.max(0, asked + answerMs + 300 - Date.now()));
  expect(!(await page.$("[data-testid=sign-in-failed]")), "failure dialog after a cancel");
  await page.click("[data-testid=account-offline]");
  await page.click("[data-testid=offline-continue]");
  await page.fill("[data-testid=offline-name]", "ab");
  expect(await page.$eval("[data-testid=offline-add]", (b) => b.disabled), "add enabled for two letters");
  await page.fill("[data-testid=offline-name]", "a-bc");
  await page.click("[data-testid=offline-add]");
  await page.waitForSelector("[data-testid=offline-modal] .notice-error");
  expect(!(await calls(page, "cmd_add_offline_account")).length, "pattern error still called the back end");
  await page.fill("[data-testid=offline-name]", "abcdefghijklmnopq");
  expect((await page.inputValue("[data-testid=offline-name]")).length === 16, "17th character typed");
});

test("export and duplicate dialogs send what was chosen", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha")])}, cmd_estimate_export_size: 2048,
      cmd_duplicate_instance: ${JSON.stringify(inst("b", "Copy"))} }, saveDialog: ["/tmp/Alpha.mrpack"] }`,
  });
  await splashGone(page);
  await page.click("[data-id=a] [data-testid=card-more]");
  await page.click("[data-testid=menu] .menu-item >> text=Export...");
  await waitFor(page, () => document.querySelector("[data-testid=export-note]")?.textContent === "~2.0 KB uncompressed");
  await page.click("[data-testid=format-mrpack]");
  expect(!(await page.$("[data-testid=export-meta]")), "metadata shown for .mrpack");
  await page.click("[data-testid=export-confirm]");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_export_mrpack"));
  const ex = (await calls(page, "cmd_export_mrpack"))[0];
  expect(ex.destPath === "/tmp/Alpha.mrpack" && !("includeIcon" in ex), `export args ${JSON.stringify(ex)}`);
  await page.click("[data-id=a] [data-testid=card-more]");
  await page.click("[data-testid=menu] .menu-item >> text=Duplicate...");
  await page.fill("#dup-name", "  ");
  await page.click("[data-testid=duplicate-confirm]");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_duplicate_instance"));
  expect((await calls(page, "cmd_duplicate_instance"))[0].name === null, "blank name not sent as null");
  await waitFor(page, () => location.hash === "#/instances/b");
});

test("dragging a card: a short move opens it, a drag moves it into a folder and keeps the order", async ({ context, base }) => {
  const list = [inst("a", "Alpha", { group: "F" }), inst("b", "Beta"), inst("c", "Gamma")];
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify(list)}, cmd_list_instance_groups: ["F"] } }`,
  });
  await splashGone(page);
  await page.waitForSelector("[data-drag-id=c]");
  const box = async (id) => page.$eval(`[data-drag-id=${id}] .instance-row-name`, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + 5, y: r.y + r.height / 2 }; });
  // 5 px is still a click
  let p = await box("b");
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 3, p.y + 4);
  await page.mouse.up();
  await waitFor(page, () => location.hash === "#/instances/b");
  await page.click("[data-testid=nav-back]");
  await page.waitForSelector("[data-drag-id=c]");
  // drag Gamma above Alpha in folder F
  p = await box("c");
  const target = await box("a");
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x, p.y - 20, { steps: 4 });
  await page.waitForSelector("[data-testid=drag-ghost]");
  await page.mouse.move(target.x, target.y - 8, { steps: 6 });
  await page.waitForSelector("[data-testid=drag-placeholder][data-folder=F]");
  await page.mouse.up();
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_set_instance_group" && c.args.instanceId === "c" && c.args.group === "F"));
  const order = JSON.parse(await page.evaluate(() => localStorage.getItem("instance-order")));
  expect(JSON.stringify(order) === JSON.stringify(["c", "a", "b"]), `order ${order}`);
  expect(!(await page.url()).endsWith("#/instances/c"), "the release opened the card");
  expect(!(await page.evaluate(() => document.body.classList.contains("dragging-instance"))), "body still marked");
  // Escape cancels without any change
  p = await box("b");
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x, p.y - 40, { steps: 4 });
  await page.waitForSelector("[data-testid=drag-ghost]");
  await page.keyboard.press("Escape");
  await page.mouse.up();
  await waitFor(page, () => !document.querySelector("[data-testid=drag-ghost]"));
  expect((await calls(page, "cmd_set_instance_group")).length === 1, "escape still moved the card");
});

test("a card's hint: the full name under the resting pointer, gone with the click or key that opens the instance", async ({ context, base }) => {
  const name = "Create: Above and Beyond, Expert Edition with Extras";
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha"), inst("b", name)])} } }`,
  });
  await splashGone(page);
  const hints = () => page.$$eval("[role=tooltip]", (els) => els.map((e) => e.textContent));
  for (const [how, open] of [
    ["a click", () => page.click("[data-id=b] .instance-row-name")],
    ["Enter", async () => { await page.focus("[data-id=b]"); await page.keyboard.press("Enter"); }],
  ]) {
    await page.evaluate(() => { location.hash = "#/instances"; });
    await page.waitForSelector("[data-id=b] .instance-row-name");
    await page.mouse.move(0, 0);
    await page.hover("[data-id=b] .instance-row-name");
    const shown = await page.waitForSelector("[role=tooltip]", { timeout: 3000 }).then((h) => h.textContent()).catch(() => null);
    expect(shown === name, `${how}: resting on the name showed ${JSON.stringify(shown)}`);
    await open();
    await waitFor(page, () => location.hash === "#/instances/b");
    // longer than the hint's delay, with the pointer still where it was
    await page.waitForTimeout(900);
    const left = await hints();
    expect(left.length === 0, `${how}: the instance's page shows the hint ${JSON.stringify(left)}`);
  }
});

test("content updates: check, update one row, and locking drops an update", async ({ context, base }) => {
  const mods = [
    { filename: "a.jar", name: "A", modrinth: true, projectId: "pa" },
    { filename: "b.jar", name: "B", modrinth: true, projectId: "pb", versionId: "pb1" },
  ];
  const upd = (p, f) => ({ folder: "mods", oldFilename: f, projectId: p, name: p, latestVersionId: `${p}2`, latestVersionNumber: "2.0", downloadUrl: `https://x/${p}.jar`, newFilename: `${p}-2.jar` });
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha", { mods })])}, cmd_get_instance: ${JSON.stringify(inst("a", "Alpha"))},
      cmd_list_content: (a) => a.folder === "mods" ? ${JSON.stringify(mods)} : [], cmd_mod_dependencies: [], cmd_list_mod_presets: [],
      cmd_check_updates: ${JSON.stringify([upd("pa", "a.jar"), upd("pb", "b.jar")])},
      cmd_get_modrinth_versions: [{ id: "pb2", versionNumber: "2.0", gameVersions: ["1.21.1"] }, { id: "pb1", versionNumber: "1.0", gameVersions: ["1.21.1"] }] } }`,
    hash: "#/instances/a/mods",
  });
  await splashGone(page);
  await page.waitForSelector("[data-testid=content-row]");
  await page.click("[data-testid=check-updates]");
  await page.waitForSelector("[data-file='a.jar'] [data-testid=row-update]");
  await waitFor(page, () => document.querySelector("[data-testid=tab-content] .tab-badge-accent"));
  await page.click("[data-file='a.jar'] [data-testid=row-update]");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_update_content"));
  const sent = (await calls(page, "cmd_update_content"))[0];
  expect(sent.oldFilename === "a.jar" && sent.latestVersionId === "pa2" && sent.iconUrl === null && sent.description === null, `update args ${JSON.stringify(sent)}`);
  await waitFor(page, () => !document.querySelector("[data-file='a.jar'] [data-testid=row-update]"));
  // locking the other removes its update at once
  await page.click("[data-file='b.jar'] [data-testid=row-lock]");
  await waitFor(page, () => !document.querySelector("[data-file='b.jar'] [data-testid=row-update]"));
  await waitFor(page, () => !document.querySelector("[data-testid=tab-content] .tab-badge-accent"));
  // another version of a mod goes through the mod installer
  await page.click("[data-file='b.jar'] [data-testid=row-version]");
  await page.waitForSelector("[data-testid=version-row]");
  expect((await page.textContent("[data-testid=version-confirm]")) === "Installed", "installed version not picked first");
  await page.click("[data-testid=version-row] >> nth=0");
  expect((await page.textContent("[data-testid=version-confirm]")) === "Update", "newer version not an update");
  await page.click("[data-testid=version-confirm]");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_install_mod" && c.args.versionId === "pb2" && c.args.projectId === "pb"));
  await waitFor(page, () => !document.querySelector("[data-testid=version-dialog]"));
});

test("content updates: a check with nothing new says so; Update all names what it did not try", async ({ context, base }) => {
  const mods = ["a", "b", "c"].map((p) => ({ filename: `${p}.jar`, name: p.toUpperCase(), modrinth: true, projectId: p }));
  const upd = (p) => ({ folder: "mods", oldFilename: `${p}.jar`, projectId: p, name: p.toUpperCase(), latestVersionId: `${p}2`, latestVersionNumber: "2.0", downloadUrl: `https://x/${p}.jar`, newFilename: `${p}-2.jar` });
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha", { mods })])}, cmd_get_instance: ${JSON.stringify(inst("a", "Alpha"))},
      cmd_list_content: (a) => a.folder === "mods" ? ${JSON.stringify(mods)} : [], cmd_mod_dependencies: [], cmd_list_mod_presets: [],
      cmd_check_updates: [],
      cmd_update_content: (a) => { if (a.oldFilename === "a.jar") throw "HTTP status server error (503 Service Unavailable) for url (https://cdn.modrinth.com/data/a/a-2.jar)"; return null; } } }`,
    hash: "#/instances/a/mods",
  });
  await splashGone(page);
  await page.waitForSelector("[data-testid=content-row]");
  await page.click("[data-testid=check-updates]");
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((e) => e.textContent.includes("Everything is up to date.")));
  await fake(page, `f.setAnswer("cmd_check_updates", arg)`, [upd("a"), upd("b"), upd("c")]);
  await page.click("[data-testid=check-updates]");
  await page.waitForSelector("[data-file='a.jar'] [data-testid=row-update]");
  await page.click("[data-testid=update-all-mods]");
  await page.click("[data-testid=update-confirm]");
  await waitFor(page, () => document.body.textContent.includes("Not tried"));
  const text = await page.textContent("[data-screen=InstanceMods]");
  expect(text.includes("cdn.modrinth.com is having trouble right now (error 503).") && text.includes("Not tried (2): B, C."), `page reads ${text}`);
  expect((await calls(page, "cmd_update_content")).length === 1, "updates were tried after the first failure");
});

test("instance page: files an older import left without their file read as missing, with Retry", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha")])}, cmd_get_instance: ${JSON.stringify(inst("a", "Alpha"))},
      cmd_missing_import_files: { failed: [], missing: ["Sodium"], refused: ["mods/lan.jar (download address not allowed: http://192.168.1.5/lan.jar)"] } } }`,
    hash: "#/instances/a",
  });
  await splashGone(page);
  await waitFor(page, () => document.body.textContent.includes("Some mods are missing: Sodium."));
  const text = await page.textContent("body");
  expect(!text.includes("couldn't be downloaded"), "missing files read as failed downloads");
  expect(text.includes("mods/lan.jar (download address not allowed: http://192.168.1.5/lan.jar)"), "the refused file is not named");
  await page.click("button >> text=Retry");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_download_import" && c.args.instanceId === "a"));
});

test("content tab: a mod the catalogue could not be asked about never reads as added on its own", async ({ context, base }) => {
  const mods = [{ filename: "sodium.jar", name: "Sodium", modrinth: true, projectId: "AANobbMI" }];
  const down = "HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/versions?ids=%5B%22v1%22%5D)";
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha", { mods })])}, cmd_get_instance: ${JSON.stringify(inst("a", "Alpha"))},
      cmd_list_content: (a) => a.folder === "mods" ? ${JSON.stringify(mods)} : [], cmd_list_mod_presets: [],
      cmd_mod_dependencies: [{ filename: "sodium.jar", requires: [], requiredBy: [], usedBy: [], missing: [], library: false, unchecked: ${JSON.stringify(down)} }] } }`,
    hash: "#/instances/a/mods",
  });
  await splashGone(page);
  await page.waitForSelector("[data-file='sodium.jar']");
  await page.click("[data-file='sodium.jar']", { button: "right" });
  await page.click("[data-testid=menu] .menu-item >> text=Why is this here?");
  await page.waitForSelector("[data-testid=relations-unchecked]");
  const text = await page.textContent("[data-testid=relations-dialog]");
  expect(!text.includes("probably added on its own") && text.includes("api.modrinth.com is having trouble right now (error 503)"), `dialog reads ${text}`);
});
