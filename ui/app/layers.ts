// The stack of layers over the page: dialogs, the screenshot viewer, menus and drop-downs. The one
// in front owns the keyboard; nothing below it hears a key while it is open.
import { useEffect, useLayoutEffect, useRef } from "react";
import { useLocation } from "react-router-dom";

export interface Layer {
  el: HTMLElement;
  /** what had the focus when it opened; it gets the focus back when the layer closes */
  opener: HTMLElement | null;
  /** menus and drop-downs close on Escape and when the focus leaves them; dialogs close themselves */
  close?: () => void;
  /** a menu moves with the arrows: Tab stays where it is */
  tabStays?: boolean;
}

const stack: Layer[] = [];

export function layers(): readonly Layer[] {
  return stack;
}

export function topLayer(): Layer | null {
  return stack[stack.length - 1] ?? null;
}

/** True while any layer is open: the page's own shortcuts wait. */
export function layerOpen(): boolean {
  return stack.length > 0;
}

/**
 * Whether a key reaches `el`'s own listener: the page's (el null) only while no layer is open, a
 * layer's only while it is the one in front. Every key listener of a page or a layer asks first.
 */
export function keysReach(el: HTMLElement | null): boolean {
  const top = topLayer();
  if (!el) return top === null;
  return !!top && (top.el === el || top.el.contains(el));
}

export function pushLayer(layer: Layer): void {
  rememberPlace(layer.opener);
  if (!stack.includes(layer)) stack.push(layer);
}

/**
 * Takes a layer off the stack. The focus goes back to its opener when it was inside the layer
 * or nowhere (a layer the user left for another control keeps the focus where it went); an opener
 * gone with its row gives it to the row's neighbour instead.
 */
export function removeLayer(layer: Layer): void {
  const at = stack.indexOf(layer);
  if (at < 0) return;
  stack.splice(at, 1);
  const active = document.activeElement as HTMLElement | null;
  const lost = !active || active === document.body || !active.isConnected || layer.el.contains(active);
  if (!lost || at !== stack.length) return;
  const to = layer.opener?.isConnected ? layer.opener : layer.opener ? neighbourOf(layer.opener) : null;
  to?.focus({ preventScroll: true });
}

// ---- Where the focus goes when its element is gone ----------------------------------------

export const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

// what Tab can reach: drawn, not hidden, not taken out of the order
const shown = (el: HTMLElement) => el.getClientRects().length > 0 && el.tabIndex >= 0 && getComputedStyle(el).visibility !== "hidden";

export function focusablesIn(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(shown);
}

interface Place { self: HTMLElement; parent: HTMLElement; next: Element | null; prev: Element | null }
// with the address it was seen on: a control gone because the screen changed has no neighbour
// (the new screen starts with nothing focused, where Enter is its own shortcut)
const places = new WeakMap<HTMLElement, { href: string; chain: Place[] }>();

/** Notes where `el` sits (its ancestors and their siblings), so that a neighbour can be found once it is gone. */
export function rememberPlace(el: HTMLElement | null): void {
  if (!el?.isConnected) return;
  const chain: Place[] = [];
  for (let c: HTMLElement = el; c.parentElement && c !== document.body; c = c.parentElement) {
    chain.push({ self: c, parent: c.parentElement, next: c.nextElementSibling, prev: c.previousElementSibling });
  }
  places.set(el, { href: location.href, chain });
}

const reachable = (el: Element | null): HTMLElement | null => {
  if (!(el instanceof HTMLElement) || !el.isConnected) return null;
  if (el.matches(FOCUSABLE) && shown(el)) return el;
  return focusablesIn(el)[0] ?? null;
};

/**
 * The control next to where `gone` was: the next row, else the one before, else the first control
 * of the list, of the tab, of the page, never the body.
 */
export function neighbourOf(gone: HTMLElement): HTMLElement | null {
  const place = places.get(gone);
  if (place && place.href !== location.href) return null;
  for (const p of place?.chain ?? []) {
    if (p.self.isConnected) {
      const inside = reachable(p.self);
      if (inside) return inside;
      continue;
    }
    if (!p.parent.isConnected) continue;
    const side = [p.next, p.prev].find((s) => s?.parentElement === p.parent && reachable(s));
    if (side) return reachable(side);
  }
  const content = document.querySelector<HTMLElement>("main.content");
  if (!content) return null;
  const first = reachable(content);
  if (first) return first;
  content.tabIndex = -1;
  return content;
}

let last: HTMLElement | null = null;

/**
 * Mounted once: notes each focused element's place, and when the element that had the focus leaves
 * the page (its row removed, say) with the focus left on the body, gives it to its neighbour.
 */
export function keepFocusOnPage(): () => void {
  const onFocusIn = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement)) return;
    last = e.target;
    rememberPlace(last);
  };
  const watch = new MutationObserver(() => {
    if (!last || last.isConnected || focusedElement()) return;
    const gone = last;
    last = null;
    // a layer gone with it hands the focus on itself
    if (stack.some((l) => !l.el.isConnected)) return;
    const top = topLayer();
    const to = top ? reachable(top.el) ?? top.el : places.get(gone) ? neighbourOf(gone) : null;
    to?.focus({ preventScroll: true });
  });
  window.addEventListener("focusin", onFocusIn, true);
  watch.observe(document.body, { childList: true, subtree: true });
  return () => {
    window.removeEventListener("focusin", onFocusIn, true);
    watch.disconnect();
  };
}

/** The element that has the focus now, unless it is the page's body. */
export function focusedElement(): HTMLElement | null {
  const a = document.activeElement as HTMLElement | null;
  return a && a !== document.body && a !== document.documentElement ? a : null;
}

/**
 * Focuses `el` and, for a move made by a key, keeps the ring a keyboard's focus shows: the engine
 * draws it for its own Tab moves only, not for a focus set from a key handler.
 */
export function focusWithRing(el: HTMLElement): void {
  el.focus({ focusVisible: true } as FocusOptions);
  if (el.matches(":focus-visible")) return;
  el.setAttribute("data-focus-ring", "");
  el.addEventListener("blur", () => el.removeAttribute("data-focus-ring"), { once: true });
}

/**
 * A drop-down shown under its button while `open`: a layer of its own. Put `ref` on the element
 * that holds both the button and the panel. It closes on Escape (the focus back on the button), on a
 * click outside, when the focus leaves it and when the route changes.
 */
export function useDropDown<T extends HTMLElement = HTMLDivElement>(open: boolean, close: () => void) {
  const ref = useRef<T>(null);
  const closeRef = useRef(close);
  closeRef.current = close;
  const { pathname } = useLocation();
  const shownAt = useRef(pathname);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!open || !el) return;
    const opener = el.querySelector<HTMLElement>(":scope > button") ?? focusedElement();
    const layer: Layer = { el, opener, close: () => closeRef.current() };
    pushLayer(layer);
    // the first entry takes the focus, so keys go to the drop-down and not the page
    const first = [...el.querySelectorAll<HTMLElement>(".menu button:not([disabled]), .menu [tabindex='0']")][0];
    first?.focus({ preventScroll: true });
    const onDown = (e: MouseEvent) => { if (!el.contains(e.target as Node)) closeRef.current(); };
    const onFocusOut = (e: FocusEvent) => {
      const to = e.relatedTarget as Node | null;
      if (to && !el.contains(to)) closeRef.current();
    };
    window.addEventListener("mousedown", onDown, true);
    el.addEventListener("focusout", onFocusOut);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      el.removeEventListener("focusout", onFocusOut);
      removeLayer(layer);
    };
  }, [open]);
  useEffect(() => {
    if (open && shownAt.current !== pathname) closeRef.current();
    shownAt.current = pathname;
  }, [pathname, open]);
  return ref;
}
