// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor, hangBound } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");

const inst = (id, name, lastPlayed = null, extra = {}) =>
  ({ id, name, minecraftVersion: "1.21.1", loader: "fabric", lastPlayed, ...extra });

const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);
const dev = (page, expr, arg) => page.evaluate(new Function("arg", `const d = window.__morvexDev; return (${expr});`), arg);
const splashGone = (page) => waitFor(page, () => !document.getElementById("splash"));

// ---- Start page and scale -----------------------------------------------------------

test("splash fills its bar with the four start-up steps and goes away", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: `{ delays: { cmd_list_instances: 300 } }` });
  await waitFor(page, () => document.getElementById("splash-bar")?.style.width === "75%");
  expect(await page.$("#splash"), "splash still shown while a step is pending");
  await waitFor(page, () => document.getElementById("splash-bar")?.style.width === "100%");
  await splashGone(page);
});

test("splash goes away when every start-up load fails", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ errors: { cmd_list_instances: "boom", cmd_get_settings: "boom", cmd_load_saved_auth: "boom", cmd_restore_running_state: "boom" } }`,
  });
  await splashGone(page);
  await page.waitForSelector("[data-testid=instances-page]");
  await page.waitForSelector("[data-testid=welcome]");
});

test("interface scale comes from storage or the screen", async ({ context, base }) => {
  const cases = [
    { storage: { "morvex-ui-scale": "0.5" }, screen: { height: 1080 }, zoom: "0.5" },
    { storage: { "morvex-ui-scale": "3.5" }, screen: { height: 2160, ratio: 1 }, zoom: "1.5" },
    { storage: { "morvex-ui-scale": "abc" }, screen: { height: 1440, ratio: 1 }, zoom: "1.25" },
    { storage: {}, screen: { height: 2160, ratio: 1.5 }, zoom: "1" },
    { storage: {}, screen: { height: 2880, ratio: 1 }, zoom: "2" },
  ];
  for (const c of cases) {
    const page = await openApp(context, base, { storage: c.storage, screen: c.screen });
    const zoom = await page.evaluate(() => document.documentElement.style.zoom);
    expect(zoom === c.zoom, `${JSON.stringify(c)}: zoom ${zoom}`);
    await page.close();
  }
});

// ---- Routes and frame ------------------------------------------------------------------

test("an empty fragment shows the instances screen without an extra history entry", async ({ context, base }) => {
  const page = await openApp(context, base);
  await page.waitForSelector("[data-testid=instances-page]");
  expect(page.url().endsWith("#/instances"), `url ${page.url()}`);
  const direct = await openApp(context, base, { hash: "#/instances" });
  await direct.waitForSelector("[data-testid=instances-page]");
  const lengths = [await page.evaluate(() => history.length), await direct.evaluate(() => history.length)];
  expect(lengths[0] === lengths[1], `redirect pushed an entry: ${lengths}`);
  expect(await page.$eval("[data-testid=nav-back]", (b) => b.disabled), "back enabled on the first entry");
});

test("screens load their chunks on first use and routes survive reload", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/settings" });
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  await page.click("[data-testid=nav-instances]");
  await page.waitForSelector("[data-testid=instances-page]");
  await page.goBack();
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  await page.reload();
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  // the shell answers an unknown path with the page as well
  await page.goto(`${base}/settings`);
  await page.waitForSelector("[data-testid=instances-page]");
});

test("sidebar: recent list of four, skins hidden for an offline account", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: {
      cmd_list_instances: [
        ${JSON.stringify(inst("a", "Alpha", "2026-01-01T10:00:00Z"))},
        ${JSON.stringify(inst("b", "Beta", "2026-03-01T10:00:00Z"))},
        ${JSON.stringify(inst("c", "Gamma"))},
        ${JSON.stringify(inst("d", "Delta", "2026-02-01T10:00:00Z"))},
        ${JSON.stringify(inst("e", "Epsilon", "2026-05-01T10:00:00Z"))},
        ${JSON.stringify(inst("f", "Zeta", "2026-04-01T10:00:00Z"))}],
      cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "x" },
      cmd_get_all_accounts: [{ username: "Steve", uuid: "u1", isSelected: true, offline: true }] } }`,
  });
  await waitFor(page, () => document.querySelectorAll("[data-testid=recent-item]").length === 4);
  const names = await page.$$eval("[data-testid=recent-item] .recent-item-name", (els) => els.map((e) => e.textContent));
  expect(JSON.stringify(names) === JSON.stringify(["Epsilon", "Zeta", "Beta", "Delta"]), `recent ${names}`);
  expect(!(await page.$("[data-testid=nav-skins]")), "skins shown for an offline account");
  await fake(page, `f.setAnswer("cmd_get_all_accounts", [{ username: "Steve", uuid: "u1", isSelected: true, offline: false }])`);
  await dev(page, `d.appStore.getState().loadAccounts()`);
  await page.waitForSelector("[data-testid=nav-skins]");
});

test("window buttons reach the shell", async ({ context, base }) => {
  const page = await openApp(context, base);
  await page.click("[data-testid=win-min]");
  await page.click("[data-testid=win-max]");
  await page.click("[data-testid=win-close]");
  const state = await fake(page, `f.state`);
  expect(state.minimized && state.maximized && state.closed === 1, JSON.stringify(state));
  expect((await page.getAttribute("[data-testid=win-min]", "title")) === "Minimize", "tooltip");
});

test("save-blocked banner and the offline badge", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: `{ answers: { cmd_profiles_save_blocked: true, cmd_check_online: false } }` });
  await page.waitForSelector("[data-testid=save-blocked]");
  expect((await page.textContent("[data-testid=save-blocked]")).includes("Your data could not be loaded"), "banner text");
  await page.waitForSelector("[data-testid=offline-badge]");
  await fake(page, `f.setAnswer("cmd_check_online", true)`);
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  await waitFor(page, () => !document.querySelector("[data-testid=offline-badge]"));
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent.includes("You're back online")));
});

test("a data folder on a disk that is not connected: the window says so", async ({ context, base }) => {
  const text = "The data folder /media/usb/Morvex is not available. Connect its disk, or choose another folder in Settings.";
  const page = await openApp(context, base, { setup: `{ answers: { cmd_data_dir_problem: ${JSON.stringify(text)} } }` });
  await page.waitForSelector("[data-testid=data-dir-problem]");
  expect((await page.textContent("[data-testid=data-dir-problem]")) === text, "banner text");
});

// ---- Start-up schedule -------------------------------------------------------------------

test("start-up schedule: loads, pending launch, running poll and update check", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: {
      cmd_list_instances: [${JSON.stringify(inst("a", "Alpha"))}],
      cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "x" },
      cmd_get_all_accounts: [{ username: "Steve", uuid: "u1", isSelected: true, offline: false }],
      cmd_take_pending_launch: "a",
      cmd_get_running_instances: ["a"] },
      delays: { cmd_load_saved_auth: 200 },
      update: { info: { currentVersion: "0.5.1", version: "0.6.0", body: "Faster starts" } } }`,
  });
  await page.waitForSelector("[data-screen=InstanceLayout]");
  const calls = await fake(page, `f.calls.map((c) => ({ cmd: c.cmd, at: c.at, args: c.args }))`);
  const first = (cmd) => calls.find((c) => c.cmd === cmd);
  // Measured from the earliest of them: a slow page start shifts them all, a load that waits for
  // another (the sign-in takes 200 ms here) does not start with the rest.
  const loads = ["cmd_list_instances", "cmd_get_settings", "cmd_load_saved_auth", "cmd_restore_running_state"];
  const earliest = Math.min(...loads.map((cmd) => (first(cmd) ? first(cmd).at : Infinity)));
  for (const cmd of loads) expect(first(cmd) && first(cmd).at - earliest < 150, `${cmd} not started at once`);
  expect(first("cmd_take_pending_launch").at >= 200, "pending launch asked before the sign-in settled");
  const launch = first("cmd_launch_instance");
  expect(launch && launch.args.opts.instance.id === "a" && launch.args.opts.auth.username === "Steve" && launch.args.opts.quickPlay === null, "pending launch not started");
  expect(page.url().endsWith("#/instances/a"), `url ${page.url()}`);
  expect(!first("plugin:updater|check"), "update check before 3 s");
  expect(first("ready"), "the page never said it was ready");
  await page.waitForSelector("[data-testid=update-dialog]", { timeout: hangBound });
  const after = await fake(page, `f.calls.map((c) => ({ cmd: c.cmd, at: c.at }))`);
  const check = after.find((c) => c.cmd === "plugin:updater|check");
  expect(check.at >= 2900, `update check at ${check.at}`);
  expect(after.some((c) => c.cmd === "cmd_get_running_instances" && c.at >= 2900), "no running poll after 3 s");
  expect((await page.textContent("[data-testid=update-dialog]")).includes("Version 0.6.0 is ready to install."), "dialog text");
});

test("cli-launch for an unknown instance does nothing; a known one starts", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: [${JSON.stringify(inst("a", "Alpha"))}],
      cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "x" } } }`,
  });
  await splashGone(page);
  await fake(page, `f.emit("cli-launch", "nope")`);
  await page.waitForTimeout(100);
  expect(page.url().endsWith("#/instances"), "navigated for an unknown id");
  expect((await fake(page, `f.callsOf("cmd_launch_instance").length`)) === 0, "launched an unknown id");
  await fake(page, `f.emit("cli-launch", "a")`);
  await page.waitForSelector("[data-screen=InstanceLayout]");
  await waitFor(page, () => window.__morvexFake.callsOf("cmd_launch_instance").length === 1);
});

test("start-up hand-overs open the import and join dialogs", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: `{ answers: { cmd_import_instance: () => { throw "cancelled"; } }, delays: { cmd_import_instance: 100 } }` });
  await splashGone(page);
  await fake(page, `f.emit("open-mxpack", "/home/me/Packs/Cool Pack.MXPACK")`);
  await page.waitForSelector("[data-testid=import-dialog]");
  expect((await page.textContent("[data-testid=import-dialog]")).includes("Cool Pack"), "pack name");
  await page.click("[data-testid=import-dialog] .btn-primary");
  await page.waitForSelector("[data-testid=import-dialog] .progress-indeterminate");
  await waitFor(page, () => !document.querySelector("[data-testid=import-dialog]"));
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent === "Import cancelled."));
  const call = await fake(page, `f.callsOf("cmd_import_instance")[0].args`);
  expect(call.srcPath === "/home/me/Packs/Cool Pack.MXPACK" && call.taskId.startsWith("import-instance:"), JSON.stringify(call));

  await page.evaluate(() => window.dispatchEvent(new CustomEvent("morvex:join-share", { detail: "" })));
  await page.waitForSelector("[data-testid=join-dialog]");
  expect((await page.inputValue("[data-testid=join-code]")) === "", "join code not empty");
  await page.keyboard.press("Escape");
  await waitFor(page, () => !document.querySelector("[data-testid=join-dialog]"));
  await fake(page, `f.emit("open-share", "ABCDEFGHJK")`);
  await page.waitForSelector("[data-testid=join-dialog]");
  expect((await page.inputValue("[data-testid=join-code]")) === "ABCDEFGHJK", "join code from open-share");
});

// ---- Languages -------------------------------------------------------------------------------

test("language switches live, and disk files override texts", async ({ context, base }) => {
  const page = await openApp(context, base);
  await page.waitForSelector("[data-testid=instances-page]");
  expect((await page.textContent(".page-title")) === "Instances", "english title");
  await dev(page, `d.appStore.getState().saveSettings({ ...d.appStore.getState().settings, language: "pl-pl" })`);
  await waitFor(page, () => document.querySelector(".page-title")?.textContent === "Instancje");
  expect((await page.textContent("[data-testid=nav-settings]")).includes("Ustawienia"), "sidebar in Polish");
  // a file in the language folder changes one text at once, the rest stays built in
  await fake(page, `f.setAnswer("cmd_read_locale", (a) => a.code === "pl-pl" ? JSON.stringify({ instances: { title: "X" } }) : "{}")`);
  await fake(page, `f.emit("locale:changed", "pl-pl")`);
  await waitFor(page, () => document.querySelector(".page-title")?.textContent === "X");
  expect((await page.textContent("[data-testid=nav-settings]")).includes("Ustawienia"), "other texts kept");
  // the file goes away
  await fake(page, `f.setAnswer("cmd_list_locale_files", [])`);
  await fake(page, `f.emit("locale:scan")`);
  await waitFor(page, () => document.querySelector(".page-title")?.textContent === "Instancje");
});

// ---- Notices -----------------------------------------------------------------------------------

test("notices: four plain at most, a task stays, network errors become the offline text", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  await dev(page, `(() => { const h = d.notifyTask("Downloading pack", { onCancel: () => { window.__cancelled = true; } }); h.progress(0.375, "3 MB / 8 MB"); window.__task = h; })()`);
  for (let i = 1; i <= 5; i++) await dev(page, `d.notify("Problem " + arg, "error")`, i);
  const texts = await page.$$eval("[data-testid=toast]", (els) => els.map((e) => e.textContent));
  expect(texts.length === 5, `toasts ${texts.length}`);
  expect(texts[0].includes("Downloading pack") && texts[0].includes("38%") && texts[0].includes("3 MB / 8 MB"), `task ${texts[0]}`);
  expect(JSON.stringify(texts.slice(1)) === JSON.stringify(["Problem 2", "Problem 3", "Problem 4", "Problem 5"]), `plain ${texts}`);
  await page.click("[data-kind=task] .toast-cancel");
  expect(await page.evaluate(() => window.__cancelled === true), "onCancel not called");
  expect((await page.textContent("[data-kind=task] .toast-cancel")) === "Cancelling…", "cancelling label");
  await page.click("text=Problem 5");
  await waitFor(page, () => ![...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent === "Problem 5"));

  await fake(page, `f.setAnswer("cmd_check_online", false)`);
  await dev(page, `d.notify("error sending request for url (https://api.modrinth.com/v2/search)", "error")`);
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent === "Couldn't connect. Check your internet connection and try again."));
  await page.waitForSelector("[data-testid=offline-badge]");
  await dev(page, `d.notify("error sending request", "info")`);
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent === "error sending request"));
});

test("notices leave by themselves: errors after 8 s, others after 3.5 s", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  await dev(page, `d.notify("Saved", "success")`);
  await dev(page, `d.notify("Broken", "error")`);
  await page.waitForTimeout(3700);
  let texts = await page.$$eval("[data-testid=toast]", (els) => els.map((e) => e.textContent));
  expect(JSON.stringify(texts) === JSON.stringify(["Broken"]), `after 3.7 s: ${texts}`);
  await page.waitForTimeout(4500);
  texts = await page.$$eval("[data-testid=toast]", (els) => els.map((e) => e.textContent));
  expect(texts.length === 0, `after 8.2 s: ${texts}`);
});

// ---- Menus -----------------------------------------------------------------------------------

async function addFields(page) {
  await page.evaluate(() => {
    const box = document.createElement("div");
    box.id = "fixture";
    box.style.cssText = "position:fixed;left:300px;top:200px;z-index:5;display:flex;flex-direction:column;gap:8px";
    box.innerHTML = `<input id="pw" type="password" value="secret"><input id="ro" readonly value="fixed"><input id="tx" value="hello">
      <button id="more" style="position:fixed;right:4px;bottom:4px">more</button>`;
    document.body.appendChild(box);
  });
}
const menuLabels = (page) => page.$$eval("[data-testid=menu] .menu-item", (els) => els.map((e) => ({ label: e.querySelector(".menu-item-label").textContent, disabled: e.disabled })));

test("right-click menu of text fields and empty space", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  await addFields(page);
  await page.click("#pw", { button: "right" });
  let items = await menuLabels(page);
  expect(items.map((i) => i.label).join() === "Cut,Copy,Paste,Select all", `items ${JSON.stringify(items)}`);
  expect(items[0].disabled && items[1].disabled && !items[2].disabled, `password ${JSON.stringify(items)}`);
  await page.keyboard.press("Escape");
  await waitFor(page, () => !document.querySelector("[data-testid=menu]"));
  await page.click("#ro", { button: "right" });
  items = await menuLabels(page);
  expect(items[2].disabled, "paste enabled on a read-only field");
  await page.mouse.click(700, 600, { button: "right" });
  await waitFor(page, () => !document.querySelector("[data-testid=menu]"));
  // paste goes through the shell's clipboard
  await fake(page, `f.state.clipboard = "pasted"`);
  await page.fill("#tx", "");
  await page.click("#tx", { button: "right" });
  await page.click("[data-testid=menu] .menu-item:nth-of-type(1) >> text=Paste");
  await waitFor(page, () => document.getElementById("tx").value === "pasted");
});

test("menu placement, toggling and keys", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  await addFields(page);
  await page.evaluate(() => {
    const items = [
      "separator",
      { label: "First", onClick: () => (window.__picked = "First") },
      "separator", "separator",
      { label: "Off", disabled: true },
      null,
      { label: "Last", onClick: () => (window.__picked = "Last") },
      "separator",
    ];
    document.getElementById("more").addEventListener("click", (e) => window.__morvexDev.openMenuAt(e, items));
  });
  await page.click("#more");
  await page.waitForSelector("[data-testid=menu]");
  expect((await page.$$("[data-testid=menu] .menu-sep")).length === 1, "separators not tidied");
  const box = await page.$eval("[data-testid=menu]", (m) => { const r = m.getBoundingClientRect(); return { r: r.right, b: r.bottom, t: r.top, w: innerWidth, h: innerHeight }; });
  expect(box.r <= box.w - 6 && box.b <= box.h - 6, `menu outside ${JSON.stringify(box)}`);
  const button = await page.$eval("#more", (b) => b.getBoundingClientRect().top);
  expect(box.b <= button, "drop-down did not open above its button");
  await page.keyboard.press("ArrowUp");
  expect((await page.textContent(".menu-item-active")) === "Last", "arrow up did not pick the last item");
  await page.keyboard.press("ArrowUp");
  expect((await page.textContent(".menu-item-active")) === "First", "arrow up did not skip the disabled item");
  await page.keyboard.press("Enter");
  await waitFor(page, () => window.__picked === "First" && !document.querySelector("[data-testid=menu]"));
  await page.click("#more");
  await page.waitForSelector("[data-testid=menu]");
  await page.click("#more");
  await waitFor(page, () => !document.querySelector("[data-testid=menu]"));
  // a scroll right after opening (as the opening click can cause) keeps it open
  await page.click("#more");
  await page.evaluate(() => document.querySelector("[data-testid=content]").dispatchEvent(new Event("scroll")));
  await page.waitForTimeout(50);
  expect(await page.$("[data-testid=menu]"), "closed by an early scroll");
  await page.waitForTimeout(300);
  await page.evaluate(() => document.querySelector("[data-testid=content]").dispatchEvent(new Event("scroll")));
  await waitFor(page, () => !document.querySelector("[data-testid=menu]"));
});

// ---- Keyboard ---------------------------------------------------------------------------------

test("keyboard shortcuts respect dialogs and text fields", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: `{ answers: { cmd_list_instances: [${JSON.stringify(inst("a", "Alpha"))}] } }` });
  await splashGone(page);
  await page.keyboard.press("Control+n");
  await page.waitForSelector("[data-screen=NewInstance]");
  await page.keyboard.press("Alt+ArrowLeft");
  await page.waitForSelector("[data-testid=instances-page]");
  await page.keyboard.press("Alt+ArrowRight");
  await page.waitForSelector("[data-screen=NewInstance]");
  await page.keyboard.press("Control+,");
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  await page.click("[data-testid=nav-instances]");
  // the list mounts after the click; a loaded machine can take longer than one keypress
  await page.waitForSelector("[data-testid=instances-page] [data-search]");
  await page.keyboard.press("Control+f");
  expect(await page.evaluate(() => document.activeElement?.hasAttribute("data-search")), "ctrl+f did not focus the search");
  // a dialog blocks Ctrl+N and Ctrl+F: the search behind it is not the dialog's
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("morvex:join-share", { detail: "" })));
  await page.waitForSelector("[data-testid=join-dialog]");
  await page.keyboard.press("Control+n");
  await page.waitForTimeout(100);
  expect(page.url().endsWith("#/instances"), "ctrl+n with a dialog open");
  await page.keyboard.press("Control+f");
  expect(await page.evaluate(() => !!document.activeElement?.closest("[data-testid=join-dialog]")), "ctrl+f with a dialog open took the focus out of it");
  await page.keyboard.press("Escape");
  // Enter on an instance page with nothing focused plays; in a text field it does not
  await page.goto(`${base}/index.html#/instances/a`);
  await page.waitForSelector("[data-screen=InstanceLayout]");
  await page.evaluate(() => { window.__plays = 0; window.addEventListener("morvex:play-current", () => window.__plays++); document.activeElement?.blur(); });
  await page.keyboard.press("Enter");
  expect((await page.evaluate(() => window.__plays)) === 1, "enter on the instance page");
  await page.evaluate(() => { const i = document.createElement("input"); i.id = "typing"; document.body.appendChild(i); });
  await page.focus("#typing");
  await page.keyboard.press("Enter");
  expect((await page.evaluate(() => window.__plays)) === 1, "enter in a text field played");
});

// ---- Update dialog ------------------------------------------------------------------------------

test("update without a size shows 0% then finishes; close is refused while downloading", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ update: { info: { currentVersion: "0.5.1", version: "0.6.0" }, eventDelay: 150,
      events: [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 500 } }, { event: "Progress", data: { chunkLength: 500 } }, { event: "Finished" }] } }`,
  });
  await splashGone(page);
  await dev(page, `d.appStore.getState().checkForLauncherUpdate()`);
  await page.waitForSelector("[data-testid=update-dialog]");
  await page.click("[data-testid=update-dialog] .btn-primary");
  await waitFor(page, () => document.querySelector("[data-testid=update-pct]")?.textContent === "0%");
  await fake(page, `f.window.close()`);
  expect((await fake(page, `f.state.closed`)) === 0, "window closed during the download");
  await waitFor(page, () => window.__morvexFake.state.restarted === 1);
  expect((await fake(page, `f.state.closeGuard`)) === false, "close guard left on");
});

test("a failed update shows its message and lets the window close", async ({ context, base }) => {
  const long = "x".repeat(250);
  for (const [fail, shown] of [["HTTP 403 Forbidden", "Could not reach the update server. Check your connection and try again."], [long, "x".repeat(200) + "…"]]) {
    const page = await openApp(context, base, { setup: `{ update: { info: { currentVersion: "0.5.1", version: "0.6.0" }, fail: ${JSON.stringify(fail)} } }` });
    await splashGone(page);
    await dev(page, `d.appStore.getState().checkForLauncherUpdate()`);
    await page.click("[data-testid=update-dialog] .btn-primary");
    await page.waitForSelector("[data-testid=update-error]");
    expect((await page.textContent("[data-testid=update-error]")) === shown, `shown ${await page.textContent("[data-testid=update-error]")}`);
    expect((await page.textContent("[data-testid=update-dialog] .btn-primary")) === "Retry", "retry button");
    await fake(page, `f.window.close()`);
    expect((await fake(page, `f.state.closed`)) === 1, "window did not close after the failure");
    await page.close();
  }
});

// ---- Error screen ---------------------------------------------------------------------------------

test("back-end texts are shown as text, never as markup", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  await dev(page, `d.notify('<img src=x onerror="window.__xss=1">bad', "error")`);
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent.includes("<img")));
  expect(!(await page.$("[data-testid=toast] img")), "markup rendered");
  expect(!(await page.evaluate(() => window.__xss)), "script ran");
});

// ---- Screenshots -----------------------------------------------------------------------------------

for (const language of ["en-us", "pl-pl"]) {
  test(`screenshot of the frame (${language})`, async ({ context, base }) => {
    const page = await openApp(context, base, {
      setup: `{ answers: { cmd_get_settings: { java: { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] }, enableSnapshots: false,
        keepLauncherOpen: true, showGameLog: false, profileSorting: "manual", language: "${language}", discordRpc: true, showModSides: true } } }`,
    });
    await splashGone(page);
    await page.waitForSelector("[data-testid=welcome]");
    await page.evaluate(() => document.fonts.ready);
    const title = await page.textContent(".page-title");
    expect(title === (language === "en-us" ? "Instances" : "Instancje"), `title ${title}`);
    await page.screenshot({ path: join(results, `frame-${language}.png`) });
  });
}

// ---- History over deleted instances ---------------------------------------------------------------

test("back and forward skip the pages of deleted instances", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: `{ answers: { cmd_list_instances: [${JSON.stringify(inst("a", "Alpha"))}, ${JSON.stringify(inst("b", "Beta"))}] } }`,
  });
  await splashGone(page);
  for (const path of ["/instances/a", "/instances/b", "/settings"]) {
    await dev(page, `d.nav.to(arg)`, path);
    await waitFor(page, (p) => location.hash === "#" + p, path);
  }
  await fake(page, `f.setAnswer("cmd_list_instances", [${JSON.stringify(inst("a", "Alpha"))}])`);
  await dev(page, `d.appStore.getState().loadInstances()`);
  await page.click("[data-testid=nav-back]");
  await waitFor(page, () => location.hash === "#/instances/a");
  await page.click("[data-testid=nav-forward]");
  await waitFor(page, () => location.hash === "#/settings");
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
});

test("a deleted instance at the first entry is replaced by the instances page", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/gone" });
  await splashGone(page);
  await dev(page, `d.nav.to("/settings")`);
  await waitFor(page, () => location.hash === "#/settings");
  await page.click("[data-testid=nav-back]");
  await waitFor(page, () => location.hash === "#/instances");
  await page.waitForSelector("[data-testid=instances-page]");
});

// ---- Skin head -------------------------------------------------------------------------------------

test("skin head draws the face, the hat layer only on 64x64 skins, and a fallback face", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  const skin = (height) => page.evaluate((h) => {
    const c = document.createElement("canvas");
    c.width = 64; c.height = h;
    const g = c.getContext("2d");
    g.fillStyle = "#ff0000"; g.fillRect(8, 8, 8, 8);
    g.fillStyle = "#0000ff"; g.fillRect(40, 8, 8, 8);
    return c.toDataURL("image/png");
  }, height);
  const centre = () => page.$eval("[data-testid=account-menu] canvas", (c) => [...c.getContext("2d").getImageData(14, 14, 1, 1).data.slice(0, 3)]);
  const setSkin = (url) => dev(page, `d.appStore.setState({ auth: { username: "Steve", uuid: "u", accessToken: "t", skinUrl: arg } })`, url);
  await setSkin(await skin(64));
  await waitFor(page, () => { const c = document.querySelector("[data-testid=account-menu] canvas"); return c && c.getContext("2d").getImageData(14, 14, 1, 1).data[3] > 0; });
  expect(JSON.stringify(await centre()) === "[0,0,255]", `64x64 shows ${await centre()}`);
  await setSkin(await skin(32));
  await page.waitForTimeout(150);
  expect(JSON.stringify(await centre()) === "[255,0,0]", `64x32 shows ${await centre()}`);
  await setSkin("http://127.0.0.2/missing.png");
  await page.waitForTimeout(300);
  const corner = await page.$eval("[data-testid=account-menu] canvas", (c) => [...c.getContext("2d").getImageData(0, 0, 1, 1).data.slice(0, 3)]);
  expect(JSON.stringify(corner) === "[42,16,8]", `fallback ${corner}`);
});

test("skin head draws a skin from a host that answers without cross-origin headers", async ({ context, base }) => {
  // the game's texture host sends no Access-Control-Allow-Origin: a cross-origin request for it fails
  const page = await openApp(context, base);
  await splashGone(page);
  const png = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = c.height = 64;
    const g = c.getContext("2d");
    g.fillStyle = "#00ff00"; g.fillRect(8, 8, 8, 8);
    return c.toDataURL("image/png").split(",")[1];
  });
  // answered here without leave for this page to read it across origins: an answer without the
  // header gets one added by the test browser, so it names the host's own origin
  await context.route("http://textures.minecraft.net/**", (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: Buffer.from(png, "base64"),
      headers: { "access-control-allow-origin": "https://textures.minecraft.net" } }));
  await dev(page, `d.appStore.setState({ auth: { username: "Steve", uuid: "u", accessToken: "t", skinUrl: arg } })`,
    "http://textures.minecraft.net/texture/3b60a1f6d562f52aaebbf1434f1de147933a3affe0e764fa49ea057536623cd3");
  await page.waitForTimeout(500);
  // the canvas may not be read by the page once it holds another origin's image: read the screen
  const shot = (await (await page.$("[data-testid=account-menu] canvas")).screenshot()).toString("base64");
  const centre = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width; c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    return [...g.getImageData(img.width >> 1, img.height >> 1, 1, 1).data.slice(0, 3)];
  }, shot);
  expect(centre[1] > 200 && centre[0] < 60 && centre[2] < 60, `the face shows ${centre}`);
});

test("the content area's scroll position comes back with the back button only", async ({ context, base }) => {
  const many = Array.from({ length: 40 }, (_, i) => inst(`i${i}`, `Instance ${i}`));
  const page = await openApp(context, base, { setup: `{ answers: { cmd_list_instances: ${JSON.stringify(many)} } }` });
  await splashGone(page);
  await page.waitForSelector("[data-testid=instance-row]");
  await page.$eval("[data-testid=content]", (c) => { c.scrollTop = 600; c.dispatchEvent(new Event("scroll")); });
  await page.click("[data-testid=nav-settings]");
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  await page.click("[data-testid=nav-back]");
  await page.waitForSelector("[data-testid=instances-page]");
  await waitFor(page, () => document.querySelector("[data-testid=content]").scrollTop === 600);
  // a push to the same page starts at the top
  await page.click("[data-testid=nav-settings]");
  await page.click("[data-testid=nav-instances]");
  await page.waitForSelector("[data-testid=instances-page]");
  await page.waitForTimeout(100);
  const top = await page.$eval("[data-testid=content]", (c) => c.scrollTop);
  expect(top === 0, `scroll after a push: ${top}`);
});

test("mouse back and forward buttons move through history unless a dialog is open", async ({ context, base }) => {
  const page = await openApp(context, base);
  await splashGone(page);
  await page.click("[data-testid=nav-settings]");
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  const press = (button) => page.evaluate((b) => {
    for (const type of ["mousedown", "mouseup"]) window.dispatchEvent(new MouseEvent(type, { button: b, bubbles: true, cancelable: true }));
  }, button);
  await press(3);
  await page.waitForSelector("[data-testid=instances-page]");
  await press(4);
  await page.waitForSelector("[data-screen=LauncherSettingsPage]");
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("morvex:join-share", { detail: "" })));
  await page.waitForSelector("[data-testid=join-dialog]");
  await press(3);
  await page.waitForTimeout(100);
  expect(page.url().endsWith("#/settings"), "moved with a dialog open");
});
