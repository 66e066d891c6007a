// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
// Geometry and look of the screens: what a user sees at once when something is laid out wrong.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor, hangBound } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");

const WIDE_TABLE = "| " + Array.from({ length: 24 }, (_, i) => `column number ${i}`).join(" | ") + " |\\n|" + "---|".repeat(24) + "\\n| " + Array.from({ length: 24 }, () => "x").join(" | ") + " |";
const setup = (extra = "") => `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric", mods: [] }],
  cmd_get_modrinth_categories: [{ name: "magic", projectType: "mod", header: "categories" }],
  cmd_search_modrinth: (a) => ({ totalHits: 2, hits: [{ id: "p1", title: "Project 1", description: "d", author: "alice", downloads: 10 },
    { id: "p2", title: "Project 2", description: "d", author: "bob", downloads: 10 }] }),
  cmd_get_modrinth_versions: [{ id: "v1", name: "1.0", gameVersions: ["1.21.1"] }],
  cmd_get_modrinth_project: (a) => ({ id: a.id, title: "Project 1",
    body: "- one\\n- two\\n\\n| a | b |\\n|---|---|\\n| 1 | 2 |\\n\\n${WIDE_TABLE}", loaders: ["fabric"], categories: [] }),
  cmd_get_modrinth_team: { organization: null, members: [] },
  cmd_list_worlds: [{ instanceId: "i1", folderName: "Alpha", levelName: "Alpha", gameMode: "Survival", difficulty: "Hard", hardcore: false,
    lastPlayed: null, versionName: null, iconB64: null, seed: "1", gameDays: 1, spawnX: 0, spawnY: 64, spawnZ: 0, datapacks: [] }],
  cmd_list_world_backups: [],
  cmd_list_screenshots: [],
  cmd_list_configs: [{ path: "config/a.toml", size: 10 }],
  cmd_read_config: { text: "[general]\\nenabled = true\\n# Range: 1 ~ 100\\ncount = 20\\n", modified: 1 },
  cmd_share_draft: { choices: { name: "Pack", server: null, who: {}, excluded: [], allowedSecrets: [], enforced: [], shareIcon: false, shareDescription: false, shareJava: false },
    mods: [{ path: "mods/a.jar", filename: "a.jar", name: "Alpha", size: 1024, iconUrl: null, suggested: "everyone", who: "everyone" }], missing: [],
    files: [{ path: "config/plain.toml", script: false, blocked: false, secrets: [] }], details: { description: null, java: null }, published: null },
  cmd_mod_dependencies: [],
  cmd_get_instance_settings: { java: {}, minecraftVersion: "1.21.1", loader: "fabric" },
  cmd_list_content: [],
  cmd_get_instance: { id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric", mods: [] },
  cmd_list_mod_presets: [],
  ${extra}
} }`;

// Every visible control and heading of the screen lies inside the content area with room at both sides,
// and the content area does not scroll sideways.
const MARGINS = `(() => {
  const c = document.querySelector(".content");
  const screen = c?.querySelector("[data-screen], [data-testid=instances-page]");
  if (!screen) return ["no screen shown"];
  const area = c.getBoundingClientRect();
  const bad = [];
  for (const el of screen.querySelectorAll("button, input, select, textarea, a, h1, h2, h3, .label, .section-heading, .page-subtitle, .panel")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || el.closest(".tab-toolbar, .page-header, .modal-overlay, .md-table")) continue;
    if (r.left < area.left + 12 || r.right > area.right - 12) bad.push((el.dataset.testid || el.tagName) + " '" + el.textContent.slice(0, 30) + "' " + Math.round(r.left - area.left) + ".." + Math.round(area.right - r.right));
  }
  if (c.scrollWidth > c.clientWidth) {
    const wide = [...screen.querySelectorAll("*")].filter((e) => e.getBoundingClientRect().right > area.right + 1).slice(-1)[0];
    bad.push("content scrolls sideways by " + (c.scrollWidth - c.clientWidth) + " (" + (wide ? (wide.dataset.testid || wide.className || wide.tagName) + ": " + wide.textContent.slice(0, 40) : "") + ")");
  }
  return bad;
})()`;

const SCREENS = [
  ["Worlds", "#/instances/i1/worlds", "[data-testid=world-detail]"],
  ["Screenshots", "#/instances/i1/screenshots", "[data-screen=Screenshots] .tab-toolbar"],
  ["Configs", "#/instances/i1/config", "[data-testid=config-file]"],
  ["ShareTab", "#/instances/i1/share", "[data-screen=ShareTab] .panel"],
  ["ModrinthBrowser", "#/instances/i1/mods/browse", "[data-testid=result-row]"],
  ["NewInstance", "#/instances/new", "[data-screen=NewInstance] .panel"],
  ["InstanceSettings", "#/instances/i1/settings", "[data-screen=InstanceSettings] .tab-toolbar"],
  ["LauncherSettingsPage", "#/settings", "[data-screen=LauncherSettingsPage] section"],
];

const SCALED = [
  ...SCREENS,
  ["Instances", "#/instances", "[data-testid=instance-row]"],
  ["InstanceMods", "#/instances/i1/mods", "[data-screen=InstanceMods] .tab-toolbar"],
];

test("layout 900x600 at 150 %: no screen scrolls sideways", async ({ context, base }) => {
  const faults = [];
  for (const [name, hash, ready] of SCALED) {
    const page = await openApp(context, base, { hash, setup: setup(), storage: { "morvex-ui-scale": "1.5" } });
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForSelector(ready, { timeout: hangBound }).catch(() => faults.push(`${name}: ${ready} never shown`));
    await page.waitForTimeout(150);
    const bad = await page.evaluate(new Function(`return ${MARGINS};`));
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    if (bad.length || sideways) faults.push(`${name}: ${[...bad.slice(0, 4), sideways ? "page scrolls sideways" : ""].join(", ")}`);
    await page.screenshot({ path: join(results, `layout-${name}-900x600-150.png`) });
    await page.close();
  }
  expect(faults.length === 0, faults.join("\n"));
});

test("config 900x600 at 150 %: the file name keeps its room, the controls wrap", async ({ context, base }) => {
  const cut = (sel) => [...document.querySelectorAll(sel)].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent);
  const page = await openApp(context, base, { hash: "#/instances/i1/config", setup: setup(`cmd_list_configs: [{ path: "config/sodium-options.toml", size: 10 }],`), storage: { "morvex-ui-scale": "1.5" } });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.click("[data-testid=config-file]");
  await waitFor(page, () => document.querySelector("[data-testid=config-title]")?.textContent === "sodium-options.toml");
  const title = await page.evaluate(cut, "[data-testid=config-title]");
  expect(title.length === 0, `the file name is cut: ${await page.$eval("[data-testid=config-title]", (el) => `${el.clientWidth} of ${el.scrollWidth} px`)}`);
  await page.close();
});

test("catalogue 900x600 at 125 and 150 %: the chosen project gets the width and shows Install", async ({ context, base }) => {
  for (const scale of ["1.25", "1.5"]) {
    const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse", setup: setup(), storage: { "morvex-ui-scale": scale } });
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForSelector("[data-project=p1]");
    await page.click("[data-project=p1]");
    await page.waitForSelector("[data-testid=install]");
    await page.waitForTimeout(200);
    const g = await page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      const pane = box("[data-testid=project-pane]");
      const area = document.querySelector("[data-testid=project-pane]").parentElement.getBoundingClientRect();
      const install = box("[data-testid=install]");
      return { pane: pane.width, area: area.width, installShown: install.width > 40 && install.top >= area.top - 1 && install.bottom <= area.bottom + 1 };
    });
    expect(g.pane >= 0.9 * g.area, `at ${scale} the project pane is ${Math.round(g.pane)} of ${Math.round(g.area)} px`);
    expect(g.installShown, `at ${scale} Install is out of sight`);
    await page.close();
  }
});

test("settings 900x600 at 150 %: the storage description and the Java arguments hint wrap instead of being cut", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/settings", setup: setup(`cmd_get_storage_info: { dataDir: "/home/u/.local/share/dev.morvex.launcher", total: 10, instances: [], gameFiles: 1, javaRuntimes: 1, caches: 1 },`), storage: { "morvex-ui-scale": "1.5" } });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForSelector("[data-testid=java-args]");
  const cut = await page.evaluate((texts) => texts.filter((t) => {
    const el = [...document.querySelectorAll(".page-subtitle")].find((e) => e.textContent.startsWith(t));
    return !el || el.scrollWidth > el.clientWidth + 1;
  }), ["Where instances, game files and Java runtimes are kept.", "Separate flags with spaces or new lines."]);
  expect(cut.length === 0, `cut or missing: ${cut.join(" | ")}`);
});

test("rows that hold a button beside a note: the button keeps one line, the note wraps", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/settings", setup: setup(`cmd_get_storage_info: { dataDir: "/home/u/.local/share/dev.morvex.launcher", total: 10, instances: [], gameFiles: 1, javaRuntimes: 1, caches: 1 },`) });
  await page.waitForSelector("[data-testid=scan]");
  const [button, row] = await page.$eval("[data-testid=scan]", (b) => [b.getBoundingClientRect().height, b.parentElement.getBoundingClientRect().height]);
  expect(button < 40, `the scan button is ${button} px high: its label wraps`);
  const note = await page.$eval("[data-testid=cleanup-line]", (n) => n.scrollWidth <= n.clientWidth + 1);
  expect(note, "the clean-up note is cut instead of wrapping");
});

for (const [width, height] of [[900, 600], [1200, 780]]) {
  test(`layout ${width}x${height}: screens keep side margins and never scroll sideways`, async ({ context, base }) => {
    const faults = [];
    for (const [name, hash, ready] of SCREENS) {
      const page = await openApp(context, base, { hash, setup: setup() });
      await page.setViewportSize({ width, height });
      await page.waitForSelector(ready, { timeout: hangBound }).catch(() => faults.push(`${name}: ${ready} never shown`));
      await page.waitForTimeout(150);
      const bad = await page.evaluate(new Function(`return ${MARGINS};`));
      if (bad.length) faults.push(`${name}: ${bad.slice(0, 4).join(", ")}`);
      await page.screenshot({ path: join(results, `layout-${name}-${width}x${height}.png`) });
      await page.close();
    }
    expect(faults.length === 0, faults.join("\n"));
  });
}

test("catalogue: the search field is wide in every mode, says what it searches and has the focus", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances", setup: setup() });
  await page.setViewportSize({ width: 900, height: 600 });
  for (const [hash, word] of [["#/instances/i1/mods/browse", "mods"], ["#/instances/i1/resourcepacks/browse", "resource packs"], ["#/modpacks", "modpacks"],
    ["#/instances/i1/worlds/Alpha/datapacks/browse", "datapacks"]]) {
    await page.evaluate((h) => { location.hash = h; }, hash);
    await waitFor(page, (w) => document.querySelector("[data-testid=browse-search]")?.placeholder === `Search ${w}…`, word);
    const box = await page.$eval("[data-testid=browse-search]", (i) => i.getBoundingClientRect().width);
    expect(box >= 200, `${hash}: search field ${box} px wide`);
    await waitFor(page, () => document.activeElement?.dataset.testid === "browse-search");
    // a click in the middle of the field types into it
    await page.fill("[data-testid=browse-search]", "");
    await page.locator("[data-testid=browse-search]").click();
    await page.keyboard.type("ab");
    const typed = await page.$eval("[data-testid=browse-search]", (i) => i.value);
    expect(typed === "ab", `${hash}: typing missed the field (${JSON.stringify(typed)})`);
  }
});

test("tabs, search clear and the view switch are drawn as controls, not as links or slivers", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/mods", setup: setup() });
  await page.waitForSelector("[data-testid=instance-tabs] a");
  const decorations = await page.$$eval("[data-testid=instance-tabs] a", (l) => l.map((a) => getComputedStyle(a).textDecorationLine));
  expect(decorations.every((d) => d === "none"), `tab labels underlined: ${decorations}`);
  await page.evaluate(() => { location.hash = "#/instances"; });
  await page.fill("[data-testid=instances-search]", "zz");
  const [glass, clear, field] = await page.evaluate(() => {
    const box = document.querySelector("[data-testid=instances-search]").parentElement;
    const r = (e) => { const b = e.getBoundingClientRect(); return { l: b.left, r: b.right, t: b.top, b: b.bottom }; };
    return [r(box.querySelector(":scope > svg")), r(box.querySelector("button")), r(box.querySelector("input"))];
  });
  expect(clear.l >= glass.r && clear.r <= field.r + 1 && clear.t >= field.t - 1 && clear.b <= field.b + 1, `clear button at ${JSON.stringify({ glass, clear, field })}`);
  await page.fill("[data-testid=instances-search]", "");
  for (const id of ["view-list", "view-grid"]) {
    const w = await page.$eval(`[data-testid=${id}]`, (b) => b.getBoundingClientRect().width);
    expect(w >= 30, `${id} is ${w} px wide`);
  }
  await page.click("[data-testid=view-grid]");
  const pic = await page.$eval("[data-testid=grid-picture]", (p) => {
    const r = p.getBoundingClientRect();
    return { ratio: r.width / r.height, fill: r.width / p.closest("[data-testid=instance-card]").getBoundingClientRect().width, font: getComputedStyle(p.querySelector("span")).fontSize };
  });
  expect(Math.abs(pic.ratio - 1.6) < 0.03 && pic.fill > 0.98 && pic.font === "42px", `grid picture ${JSON.stringify(pic)}`);
  await page.screenshot({ path: join(results, "layout-instances-grid.png") });
});

test("markdown: bullets, separated table cells, and a wide table scrolls inside its block", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse?project=p1", setup: setup() });
  await page.waitForSelector("[data-testid=markdown] table");
  const md = await page.evaluate(() => {
    const body = document.querySelector("[data-testid=markdown]");
    const li = body.querySelector("li");
    const [a, b] = body.querySelectorAll(".md-table")[0].querySelectorAll("th");
    const range = (el) => { const r = document.createRange(); r.selectNodeContents(el); return r.getBoundingClientRect(); };
    const wide = body.querySelectorAll(".md-table")[1];
    const pane = document.querySelector("[data-testid=project-pane]");
    return {
      bullet: getComputedStyle(li).listStyleType, inside: li.getBoundingClientRect().left - body.getBoundingClientRect().left,
      gap: range(b).left - range(a).right,
      scrolls: wide.scrollWidth > wide.clientWidth && getComputedStyle(wide).overflowX === "auto",
      paneFits: pane.scrollWidth <= pane.clientWidth,
    };
  });
  expect(md.bullet === "disc" && md.inside >= 12, `list ${JSON.stringify(md)}`);
  expect(md.gap >= 12, `table cells run together (${md.gap} px)`);
  expect(md.scrolls && md.paneFits, `wide table ${JSON.stringify(md)}`);
});

test("config form: a switch for true/false and a drawn slider; add-content entries carry icons", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/config", setup: setup(), storage: { "morvex.config.view": "both" } });
  await page.click("[data-testid=config-file]");
  await page.waitForSelector("[data-testid=setting-switch]");
  const sw = await page.$eval("[data-testid=setting-switch]", (b) => ({ w: b.getBoundingClientRect().width, text: b.textContent }));
  expect(sw.w <= 48 && sw.text === "", `switch ${JSON.stringify(sw)}`);
  const slider = await page.$eval("[data-testid=setting-slider]", (s) => getComputedStyle(s).appearance);
  expect(slider === "none", `native slider (${slider})`);
  // with a file open the bar above the panes still fits a small window
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForTimeout(100);
  const bad = await page.evaluate(new Function(`return ${MARGINS};`));
  expect(bad.length === 0, bad.join(", "));
  const mods = await openApp(context, base, { hash: "#/instances/i1/mods", setup: setup() });
  await mods.click("[data-testid=add-content]", { timeout: hangBound });
  const icons = await mods.$$eval("[data-testid^=add-]:not([data-testid=add-content])", (l) => l.map((b) => !!b.querySelector("svg")));
  expect(icons.length === 3 && icons.every(Boolean), `entries without icons: ${icons}`);
});

test("a failure holding a whole web page is capped, and blank log lines keep their height", async ({ context, base }) => {
  const html = "<!DOCTYPE html>\\n<html><head><title>502</title></head><body>\\n" + "<p>Bad gateway</p>\\n".repeat(200) + "</body></html>";
  const page = await openApp(context, base, {
    hash: "#/instances/i1/mods/browse",
    setup: setup().replace("{ answers:", `{ errors: { cmd_search_modrinth: ${JSON.stringify(html)} },
      script: ["[12:00:00] [main/INFO]: first", "", "[12:00:01] [main/INFO]: third"].map((line, i) => ({ at: 50 + i, event: "launch:log", payload: { instanceId: "i1", line } })),
      answers:`),
  });
  await page.waitForSelector(".notice-error");
  const h = await page.$eval(".notice-error", (n) => n.getBoundingClientRect().height);
  expect(h <= 260, `failure notice ${h} px tall`);
  await page.evaluate(() => { location.hash = "#/instances/i1"; });
  await page.waitForSelector("[data-testid=log-row] >> nth=2");
  const heights = await page.$$eval("[data-testid=log-row]", (l) => l.map((r) => r.getBoundingClientRect().height));
  expect(heights[1] >= heights[0] * 0.8, `blank line ${heights}`);
});

test("catalogue at 900x600: the project page keeps a readable column beside a narrowed list", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse?project=p1", setup: setup() });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForSelector("[data-testid=project-title]");
  const r = await page.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const title = box("[data-testid=project-title]"), install = box("[data-testid=install]"), aside = box("[data-testid=project-pane] aside");
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    return { column: install.width, titleClear: apart(title, aside), installClear: apart(install, aside) };
  });
  expect(r.titleClear && r.installClear, `side panel drawn over the project: ${JSON.stringify(r)}`);
});

test("page headers at 900x600: a title is never drawn under the header's actions", async ({ context, base }) => {
  const faults = [];
  for (const [hash, ready] of [["#/instances", "[data-testid=instances-search]"], ["#/modpacks", "[data-testid=result-row]"], ["#/settings", "[data-screen=LauncherSettingsPage] section"]]) {
    const page = await openApp(context, base, { hash, setup: setup() });
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForSelector(ready, { timeout: hangBound });
    await page.waitForTimeout(100);
    const r = await page.evaluate(() => {
      const title = document.querySelector(".page-header .page-title");
      const actions = document.querySelector(".page-header .page-actions");
      if (!title || !actions) return null;
      const a = title.getBoundingClientRect(), b = actions.getBoundingClientRect();
      const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      return { apart, whole: title.scrollWidth <= title.clientWidth, text: title.textContent };
    });
    if (r && !(r.apart && r.whole)) faults.push(`${hash}: ${JSON.stringify(r)}`);
    await page.close();
  }
  expect(faults.length === 0, faults.join("\n"));
});

test("a dialog taller than the window opens with its title and its buttons in view", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1", setup: setup() });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.click("[data-testid=header-more]");
  await page.click("[role=menuitem]:has-text('Export')");
  await page.waitForSelector("[data-testid=export-confirm]");
  await page.waitForTimeout(200);
  const r = await page.evaluate(() => {
    const card = document.querySelector("[data-testid=export-dialog] .modal-card").getBoundingClientRect();
    const title = document.querySelector("[data-testid=export-dialog] .modal-title").getBoundingClientRect();
    const button = document.querySelector("[data-testid=export-confirm]").getBoundingClientRect();
    return { scrolls: document.querySelector("[data-testid=export-dialog] .modal-card").scrollHeight > card.height + 1,
      titleShown: title.top >= card.top - 1 && title.bottom <= card.bottom, buttonShown: button.top >= card.top && button.bottom <= card.bottom + 1 };
  });
  await page.screenshot({ path: join(results, "layout-export-dialog-900x600.png") });
  expect(r.scrolls, "the dialog fits at 900x600: the check shows nothing");
  expect(r.titleShown && r.buttonShown, `title or buttons out of view: ${JSON.stringify(r)}`);
});

test("skins keep side margins at 900x600 and 1200x780", async ({ context, base }) => {
  const signedIn = setup(`cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "t" },
    cmd_get_all_accounts: [{ username: "Steve", uuid: "u1", isSelected: true, offline: false }],
    cmd_get_minecraft_profile: { id: "u1", name: "Steve", skins: [], capes: [] },
    cmd_list_saved_skins: [],`);
  const faults = [];
  for (const [width, height] of [[900, 600], [1200, 780]]) {
    const page = await openApp(context, base, { hash: "#/skins", setup: signedIn });
    await page.setViewportSize({ width, height });
    await page.waitForSelector("[data-testid=skin-stage]", { timeout: hangBound });
    await page.waitForTimeout(150);
    const bad = await page.evaluate(new Function(`return ${MARGINS};`));
    if (bad.length) faults.push(`${width}x${height}: ${bad.slice(0, 4).join(", ")}`);
    await page.close();
  }
  expect(faults.length === 0, faults.join("\n"));
});

test("labels keep their counts apart and on one line; the follow view's icon sits beside its text", async ({ context, base }) => {
  const mod = (name, clientSide, serverSide) => ({ filename: `${name}.jar`, name, enabled: true, modrinth: true, projectId: name, versionId: "v", clientSide, serverSide, size: 1 });
  const content = [mod("a", "required", "unsupported"), mod("b", "required", "unsupported"), mod("c", "required", "required")];
  let page = await openApp(context, base, { hash: "#/instances/i1/mods", setup: setup(`cmd_list_content: (a) => a.folder === "mods" ? ${JSON.stringify(content)} : [],`) });
  await page.waitForSelector("[data-testid=filter-client]");
  const chips = await page.$$eval("[data-testid=filter-client], [data-testid=filter-both]", (els) => els.map((el) => {
    const [label, count] = el.querySelectorAll("span");
    return { text: el.innerText.replace(/\s+/g, " "), apart: count.getBoundingClientRect().left - label.getBoundingClientRect().right };
  }));
  expect(chips.every((c) => c.apart >= 3) && chips[0].text === "Client only 2", `chips ${JSON.stringify(chips)}`);
  await page.close();

  page = await openApp(context, base, { hash: "#/instances/i1/share", setup: setup(`cmd_list_instances: [{ id: "i1", name: "Local", minecraftVersion: "1.21.1", loader: "fabric",
    share: { code: "ABCDEFGHJK", sequence: 3, name: "Friends", owner: "Steve", server: null } }], cmd_share_check: { state: "current" },`) });
  await page.waitForSelector(".share-head .share-pack-icon");
  const [icon, text] = await page.$eval(".share-head", (h) => [h.querySelector(".share-pack-icon").getBoundingClientRect(), h.querySelector(".section-heading").getBoundingClientRect()].map((r) => ({ left: r.left, right: r.right, top: r.top })));
  expect(icon.right <= text.left, `the icon is not beside the text: ${JSON.stringify([icon, text])}`);
  await page.close();

  page = await openApp(context, base, { hash: "#/instances/i1/share", setup: setup() });
  await page.waitForSelector("[data-testid=share-filter-server]");
  const heights = await page.$$eval("[data-testid^=share-filter-]", (els) => els.map((e) => e.getBoundingClientRect().height));
  expect(heights.every((h) => h < 40), `a filter label wraps: heights ${heights}`);
});

// The first frame after the page is shown: the row must fit then, not after a measurement.
for (const [scale, width, height, lang] of [["1.5", 1200, 780, "en-us"], ["1.5", 900, 600, "en-us"], ["1.25", 1200, 780, "pl-pl"], ["1", 900, 600, "pl-pl"]]) {
  test(`instance tabs fit in their first frame at ${Number(scale) * 100} % on ${width}x${height} (${lang})`, async ({ context, base }) => {
    const page = await openApp(context, base, { hash: "#/instances", storage: { "morvex-ui-scale": scale },
      setup: setup(`cmd_get_settings: { java: { minMemoryMb: 512, maxMemoryMb: 2048, extraJvmArgs: [] }, language: "${lang}", profileSorting: "manual" },
        cmd_list_instances: [{ id: "i1", name: "Fabric Survival", minecraftVersion: "1.21.1", loader: "fabric", mods: Array.from({ length: 120 }, (_, k) => ({ filename: "m" + k + ".jar" })) }],`) });
    await page.setViewportSize({ width, height });
    await page.waitForSelector("[data-testid=instance-row]");
    // watched from the frame the row is added in
    const first = await page.evaluate(() => new Promise((resolve) => {
      const seen = () => {
        const n = document.querySelector("[data-testid=instance-tabs]");
        if (!n) return false;
        requestAnimationFrame(() => resolve([n.scrollWidth, n.clientWidth, document.querySelector(".content").scrollWidth - document.querySelector(".content").clientWidth]));
        return true;
      };
      const obs = new MutationObserver(() => { if (seen()) obs.disconnect(); });
      obs.observe(document.body, { childList: true, subtree: true });
      location.hash = "#/instances/i1";
    }));
    expect(first[0] <= first[1] + 1 && first[2] <= 0, `the first frame's tabs overflow by ${first[0] - first[1]} px, the page scrolls sideways by ${first[2]}`);
  });
}

test("the account drop-down is as wide as its button and stays inside the sidebar", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances", setup: setup(`cmd_get_all_accounts: [
    { uuid: "u1", username: "Notch", isSelected: true, offline: false }, { uuid: "u2", username: "Alex", offline: true }],`) });
  await page.click("[data-testid=account-menu]");
  const drop = await page.waitForSelector("[data-testid=account-dropdown]");
  const [d, b, side] = await page.evaluate((el) => [el.getBoundingClientRect(), document.querySelector("button[data-testid=account-menu]").getBoundingClientRect(),
    document.querySelector(".sidebar").getBoundingClientRect()].map((r) => ({ left: r.left, right: r.right })), drop);
  expect(Math.abs(d.left - b.left) <= 1 && Math.abs(d.right - b.right) <= 1 && d.right <= side.right, `drop-down ${JSON.stringify(d)} over button ${JSON.stringify(b)} in sidebar ${JSON.stringify(side)}`);
});

test("instance tabs turn to icons when a label grows after they were measured (the content count arriving)", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1", setup: setup(), storage: { "morvex-ui-scale": "1.25" } });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForSelector("[data-testid=instance-tabs] [data-testid=tab-settings]");
  await page.waitForTimeout(200);
  const before = await page.$eval("[data-testid=instance-tabs]", (n) => n.scrollWidth <= n.clientWidth + 1);
  await page.evaluate(() => window.__morvexDev.appStore.setState((s) => ({ instances: s.instances.map((i) => ({ ...i, name: "A much longer pack name", mods: Array.from({ length: 120 }, (_, k) => ({ filename: `m${k}.jar` })) })) })));
  await page.waitForTimeout(300);
  const after = await page.$eval("[data-testid=instance-tabs]", (n) => [n.scrollWidth, n.clientWidth]);
  expect(before && after[0] <= after[1] + 1, `the tabs overflow by ${after[0] - after[1]} px once the count shows`);
});

// What is painted of an element's text: its glyph boxes, cut to the element's box where it clips its overflow.
const PAINTED_TEXT = `(el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  const t = range.getBoundingClientRect();
  const clip = getComputedStyle(el).overflowX !== "visible" ? el.getBoundingClientRect() : null;
  return clip ? { l: Math.max(t.left, clip.left), r: Math.min(t.right, clip.right), t: Math.max(t.top, clip.top), b: Math.min(t.bottom, clip.bottom) }
    : { l: t.left, r: t.right, t: t.top, b: t.bottom };
}`;

for (const [width, height] of [[900, 600], [1200, 780]]) {
  test(`instance rows at ${width}x${height} and every scale: the name and the play time never overlap, a cut name keeps its full text`, async ({ context, base }) => {
    const year = new Date(Date.now() - 400 * 86400e3).toISOString();
    const list = [["a", "Fabric Survival"], ["b", "Create: Above and Beyond, Expert Edition with Extras"], ["c", "V"]]
      .map(([id, name]) => ({ id, name, minecraftVersion: "1.21.1", loader: "fabric", mods: [], playTimeSeconds: 7260, lastPlayed: year }));
    const faults = [];
    for (const scale of ["0.75", "1", "1.25", "1.5"]) {
      const page = await openApp(context, base, { hash: "#/instances", setup: setup(`cmd_list_instances: ${JSON.stringify(list)},`), storage: { "morvex-ui-scale": scale } });
      await page.setViewportSize({ width, height });
      await page.waitForSelector("[data-testid=instance-row]", { timeout: hangBound }).catch(() => faults.push(`${scale}: no rows shown`));
      await waitFor(page, () => !document.getElementById("splash")).catch(() => faults.push(`${scale}: the splash stays`));
      const rows = await page.evaluate(new Function(`const painted = ${PAINTED_TEXT};
        return [...document.querySelectorAll("[data-testid=instance-row]")].map((row) => {
          const name = row.querySelector(".instance-row-name");
          const n = painted(name);
          // the play time in its column, or on the line under the name when the row is narrow
          const lines = [...row.querySelectorAll("[data-testid=row-played] > *, [data-testid=row-played-inline] > *")].filter((e) => e.getClientRects().length).map(painted);
          return { id: row.dataset.id, name: name.textContent, cut: name.scrollWidth > name.clientWidth + 1, shown: n.r - n.l, timeShown: lines.length > 0,
            hit: lines.some((t) => t.l < n.r && n.l < t.r && t.t < n.b && n.t < t.b), n, lines };
        });`));
      for (const r of rows) {
        if (!r.timeShown) faults.push(`${scale}: '${r.name}' shows no play time`);
        if (r.hit) faults.push(`${scale}: '${r.name}' drawn over its play time (${JSON.stringify({ name: r.n, time: r.lines })})`);
        if (r.cut) {
          // its full name in the hint the pointer brings up
          await page.hover(`[data-id=${r.id}] .instance-row-name`);
          const hint = await page.waitForSelector("[role=tooltip]", { timeout: 3000 }).then((h) => h.textContent()).catch(() => null);
          if (hint !== r.name) faults.push(`${scale}: '${r.name}' is cut and its full name is not on it (hint ${JSON.stringify(hint)})`);
          await page.mouse.move(0, 0);
        }
        if (r.shown < 40 && r.name.length > 3) faults.push(`${scale}: only ${Math.round(r.shown)} px of '${r.name}' shown`);
      }
      await page.screenshot({ path: join(results, `layout-instance-rows-${width}x${height}-${scale}.png`) });
      await page.close();
    }
    expect(faults.length === 0, faults.join("\n"));
  });
}
