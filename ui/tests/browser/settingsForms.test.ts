// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);

const versions = `[
  { id: "1.21.4", type: "release" }, { id: "1.21.1", type: "release" }, { id: "1.20.1", type: "release" }
]`;

test("new instance: switching to Forge moves to its newest version, then creates", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/new",
    setup: `{ answers: {
      cmd_fetch_vanilla_versions: ${versions},
      cmd_fetch_loader_game_versions: (a) => a.loader === "forge" ? ["1.21.1", "1.20.1"] : ["1.21.4"],
      cmd_fetch_forge_versions: (a) => a.minecraftVersion === "1.21.1"
        ? [{ version: "52.0.1", stable: false }, { version: "52.0.0", stable: true }] : [],
      cmd_create_instance: { id: "n1" },
    } }`,
  });
  await page.waitForSelector("[data-screen=NewInstance] [data-testid=game-version]");
  expect((await page.$eval("[data-testid=game-version]", (s) => s.value)) === "1.21.4", "first version not chosen");
  await page.click("[data-testid=create]");
  await page.waitForSelector("text=Enter an instance name.");
  await page.click("[data-testid=loader-forge]");
  await waitFor(page, () => document.querySelector("[data-testid=loader-version]")?.value === "52.0.0");
  expect((await page.$eval("[data-testid=game-version]", (s) => s.value)) === "1.21.1", "forge-supported version not chosen");
  const asked = await fake(page, `f.callsOf("cmd_fetch_forge_versions").map((c) => c.args.minecraftVersion)`);
  expect(JSON.stringify(asked) === '["1.21.1"]', `forge asked for ${JSON.stringify(asked)}`);
  expect((await page.textContent("[data-testid=supported-count]")).includes("2 versions supported by Forge"), "count text");
  await page.fill("[data-testid=instance-name]", "  Modded  ");
  await page.screenshot({ path: join(results, "NewInstance-forge.png") });
  await page.click("[data-testid=create]");
  await waitFor(page, () => location.hash === "#/instances");
  const req = await fake(page, `f.callsOf("cmd_create_instance")[0].args.req`);
  expect(JSON.stringify(req) === JSON.stringify({ name: "Modded", minecraftVersion: "1.21.1", loader: "forge", loaderVersion: "52.0.0", icon: null, javaSettings: null, notes: null }), JSON.stringify(req));
});

const inst = `{ id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric", loaderVersion: "0.16.0", extra: 7 }`;

test("instance settings: unsaved changes guard leaving, size is checked, save sends the record", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/i1/settings",
    setup: `{ answers: {
      cmd_list_instances: [${inst}],
      cmd_get_instance: ${inst},
      cmd_fetch_vanilla_versions: ${versions},
      cmd_fetch_loader_game_versions: ["1.21.4", "1.21.1"],
      cmd_fetch_fabric_versions: [{ version: "0.16.0", stable: true }],
      cmd_fetch_quilt_versions: [{ version: "0.27.0", stable: true }],
      cmd_detect_java: { installations: [], recommended: null },
    } }`,
  });
  await page.waitForSelector("[data-screen=InstanceSettings] [data-testid=instance-name]");
  await waitFor(page, () => document.querySelector("[data-testid=loader-version]")?.value === "0.16.0");
  expect(await page.$eval("[data-testid=save]", (b) => b.disabled), "save enabled while clean");
  await page.fill("[data-testid=window-width]", "12a80");
  expect((await page.$eval("[data-testid=window-width]", (i) => i.value)) === "1280", "non-digits kept");
  await page.waitForSelector("text=You have unsaved changes.");
  await page.click("[data-testid=nav-instances]");
  await page.waitForSelector("text=Unsaved Changes");
  await page.click("text=Keep editing");
  expect(page.url().includes("/instances/i1/settings"), "navigation was not held");
  await page.click("[data-testid=save]");
  await page.waitForSelector("text=Enter both a width and a height, or leave both empty.");
  expect((await fake(page, `f.callsOf("cmd_update_instance").length`)) === 0, "invalid size was sent");
  await page.fill("[data-testid=window-height]", "720");
  await page.click("[data-testid=loader-quilt]");
  await waitFor(page, () => document.querySelector("[data-testid=loader-version]")?.value === "0.27.0");
  await page.click("[data-testid=override-java]");
  await page.waitForSelector("[data-testid=java-panel]");
  await page.click("[data-testid=override-java]");
  await page.screenshot({ path: join(results, "InstanceSettings-dirty.png") });
  await page.click("[data-testid=save]");
  await page.waitForSelector("text=Settings saved.");
  const sent = await fake(page, `f.callsOf("cmd_update_instance")[0].args.instance`);
  expect(sent.extra === 7 && sent.loader === "quilt" && sent.loaderVersion === "0.27.0" && sent.javaSettings === null, JSON.stringify(sent));
  expect(JSON.stringify(sent.window) === JSON.stringify({ width: 1280, height: 720, fullscreen: false }), JSON.stringify(sent.window));
  expect((await page.evaluate(() => localStorage.getItem("loaderMismatch_i1"))) === "1", "loader change flag not written");
  expect((await fake(page, `f.callsOf("cmd_get_instance").length`)) >= 2, "record not reloaded after save");
});

test("launcher settings: storage bars, show all, a toggle saves the whole record", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/settings",
    setup: `{ answers: {
      cmd_detect_java: { installations: [], recommended: null },
      cmd_get_system_ram_mb: 16384,
      cmd_get_storage_info: {
        dataDir: "/home/u/.local/share/dev.morvex.launcher", defaultDir: "/home/u/.local/share/dev.morvex.launcher", isCustom: false,
        instances: Array.from({ length: 8 }, (_, i) => ({ id: "i" + i, name: "Inst " + i, bytes: i === 7 ? 3 : 100000 - i, backupBytes: i === 0 ? 2048 : 0 })),
        gameFiles: 200000, javaRuntimes: 0, caches: 1000, total: 1000000,
      },
      cmd_cleanup_storage: { bytes: 0, files: 0 },
    } }`,
  });
  await page.waitForSelector("[data-testid=instance-bar]");
  expect((await page.$$("[data-testid=instance-bar]")).length === 5, "more than five bars before show all");
  expect(!(await page.$("[data-testid=storage-reset]")), "reset offered for the default folder");
  await page.click("[data-testid=show-all]");
  expect((await page.$$("[data-testid=instance-bar]")).length === 8, "show all did not list all");
  expect((await page.textContent("[data-testid=show-all]")) === "Show less", "show all did not turn into show less");
  const widths = await page.$$eval("[data-testid=instance-bar] [data-testid=usage-fill]", (els) => els.map((e) => e.style.width));
  expect(widths[7] === "1%", `tiny instance bar ${widths[7]}`);
  await page.click("[data-testid=scan]");
  await page.waitForSelector("text=Nothing to clean up.");
  expect(!!(await page.$("[data-testid=scan]")), "scan button gone after an empty scan");
  await page.click("[data-testid=toggle-mod-sides]");
  await waitFor(page, () => window.__morvexFake.callsOf("cmd_set_settings").length === 1);
  const saved = await fake(page, `f.callsOf("cmd_set_settings")[0].args.settings`);
  expect(saved.showModSides === false && saved.keepLauncherOpen === true && saved.profileSorting === "manual", JSON.stringify(saved));
  // typed key by key as a user does: nothing is saved before Enter, then the typed value once
  const javaSaves = () => fake(page, `f.callsOf("cmd_set_settings").map((c) => c.args.settings.java)`);
  const before = (await javaSaves()).length;
  const { minMemoryMb } = await fake(page, `f.callsOf("cmd_set_settings")[0].args.settings.java`);
  await page.click("[data-testid=java-max]", { clickCount: 3 });
  await page.keyboard.press("Backspace");
  await page.keyboard.type("4096", { delay: 30 });
  expect((await page.$eval("[data-testid=java-max]", (i) => i.value)) === "4096", "the typed text was changed while typing");
  expect((await javaSaves()).length === before, `saved while typing: ${JSON.stringify((await javaSaves()).slice(before))}`);
  await page.keyboard.press("Enter");
  await waitFor(page, (n) => window.__morvexFake.callsOf("cmd_set_settings").length > n, before);
  await page.waitForTimeout(200);
  const typed = (await javaSaves()).slice(before);
  expect(typed.length === 1 && typed[0].maxMemoryMb === 4096 && typed[0].minMemoryMb === minMemoryMb, `saves after Enter: ${JSON.stringify(typed)}`);
  // over the machine's memory: the bound shows while typing and is what leaving the field saves
  await page.click("[data-testid=java-max]", { clickCount: 3 });
  await page.keyboard.type("20000", { delay: 30 });
  expect((await page.textContent("[data-testid=java-max-bound]")).includes("saved as 16384 MB"), "the bound that applies is not shown");
  expect((await javaSaves()).length === before + 1, "saved while typing past the bound");
  await page.keyboard.press("Tab");
  await waitFor(page, () => window.__morvexFake.callsOf("cmd_set_settings").some((c) => c.args.settings.java.maxMemoryMb === 16384));
  const all = (await javaSaves()).slice(before);
  expect(all.length === 2 && all.every((j) => j.minMemoryMb === minMemoryMb), `saves: ${JSON.stringify(all)}`);
  await page.waitForSelector("[data-testid=java-ram-warning]");
  await page.screenshot({ path: join(results, "LauncherSettingsPage-storage.png"), fullPage: true });
});

test("launcher settings: the scale applies on release only", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/settings", storage: { "morvex-ui-scale": "1" } });
  const slider = await page.waitForSelector("[data-testid=ui-scale]");
  await slider.focus();
  await page.keyboard.down("ArrowRight");
  await page.keyboard.down("ArrowRight");
  expect((await page.textContent("[data-testid=ui-scale-value]")) === "150%", "percentage not shown");
  expect((await page.evaluate(() => document.documentElement.style.zoom)) === "1", "zoom changed before release");
  await page.keyboard.up("ArrowRight");
  await waitFor(page, () => document.documentElement.style.zoom === "1.5");
});

// A value typed into a memory field and the screen left by a key at once, with no blur: Launcher
// Settings saves it once; Instance Settings counts it and the leave guard asks.
const javaInst = `{ id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric", loaderVersion: "0.16.0",
  javaSettings: { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] } }`;
const leaveRows = [];
for (const [field, typed] of [["java-max", "5000"], ["java-min", "1024"]]) {
  for (const [keyName, key] of [["Alt+Left", "Alt+ArrowLeft"], ["Ctrl+N", "Control+n"]]) {
    leaveRows.push(["launcher", field, typed, keyName, key], ["instance", field, typed, keyName, key]);
  }
}
for (const [where, field, typed, keyName, key] of leaveRows) {
  test(`${where} settings: ${typed} typed into ${field}, then ${keyName}: ${where === "launcher" ? "saved once" : "the guard asks"}`, async ({ context, base }) => {
    const page = await openApp(context, base, {
      hash: where === "launcher" ? "#/instances" : "#/instances/i1",
      setup: `{ answers: {
        cmd_list_instances: [${javaInst}], cmd_get_instance: ${javaInst},
        cmd_fetch_vanilla_versions: ${versions}, cmd_fetch_loader_game_versions: ["1.21.4", "1.21.1"],
        cmd_fetch_fabric_versions: [{ version: "0.16.0", stable: true }],
        cmd_detect_java: { installations: [], recommended: null }, cmd_get_system_ram_mb: 16384,
      } }`,
    });
    await page.click(where === "launcher" ? "[data-testid=nav-settings]" : "[data-testid=tab-settings]");
    const input = await page.waitForSelector(`[data-testid=${field}]`);
    if (where === "instance") await waitFor(page, () => document.querySelector("[data-testid=loader-version]")?.value === "0.16.0");
    await input.click({ clickCount: 3 });
    await page.keyboard.press("Backspace");
    await page.keyboard.type(typed, { delay: 20 });
    await page.keyboard.press(key);
    const prop = field === "java-max" ? "maxMemoryMb" : "minMemoryMb";
    if (where === "launcher") {
      await waitFor(page, () => window.__morvexFake.callsOf("cmd_set_settings").length > 0);
      await page.waitForTimeout(200);
      const saves = await fake(page, `f.callsOf("cmd_set_settings").map((c) => c.args.settings.java)`);
      expect(saves.length === 1 && saves[0][prop] === Number(typed), `saves: ${JSON.stringify(saves)}`);
      expect(!page.url().includes("/settings"), `still on ${page.url()}`);
    } else {
      await page.waitForSelector("text=Unsaved Changes");
      expect(page.url().includes("/instances/i1/settings"), "left without the guard");
      await page.click("text=Keep editing");
      expect((await page.$eval(`[data-testid=${field}]`, (i) => i.value)) === typed, "the typed value is gone");
      expect((await fake(page, `f.callsOf("cmd_update_instance").length`)) === 0, "saved without asking");
    }
  });
}
