import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../style/icons";
import { errorText, isNetworkError } from "../state/errors";
import { checkOnline } from "../state/online";
import { getOpenMenu } from "./menu";
import { focusablesIn, focusWithRing, focusedElement, keepFocusOnPage, layers, pushLayer, removeLayer, topLayer, type Layer } from "./layers";

/** While mounted, Escape goes to `handler` and to no other key listener. */
export function useEscape(handler: (() => void) | null | undefined): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // an open menu closes first; the dialog gets the next Escape
      if (e.key !== "Escape" || !ref.current || getOpenMenu()) return;
      e.stopImmediatePropagation();
      e.stopPropagation();
      e.preventDefault();
      ref.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

// ---- Keyboard focus in dialogs -------------------------------------------------------------

const FIELD = 'input:not([disabled]):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]), select:not([disabled]), textarea:not([disabled])';

/** The open dialogs' layers, the one in front last. */
export function dialogLayers(): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const el of document.querySelectorAll<HTMLElement>('.modal-overlay, [aria-modal="true"]')) {
    const layer = (el.closest(".modal-overlay") as HTMLElement | null) ?? el;
    if (!out.includes(layer)) out.push(layer);
  }
  return out;
}

export { focusablesIn };

/**
 * Where a dialog's focus starts: its first field, else its default (primary) button, else its first
 * control. A destructive default is no default: an Enter too many must not delete, so the focus
 * starts on the way out (Cancel).
 */
export function firstFocusIn(layer: HTMLElement): HTMLElement | null {
  const all = focusablesIn(layer);
  const field = [...layer.querySelectorAll<HTMLElement>(FIELD)].find((el) => all.includes(el));
  const primary = [...layer.querySelectorAll<HTMLElement>(".btn-primary:not([disabled])")].find((el) => all.includes(el));
  if (field) return field;
  if (primary?.classList.contains("btn-danger")) return all.find((el) => el.tagName === "BUTTON" && !el.matches(".btn-primary, .btn-danger")) ?? null;
  return primary ?? all[0] ?? null;
}

/**
 * Which way a key moves the focus, if it is Tab. The engine hands a real Shift+Tab over as the
 * keysym ISO_Left_Tab, whose key is "Unidentified": its code still says Tab.
 */
export function tabMove(e: Pick<KeyboardEvent, "key" | "code" | "shiftKey">): "forward" | "back" | null {
  if (e.key === "ISO_Left_Tab") return "back";
  if (e.key !== "Tab" && e.code !== "Tab") return null;
  return e.shiftKey ? "back" : "forward";
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

const stop = (e: Event) => {
  e.preventDefault();
  e.stopImmediatePropagation();
};

/**
 * The keys while a layer is open, for the one in front: Tab and Shift+Tab go round its own
 * controls only (a menu, moved with the arrows, keeps the focus where it is); Escape closes a menu
 * or drop-down; a key pressed while the focus is outside it reaches nothing and brings the focus
 * back in. Runs before every other key listener (first on the window, in the capture phase).
 */
export function keyForTopLayer(e: KeyboardEvent): void {
  const top = topLayer();
  if (!top || e.defaultPrevented || MODIFIER_KEYS.has(e.key)) return;
  const active = focusedElement();
  const inside = !!active && top.el.contains(active);
  if (e.key === "Escape" && top.close) {
    stop(e);
    top.close();
    return;
  }
  const tab = tabMove(e);
  if (!tab) {
    // a key on a control below the layer in front reaches nothing, and the focus goes back into
    // the layer; with nothing focused only Enter and Space would act (on the page), the rest is the layer's
    const astray = active ? !inside : e.key === "Enter" || e.key === " ";
    if (astray && e.key !== "Escape") {
      stop(e);
      const list = top.el.querySelector<HTMLElement>(".menu");
      const to = top.tabStays ? top.el : list ? focusablesIn(list)[0] ?? null : firstFocusIn(top.el);
      if (to) focusWithRing(to);
    }
    return;
  }
  if (top.tabStays) {
    stop(e);
    if (!inside) focusWithRing(top.el);
    return;
  }
  const list = focusablesIn(top.el);
  const at = inside ? list.indexOf(active as HTMLElement) : -1;
  let to: HTMLElement | null | undefined = null;
  if (list.length === 0) to = undefined;
  else if (at === -1) to = tab === "back" ? list[list.length - 1] : list[0];
  else if (tab === "back" && at === 0) to = list[list.length - 1];
  else if (tab === "forward" && at === list.length - 1) to = list[0];
  else return;
  stop(e);
  if (to) focusWithRing(to);
}

/**
 * Mounted once by the frame: keeps the dialogs in the layer stack (menus and drop-downs put
 * themselves there) and gives the keys to the one in front. A dialog opened with nothing focused in
 * it focuses its first field or default button; when it closes, the focus goes back to what had it
 * before (the control that opened it).
 */
export function DialogFocusHost() {
  useEffect(() => {
    const open: Layer[] = [];
    // the last few elements that had the focus: a dialog's own autofocus comes before it is seen
    const recent: HTMLElement[] = [];
    const onFocusIn = (e: FocusEvent) => {
      if (!(e.target instanceof HTMLElement)) return;
      recent.push(e.target);
      if (recent.length > 8) recent.shift();
    };
    const sync = () => {
      const found = dialogLayers();
      for (let i = open.length - 1; i >= 0; i--) {
        if (found.includes(open[i].el) && open[i].el.isConnected) continue;
        const [gone] = open.splice(i, 1);
        removeLayer(gone);
      }
      for (const el of found) {
        if (open.some((o) => o.el === el)) continue;
        // the opener may sit in the layer below (the viewer's Delete), not in a menu that closed as it opened this
        const passing = (x: HTMLElement) => layers().some((l) => !!l.close && l.el.contains(x)) || found.some((l) => l !== el && l.contains(x) && !open.some((o) => o.el === l));
        const opener = [...recent].reverse().find((x) => x.isConnected && !el.contains(x) && !passing(x)) ?? null;
        const layer: Layer = { el, opener };
        open.push(layer);
        pushLayer(layer);
        if (!el.contains(document.activeElement)) firstFocusIn(el)?.focus();
      }
    };
    const watch = new MutationObserver(sync);
    watch.observe(document.body, { childList: true, subtree: true });
    window.addEventListener("focusin", onFocusIn, true);
    window.addEventListener("keydown", keyForTopLayer, true);
    const unkeep = keepFocusOnPage();
    sync();
    return () => {
      unkeep();
      watch.disconnect();
      window.removeEventListener("focusin", onFocusIn, true);
      window.removeEventListener("keydown", keyForTopLayer, true);
      for (const l of open) removeLayer(l);
    };
  }, []);
  return null;
}

interface OverlayProps {
  onOutside?: () => void;
  children: ReactNode;
  labelledBy?: string;
}

function Overlay({ onOutside, children }: OverlayProps) {
  const down = useRef(false);
  return createPortal(
    <div
      className="modal-overlay"
      onMouseDown={(e) => { down.current = e.target === e.currentTarget; }}
      onClick={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget && down.current) onOutside?.();
      }}
      onContextMenu={(e) => e.stopPropagation()}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface ConfirmDialogProps {
  title: string;
  message: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ title, message, confirmLabel = "Confirm", cancelLabel = "Cancel", danger = false, onConfirm, onCancel }: ConfirmDialogProps) {
  useEscape(onCancel);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  // a destructive confirmation starts on Cancel: a second Enter must not delete
  useEffect(() => (danger ? cancelRef : confirmRef).current?.focus(), []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <Overlay onOutside={onCancel}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 360 }} onClick={(e) => e.stopPropagation()}>
        <div className="modal-title">{title}</div>
        <div className="modal-subtitle">{message}</div>
        <div className="modal-actions">
          <button type="button" ref={cancelRef} className="btn-ghost" onClick={onCancel}>{cancelLabel}</button>
          <button type="button" ref={confirmRef} className={`btn-primary${danger ? " btn-danger" : ""}`}
            style={danger ? { background: "#C8200A" } : undefined} onClick={onConfirm}>{confirmLabel}</button>
        </div>
      </div>
    </Overlay>
  );
}

export interface ModalFrameProps {
  title: ReactNode;
  children?: ReactNode;
  onClose?: () => void;
  width?: number;
}

export function ModalFrame({ title, children, onClose, width = 380 }: ModalFrameProps) {
  useEscape(onClose);
  return (
    <Overlay onOutside={onClose}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width }} onClick={(e) => e.stopPropagation()}>
        <div className="modal-title">{title}</div>
        {children}
      </div>
    </Overlay>
  );
}

export function ErrorNotice({ message, style }: { message?: string | null; style?: CSSProperties }) {
  const network = !!message && isNetworkError(message);
  useEffect(() => {
    if (network) void checkOnline();
  }, [network, message]);
  if (!message) return null;
  return (
    <div className="notice notice-error" role="alert" style={style}>
      <Icon name="warning" size={15} style={{ marginTop: 2 }} />
      <span className="selectable" style={{ whiteSpace: "pre-line" }}>{errorText(message)}</span>
    </div>
  );
}

export function SuccessNotice({ message, style, onDismiss }: { message?: string | null; style?: CSSProperties; onDismiss?: () => void }) {
  if (!message) return null;
  return (
    <div className="notice notice-success" role="status" onClick={onDismiss}
      style={{ cursor: onDismiss ? "pointer" : undefined, ...style }}>
      <Icon name="check" size={15} style={{ marginTop: 2 }} />
      <span>{message}</span>
    </div>
  );
}

export function PageHeader({ title, subtitle, icon, actions }: { title: ReactNode; subtitle?: ReactNode; icon?: ReactNode; actions?: ReactNode }) {
  return (
    <div className="page-header">
      {icon}
      <div className="page-header-text">
        <h1 className="page-title">{title}</h1>
        {subtitle !== null && subtitle !== undefined && subtitle !== "" && <div className="page-subtitle">{subtitle}</div>}
      </div>
      {actions && <div className="page-actions">{actions}</div>}
    </div>
  );
}

export function TabToolbar({ summary, actions }: { summary?: ReactNode; actions?: ReactNode }) {
  return (
    <div className="tab-toolbar">
      <div className="tab-toolbar-summary">{summary}</div>
      {actions && <div className="page-actions">{actions}</div>}
    </div>
  );
}

export function HelpTip({ text }: { text: string }) {
  const [show, setShow] = useState(false);
  return (
    <span className="help-tip" onMouseEnter={() => setShow(true)} onMouseLeave={() => setShow(false)}>
      ?
      {show && <span className="help-tip-bubble" role="tooltip">{text}</span>}
    </span>
  );
}
