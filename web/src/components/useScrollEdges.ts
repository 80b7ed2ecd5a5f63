// Which ends of a sideways scrolling box hide content: read on scroll and when the box or
// its content changes size, so a screen can mark the edge beyond which more lies.
import { type RefObject, useEffect, useState } from "react";

export type ScrollEdges = { before: boolean; after: boolean };

// A scroll position within a pixel of an end counts as that end: a zoomed page reports
// fractional positions that never quite reach it.
export function hiddenEdges(scrollLeft: number, clientWidth: number, scrollWidth: number): ScrollEdges {
  const rest = scrollWidth - clientWidth;
  if (rest <= 1) return { before: false, after: false };
  return { before: scrollLeft > 1, after: scrollLeft < rest - 1 };
}

// The scroll position that brings the span [start, start + width) of a sideways box's
// content into sight, `inset` clear of each edge (where a faded edge would dim it), moving
// as little as it can; a span wider than the room left shows from its start.
export function revealedScroll(
  view: { scrollLeft: number; clientWidth: number; scrollWidth: number },
  start: number,
  width: number,
  inset = 0,
): number {
  const max = Math.max(0, view.scrollWidth - view.clientWidth);
  const room = view.clientWidth - 2 * inset;
  let next = view.scrollLeft;
  if (width > room || start - inset < next) next = start - inset;
  else if (start + width + inset > next + view.clientWidth) next = start + width + inset - view.clientWidth;
  return Math.min(max, Math.max(0, next));
}

export function useScrollEdges(box: RefObject<HTMLElement | null>): ScrollEdges {
  const [edges, setEdges] = useState<ScrollEdges>({ before: false, after: false });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const read = () => {
      const next = hiddenEdges(el.scrollLeft, el.clientWidth, el.scrollWidth);
      setEdges((now) => (now.before === next.before && now.after === next.after ? now : next));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    watch?.observe(el);
    if (el.firstElementChild) watch?.observe(el.firstElementChild);
    return () => {
      el.removeEventListener("scroll", read);
      watch?.disconnect();
    };
  }, [box]);
  return edges;
}
