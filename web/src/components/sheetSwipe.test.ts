import { describe, expect, it } from "vitest";
import { sheetClosesOnRelease, sheetOffset, sheetScrimOpacity, sheetSpeed, startsSheetDrag } from "./sheetSwipe";

describe("sheet swipe", () => {
  it.each([
    { name: "a third of the height closes", offset: 100, speed: 0.1, closes: true },
    { name: "a tenth, slowly, springs back", offset: 30, speed: 0.2, closes: false },
    { name: "a quick flick of a tenth closes", offset: 30, speed: 0.9, closes: true },
    { name: "exactly a quarter is not enough", offset: 75, speed: 0, closes: false },
    { name: "exactly the flick speed is not enough", offset: 30, speed: 0.6, closes: false },
    { name: "a fast flick upward that ends at the top stays", offset: 0, speed: 2, closes: false },
  ])("$name", ({ offset, speed, closes }) => {
    expect(sheetClosesOnRelease(offset, 300, speed)).toBe(closes);
  });

  it.each([
    { name: "two moves", moves: [{ y: 0, t: 0 }, { y: 10, t: 100 }, { y: 40, t: 125 }], want: 1.2 },
    { name: "one move has no speed", moves: [{ y: 40, t: 10 }], want: 0 },
    { name: "moves in the same millisecond", moves: [{ y: 10, t: 5 }, { y: 40, t: 5 }], want: 0 },
    { name: "moving back up is negative", moves: [{ y: 40, t: 0 }, { y: 20, t: 10 }], want: -2 },
  ])("speed: $name", ({ moves, want }) => {
    expect(sheetSpeed(moves)).toBe(want);
  });

  it("follows the finger downward only and fades the scrim with the offset", () => {
    expect([sheetOffset(-50), sheetOffset(0), sheetOffset(60)]).toEqual([0, 0, 60]);
    expect([sheetScrimOpacity(0, 300), sheetScrimOpacity(150, 300), sheetScrimOpacity(400, 300)]).toEqual([1, 0.5, 0]);
  });

  it("starts a drag on the grab bar and handles, never on their controls or while leaving", () => {
    document.body.innerHTML = `
      <div class="bs">
        <div class="bs-grab"></div>
        <div data-sheet-handle><span class="t">Задача</span><button>x</button><div role="menuitem">m</div></div>
        <div class="body"><span class="t2">текст</span></div>
      </div>`;
    const at = (sel: string) => document.querySelector(sel);
    expect(startsSheetDrag(at(".bs-grab"), false)).toBe(true);
    expect(startsSheetDrag(at(".t"), false)).toBe(true);
    expect(startsSheetDrag(at(".t"), true)).toBe(false);
    expect(startsSheetDrag(at("button"), false)).toBe(false);
    expect(startsSheetDrag(at('[role="menuitem"]'), false)).toBe(false);
    expect(startsSheetDrag(at(".t2"), false)).toBe(false);
    document.body.innerHTML = "";
  });
});
