// Decides what a document-level key press means to the shell. Kept free of the DOM so the
// rules can be checked case by case; useGlobalShortcuts feeds it real events.

import { isTabKey } from "../lib/keys";
import { type PageId, type Section, stepSection } from "./sections";

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  // The target is an INPUT, TEXTAREA or contenteditable element.
  editable: boolean;
  // The focus is inside a dialog, menu, listbox, panel, sheet or popover.
  insideOverlay: boolean;
  // The focus rests on a control of the page (a button, a link, a focusable box), not on
  // the page itself: Tab then moves the focus to the next control.
  onControl: boolean;
}

export interface ShortcutContext {
  section: PageId;
  visible: readonly Section[];
  canvasOpen: boolean;
}

export type ShortcutAction =
  | { kind: "togglePalette" }
  | { kind: "openPalette" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "quickNote" }
  | { kind: "section"; id: PageId };

function digitOf(press: KeyPress): number | null {
  const m = /^Digit([1-9])$/.exec(press.code ?? "") ?? /^([1-9])$/.exec(press.key);
  return m ? Number(m[1]) : null;
}

export function shortcutAction(press: KeyPress, ctx: ShortcutContext): ShortcutAction | null {
  const ctrl = press.ctrlKey || press.metaKey;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  // Physical key names keep the shortcuts working on a Russian layout.
  const letter = press.code?.startsWith("Key") ? press.code.slice(3).toLowerCase() : key;

  if (ctrl && letter === "k") return { kind: "togglePalette" };

  if (ctrl && (letter === "z" || letter === "y")) {
    if (ctx.canvasOpen) return null;
    // Also inside a text field: the keys step the application's history, not the field's.
    if (letter === "y" || press.shiftKey) return { kind: "redo" };
    return { kind: "undo" };
  }

  if (press.editable) return null;

  if (ctrl && letter === "n") return { kind: "openPalette" };

  if (letter === "n" && !ctrl && !press.altKey && !press.shiftKey) {
    return ctx.section === "sketches" ? null : { kind: "quickNote" };
  }

  if (press.altKey && !ctrl) {
    const digit = digitOf(press);
    if (digit !== null) {
      const target = ctx.visible[digit - 1];
      return target ? { kind: "section", id: target.id } : null;
    }
  }

  if (isTabKey(press) && !ctrl && !press.altKey) {
    if (ctx.canvasOpen || press.insideOverlay || press.onControl) return null;
    const id = stepSection(ctx.visible, ctx.section, press.shiftKey ? -1 : 1);
    return id ? { kind: "section", id } : null;
  }

  return null;
}
