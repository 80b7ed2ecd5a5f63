// A press into a field that is not focused yet selects its whole text, so what is typed
// replaces it. Selecting on the focus event alone is not enough: when the button comes up,
// WebKit puts the caret where the pointer went down, and a typed 14 lands before a 10.
import type { MouseEvent } from "react";

export function focusSelectingAll(e: MouseEvent, input: HTMLInputElement | null): void {
  if (!input || input.disabled || e.button !== 0 || document.activeElement === input) return;
  e.preventDefault();
  input.focus();
  input.select();
}
