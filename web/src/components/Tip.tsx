// A tooltip the page draws itself (the main page shows no native ones), placed beside its
// anchor by the shared placement: it takes no pointer, hides while its anchor is out of
// sight, and goes when its anchor does.
import type { ReactNode } from "react";
import type { FloatAnchor, FloatPlace } from "./floating";
import { useFloating } from "./useFloating";

export function Tip({
  anchor, place, className = "tip", onGone, children,
}: { anchor: FloatAnchor; place: FloatPlace; className?: string; onGone: () => void; children: ReactNode }) {
  const ref = useFloating(anchor, { ...place, hides: true }, onGone);
  return <div ref={ref} className={className} role="tooltip">{children}</div>;
}
