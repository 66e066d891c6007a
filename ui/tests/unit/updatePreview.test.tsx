import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { freshApp, flush } from "./setup";
import UpdatePreview, { notesIds } from "../../screens/UpdatePreview";
import type { ContentUpdate } from "../../state/types";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

const updates = [
  { folder: "mods", oldFilename: "a.jar", name: "Alpha", currentVersionId: "a1", latestVersionId: "a2", latestVersionNumber: "2.0" },
  { folder: "mods", oldFilename: "b.jar", name: "Beta", currentVersionId: "b1", latestVersionId: "b2", latestVersionNumber: "5.1" },
] as ContentUpdate[];

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function open(onConfirm = vi.fn(), onClose = vi.fn()) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<UpdatePreview updates={updates} onConfirm={onConfirm} onClose={onClose} />));
  await act(async () => { await flush(); await flush(); });
  return { onConfirm, onClose };
}

const q = <T extends Element>(sel: string) => document.body.querySelectorAll<T>(sel);

describe("update preview", () => {
  it("asks for current and latest notes in list order", () => {
    expect(notesIds(updates)).toEqual(["a1", "a2", "b1", "b2"]);
  });

  it("unticking every row disables the button with a count of 0; the rest go back in order", async () => {
    freshApp({ answers: { cmd_get_version_notes: [{ id: "a1", versionNumber: "1.0" }, { id: "a2", changelog: "  \n " }] } });
    const { onConfirm } = await open();
    const button = q<HTMLButtonElement>("[data-testid=update-confirm]")[0];
    expect(q("[data-testid=update-versions]")[0].textContent).toBe("1.0 > 2.0");
    expect(q("[data-testid=update-versions]")[1].textContent).toBe("5.1");
    act(() => q<HTMLInputElement>("input[type=checkbox]")[0].click());
    act(() => button.click());
    expect(onConfirm).toHaveBeenCalledWith([updates[1]]);
    act(() => q<HTMLInputElement>("input[type=checkbox]")[1].click());
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Update 0");
  });

  it("a blank changelog or a failed request reads as no changelog", async () => {
    freshApp({ answers: { cmd_get_version_notes: [{ id: "a2", changelog: "  \n " }] } });
    await open();
    await act(async () => q<HTMLButtonElement>("[data-testid=update-toggle]")[0].click());
    expect(q("[data-testid=update-notes]")[0].textContent).toBe("This version has no changelog.");
    act(() => root?.unmount());
    freshApp({ errors: { cmd_get_version_notes: "boom" } });
    await open();
    await act(async () => q<HTMLButtonElement>("[data-testid=update-toggle]")[1].click());
    expect(q("[data-testid=update-notes]")[0].textContent).toBe("This version has no changelog.");
    expect(q("[data-testid=update-versions]")[0].textContent).toBe("2.0");
  });

  it("Escape closes only the dialog", async () => {
    freshApp({ answers: { cmd_get_version_notes: [] } });
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    const { onClose } = await open();
    act(() => { window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); });
    window.removeEventListener("keydown", behind);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(behind).not.toHaveBeenCalled();
  });
});
