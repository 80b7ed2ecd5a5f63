// The keyboard focus of a dialog, sheet, pop-up or menu: opening it moves the focus into it
// (to what already took it, else its first field, else its primary button, else its first
// control, else the box itself), Tab and Shift+Tab go round inside it while it is the
// topmost one open, and closing it gives the focus back to what had it before, unless the
// person has put the focus somewhere else meanwhile. Escape is the overlay stack's
// (lib/overlay.ts), which every such box registers with.
import { type RefObject, useEffect, useRef } from "react";
import { isTabKey } from "./keys";

const CONTROLS = [
  "a[href]", "button:not([disabled])", "input:not([disabled]):not([type=\"hidden\"])", "select:not([disabled])",
  "textarea:not([disabled])", "[contenteditable=\"true\"]", "[contenteditable=\"\"]", "[tabindex]:not([tabindex=\"-1\"])",
].join(", ");
const FIELDS = "input:not([disabled]):not([type=\"hidden\"]):not([type=\"checkbox\"]):not([type=\"radio\"]), textarea:not([disabled]), select:not([disabled])";

function shown(el: HTMLElement): boolean {
  if (el.closest("[hidden], [inert], [aria-hidden=\"true\"]")) return false;
  const style = el.ownerDocument.defaultView?.getComputedStyle(el);
  return !style || (style.visibility !== "hidden" && style.display !== "none");
}

// The controls Tab stops at inside the box, in document order.
export function tabStops(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(CONTROLS)).filter((el) => el.tabIndex >= 0 && shown(el));
}

// Where the focus goes as the box opens.
export function firstFocus(box: HTMLElement): HTMLElement {
  const pick = (selector: string) => Array.from(box.querySelectorAll<HTMLElement>(selector)).find(shown);
  return pick("[autofocus], [data-autofocus]") ?? pick(FIELDS) ?? pick(".btn-primary:not([disabled])") ?? tabStops(box)[0] ?? box;
}

// The open boxes, topmost last: only the topmost keeps Tab.
const open: HTMLElement[] = [];
let listening = false;

function onTab(e: KeyboardEvent): void {
  const box = open[open.length - 1];
  if (!isTabKey(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || !box) return;
  const stops = tabStops(box);
  const at = document.activeElement;
  const back = e.shiftKey;
  let next: HTMLElement | undefined;
  if (stops.length === 0) {
    // Nowhere to go inside (a menu of items): the focus stays, or comes back to the box.
    e.preventDefault();
    if (!at || !box.contains(at)) focusBox(box);
    return;
  }
  if (!at || !box.contains(at)) next = back ? stops[stops.length - 1] : stops[0];
  else {
    const i = stops.indexOf(at as HTMLElement);
    if (i < 0) {
      // From a spot Tab does not stop at (a menu item, the box itself): the stop after it, or before.
      const after = (s: HTMLElement) => !!(at.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
      next = back ? [...stops].reverse().find((s) => !after(s)) ?? stops[stops.length - 1] : stops.find(after) ?? stops[0];
    } else if (!back && i === stops.length - 1) next = stops[0];
    else if (back && i === 0) next = stops[stops.length - 1];
    // Between two stops inside the box the browser's own order holds.
    else return;
  }
  e.preventDefault();
  // Moved by a key: the ring shows, as it does where the browser's own Tab moves the focus.
  next.focus({ focusVisible: true } as FocusOptions);
}

function focusBox(box: HTMLElement): void {
  if (!box.hasAttribute("tabindex")) box.tabIndex = -1;
  box.focus({ preventScroll: true });
}

function listen(): void {
  if (listening || typeof document === "undefined") return;
  listening = true;
  // Bubbling, at the document: a field that keeps its own Tab (the time pair) says so first.
  document.addEventListener("keydown", onTab);
}

const focused = (): HTMLElement | null =>
  typeof document !== "undefined" && document.activeElement instanceof HTMLElement && document.activeElement !== document.body
    ? document.activeElement
    : null;

export function useDialogFocus(ref: RefObject<HTMLElement | null>, enabled = true): void {
  // What had the focus as the box was drawn open: before a field of it took the focus
  // (autoFocus) or the box's own code moved it.
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (enabled && !wasOpen.current) opener.current = focused();
  wasOpen.current = enabled;
  useEffect(() => {
    const box = ref.current;
    if (!enabled || !box) return;
    listen();
    open.push(box);
    if (!box.contains(document.activeElement)) {
      const target = firstFocus(box);
      if (target === box) focusBox(box);
      else target.focus({ preventScroll: true });
    }
    return () => {
      const i = open.lastIndexOf(box);
      if (i >= 0) open.splice(i, 1);
      const now = document.activeElement;
      const lost = !now || now === document.body || box.contains(now) || !now.isConnected;
      const back = opener.current;
      if (back?.isConnected && lost) back.focus({ preventScroll: true });
    };
  }, [enabled]);
}
