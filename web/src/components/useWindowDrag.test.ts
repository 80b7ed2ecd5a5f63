import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { type WindowDragHandlers, useWindowDrag } from "./useWindowDrag";

type Drag = { from: number; to: number };

const pointer = (type: string, x: number, y = 0) => act(() => void window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y })));

function setup(moveTo: (d: Drag, e: PointerEvent) => Drag = (d, e) => (e.clientX === d.to ? d : { ...d, to: e.clientX })) {
  const release = vi.fn();
  const move = vi.fn(moveTo);
  const initialProps: WindowDragHandlers<Drag> = { move, release };
  const hook = renderHook((handlers: WindowDragHandlers<Drag>) => useWindowDrag(handlers), { initialProps });
  return { hook, move, release };
}

describe("useWindowDrag", () => {
  it("follows moves anywhere in the window and releases with the last state", () => {
    const { hook, release } = setup();
    act(() => hook.result.current.start({ from: 1, to: 1 }));
    expect(hook.result.current.isDragging()).toBe(true);
    pointer("pointermove", 5, 7);
    pointer("pointermove", 9, 8);
    expect(hook.result.current.drag).toEqual({ from: 1, to: 9 });
    expect(hook.result.current.pointer).toEqual({ x: 9, y: 8 });
    pointer("pointerup", 9);
    expect(release).toHaveBeenCalledOnce();
    expect(release.mock.calls[0][0]).toEqual({ from: 1, to: 9 });
    expect([hook.result.current.drag, hook.result.current.pointer, hook.result.current.isDragging()]).toEqual([null, null, false]);
  });

  it("releases with the newest move when the page has rendered none of them yet", () => {
    // A busy page: the moves and the release are all handled before React renders again.
    const { hook, move, release } = setup();
    act(() => hook.result.current.start({ from: 1, to: 1 }));
    act(() => {
      for (const [type, x] of [["pointermove", 5], ["pointermove", 9], ["pointerup", 9]] as const) {
        window.dispatchEvent(new PointerEvent(type, { clientX: x }));
      }
    });
    expect(release.mock.calls.map(([d]) => d)).toEqual([{ from: 1, to: 9 }]);
    expect(move.mock.calls.map(([d]) => d)).toEqual([{ from: 1, to: 1 }, { from: 1, to: 5 }]);
    expect(hook.result.current.isDragging()).toBe(false);
  });

  it("ends on a cancel without releasing, and listens to nothing once ended", () => {
    const { hook, move, release } = setup();
    act(() => hook.result.current.start({ from: 1, to: 1 }, { x: 3, y: 4 }));
    expect(hook.result.current.pointer).toEqual({ x: 3, y: 4 });
    pointer("pointercancel", 2);
    expect(hook.result.current.drag).toBeNull();
    move.mockClear();
    pointer("pointermove", 6);
    pointer("pointerup", 6);
    expect(move).not.toHaveBeenCalled();
    expect(release).not.toHaveBeenCalled();
  });

  it("ignores the window while no drag runs", () => {
    const { move, release } = setup();
    pointer("pointermove", 4);
    pointer("pointerup", 4);
    expect(move).not.toHaveBeenCalled();
    expect(release).not.toHaveBeenCalled();
  });

  it("calls the handlers of the newest render", () => {
    const { hook, release } = setup();
    act(() => hook.result.current.start({ from: 1, to: 1 }));
    const newer = vi.fn();
    hook.rerender({ move: (d) => d, release: newer });
    pointer("pointerup", 3);
    expect(newer).toHaveBeenCalledWith({ from: 1, to: 1 }, expect.anything());
    expect(release).not.toHaveBeenCalled();
  });

  it("removes its listeners when unmounted mid-drag", () => {
    const { hook, move, release } = setup();
    act(() => hook.result.current.start({ from: 1, to: 1 }));
    hook.unmount();
    pointer("pointermove", 5);
    pointer("pointerup", 5);
    expect(move).not.toHaveBeenCalled();
    expect(release).not.toHaveBeenCalled();
  });
});
