// The pages' hook over followAnchor: the returned ref goes on the pop-up's box, which is
// then placed beside `anchor` for as long as both are mounted. The box's left, top and
// visibility belong to the placement: the component's own style leaves them out.
import { useLayoutEffect, useRef } from "react";
import { type FloatAnchor, type FloatPlace, followAnchor } from "./floating";

export function useFloating<T extends HTMLElement = HTMLDivElement>(
  anchor: FloatAnchor | null,
  place: FloatPlace = {},
  onGone?: () => void,
) {
  const ref = useRef<T>(null);
  const latestGone = useRef(onGone);
  latestGone.current = onGone;
  const { placement, gap, along, flips, margin, hides } = place;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !anchor) return;
    return followAnchor(anchor, el, { placement, gap, along, flips, margin, hides }, () => latestGone.current?.());
  }, [anchor, placement, gap, along, flips, margin, hides]);
  return ref;
}
