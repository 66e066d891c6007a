import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useLocation } from "react-router-dom";
import { FOCUSABLE, focusablesIn, focusedElement, pushLayer, removeLayer, type Layer } from "./layers";
import { Icon } from "../style/icons";
import { shell } from "../shell";
import { translate } from "../i18n/translate";

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  danger?: boolean;
  hint?: string;
  checked?: boolean;
  submenu?: MenuEntry[];
}
export type MenuEntry = MenuItem | "separator" | false | null | undefined;
type Tidy = MenuItem | "separator";

export interface OpenMenu {
  items: MenuEntry[];
  x: number;
  y: number;
  anchor: Element | null;
  alignRight: boolean;
  openedAt: number;
  /** what gets the focus back when the menu closes */
  opener: HTMLElement | null;
}

let slot: OpenMenu | null = null;
const subs = new Set<() => void>();
function setSlot(next: OpenMenu | null) {
  slot = next;
  for (const s of [...subs]) s();
}
export function getOpenMenu(): OpenMenu | null {
  return slot;
}
export function useOpenMenu(): OpenMenu | null {
  return useSyncExternalStore(
    (fn) => {
      subs.add(fn);
      return () => subs.delete(fn);
    },
    () => slot,
  );
}

/** Drops absent entries, leading, doubled and trailing separators. */
export function tidySeparators(entries: MenuEntry[]): Tidy[] {
  const out: Tidy[] = [];
  for (const e of entries) {
    if (!e) continue;
    if (e === "separator" && (out.length === 0 || out[out.length - 1] === "separator")) continue;
    out.push(e);
  }
  while (out.length && out[out.length - 1] === "separator") out.pop();
  return out;
}

export function openContextMenu(event: { preventDefault(): void; stopPropagation(): void; clientX: number; clientY: number; target?: EventTarget | null },
  items: MenuEntry[]): void {
  event.preventDefault();
  event.stopPropagation();
  setSlot({ items, x: event.clientX, y: event.clientY, anchor: null, alignRight: false, openedAt: performance.now(), opener: openerNow(event.target) });
}

// a menu opened while another is open gives the focus back where the first one would have; a
// right-click with nothing focused gives it to the row clicked (its own control, or the first in it)
const openerNow = (near?: EventTarget | null): HTMLElement | null => {
  if (slot?.opener) return slot.opener;
  const focused = focusedElement();
  if (focused || !(near instanceof Element)) return focused;
  const own = near.closest<HTMLElement>(FOCUSABLE);
  if (own) return own;
  for (let el: Element | null = near; el && el !== document.body; el = el.parentElement) {
    const inside = el instanceof HTMLElement ? focusablesIn(el)[0] : undefined;
    if (inside) return inside;
  }
  return null;
};

export function openMenuAt(event: { stopPropagation(): void; currentTarget: EventTarget | null }, items: MenuEntry[], alignRight = true): void {
  event.stopPropagation();
  const button = event.currentTarget as Element | null;
  if (slot && button && slot.anchor === button) {
    closeMenu();
    return;
  }
  const rect = button?.getBoundingClientRect() ?? { left: 0, right: 0, bottom: 0, top: 0 };
  setSlot({ items, x: alignRight ? rect.right : rect.left, y: rect.bottom + 4, anchor: button, alignRight, openedAt: performance.now(),
    opener: button instanceof HTMLElement ? button : openerNow() });
}

export function closeMenu(): void {
  if (slot) setSlot(null);
}

/**
 * Where a menu of size w×h goes in a layer of W×H; r scales the menu's point to layer pixels (a
 * pointer's window pixels; 1 for a point already measured in the layer). A menu taller than the
 * layer gets a height to scroll in.
 */
export function placeMenu(
  m: { x: number; y: number; alignRight: boolean; anchorTop: number | null },
  w: number, h: number, W: number, H: number, r: number,
): { left: number; top: number; maxHeight?: number; width?: number } {
  let left = m.x * r - (m.alignRight ? w : 0);
  let top = m.y * r;
  if (left + w > W - 6) left = m.alignRight ? W - w - 6 : m.x * r - w;
  // its width kept as measured: the scroll bar then takes room inside it, not beside it
  if (h > H - 12) return { left: Math.max(6, left), top: 6, maxHeight: H - 12, width: w };
  if (top + h > H - 6) top = m.anchorTop !== null ? m.anchorTop * r - h - 4 : top - h;
  return { left: Math.max(6, left), top: Math.max(6, Math.min(top, H - 6 - h)) };
}

/** The window measured as the page's boxes are (under the interface scale's zoom they are not in window pixels). */
export function windowRect(): DOMRect {
  const probe = document.createElement("div");
  probe.style.cssText = "position:fixed;inset:0;pointer-events:none;visibility:hidden";
  document.body.appendChild(probe);
  const r = probe.getBoundingClientRect();
  probe.remove();
  return r;
}

/** As the ref of a drop-down the page's layout puts under its button: it ends inside the window and scrolls beyond. */
export function fitInWindow(el: HTMLElement | null): void {
  if (!el) return;
  const r = el.getBoundingClientRect();
  const bottom = windowRect().bottom - 6;
  if (r.height === 0 || r.bottom <= bottom) return;
  const k = el.offsetHeight / r.height;
  el.style.maxHeight = `${Math.max(80, (bottom - r.top) * k)}px`;
  el.style.overflowY = "auto";
}

export function readClipboardText(): Promise<string> {
  return shell.clipboard.readText();
}

// --- Default right-click menu ---------------------------------------------------------

const TEXT_TYPES = new Set(["text", "search", "url", "email", "password", "number", "tel", ""]);

function editableField(target: EventTarget | null): HTMLElement | null {
  let el = target instanceof Element ? target : null;
  while (el) {
    if (el instanceof HTMLTextAreaElement) return el;
    if (el instanceof HTMLInputElement) return TEXT_TYPES.has((el.getAttribute("type") ?? "").toLowerCase()) ? el : null;
    if (el instanceof HTMLElement && el.isContentEditable) {
      // the outermost editable host
      let host: HTMLElement = el;
      while (host.parentElement && host.parentElement.isContentEditable) host = host.parentElement;
      return host;
    }
    el = el.parentElement;
  }
  return null;
}

export function editMenuItems(field: HTMLElement): MenuEntry[] {
  const isInput = field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement;
  const input = isInput ? (field as HTMLInputElement | HTMLTextAreaElement) : null;
  const password = field instanceof HTMLInputElement && field.type === "password";
  const readOnly = input ? input.readOnly || input.disabled : false;
  let hasSelection: boolean;
  if (input) {
    try {
      hasSelection = input.selectionStart === null ? true : input.selectionStart !== input.selectionEnd;
    } catch {
      hasSelection = true;
    }
  } else {
    hasSelection = (window.getSelection()?.toString() ?? "") !== "";
  }
  return [
    { label: translate("menu.cut"), hint: "Ctrl+X", disabled: readOnly || !hasSelection || password, icon: <Icon name="scissors" size={14} />,
      onClick: () => { field.focus(); document.execCommand("cut"); } },
    { label: translate("menu.copy"), hint: "Ctrl+C", disabled: !hasSelection || password, icon: <Icon name="copy" size={14} />,
      onClick: () => { field.focus(); document.execCommand("copy"); } },
    { label: translate("menu.paste"), hint: "Ctrl+V", disabled: readOnly, icon: <Icon name="clipboard" size={14} />,
      onClick: () => {
        readClipboardText().then((text) => { field.focus(); document.execCommand("insertText", false, text); }, () => {});
      } },
    "separator",
    { label: translate("menu.selectAll"), hint: "Ctrl+A", icon: <Icon name="selection" size={14} />,
      onClick: () => {
        field.focus();
        if (input) input.select();
        else {
          const range = document.createRange();
          range.selectNodeContents(field);
          const sel = window.getSelection();
          sel?.removeAllRanges();
          sel?.addRange(range);
        }
      } },
  ];
}

function defaultContextMenu(e: MouseEvent) {
  if (e.defaultPrevented) return;
  e.preventDefault();
  const field = editableField(e.target);
  if (field) {
    setSlot({ items: editMenuItems(field), x: e.clientX, y: e.clientY, anchor: null, alignRight: false, openedAt: performance.now(), opener: field });
    return;
  }
  const text = window.getSelection()?.toString() ?? "";
  if (text.trim() !== "") {
    setSlot({
      items: [{ label: translate("menu.copy"), hint: "Ctrl+C", icon: <Icon name="copy" size={14} />,
        onClick: () => void shell.clipboard.writeText(text).catch(() => document.execCommand("copy")) }],
      x: e.clientX, y: e.clientY, anchor: null, alignRight: false, openedAt: performance.now(), opener: openerNow(),
    });
    return;
  }
  closeMenu();
}

// --- Drawing ------------------------------------------------------------------------

function enabledIndexes(items: Tidy[]): number[] {
  return items.flatMap((it, i) => (it !== "separator" && !it.disabled ? [i] : []));
}

export function nextEnabled(items: Tidy[], active: number | null, dir: 1 | -1): number | null {
  const en = enabledIndexes(items);
  if (en.length === 0) return null;
  if (active === null) return dir === 1 ? en[0] : en[en.length - 1];
  const pos = en.indexOf(active);
  if (pos < 0) return dir === 1 ? en[0] : en[en.length - 1];
  return en[(pos + dir + en.length) % en.length];
}

export interface MenuListProps {
  items: MenuEntry[];
  onDone: () => void;
  depth?: number;
}

export function MenuList({ items, onDone, depth = 0 }: MenuListProps) {
  const tidy = tidySeparators(items);
  const [active, setActive] = useState<number | null>(null);
  const [openSub, setOpenSub] = useState<number | null>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const state = useRef({ active, openSub, tidy });
  state.current = { active, openSub, tidy };

  const run = (it: MenuItem, i: number) => {
    if (it.disabled) return;
    if (it.submenu && tidySeparators(it.submenu).length) {
      setOpenSub((s) => (s === i ? null : i));
      return;
    }
    onDone();
    it.onClick?.();
  };

  useEffect(() => {
    if (depth !== 0) return;
    const onKey = (e: KeyboardEvent) => {
      const { active: a, openSub: o, tidy: t } = state.current;
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setActive(nextEnabled(t, a, e.key === "ArrowDown" ? 1 : -1));
        setOpenSub(null);
      } else if (e.key === "Enter") {
        if (a === null) return;
        e.preventDefault();
        const it = t[a];
        if (it && it !== "separator") run(it, a);
      } else if (e.key === "ArrowRight") {
        const it = a !== null ? t[a] : null;
        if (it && it !== "separator" && it.submenu && !it.disabled) setOpenSub(a);
      } else if (e.key === "ArrowLeft") {
        if (o !== null) setOpenSub(null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [depth]);

  return (
    <>
      {tidy.map((it, i) =>
        it === "separator" ? (
          <div key={`sep${i}`} className="menu-sep" role="separator" />
        ) : (
          <div key={`it${i}`} style={{ position: "relative" }}>
            <button
              ref={(el) => { itemRefs.current[i] = el; }}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className={`menu-item${active === i ? " menu-item-active" : ""}${it.danger ? " menu-item-danger" : ""}`}
              disabled={it.disabled}
              aria-disabled={it.disabled}
              onMouseDown={(e) => e.preventDefault()}
              onMouseEnter={() => { setActive(i); setOpenSub(it.submenu && !it.disabled ? i : null); }}
              onClick={() => run(it, i)}
            >
              <span className="menu-item-icon">{it.checked ? <Icon name="check" size={14} /> : it.icon}</span>
              <span className="menu-item-label">{it.label}</span>
              {it.hint && <span className="menu-item-hint">{it.hint}</span>}
              {it.submenu && tidySeparators(it.submenu).length > 0 && <Icon name="chevronRight" size={12} />}
            </button>
            {openSub === i && it.submenu && tidySeparators(it.submenu).length > 0 && (
              <Submenu anchor={itemRefs.current[i]} items={it.submenu} onDone={onDone} depth={depth + 1} />
            )}
          </div>
        ),
      )}
    </>
  );
}

function Submenu({ anchor, items, onDone, depth }: { anchor: HTMLElement | null; items: MenuEntry[]; onDone: () => void; depth: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const [side, setSide] = useState<"right" | "left">("right");
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !anchor) return;
    const a = anchor.getBoundingClientRect();
    const w = el.getBoundingClientRect().width;
    setSide(a.right + 2 + w > window.innerWidth - 4 ? "left" : "right");
  }, [anchor]);
  return (
    <div ref={ref} className="menu" role="menu"
      style={{ top: -5, ...(side === "right" ? { left: "calc(100% + 2px)" } : { right: "calc(100% + 2px)" }) }}>
      <MenuList items={items} onDone={onDone} depth={depth} />
    </div>
  );
}

let scrollbar: number | null = null;
function scrollbarWidth(): number {
  if (scrollbar !== null) return scrollbar;
  const probe = document.createElement("div");
  probe.style.cssText = "position:fixed;top:0;left:0;width:100px;height:50px;overflow-y:scroll;visibility:hidden";
  document.body.appendChild(probe);
  scrollbar = probe.offsetWidth - probe.clientWidth;
  probe.remove();
  return scrollbar;
}

export function ContextMenuHost() {
  const menu = useOpenMenu();
  const layer = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<ReturnType<typeof placeMenu> | null>(null);

  useEffect(() => {
    window.addEventListener("contextmenu", defaultContextMenu);
    return () => window.removeEventListener("contextmenu", defaultContextMenu);
  }, []);

  useLayoutEffect(() => {
    setPos(null);
    if (!menu || !layer.current || !box.current) return;
    const L = layer.current.getBoundingClientRect();
    const M = box.current.getBoundingClientRect();
    // a menu taller than the layer scrolls: its bar needs room beside the entries, not over their ends
    const width = (m: DOMRect) => m.width + (m.height > L.height - 12 ? scrollbarWidth() : 0);
    if (menu.anchor?.isConnected) {
      // the button and the layer are measured alike, whatever the page's zoom: no factor between them
      const b = menu.anchor.getBoundingClientRect();
      const at = { x: (menu.alignRight ? b.right : b.left) - L.left, y: b.bottom + 4 - L.top, alignRight: menu.alignRight, anchorTop: b.top - L.top };
      setPos(placeMenu(at, width(M), M.height, L.width, L.height, 1));
      return;
    }
    // a pointer's point is in window pixels, the layer in the zoomed page's
    const r = L.width / window.innerWidth || 1;
    setPos(placeMenu({ x: menu.x, y: menu.y, alignRight: menu.alignRight, anchorTop: null }, width(M), M.height, L.width, L.height, r));
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const inside = (t: EventTarget | null) => !!(t instanceof Node && box.current?.contains(t));
    const onDown = (e: MouseEvent) => {
      if (inside(e.target)) return;
      if (menu.anchor && e.target instanceof Node && menu.anchor.contains(e.target)) return;
      closeMenu();
    };
    const onScroll = (e: Event) => {
      if (inside(e.target)) return;
      if (performance.now() - menu.openedAt > 250) closeMenu();
    };
    const onWheel = (e: WheelEvent) => {
      if (!inside(e.target)) closeMenu();
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("wheel", onWheel, true);
    window.addEventListener("resize", closeMenu);
    window.addEventListener("blur", closeMenu);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("wheel", onWheel, true);
      window.removeEventListener("resize", closeMenu);
      window.removeEventListener("blur", closeMenu);
    };
  }, [menu]);

  // the menu is the layer in front: it takes the focus, so keys go to it and not to the page
  useLayoutEffect(() => {
    const el = box.current;
    if (!menu || !el) return;
    const entry: Layer = { el, opener: menu.opener, close: closeMenu, tabStays: true };
    pushLayer(entry);
    return () => removeLayer(entry);
  }, [menu]);
  // the box is hidden until placed, and a hidden box takes no focus
  useLayoutEffect(() => {
    const el = box.current;
    if (menu && pos && el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
  }, [menu, pos]);

  // a menu belongs to the screen it was opened on
  const { pathname } = useLocation();
  const shownOn = useRef(pathname);
  useEffect(() => {
    if (shownOn.current !== pathname) closeMenu();
    shownOn.current = pathname;
  }, [pathname]);

  if (!menu) return null;
  return (
    <div ref={layer} className="menu-layer" onContextMenu={(e) => { e.preventDefault(); e.stopPropagation(); }}>
      <div ref={box} className="menu" role="menu" data-testid="menu" tabIndex={-1}
        onBlur={(e) => {
          // the focus gone elsewhere closes it; its own button toggles it on the click that follows
          const to = e.relatedTarget as Node | null;
          if (to && !e.currentTarget.contains(to) && !menu.anchor?.contains(to)) closeMenu();
        }}
        style={{ left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos ? "visible" : "hidden",
          ...(pos?.maxHeight ? { maxHeight: pos.maxHeight, width: pos.width, maxWidth: "none", overflowY: "auto" } : {}) }}>
        <MenuList key={menu.openedAt} items={menu.items} onDone={closeMenu} />
      </div>
    </div>
  );
}
