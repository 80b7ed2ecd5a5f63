// Whether a key press comes from inside an overlay, where Tab moves the focus instead of
// stepping through the sections.
import { isEditableTarget } from "../lib/keys";

const OVERLAY_SELECTOR = '[role="dialog"], [role="menu"], [role="listbox"], .menu, .pal, .panel, .bs, .pop3, .datepop';

export function isInsideOverlay(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  return isEditableTarget(el) || el.tagName === "SELECT" || el.closest(OVERLAY_SELECTOR) !== null;
}
