// The pointer side of reordering habit rows. The lifted row follows the pointer through a
// style variable on the table root, so a move repaints without a render; only a change
// of the row under the pointer renders.

import { type PointerEvent as ReactPointerEvent, type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { useNoSelectWhile } from "../../lib/noSelect";
import { HABIT_DRAG_SLOP, type RowDrag, dragOffset, dragOver, movedOrder } from "./rowDrag";

export const DRAG_VAR = "--drag-y";

// The browser follows a drag's release with one click on the row; it must not open the panel.
function swallowNextClick(): void {
  const stop = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
  };
  document.addEventListener("click", stop, { capture: true, once: true });
  setTimeout(() => document.removeEventListener("click", stop, { capture: true }), 0);
}

interface Press {
  id: string;
  from: number;
  startY: number;
  started: boolean;
  over: number;
}

export function useRowDrag(
  ids: readonly string[],
  step: number,
  root: RefObject<HTMLElement | null>,
  onDrop: (order: string[], id: string) => void,
): { drag: RowDrag | null; onGrip: (id: string, e: ReactPointerEvent) => void } {
  const [drag, setDrag] = useState<RowDrag | null>(null);
  useNoSelectWhile(drag !== null);
  const press = useRef<Press | null>(null);
  const latest = useRef({ ids, step, onDrop });
  latest.current = { ids, step, onDrop };
  const detach = useRef<(() => void) | null>(null);
  useEffect(() => () => detach.current?.(), []);

  const onGrip = useCallback((id: string, e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const from = latest.current.ids.indexOf(id);
    if (from < 0) return;
    press.current = { id, from, startY: e.clientY, started: false, over: from };

    const onMove = (ev: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      const dy = ev.clientY - p.startY;
      if (!p.started) {
        if (Math.abs(dy) < HABIT_DRAG_SLOP) return;
        p.started = true;
        root.current?.style.setProperty(DRAG_VAR, "0px");
        setDrag({ id: p.id, from: p.from, over: p.from });
      }
      const { ids: rows, step: h } = latest.current;
      const offset = dragOffset(dy, p.from, rows.length, h);
      root.current?.style.setProperty(DRAG_VAR, `${offset}px`);
      const over = dragOver(p.from, offset, rows.length, h);
      if (over !== p.over) {
        p.over = over;
        setDrag({ id: p.id, from: p.from, over });
      }
    };
    const end = (dropped: boolean) => {
      const p = press.current;
      press.current = null;
      detach.current?.();
      if (!p?.started) return;
      root.current?.style.removeProperty(DRAG_VAR);
      setDrag(null);
      if (!dropped) return;
      swallowNextClick();
      if (p.over !== p.from) latest.current.onDrop(movedOrder(latest.current.ids, p.from, p.over), p.id);
    };
    const onUp = () => end(true);
    const onCancel = () => end(false);
    detach.current?.();
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    detach.current = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      detach.current = null;
    };
  }, [root]);

  return { drag, onGrip };
}
