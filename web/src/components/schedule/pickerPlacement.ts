// Where the month picker of a date field opens: under the field when the window has room
// for it there, else over it, and never past the window's edges.

export const PICKER_WIDTH = 260;
// Six weeks of days with the header and the footer; the picker is placed before it is
// measured, so this is what it assumes.
export const PICKER_HEIGHT = 330;
const GAP = 6;

export function placePicker(
  anchor: { left: number; top: number; bottom: number },
  win: { w: number; h: number },
): { left: number; top: number } {
  const top = win.h - anchor.bottom > PICKER_HEIGHT + GAP
    ? anchor.bottom + GAP
    : Math.max(GAP, anchor.top - GAP - PICKER_HEIGHT);
  const left = Math.max(GAP, Math.min(anchor.left, win.w - GAP - PICKER_WIDTH));
  return { left, top };
}
