// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dragOffset, dragOver, dropPosition, inDisplayOrder, movedOrder, rowShift } from "./rowDrag";

const ids = ["a", "b", "c", "d", "e"];
const step = 64;

// One drag from press to release: where it lands, the new order and what the core is told.
function drop(from: number, rowsMoved: number) {
  const offset = dragOffset(rowsMoved * step, from, ids.length, step);
  const over = dragOver(from, offset, ids.length, step);
  const order = movedOrder(ids, from, over);
  return { over, order: order.join(""), position: dropPosition(order, ids[from]) };
}

describe("a row drag", () => {
  it.each([
    { name: "the third of five, 2.6 rows down, lands fifth", from: 2, rows: 2.6, want: { over: 4, order: "abdec", position: { kind: "after", id: "e" } } },
    { name: "the second up to the top goes first", from: 1, rows: -1.2, want: { over: 0, order: "bacde", position: { kind: "first" } } },
    { name: "far past the top is held at the top", from: 3, rows: -9, want: { over: 0, order: "dabce", position: { kind: "first" } } },
    { name: "under half a row stays in place", from: 2, rows: 0.4, want: { over: 2, order: "abcde", position: { kind: "after", id: "b" } } },
    { name: "the last row one up", from: 4, rows: -0.6, want: { over: 3, order: "abced", position: { kind: "after", id: "c" } } },
  ])("$name", ({ from, rows, want }) => {
    expect(drop(from, rows)).toEqual(want);
  });

  it.each([
    { name: "down past the end", dy: 500, from: 2, want: 2 * step },
    { name: "up past the start", dy: -500, from: 2, want: -2 * step },
    { name: "inside the table", dy: 30, from: 0, want: 30 },
  ])("holds the offset: $name", ({ dy, from, want }) => {
    expect(dragOffset(dy, from, ids.length, step)).toBe(want);
  });

  it.each([
    { name: "moving down, the rows passed move up", drag: { from: 1, over: 3 }, want: [0, 0, -step, -step, 0] },
    { name: "moving up, the rows passed move down", drag: { from: 3, over: 1 }, want: [0, step, step, 0, 0] },
    { name: "in place, nothing moves", drag: { from: 2, over: 2 }, want: [0, 0, 0, 0, 0] },
  ])("$name", ({ drag, want }) => {
    expect(ids.map((_, i) => rowShift(i, drag, step))).toEqual(want);
  });
});

describe("inDisplayOrder", () => {
  const rows = ids.map((id) => ({ id }));
  it.each([
    { name: "no temporary order keeps the rows", order: null, want: "abcde" },
    { name: "a dropped order", order: ["b", "a", "c", "d", "e"], want: "bacde" },
    { name: "a row the order does not know goes after the known ones", order: ["e", "d", "c", "b"], want: "edcba" },
  ])("$name", ({ order, want }) => {
    expect(inDisplayOrder(rows, (r) => r.id, order).map((r) => r.id).join("")).toBe(want);
  });
});
