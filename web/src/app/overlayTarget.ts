// Whether a key press comes from inside an overlay, where Tab moves the focus instead of
// stepping through the sections.
import { isEditableTarget } from "../lib/keys";

const OVERLAY_SELECTOR = '[role="dialog"], [role="menu"], [role="listbox"], .menu, .pal, .panel, .bs, .pop3, .datepop';

export function isInsideOverlay(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  return isEditableTarget(el) || el.tagName === "SELECT" || el.closest(OVERLAY_SELECTOR) !== null;
}

// Whether a key press comes from a control that holds the focus (a button, a link, a
// focusable box) rather than from the page itself: key events reach the focused element, or
// the body when nothing has the focus.
export function isControlTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  return el !== el.ownerDocument.body && el !== el.ownerDocument.documentElement;
}
