// Two finger-swipe actions on a list row; only touch pointers start the gesture.
import { useRef, useState, type PointerEvent, type ReactNode } from "react";

export type SwipeAction = { label: string; icon?: ReactNode; run: () => void };

export const SWIPE_SLOP = 10;
export const SWIPE_MAX = 120;
export const SWIPE_STUB = 12;
export const SWIPE_READY = 80;

// Offset of the row for a finger travel dx: far towards a side with an action, a short
// give towards a side without one.
export function swipeOffset(dx: number, hasRight: boolean, hasLeft: boolean): number {
  if (dx >= 0) return Math.min(dx, hasRight ? SWIPE_MAX : SWIPE_STUB);
  return Math.max(dx, -(hasLeft ? SWIPE_MAX : SWIPE_STUB));
}

// Once the finger has moved past the slop: a swipe when the travel is mostly sideways.
export function swipeIntent(dx: number, dy: number): "undecided" | "swipe" | "scroll" {
  if (Math.abs(dx) < SWIPE_SLOP && Math.abs(dy) < SWIPE_SLOP) return "undecided";
  return Math.abs(dx) > Math.abs(dy) ? "swipe" : "scroll";
}

export type SwipeRowProps = { enabled: boolean; right?: SwipeAction; left?: SwipeAction; children: ReactNode };

export function SwipeRow({ enabled, right, left, children }: SwipeRowProps) {
  const press = useRef<{ id: number; x: number; y: number; state: "undecided" | "swipe" | "scroll" } | null>(null);
  const [offset, setOffset] = useState(0);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!enabled || e.pointerType !== "touch") return;
    press.current = { id: e.pointerId, x: e.clientX, y: e.clientY, state: "undecided" };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.id !== e.pointerId || p.state === "scroll") return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (p.state === "undecided") {
      p.state = swipeIntent(dx, dy);
      if (p.state === "scroll") {
        press.current = null;
        return;
      }
      if (p.state === "undecided") return;
      e.currentTarget.setPointerCapture?.(e.pointerId);
    }
    setOffset(swipeOffset(dx, !!right, !!left));
  };
  const finish = (run: boolean) => {
    const p = press.current;
    press.current = null;
    if (run && p?.state === "swipe") {
      if (offset >= SWIPE_READY && right) right.run();
      else if (offset <= -SWIPE_READY && left) left.run();
    }
    setOffset(0);
  };

  const shown = offset > 0 ? right : offset < 0 ? left : undefined;
  const side = offset > 0 ? "right" : "left";
  const ready = Math.abs(offset) >= SWIPE_READY;
  return (
    <div
      className={press.current?.state === "swipe" ? "swipe is-swiping" : "swipe"}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => finish(true)}
      onPointerCancel={() => finish(false)}
    >
      {shown ? (
        <div className={`swipe-act ${side}${ready ? " ready" : ""}`} aria-hidden="true">
          {shown.icon}
          <span>{shown.label}</span>
        </div>
      ) : null}
      <div className="swipe-fg" style={offset ? { transform: `translateX(${offset}px)` } : undefined}>
        {children}
      </div>
    </div>
  );
}
