// @vitest-environment node
import { describe, expect, it } from "vitest";
import { placePicker } from "./pickerPlacement";

const win = { w: 1200, h: 800 };

describe("placePicker", () => {
  it.each([
    { name: "below with room under the field", anchor: { left: 300, top: 100, bottom: 136 }, want: { left: 300, top: 142 } },
    { name: "below with 337 px to spare", anchor: { left: 300, top: 427, bottom: 463 }, want: { left: 300, top: 469 } },
    { name: "above with exactly 336 px under the field", anchor: { left: 300, top: 428, bottom: 464 }, want: { left: 300, top: 92 } },
    { name: "above, held 6 px under the window top", anchor: { left: 300, top: 200, bottom: 500 }, want: { left: 300, top: 6 } },
    { name: "kept off the right edge", anchor: { left: 1100, top: 100, bottom: 136 }, want: { left: 934, top: 142 } },
    { name: "kept off the left edge", anchor: { left: -40, top: 100, bottom: 136 }, want: { left: 6, top: 142 } },
  ])("$name", ({ anchor, want }) => {
    expect(placePicker(anchor, win)).toEqual(want);
  });

  it("keeps the left edge in the window when the window is narrower than the picker", () => {
    expect(placePicker({ left: 50, top: 10, bottom: 40 }, { w: 200, h: 800 }).left).toBe(6);
  });
});
