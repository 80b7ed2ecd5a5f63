// The pointer lifecycle of a drag on a grid. While a drag runs, moves, the release and a
// cancel anywhere in the window reach it, so the pointer may leave the grid. The handlers
// of the newest render see the newest drag state; a cancel ends the drag without effect.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNoSelectWhile } from "../lib/noSelect";

export type Point = { x: number; y: number };

export type WindowDragHandlers<D> = {
  // The drag after this move; returning the same object keeps the state as it is.
  move(drag: D, e: PointerEvent): D;
  // Called once the drag has ended, with its last state.
  release(drag: D, e: PointerEvent): void;
};

export type WindowDrag<D> = {
  drag: D | null;
  // The last pointer position seen during the drag, for a copy that follows the pointer.
  pointer: Point | null;
  start(drag: D, pointer?: Point): void;
  // Read from event handlers outside render, where `drag` may be stale.
  isDragging(): boolean;
};

export function useWindowDrag<D>(handlers: WindowDragHandlers<D>): WindowDrag<D> {
  const [drag, setDrag] = useState<D | null>(null);
  const [pointer, setPointer] = useState<Point | null>(null);
  // The newest drag, set with each change rather than read from the render: on a busy
  // machine the moves and the release can all arrive before the page renders the first
  // move, and a release read from the render dropped the block where the drag began.
  const current = useRef(drag);
  const latest = useRef(handlers);
  latest.current = handlers;

  const dragging = drag !== null;
  useNoSelectWhile(dragging);
  useEffect(() => {
    if (!dragging) return;
    const end = () => {
      current.current = null;
      setDrag(null);
      setPointer(null);
    };
    const move = (e: PointerEvent) => {
      const d = current.current;
      if (d === null) return;
      setPointer({ x: e.clientX, y: e.clientY });
      const next = latest.current.move(d, e);
      if (next === d) return;
      current.current = next;
      setDrag(next);
    };
    const up = (e: PointerEvent) => {
      const d = current.current;
      end();
      if (d !== null) latest.current.release(d, e);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", end);
    };
  }, [dragging]);

  const start = useCallback((next: D, at?: Point) => {
    current.current = next;
    setDrag(next);
    setPointer(at ?? null);
  }, []);
  const isDragging = useCallback(() => current.current !== null, []);
  return { drag, pointer, start, isDragging };
}
