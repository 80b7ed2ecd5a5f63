// A press into a field that is not focused yet selects its whole text, so what is typed
// replaces it. Selecting on the focus event alone is not enough: when the button comes up,
// WebKit puts the caret where the pointer went down, and a typed 14 lands before a 10.
import type { MouseEvent } from "react";

// `untouched`: the field has the focus but nothing was typed or pressed in it since it took
// it (a dialog that opened put the focus there): a press then selects it whole too.
export function focusSelectingAll(e: MouseEvent, input: HTMLInputElement | null, untouched = false): void {
  if (!input || input.disabled || e.button !== 0 || (document.activeElement === input && !untouched)) return;
  e.preventDefault();
  input.focus();
  input.select();
}
