// Reordering habit rows by dragging: where the lifted row is, which rows make way, and
// the place the core is told about on release.

import type { Position } from "../../lib/api";

// Vertical travel before a press becomes a drag; a shorter press stays a click.
export const HABIT_DRAG_SLOP = 6;

export interface RowDrag {
  id: string;
  from: number;
  over: number;
}

// The lifted row follows the pointer but never leaves the table.
export function dragOffset(dy: number, from: number, rows: number, step: number): number {
  return Math.min((rows - 1 - from) * step, Math.max(-from * step, dy));
}

export function dragOver(from: number, offset: number, rows: number, step: number): number {
  return Math.min(rows - 1, Math.max(0, from + Math.round(offset / step)));
}

// How far a row that is not lifted moves to fill the gap the lifted one leaves.
export function rowShift(index: number, drag: Pick<RowDrag, "from" | "over">, step: number): number {
  const { from, over } = drag;
  if (from < over && index > from && index <= over) return -step;
  if (from > over && index >= over && index < from) return step;
  return 0;
}

export function movedOrder(ids: readonly string[], from: number, over: number): string[] {
  const next = [...ids];
  const [moved] = next.splice(from, 1);
  next.splice(over, 0, moved);
  return next;
}

// The drop as the core's position: after the row now above it, or first.
export function dropPosition(order: readonly string[], id: string): Position {
  const at = order.indexOf(id);
  return at > 0 ? { kind: "after", id: order[at - 1] } : { kind: "first" };
}

// Rows in the temporary order a drop left, for as long as it lasts; ids the order does
// not know keep their place after the known ones.
export function inDisplayOrder<T>(rows: readonly T[], idOf: (row: T) => string, order: readonly string[] | null): T[] {
  if (!order) return [...rows];
  const rank = new Map(order.map((id, i) => [id, i]));
  return [...rows].sort((a, b) => (rank.get(idOf(a)) ?? order.length) - (rank.get(idOf(b)) ?? order.length));
}
