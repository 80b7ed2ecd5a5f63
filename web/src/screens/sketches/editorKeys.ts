// Keys of the sketch editor that the drawing editor does not decide itself: letter
// shortcuts under any keyboard layout, and when Escape leaves the editor.

export type KeyLike = {
  key: string;
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
};

// The Latin key to send again for a press of a physical letter key that typed another
// script's letter (R under a Russian layout types "к"); null when the press is fine as it is.
export function latinRetype(e: KeyLike, inTextField: boolean): string | null {
  if (inTextField || e.altKey) return null;
  const match = /^Key([A-Z])$/.exec(e.code);
  if (!match) return null;
  if ([...e.key].length !== 1 || /^[A-Za-z]$/.test(e.key)) return null;
  const letter = match[1];
  // Copy, paste and cut keep their own path: the system clipboard events follow them.
  if ((e.ctrlKey || e.metaKey) && (letter === "C" || letter === "V" || letter === "X")) return null;
  return e.shiftKey ? letter : letter.toLowerCase();
}

export type EscapeContext = {
  realPress: boolean;
  ownOverlayOpen: boolean;
  renaming: boolean;
  inField: boolean;
  selectedCount: number;
  tool: string;
  editingText: boolean;
  drawing: boolean;
};

// What Escape does here: it closes the editor only when the drawing editor has no use for
// it. A selection is the one use the drawing editor leaves to us: it keeps the selection
// on Escape, so the press clears it and a second press closes.
export type EscapeAction = "close" | "deselect" | null;

export function escapeAction(c: EscapeContext): EscapeAction {
  if (!c.realPress || c.ownOverlayOpen || c.renaming || c.inField) return null;
  if (c.tool !== "selection" || c.editingText || c.drawing) return null;
  return c.selectedCount === 0 ? "close" : "deselect";
}
