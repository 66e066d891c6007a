// @ts-nocheck -- plain JavaScript browser checks, run by Vitest without type checking.
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test, openApp, expect, waitFor } from "./harness";

const results = join(dirname(fileURLToPath(import.meta.url)), "../../test-results");
const fake = (page, expr, arg) => page.evaluate(new Function("arg", `const f = window.__morvexFake; return (${expr});`), arg);

// a 64 × 64 PNG drawn in the page: one colour, with an optional changed pixel
const png = `((colour, dot) => { const c = document.createElement("canvas"); c.width = 64; c.height = 64; const x = c.getContext("2d");
  x.fillStyle = colour; x.fillRect(0, 0, 64, 64); if (dot) { x.fillStyle = "#000"; x.fillRect(0, 0, 1, 1); }
  return c.toDataURL("image/png").split(",")[1]; })`;

const setup = `{ answers: {
  cmd_load_saved_auth: { username: "Steve", uuid: "u1", accessToken: "t" },
  cmd_get_all_accounts: [{ username: "Steve", uuid: "u1", isSelected: true, offline: false }],
  cmd_get_minecraft_profile: { id: "u1", name: "Steve", skins: [{ id: "s", state: "ACTIVE", url: "https://t/skin", variant: "CLASSIC" }],
    capes: [{ id: "c1", state: "ACTIVE", url: "https://t/cape", alias: "Migrator" }] },
  cmd_fetch_skin: (a) => ${png}("#3366cc", false),
  cmd_list_saved_skins: () => [{ id: "k1", name: "Almost", slim: false, skinDataB64: ${png}("#3366cc", true), capeId: "c1" }],
  cmd_set_active_cape: null,
  cmd_upload_skin: null,
  cmd_update_saved_skin: null,
} }`;

test("skins: a nearly equal saved skin counts as worn; no cape applies only the cape", async ({ context, base }) => {
  const page = await openApp(context, base, { hash: "#/skins", setup });
  await page.waitForSelector("[data-testid=skin-stage] [data-testid=skin-name]");
  await page.waitForSelector("[data-testid=wearing-badge]");
  expect((await page.$$("[data-testid=skin-card]")).length === 1, "current skin shown beside its saved copy");
  expect((await page.$eval("[data-testid=skin-name]", (i) => i.value)) === "Almost", "worn name not taken from the saved skin");
  expect(!!(await page.$("[data-testid=skin-wearing]")), "apply offered for the worn skin");
  await page.click("[data-testid=cape-none]");
  await page.waitForSelector("[data-testid=skin-apply]");
  await page.screenshot({ path: join(results, "SkinEditor-stage.png") });
  await page.click("[data-testid=skin-apply]");
  await page.waitForSelector("text=Your skin is updated.");
  const capes = await fake(page, `f.callsOf("cmd_set_active_cape").map((c) => c.args)`);
  expect(JSON.stringify(capes) === '[{"capeId":""}]', JSON.stringify(capes));
  expect((await fake(page, `f.callsOf("cmd_upload_skin").length`)) === 0, "uploaded an unchanged image");
});

test("skins: without a Microsoft account only the prompt shows", async ({ context, base }) => {
  const page = await openApp(context, base, {
    hash: "#/skins",
    setup: `{ answers: { cmd_load_saved_auth: { username: "Bob", uuid: "o1", accessToken: "" },
      cmd_get_all_accounts: [{ username: "Bob", uuid: "o1", isSelected: true, offline: true }] } }`,
  });
  await page.waitForSelector("[data-testid=skins-sign-in]");
  expect((await fake(page, `f.callsOf("cmd_get_minecraft_profile").length`)) === 0, "profile asked for an offline account");
});

test("skins: a profile that could not be loaded names the server and what happened", async ({ context, base }) => {
  const refused = "HTTP status server error (503 Service Unavailable) for url (https://api.minecraftservices.com/minecraft/profile)";
  const page = await openApp(context, base, {
    hash: "#/skins",
    setup: setup.replace(/cmd_get_minecraft_profile: \{[\s\S]*?alias: "Migrator" \}\] \},/, `cmd_get_minecraft_profile: () => { throw ${JSON.stringify(refused)}; },`),
  });
  await page.waitForSelector("[data-testid=skins-load-failed]");
  const text = await page.textContent("[data-testid=skins-load-failed]");
  expect(text === "Could not load your skin from Minecraft. api.minecraftservices.com is having trouble right now (error 503). Try again in a while.", text);
});
