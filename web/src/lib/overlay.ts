// The stack of open overlays, topmost last. Escape and the system back action close only
// the topmost one, so one key press never closes two overlays.
import { useEffect, useRef } from "react";

type Entry = { close: () => void };

const stack: Entry[] = [];
let listening = false;
let forwarding = false;

function onKeyDown(e: KeyboardEvent): void {
  if (e.key !== "Escape" || forwarding || stack.length === 0) return;
  // Caught before every other handler: the rest of the page never sees this press.
  e.preventDefault();
  e.stopImmediatePropagation();
  stack[stack.length - 1].close();
}

function listen(): void {
  if (listening || typeof document === "undefined") return;
  listening = true;
  document.addEventListener("keydown", onKeyDown, true);
}

export function pushOverlay(close: () => void): () => void {
  listen();
  const entry: Entry = { close };
  stack.push(entry);
  return () => {
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
  };
}

export function overlayCount(): number {
  return stack.length;
}

// Closes the topmost overlay; false when none is open.
export function closeTopOverlay(): boolean {
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

// While mounted and enabled, the latest close action is on the stack.
export function useOverlayClose(close: () => void, enabled = true): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!enabled) return;
    return pushOverlay(() => latest.current());
  }, [enabled]);
}

// A bubbling Escape on the focused element, for overlays that close on their own key
// handling; it passes the stack's handler untouched.
export function sendEscape(): void {
  const target = (document.activeElement as HTMLElement | null) ?? document.body;
  forwarding = true;
  try {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true }));
  } finally {
    forwarding = false;
  }
}
