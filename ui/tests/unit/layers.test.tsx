import { afterEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, useNavigate } from "react-router-dom";
import { ConfirmDialog, DialogFocusHost } from "../../app/dialogs";
import { GlobalShortcuts } from "../../app/frame";
import { ContextMenuHost, openMenuAt } from "../../app/menu";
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
