// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { MilestoneLink } from "../../lib/api";
import {
  arrowPath, arrowSides, closesCircle, fitAll, insertionIndex, isCanvasView, milestoneBox, movedBox, resizedBox,
  centredOn, minimap, minimapRect, nextFreeSpot, pinchView, placedInView, taskDrop, toCanvas, zoomAbout, zoomStep,
} from "./canvasMath";

describe("zoom", () => {
  it.each([
    [100, 1, 125], [200, 1, 200], [90, -1, 85], [40, -1, 40], [90, 1, 100], [125, -1, 100],
  ] as const)("from %i a step %i gives %i", (zoom, dir, next) => expect(zoomStep(zoom, dir)).toBe(next));

  it("keeps the canvas point under the pointer", () => {
    const view = { zoom: 100, x: 40, y: 40 };
    const p = { x: 300, y: 200 };
    const before = toCanvas(view, p);
    const after = zoomAbout(view, 200, p);
    expect(after.zoom).toBe(200);
    expect(toCanvas(after, p)).toEqual(before);
  });

  it.each([
    [{ zoom: 100, x: 40, y: 40 }, true],
    [{ zoom: 0, x: 40, y: 40 }, false],
    [{ zoom: 100, x: Number.NaN, y: 0 }, false],
    [{ zoom: "100", x: 0, y: 0 }, false],
    [null, false],
  ])("stored view %j counts: %s", (v, ok) => expect(isCanvasView(v)).toBe(ok));
});

describe("boxes", () => {
  const m = { canvasX: 10, canvasY: 20, canvasW: 300, canvasH: 260, collapsed: false };
  it("takes the stored box, defaults for non-finite values and 56 high when collapsed", () => {
    expect(milestoneBox(m)).toEqual({ x: 10, y: 20, w: 300, h: 260 });
    expect(milestoneBox({ ...m, canvasX: Number.NaN, canvasW: Number.POSITIVE_INFINITY, canvasH: Number.NaN })).toEqual({ x: 0, y: 20, w: 280, h: 240 });
    expect(milestoneBox({ ...m, collapsed: true }).h).toBe(56);
  });

  it("moves by the screen distance divided by the zoom, rounded", () => {
    expect(movedBox({ x: 0, y: 0, w: 280, h: 240 }, 101, -50, 200)).toEqual({ x: 51, y: -25, w: 280, h: 240 });
  });

  it.each([
    { corner: "nw", dx: 150, dy: 200, want: { x: 80, y: 140, w: 200, h: 100 } },
    { corner: "se", dx: 20.4, dy: 10, want: { x: 0, y: 0, w: 300, h: 250 } },
    { corner: "ne", dx: -30, dy: -10, want: { x: 0, y: -10, w: 250, h: 250 } },
    { corner: "sw", dx: -20, dy: -500, want: { x: -20, y: 0, w: 300, h: 100 } },
  ] as const)("resizing by the $corner corner", ({ corner, dx, dy, want }) => {
    const box = { x: 0, y: 0, w: 280, h: 240 };
    const out = resizedBox(box, corner, dx, dy);
    expect(out).toEqual(want);
  });
});

describe("arrows", () => {
  const link = (from: string, to: string): MilestoneLink => ({ id: `${from}${to}`, fromMilestoneId: from, toMilestoneId: to });
  const chain = [link("A", "B"), link("B", "C")];
  it.each([
    ["C", "A", true], ["A", "C", false], ["B", "A", true], ["A", "A", true], ["C", "D", false],
  ])("drawing %s→%s closes a circle: %s", (from, to, bad) => expect(closesCircle(chain, from, to)).toBe(bad));

  const a = { x: 0, y: 0, w: 200, h: 100 };
  it.each([
    ["right of it", { x: 300, y: 0, w: 200, h: 100 }, ["right", "left"]],
    ["left of it", { x: -300, y: 0, w: 200, h: 100 }, ["left", "right"]],
    ["mostly below", { x: 100, y: 120, w: 200, h: 100 }, ["bottom", "top"]],
    ["above", { x: 0, y: -300, w: 200, h: 100 }, ["top", "bottom"]],
  ] as const)("joins a box %s", (_, b, sides) => expect(arrowSides(a, b)).toEqual(sides));

  it("bends 60 units out of a side and 40 out of the top or bottom", () => {
    expect(arrowPath(a, { x: 300, y: 0, w: 200, h: 100 })).toBe("M 200 50 C 260 50 240 50 300 50");
    expect(arrowPath(a, { x: 0, y: 300, w: 200, h: 100 })).toBe("M 100 100 C 100 140 100 260 100 300");
  });
});

describe("fit all", () => {
  it("gives zoom 200 and centres one 280 × 240 box in 800 × 600", () => {
    const view = fitAll([{ x: 100, y: 50, w: 280, h: 240 }], 800, 600);
    expect(view.zoom).toBe(200);
    expect(view.x + (100 + 140) * 2).toBe(400);
    expect(view.y + (50 + 120) * 2).toBe(300);
  });
  it("falls back to zoom 40 for a huge box and to the default without boxes", () => {
    expect(fitAll([{ x: 0, y: 0, w: 10000, h: 100 }], 800, 600).zoom).toBe(40);
    expect(fitAll([], 800, 600)).toEqual({ zoom: 100, x: 48, y: 48 });
  });
  it.each([
    [0, 600], [800, 0], [0, 0],
  ])("gives the default view in a %i × %i canvas", (w, h) => {
    expect(fitAll([{ x: 100, y: 50, w: 280, h: 240 }], w, h)).toEqual({ zoom: 100, x: 48, y: 48 });
  });
});

describe("task drop", () => {
  const box = { x: 0, y: 100, w: 280, h: 240 };
  it.each([
    [100, 0], [184, 0], [205, 1], [400, 3], [1000, 3],
  ])("pointer at canvas y %i gives index %i", (y, i) => expect(insertionIndex(y, box, 3)).toBe(i));

  it.each([
    { name: "below the last card of its own shell changes nothing", target: "m1", index: 3, want: undefined },
    { name: "above the first card of its own shell goes before it", target: "m1", index: 0, want: { beforeTaskId: "a" } },
    { name: "past the end of another shell goes last", target: "m2", index: 2, want: { beforeTaskId: null } },
  ])("a card dropped $name", ({ target, index, want }) => {
    const ids = target === "m1" ? ["a", "b", "c"] : ["x", "y"];
    expect(taskDrop("m1", target, index, ids)).toEqual(want);
  });
});

describe("next free spot", () => {
  it("goes 60 units right of the box reaching furthest right, at its top", () => {
    expect(nextFreeSpot([{ x: 0, y: 0, w: 280, h: 240 }, { x: 200, y: 300, w: 300, h: 100 }, { x: 400, y: 10, w: 50, h: 100 }])).toEqual({ x: 560, y: 300 });
    expect(nextFreeSpot([])).toEqual({ x: 0, y: 0 });
  });
});

describe("minimap", () => {
  const view = { zoom: 100, x: 0, y: 0 };
  it("maps the milestones and the visible part into 176 × 112 px", () => {
    const map = minimap([{ x: 0, y: 0, w: 1000, h: 200 }], view, 500, 400)!;
    expect(map.region).toEqual({ x: 0, y: 0, w: 1000, h: 400 });
    expect(map.scale).toBeCloseTo(0.164);
    expect(minimapRect(map, { x: 500, y: 0, w: 5, h: 5 })).toEqual({ x: 6 + 500 * map.scale, y: 6, w: 2, h: 2 });
  });
  it("centres the view on the clicked point and is absent without milestones", () => {
    const map = minimap([{ x: 0, y: 0, w: 1000, h: 200 }], view, 500, 400)!;
    const out = centredOn(map, { x: 6 + 500 * map.scale, y: 6 + 100 * map.scale }, view, 500, 400);
    expect(out.x).toBeCloseTo(250 - 500);
    expect(out.y).toBeCloseTo(200 - 100);
    expect(minimap([], view, 500, 400)).toBeNull();
  });
});

describe("pinch", () => {
  const start = { zoom: 100, x: 0, y: 0 };
  it.each([
    { name: "spreads to a whole percent", distance: 183, zoom: 183 },
    { name: "stops at 200", distance: 500, zoom: 200 },
    { name: "stops at 40", distance: 10, zoom: 40 },
  ])("$name", ({ distance, zoom }) => expect(pinchView(start, 100, distance, { x: 0, y: 0 }, { x: 0, y: 0 }).zoom).toBe(zoom));

  it("keeps the start midpoint's canvas point and follows the midpoint", () => {
    const out = pinchView(start, 100, 200, { x: 100, y: 100 }, { x: 130, y: 90 });
    expect(out).toEqual({ zoom: 200, x: -100 + 30, y: -100 - 10 });
  });
});

describe("a stage made by a double click", () => {
  const view = { zoom: 100, x: 40, y: 40 };
  it("goes where the pointer is when its box fits there", () => {
    expect(placedInView({ x: 100.4, y: 60.6 }, view, 1000, 600)).toEqual({ x: 100, y: 61 });
  });
  it("moves back from the right and bottom edges just so far that its whole box and its handles show", () => {
    // The view shows canvas x −40..960 and y −40..560; 12 px stay free for the handles.
    expect(placedInView({ x: 900, y: 500 }, view, 1000, 600)).toEqual({ x: 960 - 12 - 280, y: 560 - 12 - 240 });
  });
  it("counts the view's edges in canvas units at any zoom", () => {
    // At 50 % the view of 1000 × 600 px shows 2000 × 1200 units from −80, −80; 12 px are 24 units.
    expect(placedInView({ x: 1900, y: 100 }, { zoom: 50, x: 40, y: 40 }, 1000, 600)).toEqual({ x: 1920 - 24 - 280, y: 100 });
  });
  it("starts at the view's left and top edges when the view is smaller than its box", () => {
    expect(placedInView({ x: 100, y: 100 }, view, 200, 150)).toEqual({ x: -40, y: -40 });
  });
  it("keeps the pointer's point on a canvas not laid out yet", () => {
    expect(placedInView({ x: 200.4, y: 400 }, view, 0, 0)).toEqual({ x: 200, y: 400 });
  });
});
