// Where every pop-up of the pages stands: menus, pickers, panels and tips are placed here
// and nowhere else. A pop-up keeps its own place beside its anchor while that fits in the
// window, flips to the other side or slides along the edge where it does not, follows the
// anchor while a box scrolls or the window is resized, and closes once the anchor has left
// the page. A tip also hides while its anchor is scrolled out of sight.
import {
  type Middleware, type Placement, type VirtualElement, autoUpdate, computePosition, flip, hide, offset, shift,
} from "@floating-ui/dom";

// A point of the window stays where it is (a context menu opened at the pointer); a point
// held by an element moves with that element (a tip at the pointer over a chip that
// scrolls); an element anchors by its box.
export type FloatAnchor =
  | Element
  | { x: number; y: number }
  | { element: Element; x: number; y: number };

export type FloatPlace = {
  // Which side of the anchor, and which end of it, the pop-up starts at.
  placement?: Placement;
  // Away from the anchor, and along it (towards the end the placement names).
  gap?: number;
  along?: number;
  // Whether the pop-up may go to the other side of its anchor when its own side lacks
  // room. Without it the pop-up only slides, as far as it must, to stay inside the window.
  // "aside": where neither side above nor below has room, beside the anchor, left or right
  // of it, so that sliding along the window's edge never lays it over its anchor.
  flips?: boolean | "aside";
  // The least distance kept from the window's edges.
  margin?: number;
  // Whether the pop-up hides while its anchor element is scrolled out of sight. A tip does;
  // a menu or a picker stays in the window, where it can still be used and closed.
  hides?: boolean;
};

export const WINDOW_MARGIN = 8;

function anchorElement(anchor: FloatAnchor): Element | null {
  if (anchor instanceof Element) return anchor;
  return "element" in anchor ? anchor.element : null;
}

// The anchor as the library measures it. A point held by an element keeps its distance
// from the element's corner as it was when the point was given.
function reference(anchor: FloatAnchor): Element | VirtualElement {
  if (anchor instanceof Element) return anchor;
  const point = (x: number, y: number) => ({ x, y, left: x, top: y, right: x, bottom: y, width: 0, height: 0 });
  if (!("element" in anchor)) {
    const at = point(anchor.x, anchor.y);
    return { getBoundingClientRect: () => at };
  }
  const { element } = anchor;
  const start = element.getBoundingClientRect();
  const dx = anchor.x - start.left;
  const dy = anchor.y - start.top;
  return {
    contextElement: element,
    getBoundingClientRect: () => {
      const box = element.getBoundingClientRect();
      return point(box.left + dx, box.top + dy);
    },
  };
}

// A bare point has nothing to be scrolled out of sight; an element has.
// An anchor with no box at all is not laid out (nothing to see it by), not scrolled away.
function hasBox(element: Element | null): boolean {
  if (!element) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 || box.height > 0;
}

// The other side first, then left and right of the anchor, the pop-up's top at the anchor's.
function asideOf(placement: Placement): Placement[] {
  const [side, end] = placement.split("-") as [string, string | undefined];
  const other = { top: "bottom", bottom: "top", left: "right", right: "left" }[side]!;
  return [(end ? `${other}-${end}` : other) as Placement, "left-start", "right-start"];
}

function middleware(place: FloatPlace, held: boolean): Middleware[] {
  const margin = place.margin ?? WINDOW_MARGIN;
  const list: Middleware[] = [offset({ mainAxis: place.gap ?? 0, crossAxis: place.along ?? 0 })];
  const flips = place.flips ?? true;
  if (flips === "aside") list.push(flip({ padding: margin, crossAxis: false, fallbackPlacements: asideOf(place.placement ?? "bottom") }));
  else if (flips) list.push(flip({ padding: margin, crossAxis: false }));
  list.push(shift({ padding: margin, crossAxis: true }));
  if (held && place.hides) list.push(hide());
  return list;
}

// Places `floating` (fixed to the window) beside `anchor` now and on every change that can
// move either, until the returned function is called. `onGone` runs once when the anchor
// element has left the document; the pop-up is its owner's to close then.
export function followAnchor(
  anchor: FloatAnchor,
  floating: HTMLElement,
  place: FloatPlace = {},
  onGone?: () => void,
): () => void {
  const held = anchorElement(anchor);
  const ref = reference(anchor);
  const uses = middleware(place, held !== null);
  let stopped = false;
  let gone = false;
  // The first place is computed in the same task as the mount, before the window paints.
  floating.style.position = "fixed";

  const leave = () => {
    if (gone || stopped) return;
    gone = true;
    floating.style.visibility = "hidden";
    onGone?.();
  };

  const update = () => {
    if (stopped) return;
    if (held && !held.isConnected) {
      leave();
      return;
    }
    void computePosition(ref, floating, { placement: place.placement ?? "bottom-start", strategy: "fixed", middleware: uses })
      .then(({ x, y, middlewareData }) => {
        if (stopped || gone) return;
        floating.style.left = `${x}px`;
        floating.style.top = `${y}px`;
        floating.style.visibility = middlewareData.hide?.referenceHidden && hasBox(held) ? "hidden" : "visible";
      });
  };

  const stopUpdates = autoUpdate(ref, floating, update);
  // Neither a resize nor a scroll tells of an anchor removed from the page.
  const watch = held && typeof MutationObserver !== "undefined" ? new MutationObserver(() => {
    if (!held.isConnected) leave();
  }) : null;
  watch?.observe(document.body, { childList: true, subtree: true });
  return () => {
    stopped = true;
    stopUpdates();
    watch?.disconnect();
  };
}
