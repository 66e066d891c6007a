import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { windowRect } from "./menu";

/** How long the pointer rests on the element before its hint shows (the desktop's own tooltip delay). */
export const HINT_DELAY_MS = 500;

/**
 * An element with a hint that the page draws itself, for elements a click takes the page away from.
 * The engine's own tooltip (a `title`) is a window of the desktop's: it stays where it is after the
 * click has changed the screen, until the pointer moves again. This one goes on a press, a key, a
 * wheel or scroll, the pointer leaving, and with the element.
 */
export function Hinted({ hint, as: Tag = "div", className, style, children, testid }: {
  hint: string; as?: "div" | "span"; className?: string; style?: CSSProperties; children: ReactNode; testid?: string;
}) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const hide = () => { stop(); setAnchor(null); };
  useEffect(() => stop, []);
  useEffect(() => {
    if (!anchor) return;
    const events = ["pointerdown", "keydown", "wheel", "scroll", "blur", "resize"] as const;
    for (const type of events) window.addEventListener(type, hide, true);
    return () => { for (const type of events) window.removeEventListener(type, hide, true); };
  }, [anchor]);
  const enter = (e: React.MouseEvent<HTMLElement>) => {
    const el = e.currentTarget;
    stop();
    if (!hint) return;
    timer.current = setTimeout(() => { timer.current = null; if (el.isConnected) setAnchor(el); }, HINT_DELAY_MS);
  };
  return (
    <Tag className={className} style={style} data-testid={testid} onMouseEnter={enter} onMouseLeave={hide} onMouseDown={hide}>
      {children}
      {anchor && createPortal(<HintBubble anchor={anchor} text={hint} />, document.body)}
    </Tag>
  );
}

function HintBubble({ anchor, text }: { anchor: HTMLElement; text: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  // measured alike with the window, whatever the page's zoom: under the element, inside the window
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const w = windowRect();
    const a = anchor.getBoundingClientRect();
    const b = el.getBoundingClientRect();
    const left = Math.max(6, Math.min(a.left - w.left, w.width - b.width - 6));
    const below = a.bottom - w.top + 6;
    setAt({ left, top: below + b.height > w.height - 6 ? Math.max(6, a.top - w.top - b.height - 6) : below });
  }, [anchor, text]);
  return (
    <div ref={box} className="hint-bubble" role="tooltip" data-testid="hint"
      style={at ? { left: at.left, top: at.top } : { left: 0, top: 0, visibility: "hidden" }}>
      {text}
    </div>
  );
}
