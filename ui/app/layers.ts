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

export function pushLayer(layer: Layer): void {
  if (!stack.includes(layer)) stack.push(layer);
}

/**
 * Takes a layer off the stack. The focus goes back to its opener when it was inside the layer
 * or nowhere (a layer the user left for another control keeps the focus where it went).
 */
export function removeLayer(layer: Layer): void {
  const at = stack.indexOf(layer);
  if (at < 0) return;
  stack.splice(at, 1);
  const active = document.activeElement as HTMLElement | null;
  const lost = !active || active === document.body || !active.isConnected || layer.el.contains(active);
  if (lost && at === stack.length && layer.opener?.isConnected) layer.opener.focus({ preventScroll: true });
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
