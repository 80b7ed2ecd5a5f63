import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FloatAnchor, type FloatPlace, followAnchor } from "./floating";
import { menuPlace } from "./ui/kit";

// jsdom lays nothing out: every box here is given its rectangle, and the window its size.
type Box = { left: number; top: number; width: number; height: number };
const WIN = { w: 1200, h: 800 };

function rectOf(b: Box): DOMRect {
  return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => ({}) } as DOMRect;
}

// An element of the page whose box is `box` until the test moves it.
function element(box: Box): HTMLElement & { box: Box } {
  const el = Object.assign(document.createElement("button"), { box });
  el.getBoundingClientRect = () => rectOf(el.box);
  document.body.appendChild(el);
  return el;
}

function popup(width: number, height: number): HTMLElement {
  const el = document.createElement("div");
  el.style.width = `${width}px`;
  el.style.height = `${height}px`;
  Object.defineProperty(el, "offsetWidth", { value: width });
  Object.defineProperty(el, "offsetHeight", { value: height });
  el.getBoundingClientRect = () => rectOf({ left: parseFloat(el.style.left) || 0, top: parseFloat(el.style.top) || 0, width, height });
  document.body.appendChild(el);
  return el;
}

// Lets the placement's promise and the observers' callbacks run.
const settle = () => new Promise((r) => setTimeout(r, 0));
const placeOf = (el: HTMLElement) => ({ left: parseFloat(el.style.left), top: parseFloat(el.style.top), shown: el.style.visibility === "visible" });

beforeEach(() => {
  Object.defineProperty(document.documentElement, "clientWidth", { value: WIN.w, configurable: true });
  Object.defineProperty(document.documentElement, "clientHeight", { value: WIN.h, configurable: true });
});
afterEach(() => {
  document.body.innerHTML = "";
});

const CHIP_TIP: FloatPlace = { placement: "bottom-start", gap: 18, along: 14, hides: true };
const CHIP = { left: 280, top: 190, width: 120, height: 22 };
const chipAt = (left: number, top: number): Box => ({ ...CHIP, left, top });

describe("a pop-up's place", () => {
  // Each pop-up's own place where the window has room, and where it goes where it has none.
  it.each<{ name: string; anchor: () => FloatAnchor; size: [number, number]; place: FloatPlace; want: { left: number; top: number } }>([
    {
      name: "the chip tip: 14 px right of the pointer and 18 px below it",
      anchor: () => ({ element: element(CHIP), x: 300, y: 200 }), size: [300, 44], place: CHIP_TIP, want: { left: 314, top: 218 },
    },
    {
      name: "the chip tip near the window's foot: above the pointer",
      anchor: () => ({ element: element(chipAt(280, 770)), x: 300, y: 780 }), size: [300, 44], place: CHIP_TIP, want: { left: 314, top: 718 },
    },
    {
      name: "the chip tip near the right edge: slid 8 px inside it",
      anchor: () => ({ element: element(chipAt(1060, 190)), x: 1150, y: 200 }), size: [300, 44], place: CHIP_TIP, want: { left: 892, top: 218 },
    },
    {
      name: "a menu at a point: its corner at the point",
      anchor: () => ({ x: 300, y: 200 }), size: [240, 300], place: menuPlace({ x: 0, y: 0 }), want: { left: 300, top: 200 },
    },
    {
      name: "a menu at a point near the foot: slid up, not flipped",
      anchor: () => ({ x: 300, y: 700 }), size: [240, 300], place: menuPlace({ x: 0, y: 0 }), want: { left: 300, top: 492 },
    },
    {
      name: "a menu at a point left of the window: 8 px inside it",
      anchor: () => ({ x: -20, y: 2 }), size: [240, 300], place: menuPlace({ x: 0, y: 0 }), want: { left: 8, top: 8 },
    },
    {
      name: "a menu taller than the window: from 8 px under the top",
      anchor: () => ({ x: 300, y: 400 }), size: [240, 900], place: menuPlace({ x: 0, y: 0 }), want: { left: 300, top: 8 },
    },
    {
      name: "a menu of a button: 4 px under its bottom-left corner",
      anchor: () => element({ left: 40, top: 80, width: 50, height: 20 }), size: [240, 300], place: menuPlace(document.body), want: { left: 40, top: 104 },
    },
    {
      name: "a menu of a button near the window's foot: 4 px over its top-left corner, clear of it",
      anchor: () => element({ left: 40, top: 700, width: 50, height: 30 }), size: [240, 300], place: menuPlace(document.body), want: { left: 40, top: 396 },
    },
    {
      name: "a menu of a button with room neither under nor over it: 4 px left of it, slid up to 8 px over the foot",
      anchor: () => element({ left: 800, top: 380, width: 30, height: 30 }), size: [240, 500], place: menuPlace(document.body), want: { left: 556, top: 292 },
    },
    {
      name: "the month picker: 6 px under its field",
      anchor: () => element({ left: 300, top: 100, width: 150, height: 36 }), size: [260, 330], place: { gap: 6, margin: 6 }, want: { left: 300, top: 142 },
    },
    {
      name: "the month picker without room under its field: 6 px over it",
      anchor: () => element({ left: 300, top: 428, width: 150, height: 36 }), size: [260, 330], place: { gap: 6, margin: 6 }, want: { left: 300, top: 92 },
    },
    {
      name: "the month picker of a field at the right edge: 6 px inside it",
      anchor: () => element({ left: 1100, top: 100, width: 150, height: 36 }), size: [260, 330], place: { gap: 6, margin: 6 }, want: { left: 934, top: 142 },
    },
    {
      name: "the revoke confirmation: right-aligned 6 px under its button",
      anchor: () => element({ left: 600, top: 70, width: 100, height: 30 }), size: [290, 160], place: { placement: "bottom-end", gap: 6 }, want: { left: 410, top: 106 },
    },
    {
      name: "the revoke confirmation at the window's foot: on its button",
      anchor: () => element({ left: 600, top: 700, width: 100, height: 30 }), size: [290, 160], place: { placement: "bottom-end", gap: 6 }, want: { left: 410, top: 534 },
    },
    {
      name: "a habit's value pop-up: 8 px under its cell, 40 px left of it",
      anchor: () => element({ left: 300, top: 170, width: 30, height: 30 }), size: [252, 120], place: { gap: 8, along: -40 }, want: { left: 260, top: 208 },
    },
    {
      name: "a habit's value pop-up of the first cell: 8 px inside the window",
      anchor: () => element({ left: 20, top: 70, width: 30, height: 30 }), size: [252, 120], place: { gap: 8, along: -40 }, want: { left: 8, top: 108 },
    },
    {
      name: "a habit cell's tip: centred 8 px over the cell",
      anchor: () => element({ left: 300, top: 170, width: 30, height: 30 }), size: [100, 28], place: { placement: "top", gap: 8 }, want: { left: 265, top: 134 },
    },
    {
      name: "a sketch panel: under the body's top, right-aligned to its button",
      anchor: () => ({ element: element({ left: 900, top: 12, width: 100, height: 32 }), x: 1000, y: 56 }), size: [380, 400], place: { placement: "bottom-end", gap: 8 }, want: { left: 620, top: 64 },
    },
  ])("$name", async ({ anchor, size, place, want }) => {
    const box = popup(...size);
    const stop = followAnchor(anchor(), box, place);
    await settle();
    expect(placeOf(box)).toEqual({ ...want, shown: true });
    stop();
  });
});

describe("a pop-up beside its anchor", () => {
  it("follows its element when a box scrolls or the window is resized", async () => {
    const button = element({ left: 300, top: 100, width: 100, height: 30 });
    const box = popup(240, 200);
    const stop = followAnchor(button, box, menuPlace(button));
    await settle();
    expect(placeOf(box)).toEqual({ left: 300, top: 134, shown: true });
    button.box = { ...button.box, left: 700, top: 300 };
    window.dispatchEvent(new Event("resize"));
    await settle();
    expect(placeOf(box)).toEqual({ left: 700, top: 334, shown: true });
    button.box = { ...button.box, top: 260 };
    window.dispatchEvent(new Event("scroll"));
    await settle();
    expect(placeOf(box)).toEqual({ left: 700, top: 294, shown: true });
    stop();
  });

  it("keeps a point held by an element at its distance from that element while it scrolls", async () => {
    const chip = element(CHIP);
    const tip = popup(300, 44);
    const stop = followAnchor({ element: chip, x: 300, y: 200 }, tip, CHIP_TIP);
    await settle();
    chip.box = chipAt(280, 90);
    window.dispatchEvent(new Event("scroll"));
    await settle();
    expect(placeOf(tip)).toEqual({ left: 314, top: 118, shown: true });
    stop();
  });

  it("hides a tip while its anchor is out of the window, and shows it again when it is back", async () => {
    const chip = element(CHIP);
    const tip = popup(300, 44);
    const stop = followAnchor({ element: chip, x: 300, y: 200 }, tip, CHIP_TIP);
    chip.box = chipAt(280, -200);
    window.dispatchEvent(new Event("scroll"));
    await settle();
    expect(placeOf(tip).shown).toBe(false);
    chip.box = CHIP;
    window.dispatchEvent(new Event("scroll"));
    await settle();
    expect(placeOf(tip)).toEqual({ left: 314, top: 218, shown: true });
    stop();
  });

  it("keeps a menu in the window while its button is out of sight, where it can still be closed", async () => {
    const button = element({ left: 300, top: -200, width: 100, height: 30 });
    const box = popup(240, 200);
    const stop = followAnchor(button, box, menuPlace(button));
    await settle();
    expect(placeOf(box)).toEqual({ left: 300, top: 8, shown: true });
    stop();
  });

  it("tells its owner once when the anchor leaves the page, and is no longer moved", async () => {
    const chip = element(CHIP);
    const tip = popup(300, 44);
    const gone = vi.fn();
    const stop = followAnchor({ element: chip, x: 300, y: 200 }, tip, CHIP_TIP, gone);
    await settle();
    chip.remove();
    await settle();
    window.dispatchEvent(new Event("scroll"));
    await settle();
    expect(gone).toHaveBeenCalledTimes(1);
    expect(placeOf(tip)).toEqual({ left: 314, top: 218, shown: false });
    stop();
  });

  it("stands still once stopped", async () => {
    const button = element({ left: 300, top: 100, width: 100, height: 30 });
    const box = popup(240, 200);
    const stop = followAnchor(button, box, menuPlace(button));
    await settle();
    stop();
    button.box = { ...button.box, left: 700 };
    window.dispatchEvent(new Event("resize"));
    await settle();
    expect(placeOf(box).left).toBe(300);
  });
});
