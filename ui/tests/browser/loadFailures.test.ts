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
