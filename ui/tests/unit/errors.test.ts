import { beforeEach, describe, expect, it } from "vitest";
import { errorText, isCancelledError, isNetworkError, shareErrorText } from "../../state/errors";
import { appStore } from "../../state/store";
import { freshApp } from "./setup";

beforeEach(() => {
  freshApp();
});

const OFFLINE = "Couldn't connect. Check your internet connection and try again.";

describe("network errors", () => {
  it.each([
    ["error sending request for url (https://api.modrinth.com/v2/search)", true],
    ["Error Trying To Connect: tcp connect error", true],
    ["operation timed out", true],
    ["dns error: failed to lookup address information", true],
    ["Connection reset by peer", true],
    ["Network is unreachable (os error 101)", true],
    ["Folder not found", false],
    ["cancelled", false],
    ["", false],
  ])("%s → %s", (text, network) => {
    expect(isNetworkError(text)).toBe(network);
    expect(errorText(text)).toBe(network ? OFFLINE : text);
  });

  it("reads Error objects too", () => {
    expect(isNetworkError(new Error("connection refused"))).toBe(true);
    expect(errorText(new Error("Stop the instance first."))).toBe("Stop the instance first.");
  });
});

describe("share errors", () => {
  it.each([
    ["share:mod_unavailable:Sodium", "Sodium couldn't be downloaded from Modrinth. Nothing was changed."],
    ["share:something_new", "Something went wrong with the share server."],
    ["share:not_found", "No pack has that code."],
    ["share:mojang_refused:403 Forbidden: bad token", "Mojang refused the sign-in (403 Forbidden: bad token). Try signing out and back in."],
    ["share:mojang_refused", "Mojang refused the sign-in (). Try signing out and back in."],
    ["Folder not found", "Folder not found"],
    ["share:Not_Lowercase", "share:Not_Lowercase"],
  ])("%s", (text, shown) => expect(shareErrorText(text)).toBe(shown));

  it("follows the language", () => {
    appStore.setState((s) => ({ settings: { ...s.settings, language: "pl-pl" } }));
    expect(shareErrorText("share:mod_unavailable:Sodium")).toBe("Nie udało się pobrać z Modrinth: Sodium. Nic nie zostało zmienione.");
  });
});

it("only the exact text cancelled is a cancellation", () => {
  expect(isCancelledError("cancelled")).toBe(true);
  expect(isCancelledError(new Error("cancelled"))).toBe(true);
  expect(isCancelledError("Cancelled")).toBe(false);
  expect(isCancelledError("cancelled by user")).toBe(false);
});
