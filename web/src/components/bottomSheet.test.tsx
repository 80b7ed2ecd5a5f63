import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BottomSheet } from "./ui/kit";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(props: { closing?: boolean } = {}) {
  const onClose = vi.fn();
  render(
    <BottomSheet label="Задача" onClose={onClose} {...props}>
      <button type="button">Сохранить</button>
    </BottomSheet>,
  );
  const sheet = document.querySelector<HTMLElement>(".bs")!;
  sheet.getBoundingClientRect = () => ({ height: 300 }) as DOMRect;
  return { onClose, sheet, grab: sheet.querySelector(".bs-grab")! };
}

function pull(sheet: HTMLElement, from: Element, dy: number) {
  fireEvent.pointerDown(from, { clientY: 500, pointerType: "touch" });
  fireEvent.pointerMove(sheet, { clientY: 500 + dy / 2, pointerType: "touch" });
  fireEvent.pointerMove(sheet, { clientY: 500 + dy, pointerType: "touch" });
  fireEvent.pointerUp(sheet, { clientY: 500 + dy, pointerType: "touch" });
}

describe("BottomSheet", () => {
  it("closes when pulled down by a third, after its leaving animation", () => {
    const { onClose, sheet, grab } = mount();
    pull(sheet, grab, 100);
    expect(sheet.className).toContain("closing");
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(180));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("springs back from a slow tenth, and a press on a control never drags", () => {
    const { onClose, sheet, grab } = mount();
    pull(sheet, grab, 30);
    expect(sheet.style.transform).toBe("");
    pull(sheet, sheet.querySelector("button")!, 200);
    act(() => vi.advanceTimersByTime(500));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a cancelled pointer springs back", () => {
    const { onClose, sheet, grab } = mount();
    fireEvent.pointerDown(grab, { clientY: 500 });
    fireEvent.pointerMove(sheet, { clientY: 700 });
    expect(sheet.style.transform).toBe("translateY(200px)");
    fireEvent.pointerCancel(sheet);
    expect(sheet.style.transform).toBe("");
    act(() => vi.advanceTimersByTime(500));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("with an owner-controlled close calls onClose at once; Escape closes only the sheet", () => {
    const { onClose } = mount({ closing: false });
    const page = vi.fn();
    document.addEventListener("keydown", page);
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    document.removeEventListener("keydown", page);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(page).not.toHaveBeenCalled();
  });
});
