// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);

const setup = (extra = "") => `{ answers: {
  cmd_list_instances: [{ id: "i1", name: "Pack", minecraftVersion: "1.21.1", loader: "fabric" }],
  cmd_get_modrinth_categories: [{ name: "worldgen", projectType: "mod", header: "categories" }, { name: "magic", projectType: "mod", header: "categories" }],
  cmd_search_modrinth: (a) => ({ totalHits: 60, hits: Array.from({ length: a.limit }, (_, i) => ({
    id: "p" + (a.offset + i), title: "Project " + (a.offset + i), description: "d", author: "alice", downloads: 1500, followers: 0,
    clientSide: "required", serverSide: "unsupported" })) }),
  cmd_list_content: [{ modrinth: true, projectId: "p1", filename: "p1.jar", versionId: "v2" }],
  cmd_get_modrinth_versions: [{ id: "v3", name: "3.0", gameVersions: ["1.21.1"], versionType: "beta", downloads: 10,
    dependencies: [{ projectId: "dep", dependencyType: "required" }, { projectId: "emb", dependencyType: "embedded" }], changelog: "**new** <script>x()</script>" },
    { id: "v2", name: "2.0", gameVersions: ["1.21.1"] }, { id: "v1", name: "1.0" }],
  cmd_get_modrinth_project: (a) => ({ id: a.id, title: a.id === "p1" ? "Project 1" : "Dep", body: "# Hello\\n<img src=\\"http://x.example/a.png\\">", loaders: ["fabric"], categories: ["fabric", "magic"] }),
  cmd_get_modrinth_team: { organization: null, members: [{ name: "alice", role: "Owner" }] },
  cmd_get_modrinth_projects: [{ id: "dep", title: "Fabric API" }],
  cmd_install_mod: ["Missing Lib"],
  ${extra}
} }`;

test("catalogue: debounced search, paging from the cache, update label, install message", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse", setup: setup() });
  await page.waitForSelector("[data-testid=result-row]");
  const first = await fake(page, `f.callsOf("cmd_search_modrinth").map((c) => c.args)`);
  expect(first[0].offset === 0 && first[0].limit === 25 && first[0].gameVersion === "1.21.1" && first[0].loader === "fabric" && first[0].projectType === "mod", JSON.stringify(first[0]));
  expect((await page.textContent("[data-testid=result-count]")) === "60 results", "count");
  expect((await page.$$("[data-testid=side-badge]")).length === 25, "side badges missing");
  // the neighbour page was fetched ahead, so paging is answered from the cache
  await waitFor(page, () => window.__morvexFake.callsOf("cmd_search_modrinth").some((c) => c.args.offset === 25));
  const before = await fake(page, `f.callsOf("cmd_search_modrinth").length`);
  await page.click("[data-testid=page-slot] >> text=2");
  await waitFor(page, () => document.querySelector("[data-testid=result-row] strong")?.textContent === "Project 25");
  await page.click("[data-testid=page-slot] >> text=1");
  await waitFor(page, () => document.querySelector("[data-testid=result-row] strong")?.textContent === "Project 0");
  const afterPaging = await fake(page, `f.callsOf("cmd_search_modrinth").filter((c) => c.args.offset <= 25).length`);
  expect(afterPaging <= before + 1, "paging back refetched a cached page");
  await page.fill("[data-testid=browse-search]", "s");
  await page.fill("[data-testid=browse-search]", "so");
  await page.fill("[data-testid=browse-search]", "sod");
  await waitFor(page, () => window.__morvexFake.callsOf("cmd_search_modrinth").some((c) => c.args.query === "sod"));
  const typed = await fake(page, `f.callsOf("cmd_search_modrinth").filter((c) => c.args.query.startsWith("s") && c.args.offset === 0).map((c) => c.args.query)`);
  expect(JSON.stringify(typed) === '["sod"]', `not debounced: ${JSON.stringify(typed)}`);
  await page.click("[data-project=p1]");
  await waitFor(page, () => document.querySelector("[data-testid=install]")?.textContent === "Update");
  await page.selectOption("[data-testid=version-choice]", "v1");
  expect((await page.textContent("[data-testid=install]")) === "Downgrade", "downgrade label");
  await page.selectOption("[data-testid=version-choice]", "v3");
  await page.waitForSelector("[data-testid=dependency] >> text=Fabric API");
  // a bare number on the version's line says nothing: it is its download count
  expect((await page.textContent("[data-testid=version-downloads]")) === "10 downloads", "the download count is not said");
  expect((await page.$$("[data-testid=dependency]")).length === 1, "embedded dependency shown");
  const md = await page.innerHTML("[data-testid=markdown]");
  expect(md.includes("<h1") && md.includes('src="https://x.example/a.png"') && !md.includes("<script"), md);
  await page.click("[data-testid=tab-changelog]");
  await page.waitForSelector("[data-testid=markdown] strong");
  expect(!(await page.innerHTML("[data-testid=markdown]")).includes("x()"), "script text kept");
  await page.screenshot({ path: join(results, "ModrinthBrowser-project.png") });
  await page.click("[data-testid=install]");
  await page.waitForSelector("[data-testid=install-message]");
  expect((await page.textContent("[data-testid=install-message]")).includes("Missing Lib"), "missing dependency not named");
  const inst = await fake(page, `f.callsOf("cmd_install_mod")[0].args`);
  expect(JSON.stringify(inst) === JSON.stringify({ instanceId: "i1", projectId: "p1", versionId: "v3" }), JSON.stringify(inst));
  await page.click("[data-testid=dependency]");
  await waitFor(page, () => location.hash.includes("?project=dep"));
  await waitFor(page, () => document.querySelector("[data-testid=project-title]")?.textContent === "Dep");
  await page.goBack();
  await waitFor(page, () => document.querySelector("[data-testid=project-title]")?.textContent === "Project 1");
  expect((await page.$eval("[data-testid=browse-search]", (i) => i.value)) === "sod", "search not restored");
});

test("catalogue: a modpack install can be cancelled; offline search shows the offline notice", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/modpacks",
    setup: setup(`cmd_install_modpack: (a, f) => new Promise((res, rej) => { f.__reject = rej; }),
      cmd_cancel_task: (a, f) => { f.__reject("cancelled"); return null; },`),
  });
  await page.click("[data-project=p0]");
  await waitFor(page, () => document.querySelector("[data-testid=install]")?.textContent === "Install as Instance");
  await page.click("[data-testid=install]");
  await page.click("[data-testid=cancel-install]");
  await page.waitForSelector("text=Install cancelled.");
  const call = await fake(page, `f.callsOf("cmd_install_modpack")[0].args`);
  const cancel = await fake(page, `f.callsOf("cmd_cancel_task")[0].args`);
  expect(call.instanceName === null && call.taskId.startsWith("install-pack:") && cancel.task === call.taskId, JSON.stringify([call, cancel]));
  await fake(page, `f.setError("cmd_search_modrinth", "error sending request for url")`);
  await page.fill("[data-testid=browse-search]", "offline please");
  await page.waitForSelector(".offline-notice");
});

test("catalogue: the project's links and licence open outside; gallery images open full-window", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/instances/i1/mods/browse?project=p1",
    setup: setup(`cmd_get_modrinth_project: { id: "p1", title: "Project 1", body: "b", loaders: ["fabric"], categories: [],
      sourceUrl: "https://src.example/p1", issuesUrl: null, wikiUrl: "https://wiki.example/p1", discordUrl: "https://discord.example/p1",
      donationUrls: [{ platform: "Ko-fi", url: "https://ko-fi.example/p1" }, { platform: "", url: "https://give.example/p1" }],
      license: "LicenseRef-All-Rights-Reserved", licenseUrl: "https://license.example/p1",
      gallery: [{ url: "https://img.example/1s.png", rawUrl: "https://img.example/1.png", title: "First", description: "one" },
                { url: "https://img.example/2s.png", rawUrl: null, title: "Second" }] },`),
  });
  await page.waitForSelector("[data-testid=project-links]");
  const links = await page.$$eval("[data-testid=project-link]", (l) => l.map((a) => a.textContent));
  expect(links.length === 5 && links[3] === "Ko-fi" && new Set(links).size === 5, JSON.stringify(links));
  await page.click("[data-testid=project-link] >> nth=4");
  await page.click("[data-testid=license] a");
  expect(JSON.stringify(await fake(page, "f.state.openedUrls")) === '["https://give.example/p1","https://license.example/p1"]', "links not opened outside");
  expect((await page.textContent("[data-testid=license] a")) === "All Rights Reserved", "licence label");

  await page.click("[data-testid=tab-gallery]");
  await page.click("[data-testid=gallery-item] >> nth=0");
  await page.waitForSelector("[data-testid=lightbox]");
  expect((await page.getAttribute("[data-testid=lightbox-image]", "src")) === "https://img.example/1.png", "not the full-size image");
  expect((await page.$eval("[data-testid=lightbox-prev]", (b) => getComputedStyle(b).visibility)) === "hidden", "previous shown at the first image");
  const box = await page.$eval("[data-testid=lightbox]", (l) => { const r = l.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
  expect(JSON.stringify(box) === JSON.stringify([0, 0, 1200, 780]), `lightbox does not cover the window: ${box}`);
  await page.keyboard.press("ArrowRight");
  await waitFor(page, () => document.querySelector("[data-testid=lightbox-position]")?.textContent === "2 / 2");
  expect((await page.getAttribute("[data-testid=lightbox-image]", "src")) === "https://img.example/2s.png", "second image");
  await page.click("[data-testid=lightbox-caption]");
  expect(!!(await page.$("[data-testid=lightbox]")), "a click on the caption closed it");
  await page.keyboard.press("Escape");
  await waitFor(page, () => !document.querySelector("[data-testid=lightbox]"));
  expect((await fake(page, "f.state.openedUrls")).length === 2, "a gallery image went to the browser");
});

test("catalogue: a failed search reads in plain words, retries, and shows the raw failure only on request", async ({ context, base }) => {
  const raw = "HTTP status server error (502 Bad Gateway) for url (https://api.modrinth.com/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D&index=relevance&offset=0&limit=25)";
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse", setup: setup(`cmd_search_modrinth: () => { throw ${JSON.stringify(raw)}; },`) });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForSelector("[data-testid=search-failed]");
  const shown = await page.textContent("[data-testid=search-failed]");
  // the server that failed and what happened, in words
  expect(shown.includes("Modrinth could not be searched. api.modrinth.com is having trouble right now (error 502).") && !shown.includes("https://"), `notice reads ${shown}`);
  const asked = await fake(page, `f.callsOf("cmd_search_modrinth").length`);
  await page.click("[data-testid=search-retry]");
  await waitFor(page, (n) => window.__morvexFake.callsOf("cmd_search_modrinth").length > n, asked);
  await page.waitForSelector("[data-testid=search-failed]");
  await page.click("[data-testid=search-details]");
  const detail = await page.textContent("[data-testid=search-detail]");
  expect(detail === raw, `detail ${detail}`);
  const sideways = await page.$$eval("[data-testid=search-failed], [data-testid=search-failed] *", (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).length);
  expect(sideways === 0, "the failure scrolls sideways");
});

test("catalogue: versions and project that could not be loaded say so with Retry, never \"none\"", async ({ context, base }) => {
  const down = "HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/project/p1/version)";
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse", setup: setup(`
    cmd_get_modrinth_versions: () => { if (!window.__up) throw ${JSON.stringify(down)}; return [{ id: "v2", name: "2.0", gameVersions: ["1.21.1"] }]; },
    cmd_get_modrinth_project: (a) => { if (!window.__up) throw "error decoding response body"; return { id: a.id, title: "Project 1", body: "# Back" }; },`) });
  await page.waitForSelector("[data-project=p1]");
  // by keyboard: the row takes the focus and Enter opens it
  await page.focus("[data-project=p1]");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-testid=versions-failed]");
  const versions = await page.textContent("[data-testid=versions-failed]");
  expect(versions.includes("Could not load the versions of this project.") && versions.includes("api.modrinth.com is having trouble right now (error 503)") && !versions.includes("HTTP status"), `versions read ${versions}`);
  expect(!(await page.$("[data-testid=no-versions]")), "a failure shown as no versions");
  const about = await page.textContent("[data-testid=project-failed]");
  expect(about.includes("Could not load the description of this project.") && !about.includes("No description available.") && !about.includes("offline"), `about reads ${about}`);
  await page.evaluate(() => { window.__up = true; });
  await page.click("[data-testid=versions-retry]");
  await page.waitForSelector("[data-testid=version-choice]");
  await page.waitForSelector("[data-testid=markdown] h1");
  expect(!(await page.$("[data-testid=versions-failed], [data-testid=project-failed]")), "the failure stayed after Retry");
});

test("catalogue: a search answered with a body that is not JSON reads as a failed search, not as offline", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse", setup: setup(`cmd_search_modrinth: () => { throw "error decoding response body"; },`) });
  await page.waitForSelector("[data-testid=search-failed]");
  const shown = await page.textContent("[data-testid=result-list]");
  expect(shown.includes("Modrinth could not be searched. The answer from api.modrinth.com broke off or could not be read.") && !/offline/i.test(shown), `list reads ${shown}`);
});

test("catalogue: a modpack installed with files missing says how many, and its card is marked", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/modpacks",
    setup: setup(`cmd_install_modpack: { id: "day", name: "Day Pack", minecraftVersion: "1.21.1", loader: "fabric" },
      cmd_list_instances: [{ id: "day", name: "Day Pack", minecraftVersion: "1.21.1", loader: "fabric" }],
      cmd_missing_import_files: { failed: ["a.jar", "b.jar"], missing: [], refused: [] },`),
  });
  await page.click("[data-project=p0]");
  await waitFor(page, () => document.querySelector("[data-testid=install]")?.textContent === "Install as Instance");
  await page.click("[data-testid=install]");
  await page.waitForSelector("[data-testid=install-message]");
  const said = await page.textContent("[data-testid=install-message]");
  expect(said.includes("2 files could not be downloaded"), `install message ${said}`);
  await page.evaluate(() => { location.hash = "#/instances"; });
  await page.waitForSelector("[data-id=day] [data-testid=failed-files-mark]");
  const mark = await page.textContent("[data-id=day] [data-testid=failed-files-mark]");
  expect(mark.toLowerCase() === "2 files not downloaded", `card mark ${mark}`);
});

test("catalogue: a team that could not be loaded says so", async ({ context, base }) => {
  const down = "HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/project/p1/members)";
  const page = await openApp(context, base, { hash: "#/instances/i1/mods/browse",
    setup: setup(`cmd_get_modrinth_team: { organization: null, members: [], unloaded: [${JSON.stringify(down)}] },`) });
  await page.click("[data-project=p1]");
  await page.waitForSelector("[data-testid=team-unloaded]");
  const said = await page.textContent("[data-testid=team-unloaded]");
  expect(said.includes("Some of the creators could not be loaded") && said.includes("api.modrinth.com is having trouble right now (error 503)"), said);
});
