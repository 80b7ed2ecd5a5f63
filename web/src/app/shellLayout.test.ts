// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  drawerOpenAfter, drawerShown, keyboardInset, moveDrawerGesture, nextExtraRegion, pxToken, shellClass, shellFlags,
  slidingPageWidth, startDrawerGesture,
} from "./shellLayout";

describe("shellFlags", () => {
  it.each([
    { name: "wide, fine pointer", compact: false, touch: false, wanted: false, rail: false, railButton: true, cls: "app-win" },
    { name: "wide, the user asked for the rail", compact: false, touch: false, wanted: true, rail: true, railButton: true, cls: "app-win rail" },
    { name: "wide touch screen is always a rail", compact: false, touch: true, wanted: false, rail: true, railButton: false, cls: "app-win touch rail" },
    { name: "compact never rails, even when asked", compact: true, touch: false, wanted: true, rail: false, railButton: false, cls: "app-win compact" },
    { name: "compact touch", compact: true, touch: true, wanted: true, rail: false, railButton: false, cls: "app-win compact touch" },
  ])("$name", ({ compact, touch, wanted, rail, railButton, cls }) => {
    const flags = shellFlags(compact, touch, wanted);
    expect({ rail: flags.rail, railButton: flags.railButton }).toEqual({ rail, railButton });
    expect(shellClass(flags)).toBe(cls);
  });
});

describe("rail slide", () => {
  it.each([
    { name: "to the rail the page grows to its end width", current: 900, win: 1148, target: 68, want: 1080 },
    { name: "to the wide sidebar the page keeps its wider current width", current: 1080, win: 1148, target: 248, want: 1080 },
  ])("$name", ({ current, win, target, want }) => {
    expect(slidingPageWidth(current, win, target)).toBe(want);
  });

  it.each([
    ["68px", 68],
    [" 248px ", 248],
    ["", 10],
    ["4rem", 10],
  ])("reads the token %j", (value, want) => {
    expect(pxToken(value as string, 10)).toBe(want);
  });
});

describe("keyboardInset", () => {
  it.each([
    { name: "no keyboard", inner: 800, vv: 800, top: 0, want: null },
    { name: "browser chrome of 80 px is not a keyboard", inner: 800, vv: 720, top: 0, want: null },
    { name: "a keyboard", inner: 800, vv: 499.6, top: 0, want: 300 },
    { name: "a scrolled viewport counts its offset", inner: 800, vv: 500, top: 200, want: 100 },
  ])("$name", ({ inner, vv, top, want }) => {
    expect(keyboardInset(inner, vv, top)).toBe(want);
  });
});

describe("drawer gesture", () => {
  it.each([
    { name: "under the slop nothing is decided", to: [7, 5], phase: "pending" },
    { name: "sideways becomes horizontal", to: [9, 3], phase: "horizontal" },
    { name: "mostly vertical is abandoned", to: [6, 12], phase: "abandoned" },
    { name: "a tie is not horizontal", to: [10, 10], phase: "abandoned" },
  ])("$name", ({ to, phase }) => {
    expect(moveDrawerGesture(startDrawerGesture("edge", 0, 0), to[0], to[1]).phase).toBe(phase);
  });

  it("keeps its first decision", () => {
    const g = moveDrawerGesture(startDrawerGesture("edge", 0, 0), 0, 20);
    expect(moveDrawerGesture(g, 200, 20).phase).toBe("abandoned");
  });

  it.each([
    { name: "edge swipe follows the finger", origin: "edge" as const, x: 100, want: 100 },
    { name: "edge swipe stops at the panel width", origin: "edge" as const, x: 500, want: 300 },
    { name: "edge swipe back past the edge shows nothing", origin: "edge" as const, x: -40, want: 0 },
    { name: "panel drag to the left hides part", origin: "panel" as const, x: -120, want: 180 },
    { name: "panel drag to the right stays full", origin: "panel" as const, x: 60, want: 300 },
  ])("$name", ({ origin, x, want }) => {
    expect(drawerShown(startDrawerGesture(origin, 0, 0), x, 300)).toBe(want);
  });

  it.each([
    { name: "edge: 30 % is not enough", origin: "edge" as const, shown: 90, open: false },
    { name: "edge: more than 30 % opens", origin: "edge" as const, shown: 91, open: true },
    { name: "panel: 70 % stays open", origin: "panel" as const, shown: 210, open: true },
    { name: "panel: less than 70 % closes", origin: "panel" as const, shown: 209, open: false },
  ])("$name", ({ origin, shown, open }) => {
    expect(drawerOpenAfter(origin, shown, 300)).toBe(open);
  });
});

describe("nextExtraRegion", () => {
  const sizes = { contentHeight: 700, visibleHeight: 700, spacerHeight: 40, regionHeight: 260 };
  it.each([
    { name: "fits: stays and records its height", state: { shown: true, recorded: 0 }, s: {}, want: { shown: true, recorded: 260 } },
    { name: "one pixel of overflow is tolerated", state: { shown: true, recorded: 0 }, s: { contentHeight: 701 }, want: { shown: true, recorded: 260 } },
    { name: "overflow hides it", state: { shown: true, recorded: 0 }, s: { contentHeight: 702 }, want: { shown: false, recorded: 260 } },
    { name: "hidden: a spacer just its height is not enough", state: { shown: false, recorded: 260 }, s: { spacerHeight: 261 }, want: { shown: false, recorded: 260 } },
    { name: "hidden: its height plus 2 px brings it back", state: { shown: false, recorded: 260 }, s: { spacerHeight: 262 }, want: { shown: true, recorded: 260 } },
  ])("$name", ({ state, s, want }) => {
    expect(nextExtraRegion(state, { ...sizes, ...s })).toEqual(want);
  });
});
