import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../style/icons";
import { errorText, isNetworkError } from "../state/errors";
import { checkOnline } from "../state/online";
import { getOpenMenu } from "./menu";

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
  useEffect(() => confirmRef.current?.focus(), []);
  return (
    <Overlay onOutside={onCancel}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 360 }} onClick={(e) => e.stopPropagation()}>
        <div className="modal-title">{title}</div>
        <div className="modal-subtitle">{message}</div>
        <div className="modal-actions">
          <button type="button" className="btn-ghost" onClick={onCancel}>{cancelLabel}</button>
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
