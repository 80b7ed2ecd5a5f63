// Swiping a bottom sheet down: where a drag may start, how far the sheet follows the
// finger, and whether letting go closes it or springs it back.

export const SHEET_CLOSE_SHARE = 0.25;
// Pixels per millisecond; a flick this fast closes even a short drag.
export const SHEET_FLICK_SPEED = 0.6;
export const SHEET_LEAVE_MS = 180;

const CONTROLS = 'button, input, textarea, select, a, [role="menuitem"], [role="menuitemcheckbox"]';

// Only the grab bar and marked handles drag the sheet; the controls on them keep their
// own presses.
export function startsSheetDrag(target: EventTarget | null, leaving: boolean): boolean {
  if (leaving || !(target instanceof Element)) return false;
  if (!target.closest(".bs-grab, [data-sheet-handle]")) return false;
  return target.closest(CONTROLS) === null;
}

// The sheet follows the finger downward only.
export function sheetOffset(travel: number): number {
  return Math.max(0, travel);
}

export function sheetScrimOpacity(offset: number, height: number): number {
  if (height <= 0) return 1;
  return Math.min(1, Math.max(0, 1 - offset / height));
}

export type SheetMove = { y: number; t: number };

// The speed between the last two moves, in px per ms; 0 with fewer than two.
export function sheetSpeed(moves: readonly SheetMove[]): number {
  if (moves.length < 2) return 0;
  const a = moves[moves.length - 2];
  const b = moves[moves.length - 1];
  const dt = b.t - a.t;
  return dt > 0 ? (b.y - a.y) / dt : 0;
}

export function sheetClosesOnRelease(offset: number, height: number, speed: number): boolean {
  return offset > 0 && (offset > height * SHEET_CLOSE_SHARE || speed > SHEET_FLICK_SPEED);
}
