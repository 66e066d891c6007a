// @ts-nocheck -- plain JavaScript test glue, run by Vitest without type checking.
// The content tab's identification and loader repair flows against the fake shell.
import { test, openApp, expect, waitFor } from "./harness";

const inst = { id: "a", name: "Alpha", minecraftVersion: "1.20.1", loader: "fabric", lastPlayed: null };
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);
const calls = (page, cmd) => fake(page, `f.calls.filter((c) => c.cmd === arg).map((c) => c.args)`, cmd);
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

const mods = [
  { filename: "sodium.jar", name: "Sodium", enabled: true, modrinth: true, projectId: "AANobbMI", versionId: "s1" },
  { filename: "foo-1.2.jar", name: "foo", enabled: true },
  { filename: "bar.jar", name: "bar", enabled: true },
];
const packs = [{ filename: "pack.zip", name: "pack", enabled: true }];
const fooMatch = { projectId: "P-foo", versionId: "V-foo", title: "Foo Mod", iconUrl: null, method: "hash" };
const result = (folder, filename, matched, suggestions = []) => ({ folder, filename, matched, query: filename.replace(/\.\w+$/, ""), suggestions });
const barSuggestion = { id: "P-bar", slug: "bar", title: "Bar Mod", description: "Bars", iconUrl: null, reason: "modId", versionId: "V-bar1" };

// quick runs only know foo; the full run finds bar probably and pack not at all
const setup = (extra = "") => `{ answers: {
  cmd_list_instances: [${JSON.stringify(inst)}], cmd_get_instance: ${JSON.stringify(inst)},
  cmd_list_content: (a) => a.folder === "mods" ? ${JSON.stringify(mods)} : a.folder === "resourcepacks" ? ${JSON.stringify(packs)} : [],
  cmd_mod_dependencies: [], cmd_list_mod_presets: [],
  cmd_identify_content: (a) => a.quick ? [${JSON.stringify(result("mods", "foo-1.2.jar", fooMatch))}, ${JSON.stringify(result("mods", "bar.jar", null))}]
    : a.filename ? [${JSON.stringify(result("mods", "bar.jar", null, [barSuggestion]))}]
    : [${JSON.stringify(result("mods", "foo-1.2.jar", fooMatch))}, ${JSON.stringify(result("mods", "bar.jar", null, [barSuggestion]))}, ${JSON.stringify(result("resourcepacks", "pack.zip", null))}],
  cmd_link_content: (a) => a.links.length,
  cmd_search_modrinth: { hits: [{ id: "P-other", title: "Other", description: "x" }, { id: "P-bar", title: "Bar Mod" }], totalHits: 2 },
  cmd_get_modrinth_versions: (a) => a.projectId === "P-bar" ? [{ id: "V-bar2", name: "Bar 2", gameVersions: ["1.20.1"] }, { id: "V-bar1", name: "Bar 1", gameVersions: ["1.20.1", "1.20"] }]
    : a.projectId === "AANobbMI" ? [{ id: "s2", name: "Sodium fabric" }] : [],
  ${extra}
} }`;

test("the notice counts unresolved files; quick then full identification; review links the ticked match", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: setup(), hash: "#/instances/a/mods" });
  await page.waitForSelector("[data-testid=unresolved-notice]");
  expect((await text(page, "[data-testid=unresolved-title]")) === "3 files without Modrinth tracking", "count in the notice");
  await waitFor(page, () => document.querySelector("[data-testid=unresolved-review]"));
  expect((await text(page, "[data-testid=unresolved-hint]")) === "1 of them were recognised on Modrinth. Review them to link, or keep them unlinked.", "recognised hint");
  expect((await text(page, "[data-testid=unresolved-review]")) === "Review 1 matches", "review button");
  const quick = await calls(page, "cmd_identify_content");
  expect(quick.length === 1 && JSON.stringify(quick[0]) === JSON.stringify({ instanceId: "a", quick: true }), `quick run args ${JSON.stringify(quick)}`);

  await fake(page, `f.setDelay("cmd_identify_content", 400)`);
  await page.click("[data-testid=unresolved-find-all]");
  await waitFor(page, () => document.querySelector("[data-testid=unresolved-find-all]")?.textContent === "Looking up...");
  await fake(page, `f.emit("identify:progress", { instanceId: "a", done: 1, total: 3 })`);
  await waitFor(page, () => document.querySelector("[data-testid=unresolved-find-all]")?.textContent === "2 / 3");
  await page.waitForSelector("[data-testid=review-dialog]");
  const full = (await calls(page, "cmd_identify_content"))[1];
  expect(JSON.stringify(full) === JSON.stringify({ instanceId: "a", quick: false }), `full run args ${JSON.stringify(full)}`);
  // files without a match open the list with what was found for each
  const lines = await page.$$eval("[data-testid=unresolved-file]", (els) => els.map((e) => [e.dataset.file, e.querySelector("[data-testid=unresolved-status]")?.textContent]));
  expect(JSON.stringify(lines) === JSON.stringify([["foo-1.2.jar", "Matches Foo Mod"], ["bar.jar", "Probably Bar Mod"], ["pack.zip", "No match found on Modrinth"]]), `list ${JSON.stringify(lines)}`);

  expect((await page.$$("[data-testid=review-row]")).length === 1, "one recognised file");
  expect((await text(page, "[data-testid=review-row] [data-testid=reason-tag]")) === "Exact file", "reason tag");
  expect((await text(page, "[data-testid=review-confirm]")) === "Link 1", "confirm label");
  // it opens on its default button, so Enter links at once
  await waitFor(page, () => document.activeElement?.dataset.testid === "review-confirm");
  await page.keyboard.press("Enter");
  await waitFor(page, () => !document.querySelector("[data-testid=review-dialog]"));
  const linked = await calls(page, "cmd_link_content");
  expect(JSON.stringify(linked) === JSON.stringify([{ instanceId: "a", links: [{ folder: "mods", filename: "foo-1.2.jar", projectId: "P-foo", versionId: "V-foo" }] }]), `link args ${JSON.stringify(linked)}`);
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent.includes("Linked 1 files to Modrinth.")));
});

test("a full run without matches tells so; review with all unticked and keep only ignores", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: setup(`cmd_ignore_content_file: null`), hash: "#/instances/a/mods" });
  await waitFor(page, () => document.querySelector("[data-testid=unresolved-review]"));
  await page.click("[data-testid=unresolved-review]");
  await page.click("[data-testid=review-none]");
  expect((await text(page, "[data-testid=review-confirm]")) === "Save", "nothing ticked reads Save");
  expect(await page.$eval("[data-testid=review-confirm]", (b) => b.disabled), "Save without the keep box is disabled");
  await page.click("[data-testid=review-keep]");
  await page.click("[data-testid=review-confirm]");
  await waitFor(page, () => !document.querySelector("[data-testid=review-dialog]"));
  expect((await calls(page, "cmd_link_content")).length === 0, "nothing linked");
  const ignored = await calls(page, "cmd_ignore_content_file");
  expect(JSON.stringify(ignored) === JSON.stringify([{ instanceId: "a", folder: "mods", filename: "foo-1.2.jar" }]), `ignore args ${JSON.stringify(ignored)}`);

  await fake(page, `f.setAnswer("cmd_identify_content", (a) => a.quick ? [] : [{ folder: "mods", filename: "bar.jar", matched: null, query: "bar", suggestions: [] }])`);
  await page.click("[data-testid=unresolved-find-all]");
  await waitFor(page, () => [...document.querySelectorAll("[data-testid=toast]")].some((t) => t.textContent.includes("No certain matches found. Use Find on a file to pick one yourself.")));
  expect(!(await page.$("[data-testid=review-dialog]")), "no review without matches");
  await page.waitForSelector("[data-testid=unresolved-list]");
});

test("Ignore takes the file out of the notice", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: setup(`cmd_ignore_content_file: null`), hash: "#/instances/a/mods" });
  await page.waitForSelector("[data-testid=unresolved-notice]");
  await page.click("[data-testid=unresolved-toggle]");
  await page.click("[data-testid=unresolved-file][data-file='bar.jar'] [data-testid=unresolved-ignore]");
  await waitFor(page, () => document.querySelector("[data-testid=unresolved-title]")?.textContent === "2 files without Modrinth tracking");
  const files = await page.$$eval("[data-testid=unresolved-file]", (els) => els.map((e) => e.dataset.file));
  expect(JSON.stringify(files) === JSON.stringify(["foo-1.2.jar", "pack.zip"]), `left ${JSON.stringify(files)}`);
  const ignored = await calls(page, "cmd_ignore_content_file");
  expect(JSON.stringify(ignored) === JSON.stringify([{ instanceId: "a", folder: "mods", filename: "bar.jar" }]), `ignore args ${JSON.stringify(ignored)}`);
  // the changed set asks for a fresh quick run
  await waitFor(page, () => window.__morvexFake.calls.filter((c) => c.cmd === "cmd_identify_content").length === 2);
});

test("Link to Modrinth... from a row looks the file up, searches and adopts the picked version", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: setup(`cmd_adopt_content_file: null`), hash: "#/instances/a/mods" });
  await page.waitForSelector("[data-testid=content-row][data-file='bar.jar']");
  await page.click("[data-testid=content-row][data-file='bar.jar']", { button: "right" });
  await page.click("[data-testid=menu] .menu-item >> text=Link to Modrinth...");
  await page.waitForSelector("[data-testid=link-dialog]");
  await waitFor(page, () => document.querySelector("[data-testid=link-version]")?.value === "V-bar1");
  const lookup = (await calls(page, "cmd_identify_content")).find((c) => c.filename);
  expect(JSON.stringify(lookup) === JSON.stringify({ instanceId: "a", folder: "mods", filename: "bar.jar", quick: false }), `lookup args ${JSON.stringify(lookup)}`);
  expect((await page.inputValue("[data-testid=link-search]")) === "bar", "search text from the lookup");
  await waitFor(page, () => document.querySelectorAll("[data-testid=link-candidate]").length === 2);
  const search = (await calls(page, "cmd_search_modrinth"))[0];
  expect(JSON.stringify(search) === JSON.stringify({ query: "bar", projectType: "mod", gameVersion: "1.20.1", loader: "fabric", offset: 0, limit: 10 }), `search args ${JSON.stringify(search)}`);
  // the suggestion is listed once, above the other hit
  const listed = await page.$$eval("[data-testid=link-candidate]", (els) => els.map((e) => e.dataset.project));
  expect(JSON.stringify(listed) === JSON.stringify(["P-bar", "P-other"]), `candidates ${JSON.stringify(listed)}`);
  await page.selectOption("[data-testid=link-version]", "V-bar2");
  await page.click("[data-testid=link-confirm]");
  await waitFor(page, () => !document.querySelector("[data-testid=link-dialog]"));
  const adopted = await calls(page, "cmd_adopt_content_file");
  expect(JSON.stringify(adopted) === JSON.stringify([{ instanceId: "a", folder: "mods", filename: "bar.jar", projectId: "P-bar", versionId: "V-bar2" }]), `adopt args ${JSON.stringify(adopted)}`);
});

test("a changed loader raises the notice; the fix dialog replaces the linked mod and clears the flag", async ({ context, base }) => {
  const page = await openApp(context, base, { setup: setup(`cmd_install_mod: null`), storage: { loaderMismatch_a: "1" }, hash: "#/instances/a/mods" });
  await page.waitForSelector("[data-testid=loader-changed]");
  expect((await text(page, "[data-testid=loader-changed]")).includes("Some installed mods may not be compatible with Fabric."), "loader named with a capital");
  await page.click("[data-testid=fix-mods]");
  await page.waitForSelector("[data-testid=fix-dialog]");
  await waitFor(page, () => document.querySelector("[data-testid=fix-subtitle]")?.textContent === "Found 1 replacement, 0 incompatible");
  expect(!(await page.$("[data-testid=fix-remove]")), "no red list when every mod has a replacement");
  const asked = await calls(page, "cmd_get_modrinth_versions");
  expect(JSON.stringify(asked) === JSON.stringify([{ projectId: "AANobbMI", gameVersion: "1.20.1", loader: "fabric" }]), `versions asked ${JSON.stringify(asked)}`);
  await page.click("[data-testid=fix-apply]");
  await waitFor(page, () => document.querySelector("[data-testid=fix-summary]")?.textContent === "1 replaced");
  const installed = await calls(page, "cmd_install_mod");
  expect(JSON.stringify(installed) === JSON.stringify([{ instanceId: "a", projectId: "AANobbMI", versionId: "s2" }]), `install args ${JSON.stringify(installed)}`);
  await page.click("[data-testid=fix-done]");
  await waitFor(page, () => !document.querySelector("[data-testid=fix-dialog]") && !document.querySelector("[data-testid=loader-changed]"));
  expect((await page.evaluate(() => localStorage.getItem("loaderMismatch_a"))) === null, "flag not cleared");
});

test("Stop cancels the lookup task and the page error reads cancelled", async ({ context, base }) => {
  const page = await openApp(context, base, {
    setup: setup(`cmd_cancel_task: null`).replace("cmd_identify_content: (a) =>", `cmd_identify_content: (a) => !a.quick ? new Promise((_, no) => setTimeout(() => no("cancelled"), 500)) :`),
    hash: "#/instances/a/mods",
  });
  await page.waitForSelector("[data-testid=unresolved-notice]");
  await page.click("[data-testid=unresolved-find-all]");
  await page.click("[data-testid=unresolved-stop]");
  const cancels = await calls(page, "cmd_cancel_task");
  expect(JSON.stringify(cancels) === JSON.stringify([{ task: "identify:a" }]), `cancel args ${JSON.stringify(cancels)}`);
  await waitFor(page, () => document.querySelector("[role=alert]")?.textContent === "cancelled");
  expect(!(await page.$("[data-testid=review-dialog]")), "no review after a stop");
  expect((await text(page, "[data-testid=unresolved-find-all]")) === "Find all", "button back to Find all");
});

test("Find all with the catalogue's lookup failing is an error in words, not \"no matches\", and keeps the focus", async ({ context, base }) => {
  const down = "HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/version_files)";
  const page = await openApp(context, base, { hash: "#/instances/a/mods", setup: setup(`cmd_identify_content: (a) => { if (a.quick) return []; throw ${JSON.stringify(down)}; },`) });
  await page.waitForSelector("[data-testid=unresolved-find-all]");
  await fake(page, `f.setDelay("cmd_identify_content", 300)`);
  await page.focus("[data-testid=unresolved-find-all]");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[role=alert]");
  const shown = await page.$$eval("[role=alert], .toast-message", (els) => els.map((e) => e.textContent).join(" | "));
  expect(shown.includes("api.modrinth.com is having trouble right now (error 503)") && !shown.includes("No certain matches") && !shown.includes("HTTP status"), `shown ${shown}`);
  const focused = await page.evaluate(() => document.activeElement?.dataset?.testid ?? document.activeElement?.tagName);
  expect(focused === "unresolved-find-all", `focus went to ${focused}`);
});
