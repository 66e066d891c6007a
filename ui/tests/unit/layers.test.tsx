import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router-dom";
import { ConfirmDialog, DialogFocusHost } from "../../app/dialogs";
import { GlobalShortcuts } from "../../app/frame";
import { ContextMenuHost, openContextMenu, openMenuAt } from "../../app/menu";
import Screenshots from "../../screens/Screenshots";
import { layerOpen, useDropDown } from "../../app/layers";
import { PLAY_CURRENT_EVENT } from "../../state/flows";
import { freshApp } from "./setup";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;
let go: (path: string) => void = () => {};

function Nav() {
  const navigate = useNavigate();
  go = (p) => navigate(p);
  return null;
}

function mount(node: React.ReactNode, at = "/instances/a1") {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(
    <MemoryRouter initialEntries={[at]}>
      <Nav /><ContextMenuHost /><DialogFocusHost /><GlobalShortcuts />{node}
    </MemoryRouter>,
  ));
}

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = "";
  root = null;
});

// a key as the engine delivers it: to the focused element, bubbling up to the window
const press = (key: string, opts: KeyboardEventInit = {}) =>
  act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...opts })));

function Page({ onPlay }: { onPlay: () => void }) {
  return (
    <div>
      <input data-search data-testid="search" />
      <button type="button" data-testid="more" onClick={(e) => openMenuAt(e, [{ label: "Play", onClick: onPlay }, { label: "Lock", onClick: onPlay }])}>…</button>
    </div>
  );
}

function DropDown({ onPick }: { onPick: () => void }) {
  const [open, setOpen] = useState(false);
  const box = useDropDown(open, () => setOpen(false));
  return (
    <div ref={box}>
      <button type="button" data-testid="toggle" onClick={() => setOpen((o) => !o)}>New</button>
      {open && <div className="menu" data-testid="panel"><button type="button" onClick={onPick}>Join</button></div>}
    </div>
  );
}

describe("the layer in front owns the keys", () => {
  it("Enter in a menu opened from a button runs nothing of the page; Tab keeps the menu; Escape gives the focus back", () => {
    freshApp();
    const play = vi.fn();
    const pageEnter = vi.fn();
    window.addEventListener(PLAY_CURRENT_EVENT, pageEnter);
    mount(<Page onPlay={play} />);
    const more = document.querySelector("[data-testid=more]") as HTMLButtonElement;
    more.focus();
    act(() => more.click());
    const menu = document.querySelector("[data-testid=menu]") as HTMLElement;
    // the page's own Enter (the current instance's Play) and the menu's both heard Enter before
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));
    press("Tab");
    press("Enter");
    expect(pageEnter).not.toHaveBeenCalled();
    expect(play).not.toHaveBeenCalled();
    expect(menu.isConnected).toBe(true);
    press("Escape");
    expect(document.querySelector("[data-testid=menu]")).toBeNull();
    expect(document.activeElement).toBe(more);
    window.removeEventListener(PLAY_CURRENT_EVENT, pageEnter);
  });

  it("Ctrl+F behind a dialog leaves the search alone, and keys on a control behind it act on nothing", () => {
    freshApp();
    const behind = vi.fn();
    mount(
      <>
        <input data-search data-testid="search" />
        <button type="button" data-testid="behind" onKeyDown={behind}>x</button>
        <ConfirmDialog title="Delete Instance" message="Sure?" onConfirm={() => {}} onCancel={() => {}} />
      </>,
    );
    const search = document.querySelector("[data-testid=search]") as HTMLInputElement;
    search.getClientRects = () => [{}] as unknown as DOMRectList;
    search.getBoundingClientRect = () => ({ width: 100, height: 20 }) as DOMRect;
    press("f", { ctrlKey: true });
    expect(document.activeElement).not.toBe(search);
    expect(document.querySelector(".modal-overlay")!.contains(document.activeElement)).toBe(true);
    (document.querySelector("[data-testid=behind]") as HTMLElement).focus();
    press(" ");
    press("Enter");
    expect(behind).not.toHaveBeenCalled();
  });

  it("a drop-down closes on Escape with the focus back on its button, when the focus leaves it, and on another screen", () => {
    freshApp();
    mount(<><DropDown onPick={() => {}} /><button type="button" data-testid="elsewhere">x</button></>, "/instances");
    const toggle = document.querySelector("[data-testid=toggle]") as HTMLButtonElement;
    const open = () => { toggle.focus(); act(() => toggle.click()); expect(document.querySelector("[data-testid=panel]")).not.toBeNull(); };
    open();
    expect(document.querySelector("[data-testid=panel]")!.contains(document.activeElement)).toBe(true);
    press("Escape");
    expect(document.querySelector("[data-testid=panel]")).toBeNull();
    expect(document.activeElement).toBe(toggle);
    open();
    act(() => (document.querySelector("[data-testid=elsewhere]") as HTMLElement).focus());
    expect(document.querySelector("[data-testid=panel]")).toBeNull();
    open();
    act(() => go("/settings"));
    expect(document.querySelector("[data-testid=panel]")).toBeNull();
    expect(layerOpen()).toBe(false);
  });
});

// A list whose rows go away: a row's menu removes it after a destructive confirmation.
function Rows() {
  const [rows, setRows] = useState(["alpha", "beta", "gamma"]);
  const [pending, setPending] = useState<string | null>(null);
  return (
    <main className="content">
      <button type="button" data-testid="tab">Content</button>
      <div data-testid="rows">
        {rows.map((r) => (
          <div key={r} data-testid={`row-${r}`} onContextMenu={(e) => openContextMenu(e, [{ label: "Remove", onClick: () => setPending(r) }])}>
            <span>{r}</span>
            <button type="button" data-testid={`more-${r}`} onClick={(e) => openMenuAt(e, [{ label: "Remove", onClick: () => setPending(r) }])}>…</button>
          </div>
        ))}
      </div>
      {pending && (
        <ConfirmDialog danger title="Remove" message={pending} confirmLabel="Remove" onCancel={() => setPending(null)}
          onConfirm={() => { const r = pending; setPending(null); setTimeout(() => setRows((l) => l.filter((x) => x !== r)), 0); }} />
      )}
    </main>
  );
}

describe("when the control that opened a layer is gone, the focus goes to its neighbour", () => {
  // jsdom lays nothing out: every element counts as drawn
  let rects: PropertyDescriptor | undefined;
  beforeEach(() => {
    rects = Object.getOwnPropertyDescriptor(Element.prototype, "getClientRects");
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
  });
  afterEach(() => { if (rects) Object.defineProperty(Element.prototype, "getClientRects", rects); });

  const confirmRemove = async (row: string) => {
    const more = document.querySelector(`[data-testid=more-${row}]`) as HTMLButtonElement;
    more.focus();
    act(() => more.click());
    press("ArrowDown");
    press("Enter");
    await act(async () => { await Promise.resolve(); });
    // a destructive confirmation starts on Cancel: Enter there keeps the row
    expect((document.activeElement as HTMLElement).textContent).toBe("Cancel");
    // (jsdom moves no focus on Tab: the engine would)
    const remove = document.querySelector(".modal-card .btn-primary") as HTMLElement;
    act(() => remove.focus());
    act(() => remove.click());
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    await act(async () => { await Promise.resolve(); });
  };

  it.each([
    ["a middle row", "beta", "more-gamma"],
    ["the last row", "gamma", "more-beta"],
  ])("removing %s: Enter, Enter plays nothing and the focus is on the next row", async (_name, row, next) => {
    freshApp();
    const play = vi.fn();
    window.addEventListener(PLAY_CURRENT_EVENT, play);
    mount(<Rows />);
    await confirmRemove(row);
    expect(document.querySelector(`[data-testid=row-${row}]`)).toBeNull();
    expect(document.activeElement).not.toBe(document.body);
    expect((document.activeElement as HTMLElement).dataset.testid).toBe(next);
    press("Enter");
    expect(play).not.toHaveBeenCalled();
    window.removeEventListener(PLAY_CURRENT_EVENT, play);
  });

  it("Escape from a row's right-click menu, nothing focused before, leaves the focus on that row", () => {
    freshApp();
    mount(<Rows />);
    (document.activeElement as HTMLElement | null)?.blur();
    const row = document.querySelector("[data-testid=row-beta] span") as HTMLElement;
    act(() => void row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 })));
    expect(document.querySelector("[data-testid=menu]")).not.toBeNull();
    press("Escape");
    expect(document.querySelector("[data-testid=menu]")).toBeNull();
    expect((document.activeElement as HTMLElement).dataset.testid).toBe("more-beta");
  });
});

describe("the screenshot viewer under its own menu", () => {
  const shots = ["2025-03-04_18.00.01.png", "2025-03-04_18.00.02.png", "2025-03-04_18.00.03.png"]
    .map((name, i) => ({ name, path: `/s/${name}`, size: 1, modified: 1_700_000_000_000 + i }));

  it("arrows move the menu, not the picture behind it; its Delete asks about the picture on screen", async () => {
    const fake = freshApp({ answers: { cmd_list_screenshots: shots } });
    mount(<Routes><Route path="/instances/:id/screenshots" element={<Screenshots />} /></Routes>, "/instances/a1/screenshots");
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    act(() => (document.querySelectorAll("[data-testid=screenshot]")[0] as HTMLElement).click());
    await act(async () => { await Promise.resolve(); });
    const position = () => document.querySelector("[data-testid=viewer-position]")!.textContent;
    expect(position()).toContain(shots[0].name);
    const img = document.querySelector("[data-testid=viewer-image]") as HTMLElement;
    act(() => void img.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 })));
    await act(async () => { await Promise.resolve(); });
    expect(document.querySelector("[data-testid=menu]")).not.toBeNull();
    press("ArrowRight");
    press("ArrowRight");
    expect(position()).toContain(shots[0].name);
    act(() => ([...document.querySelectorAll("[data-testid=menu] button")].find((b) => b.textContent === "Delete") as HTMLElement).click());
    await act(async () => { await Promise.resolve(); });
    expect(document.querySelector(".modal-card")!.textContent).toContain(shots[0].name);
    expect(fake.calls.some((c) => c.cmd === "cmd_delete_screenshot")).toBe(false);
  });
});
