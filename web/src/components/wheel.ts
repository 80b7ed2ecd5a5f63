// Turns wheel movement into whole steps: one step per 100 px of accumulated delta.
import { useEffect, useRef, type RefObject } from "react";

export const WHEEL_STEP_PX = 100;
export const WHEEL_LINE_PX = 40;

export type WheelInput = { deltaX: number; deltaY: number; deltaMode: number; ctrlKey: boolean; shiftKey: boolean };

// Adds one event to the running total; answers the steps taken and the new total, or
// null when the event is left to the browser.
export function wheelSteps(total: number, e: WheelInput, plain: boolean): { steps: number[]; total: number } | null {
  if (e.ctrlKey || (!e.shiftKey && !plain)) return null;
  let delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
  if (e.deltaMode === 1) delta *= WHEEL_LINE_PX;
  let sum = total + delta;
  const steps: number[] = [];
  while (Math.abs(sum) >= WHEEL_STEP_PX) {
    const sign = Math.sign(sum);
    sum -= sign * WHEEL_STEP_PX;
    steps.push(sign);
  }
  return { steps, total: sum };
}

export function useWheelSteps(element: RefObject<HTMLElement | null>, onStep: (step: 1 | -1) => void, { plain = false } = {}): void {
  const latest = useRef(onStep);
  latest.current = onStep;
  useEffect(() => {
    const el = element.current;
    if (!el) return;
    let total = 0;
    const onWheel = (e: WheelEvent) => {
      const r = wheelSteps(total, e, plain);
      if (!r) return;
      e.preventDefault();
      total = r.total;
      for (const s of r.steps) latest.current(s as 1 | -1);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [element, plain]);
}
