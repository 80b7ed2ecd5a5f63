// The slide of paged views: when the position moves by a few steps, the nodes slide in
// from where the old page was.
import { useLayoutEffect, useRef } from "react";
import { prefersReducedMotion } from "../lib/screen";

export type GlideInput = {
  enabled: boolean;
  position: number;
  size: number;
  maxStep: number;
  axis: "x" | "y";
  clip?: boolean;
  step: () => number;
  nodes: () => Array<HTMLElement | null | undefined>;
};

export const GLIDE_MS = 220;
const GLIDE_EASING = "cubic-bezier(.2,.8,.3,1)";
const running = new WeakMap<HTMLElement, Animation>();

// The steps to glide by, or 0 when this change does not glide.
export function glideSteps(prev: { position: number; size: number } | null, input: GlideInput, reducedMotion: boolean): number {
  if (!prev || !input.enabled || reducedMotion || prev.size !== input.size) return 0;
  const x = input.position - prev.position;
  return x !== 0 && Math.abs(x) <= input.maxStep ? x : 0;
}

export function clipInset(axis: "x" | "y", d: number): string {
  if (axis === "x") return `inset(0px ${Math.max(0, d)}px 0px ${Math.max(0, -d)}px)`;
  return `inset(${Math.max(0, -d)}px 0px ${Math.max(0, d)}px 0px)`;
}

function currentShift(node: HTMLElement, axis: "x" | "y"): number {
  const transform = getComputedStyle(node).transform;
  if (!transform || transform === "none") return 0;
  const m = new DOMMatrixReadOnly(transform);
  return axis === "x" ? m.m41 : m.m42;
}

export function useGlide(input: GlideInput): void {
  const prev = useRef<{ position: number; size: number } | null>(null);
  useLayoutEffect(() => {
    const x = glideSteps(prev.current, input, prefersReducedMotion());
    prev.current = { position: input.position, size: input.size };
    if (x === 0) return;
    for (const node of input.nodes()) {
      if (!node || typeof node.animate !== "function") continue;
      let d = x * input.step();
      const previous = running.get(node);
      if (previous && previous.playState === "running") {
        d += currentShift(node, input.axis);
        previous.cancel();
      }
      const from = input.axis === "x" ? `translateX(${d}px)` : `translateY(${d}px)`;
      const frames: Keyframe[] = input.clip
        ? [{ transform: from, clipPath: clipInset(input.axis, d) }, { transform: "none", clipPath: "inset(0px 0px 0px 0px)" }]
        : [{ transform: from }, { transform: "none" }];
      const animation = node.animate(frames, { duration: GLIDE_MS, easing: GLIDE_EASING });
      running.set(node, animation);
    }
  });
}
