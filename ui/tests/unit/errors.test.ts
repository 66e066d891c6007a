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

  // The texts the back end's HTTP client produces (net/client.cpp), as they reach the page.
  it.each([
    ["error sending request for url (https://api.modrinth.com/v2/search?query=x): dns error: Could not resolve host: api.modrinth.com", OFFLINE],
    ["error sending request for url (http://127.0.0.1:9/x.jar): tcp connect error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", OFFLINE],
    ["error sending request for url (https://api.modrinth.com/v2/project/p0): operation timed out", OFFLINE],
    ["error sending request for url (https://cdn.modrinth.com/a.jar): tls error: SSL certificate problem: unable to get local issuer certificate", OFFLINE],
    // an answer came: not offline, and put in words
    ["error decoding response body", "The answer from the server could not be read. Try again in a while."],
    ["error decoding response body for url (https://api.modrinth.com/v2/project/p/version)", "The answer from api.modrinth.com broke off or could not be read. Try again in a while."],
    ["HTTP status server error (503 Service Unavailable) for url (https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar)",
      "cdn.modrinth.com is having trouble right now (error 503). Try again in a while."],
    ["HTTP status client error (403 Forbidden) for url (http://127.0.0.1:8123/v2/version_files)", "127.0.0.1:8123 turned the request down (error 403)."],
    // inside a longer message the rest stays as it was
    ["Failed to download sodium.jar: HTTP status server error (502 Bad Gateway) for url (https://cdn.modrinth.com/x.jar)",
      "Failed to download sodium.jar: cdn.modrinth.com is having trouble right now (error 502). Try again in a while."],
    ["error following redirect for url (https://cdn.modrinth.com/x.jar)", "error following redirect for url (https://cdn.modrinth.com/x.jar)"],
  ])("the client's %s", (text, shown) => {
    expect(isNetworkError(text)).toBe(shown === OFFLINE);
    expect(errorText(text)).toBe(shown);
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
