import { afterEach } from "vitest";

// Files that run without a DOM (`@vitest-environment node`) render nothing, so they skip the
// rendering library: loading it with React's DOM renderer costs every such file a third of a second.
if (typeof document !== "undefined") {
  const { cleanup } = await import("@testing-library/react");
  afterEach(() => cleanup());

  // jsdom has no PointerEvent; a MouseEvent with the pointer fields stands in.
  if (!("PointerEvent" in window)) {
    class PointerEventPolyfill extends MouseEvent {
      pointerId: number;
      pointerType: string;
      isPrimary: boolean;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 1;
        this.pointerType = init.pointerType ?? "mouse";
        this.isPrimary = init.isPrimary ?? true;
      }
    }
    (window as unknown as { PointerEvent: unknown }).PointerEvent = PointerEventPolyfill;
  }

  // jsdom's viewport has no size (the root's client box is 0 × 0), so every pop-up placed
  // inside it would be pressed into a corner; the window's own size stands in.
  Object.defineProperty(document.documentElement, "clientWidth", { configurable: true, get: () => window.innerWidth });
  Object.defineProperty(document.documentElement, "clientHeight", { configurable: true, get: () => window.innerHeight });
}
