// Keyboard helpers: "Ctrl" means Ctrl or Meta; letter shortcuts never act in text fields.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return true;
  return el.isContentEditable || el.getAttribute?.("contenteditable") === "true" || el.getAttribute?.("contenteditable") === "";
}

export const hasCtrl = (e: KeyboardEvent): boolean => e.ctrlKey || e.metaKey;

export const keyIs = (e: KeyboardEvent, letter: string): boolean => e.key.toLowerCase() === letter || e.code === `Key${letter.toUpperCase()}`;

// Tab, with or without Shift: WebKitGTK reports Shift+Tab with the key "Unidentified", and
// the physical key still reads Tab.
export const isTabKey = (e: { key: string; code?: string }): boolean => e.key === "Tab" || e.code === "Tab";

// Menus and dialogs own the keyboard while they are open: a Delete pressed there (or while
// one covers the list) must not reach the picked records behind it. An overlay counts while
// it is in the document and not hidden; a kept-but-hidden one (hidden, aria-hidden, inert,
// display: none) does not.
const OVERLAY_ROLES = '[role="menu"], [role="dialog"], [role="alertdialog"]';

function isShown(el: Element): boolean {
  if (el.closest('[hidden], [aria-hidden="true"], [inert]')) return false;
  for (let node: Element | null = el; node; node = node.parentElement) {
    if ((node as HTMLElement).style?.display === "none") return false;
  }
  return true;
}

export function isOverlayOpen(target: EventTarget | null, doc: Document = document): boolean {
  const el = target as Element | null;
  if (el && typeof el.closest === "function" && el.closest(OVERLAY_ROLES)) return true;
  return Array.from(doc.querySelectorAll(OVERLAY_ROLES)).some(isShown);
}

// The Delete of a list: not from a text field, not while a menu or dialog is open.
export const isListDelete = (e: KeyboardEvent): boolean =>
  e.key === "Delete" && !isEditableTarget(e.target) && !isOverlayOpen(e.target);

// The keys that open a focused row's menu: the Menu key, and Shift+F10 for keyboards
// without one. Neither opens the page's own menu in the web view, so the row opens it.
export const isMenuKey = (e: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "altKey" | "metaKey">): boolean =>
  e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);
