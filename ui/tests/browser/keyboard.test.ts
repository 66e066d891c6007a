// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
// Everything the mouse reaches, reached with Tab, Enter and Space alone.
import { test, openApp, expect, waitFor } from "./harness";

const inst = (id, name, extra = {}) => ({ id, name, minecraftVersion: "1.21.1", loader: "fabric", lastPlayed: null, ...extra });
const splashGone = (page) => waitFor(page, () => !document.getElementById("splash"));
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { testid: el?.dataset?.testid ?? null, text: el?.textContent?.trim() ?? "", title: el?.title ?? "", inDialog: !!el?.closest(".modal-overlay"), id: el?.closest("[data-id]")?.dataset.id ?? null };
});
// Presses Tab until `pred` holds for the focused element (at most `n` presses).
async function tabTo(page, pred, n = 40) {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press("Tab");
    const f = await focused(page);
    if (pred(f)) return f;
  }
  return null;
}

test("cards by keyboard: a list row opens its page, a grid card's Play and menu come by Tab", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha"), inst("b", "Beta")])} } }` });
  await splashGone(page);
  await page.waitForSelector("[data-id=b][data-testid=instance-row]");
  expect(!!(await tabTo(page, (f) => f.testid === "instance-row" && f.id === "b")), "Tab never reached the second row");
  await page.keyboard.press("Enter");
  await waitFor(page, () => location.hash === "#/instances/b");

  await page.evaluate(() => { location.hash = "#/instances"; });
  await page.click("[data-testid=view-grid]");
  await page.waitForSelector("[data-id=a][data-testid=instance-card]");
  const hidden = await page.$eval("[data-id=a] [data-testid=grid-card-actions]", (el) => getComputedStyle(el).opacity);
  expect(hidden === "0", `actions drawn without hover or focus (opacity ${hidden})`);
  await page.focus("[data-id=a][data-testid=instance-card]");
  const more = await tabTo(page, (f) => f.testid === "card-more", 3);
  expect(more && more.id === "a", "Tab from the card did not reach its menu button");
  const shown = await page.$eval("[data-id=a] [data-testid=grid-card-actions]", (el) => getComputedStyle(el).opacity);
  expect(shown === "1", `actions hidden while focus is within the card (opacity ${shown})`);
  const play = await tabTo(page, (f) => f.text === "Play", 2);
  expect(play && play.id === "a", "Tab did not reach the card's Play");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-testid=menu] .menu-item");
  await page.keyboard.press("Escape");
  await page.focus("[data-id=b][data-testid=instance-card]");
  await page.keyboard.press(" ");
  await waitFor(page, () => location.hash === "#/instances/b");
});

test("dialogs keep the focus, start on their first field or default button, and give it back", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: `{ answers: { cmd_list_instances: ${JSON.stringify([inst("a", "Alpha")])}, cmd_list_instance_groups: ["Mods"] } }` });
  await splashGone(page);
  await page.waitForSelector("[data-testid=folder-header]");
  // the folder's delete confirmation, opened from its header's menu by keyboard
  await page.focus("[data-testid=new-menu]");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-testid=new-folder]");
  await page.click("[data-testid=new-folder]");
  await page.waitForSelector("[data-testid=folder-dialog]");
  let f = await focused(page);
  expect(f.testid === "folder-name", `folder dialog focused ${JSON.stringify(f)}`);
  // Tab and Shift+Tab go round the dialog and never reach the title bar or the page behind it
  const seen = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press(i < 4 ? "Tab" : "Shift+Tab");
    f = await focused(page);
    seen.push(f);
  }
  expect(seen.every((s) => s.inDialog), `focus left the dialog: ${JSON.stringify(seen)}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=folder-dialog]", { state: "detached" });
  f = await focused(page);
  expect(f.testid === "new-menu", `focus after closing went to ${JSON.stringify(f)}`);

  // a destructive confirmation starts on Cancel; closing returns to the control that opened it
  expect(!!(await tabTo(page, (f) => f.title === "Delete folder")), "Tab never reached the folder's delete button");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".modal-overlay .btn-danger");
  f = await focused(page);
  expect(f.text === "Cancel" && f.inDialog, `confirmation focused ${JSON.stringify(f)}`);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  f = await focused(page);
  expect(f.inDialog, "Tab left the confirmation");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".modal-overlay", { state: "detached" });
  f = await focused(page);
  expect(f.title === "Delete folder", `focus after the confirmation went to ${JSON.stringify(f)}`);
});

// Rows and tiles that act on a click: reached with Tab, used with Enter or Space.
const shots = [{ name: "b.png", path: "/g/b.png", size: 10, modified: 1700000200000 }, { name: "a.png", path: "/g/a.png", size: 10, modified: 1700000100000 }];
const world = (folderName) => ({ instanceId: "i1", folderName, levelName: folderName, gameMode: "Survival", difficulty: "Normal", hardcore: false,
  lastPlayed: null, versionName: null, iconB64: null, seed: null, gameDays: null, spawnX: null, spawnY: null, spawnZ: null, datapacks: [] });
const reachedRows = [
  ["a screenshot tile opens the viewer", "#/instances/i1/screenshots", { cmd_list_screenshots: shots },
    (f) => f.testid === "screenshot" && f.title === "a.png", "Enter", () => !!document.querySelector("[data-testid=viewer]")],
  ["the second world row is chosen", "#/instances/i1/worlds", { cmd_list_worlds: [world("Alpha"), world("Beta")] },
    (f) => f.testid === "world-row" && f.text.startsWith("Beta"), " ", () => document.querySelectorAll("[data-testid=world-row]")[1]?.dataset.selected === "1"],
  ["a catalogue row opens its project", "#/instances/i1/mods/browse", { cmd_search_modrinth: { totalHits: 2, hits: [{ id: "p0", title: "Zero" }, { id: "p1", title: "One" }] } },
    (f) => f.testid === "result-row" && f.text.startsWith("One"), " ", () => document.querySelector("[data-testid=project-title]")?.textContent === "One"],
  ["a recent instance in the sidebar opens it", "#/settings", { cmd_list_instances: [inst("i1", "Pack", { lastPlayed: "2025-03-01T18:00:00Z" })] },
    (f) => f.testid === "recent-item", "Enter", () => location.hash === "#/instances/i1"],
];
for (const [name, hash, answers, pred, key, done] of reachedRows) {
  test(`by keyboard: ${name}`, async ({ context, base }) => {
    const all = { cmd_list_instances: [inst("i1", "Pack")], ...answers };
    const page = await openApp(context, base, { hash, setup: `{ answers: ${JSON.stringify(all)} }` });
    await splashGone(page);
    await page.waitForSelector("[data-testid=screenshot], [data-testid=world-row], [data-testid=result-row], [data-testid=recent-item]");
    const f = await tabTo(page, pred, 60);
    expect(!!f, "Tab never reached it");
    await page.keyboard.press(key === " " ? "Space" : key);
    await waitFor(page, done);
  });
}

test("by keyboard: the export options are reached with Tab and ticked with Space", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1", setup: `{ answers: { cmd_list_instances: [${JSON.stringify(inst("i1", "Pack"))}] } }` });
  await splashGone(page);
  await page.click("[data-testid=header-more]");
  await page.click("[role=menuitem] >> text=Export");
  await page.waitForSelector("[data-testid=export-dialog] [data-testid=export-option]");
  const f = await tabTo(page, (x) => x.testid === "export-option" && x.inDialog, 20);
  expect(!!f, "Tab never reached an export option");
  const before = await page.evaluate(() => document.activeElement.getAttribute("aria-checked"));
  await page.keyboard.press("Space");
  await waitFor(page, (b) => document.activeElement?.getAttribute("aria-checked") !== b, before);
});

// A card clicked takes the user to its page: the card's focus goes with it, and none is given to
// the new page's controls, so Enter there is the page's own Play.
test("after a card's click opens its page, Enter plays", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances", setup: `{ answers: { cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "x" },
    cmd_get_all_accounts: [{ username: "Steve", uuid: "u1", isSelected: true, offline: false }],
    cmd_list_instances: [${JSON.stringify(inst("i1", "Pack"))}], cmd_get_instance: ${JSON.stringify(inst("i1", "Pack"))} } }` });
  await splashGone(page);
  await page.click("[data-testid=instance-row] .instance-row-name");
  await page.waitForSelector("[data-screen=InstanceView]");
  await page.waitForTimeout(200);
  const f = await page.evaluate(() => document.activeElement === document.body ? "body" : document.activeElement?.dataset?.testid || document.activeElement?.tagName);
  expect(f === "body", `the new page took the focus: ${f}`);
  await page.keyboard.press("Enter");
  await waitFor(page, () => window.__morvexFake.calls.some((c) => c.cmd === "cmd_launch_instance"));
});
