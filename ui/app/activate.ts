import type { KeyboardEvent } from "react";

/**
 * Enter and Space on a focused row or tile act as its click, as on a button; keys pressed on a
 * control inside it stay that control's.
 */
export function onActivateKey(e: KeyboardEvent, act: () => void): void {
  if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
  e.preventDefault();
  act();
}

/** What makes a clickable row or tile a button for the keyboard. */
export function activatable(act: () => void) {
  return { role: "button", tabIndex: 0, onKeyDown: (e: KeyboardEvent) => onActivateKey(e, act) } as const;
}
