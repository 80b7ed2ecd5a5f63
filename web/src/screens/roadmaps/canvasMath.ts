// Geometry of the roadmap canvas: the view (zoom and offset), milestone boxes, resizing,
// arrows between boxes, fitting everything in view and where a dragged task lands.

import type { Milestone, MilestoneLink } from "../../lib/api";

export type Point = { x: number; y: number };
export type Box = { x: number; y: number; w: number; h: number };
// zoom in percent; x, y: screen offset in px of the canvas origin.
export type CanvasView = { zoom: number; x: number; y: number };

export const DEFAULT_VIEW: CanvasView = { zoom: 100, x: 40, y: 40 };
export const ZOOM_LEVELS = [40, 55, 70, 85, 100, 125, 150, 200] as const;
export const ZOOM_MIN = 40;
export const ZOOM_MAX = 200;
export const MIN_W = 200;
export const MIN_H = 100;
export const COLLAPSED_H = 56;
// The box the core gives a new milestone.
export const NEW_W = 280;
export const NEW_H = 240;
// A press must travel this far on screen before it moves a shell or a card.
export const DRAG_THRESHOLD_PX = 4;

export const canvasViewKey = (roadmapId: string) => `roadmap.canvas.${roadmapId}`;

export function isCanvasView(v: unknown): v is CanvasView {
  if (typeof v !== "object" || v === null) return false;
  const { zoom, x, y } = v as Record<string, unknown>;
  const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
  return finite(zoom) && zoom > 0 && finite(x) && finite(y);
}

// Levels apply between steps; a zoom reached by pinching steps to the nearest level beyond it.
export function zoomStep(zoom: number, direction: 1 | -1): number {
  if (direction > 0) return ZOOM_LEVELS.find((z) => z > zoom) ?? ZOOM_MAX;
  return [...ZOOM_LEVELS].reverse().find((z) => z < zoom) ?? ZOOM_MIN;
}

export function toCanvas(view: CanvasView, p: Point): Point {
  const k = view.zoom / 100;
  return { x: (p.x - view.x) / k, y: (p.y - view.y) / k };
}

// The canvas point under p stays under p.
export function zoomAbout(view: CanvasView, zoom: number, p: Point): CanvasView {
  const c = toCanvas(view, p);
  return { zoom, x: p.x - (c.x * zoom) / 100, y: p.y - (c.y * zoom) / 100 };
}

const finiteOr = (n: number, fallback: number) => (Number.isFinite(n) ? n : fallback);

export function milestoneBox(m: Pick<Milestone, "canvasX" | "canvasY" | "canvasW" | "canvasH" | "collapsed">): Box {
  return {
    x: finiteOr(m.canvasX, 0),
    y: finiteOr(m.canvasY, 0),
    w: finiteOr(m.canvasW, NEW_W),
    h: m.collapsed ? COLLAPSED_H : finiteOr(m.canvasH, NEW_H),
  };
}

// A moved box; the screen movement is converted to canvas units.
export function movedBox(box: Box, dxPx: number, dyPx: number, zoom: number): Box {
  const k = zoom / 100;
  return { ...box, x: Math.round(box.x + dxPx / k), y: Math.round(box.y + dyPx / k) };
}

export type Corner = "nw" | "ne" | "sw" | "se";

// dx, dy in canvas units; the edges opposite the dragged corner stay where they are.
export function resizedBox(box: Box, corner: Corner, dx: number, dy: number): Box {
  const left = corner === "nw" || corner === "sw";
  const top = corner === "nw" || corner === "ne";
  const w = Math.max(MIN_W, Math.round(left ? box.w - dx : box.w + dx));
  const h = Math.max(MIN_H, Math.round(top ? box.h - dy : box.h + dy));
  return { x: left ? box.x + box.w - w : box.x, y: top ? box.y + box.h - h : box.y, w, h };
}

// An arrow from source to target closes a circle when the source is reachable from the target.
export function closesCircle(links: readonly MilestoneLink[], sourceId: string, targetId: string): boolean {
  const seen = new Set<string>([targetId]);
  const queue = [targetId];
  while (queue.length > 0) {
    const at = queue.shift()!;
    if (at === sourceId) return true;
    for (const l of links) {
      if (l.fromMilestoneId === at && !seen.has(l.toMilestoneId)) {
        seen.add(l.toMilestoneId);
        queue.push(l.toMilestoneId);
      }
    }
  }
  return false;
}

export type Side = "left" | "right" | "top" | "bottom";
const OPPOSITE: Record<Side, Side> = { left: "right", right: "left", top: "bottom", bottom: "top" };
const OUTWARD: Record<Side, Point> = { left: { x: -60, y: 0 }, right: { x: 60, y: 0 }, top: { x: 0, y: -40 }, bottom: { x: 0, y: 40 } };

export function sidePoint(b: Box, side: Side): Point {
  switch (side) {
    case "left": return { x: b.x, y: b.y + b.h / 2 };
    case "right": return { x: b.x + b.w, y: b.y + b.h / 2 };
    case "top": return { x: b.x + b.w / 2, y: b.y };
    case "bottom": return { x: b.x + b.w / 2, y: b.y + b.h };
  }
}

export function curve(from: Point, fromSide: Side, to: Point, toSide: Side): string {
  const c1 = { x: from.x + OUTWARD[fromSide].x, y: from.y + OUTWARD[fromSide].y };
  const c2 = { x: to.x + OUTWARD[toSide].x, y: to.y + OUTWARD[toSide].y };
  return `M ${from.x} ${from.y} C ${c1.x} ${c1.y} ${c2.x} ${c2.y} ${to.x} ${to.y}`;
}

export function arrowSides(a: Box, b: Box): [Side, Side] {
  const dx = b.x + b.w / 2 - (a.x + a.w / 2);
  const dy = b.y + b.h / 2 - (a.y + a.h / 2);
  if (Math.abs(dx) >= Math.abs(dy)) return dx >= 0 ? ["right", "left"] : ["left", "right"];
  return dy >= 0 ? ["bottom", "top"] : ["top", "bottom"];
}

export function arrowPath(a: Box, b: Box): string {
  const [from, to] = arrowSides(a, b);
  return curve(sidePoint(a, from), from, sidePoint(b, to), to);
}

// The live arrow from a side handle to the pointer.
export function liveArrowPath(source: Box, side: Side, pointer: Point): string {
  return curve(sidePoint(source, side), side, pointer, OPPOSITE[side]);
}

export function boundingBox(boxes: readonly Box[]): Box | null {
  if (boxes.length === 0) return null;
  const x = Math.min(...boxes.map((b) => b.x));
  const y = Math.min(...boxes.map((b) => b.y));
  const right = Math.max(...boxes.map((b) => b.x + b.w));
  const bottom = Math.max(...boxes.map((b) => b.y + b.h));
  return { x, y, w: right - x, h: bottom - y };
}

export function fitAll(boxes: readonly Box[], width: number, height: number): CanvasView {
  const all = boundingBox(boxes);
  // A canvas not laid out yet has no room to fit into either.
  if (!all || all.w <= 0 || all.h <= 0 || width <= 0 || height <= 0) return { zoom: 100, x: 48, y: 48 };
  const limit = Math.min((width - 96) / all.w, (height - 96) / all.h) * 100;
  const zoom = [...ZOOM_LEVELS].reverse().find((z) => z <= limit) ?? ZOOM_MIN;
  const k = zoom / 100;
  return { zoom, x: (width - all.w * k) / 2 - all.x * k, y: (height - all.h * k) / 2 - all.y * k };
}

// Where a dragged card would go among a shell's cards (the header and progress take the
// first 84 units, each card 40).
export function insertionIndex(pointerCanvasY: number, box: Box, count: number): number {
  const i = Math.round((pointerCanvasY - box.y - 84) / 40);
  return Math.min(count, Math.max(0, i));
}

// What a card dropped at `index` of the target shell asks for: undefined when nothing
// changes, otherwise the task to insert before (null for the end).
export function taskDrop(
  sourceId: string, targetId: string, index: number, targetTaskIds: readonly string[],
): { beforeTaskId: string | null } | undefined {
  const before = targetTaskIds[index] ?? null;
  if (targetId === sourceId && before === null) return undefined;
  return { beforeTaskId: before };
}

// Where the timeline's "Этап" row puts a new milestone: 60 units right of the box that
// reaches furthest right, at its top; the origin when there are none.
export function nextFreeSpot(boxes: readonly Box[]): Point {
  let furthest: Box | null = null;
  for (const b of boxes) if (!furthest || b.x + b.w > furthest.x + furthest.w) furthest = b;
  return furthest ? { x: furthest.x + furthest.w + 60, y: furthest.y } : { x: 0, y: 0 };
}

export const MINIMAP_W = 176;
export const MINIMAP_H = 112;
const MINIMAP_PAD = 6;

export type Minimap = { region: Box; scale: number };

// The minimap shows the milestones together with the visible part of the canvas; none
// without milestones or with an empty region.
export function minimap(boxes: readonly Box[], view: CanvasView, width: number, height: number): Minimap | null {
  if (boxes.length === 0) return null;
  const region = boundingBox([...boxes, visiblePart(view, width, height)])!;
  if (region.w <= 0 || region.h <= 0) return null;
  const scale = Math.min((MINIMAP_W - 2 * MINIMAP_PAD) / region.w, (MINIMAP_H - 2 * MINIMAP_PAD) / region.h);
  return { region, scale };
}

export function minimapRect(map: Minimap, b: Box): Box {
  return {
    x: MINIMAP_PAD + (b.x - map.region.x) * map.scale,
    y: MINIMAP_PAD + (b.y - map.region.y) * map.scale,
    w: Math.max(2, b.w * map.scale),
    h: Math.max(2, b.h * map.scale),
  };
}

export function visiblePart(view: CanvasView, width: number, height: number): Box {
  const z = view.zoom / 100;
  // 0 − x rather than −x: an offset of 0 gives 0, not −0.
  return { x: (0 - view.x) / z, y: (0 - view.y) / z, w: width / z, h: height / z };
}

// Where a stage made by a double click at `p` goes: at that point, or moved back just so
// far that its whole box shows, with room for the selected box's handles (EDGE_PX on
// screen), so a click near the right or bottom edge does not put the new stage, and the
// field its name is typed in, out of sight. The view itself stays put.
const EDGE_PX = 12;
export function placedInView(p: Point, view: CanvasView, width: number, height: number, size = { w: NEW_W, h: NEW_H }): Point {
  // A canvas not laid out yet has no view to fit into.
  if (width <= 0 || height <= 0) return { x: Math.round(p.x), y: Math.round(p.y) };
  const seen = visiblePart(view, width, height);
  const edge = EDGE_PX / (view.zoom / 100);
  const fit = (at: number, from: number, room: number, extent: number) =>
    Math.round(Math.max(from, Math.min(at, from + room - edge - extent)));
  return { x: fit(p.x, seen.x, seen.w, size.w), y: fit(p.y, seen.y, seen.h, size.h) };
}

// A click on the minimap centres the view on the canvas point under it.
export function centredOn(map: Minimap, click: Point, view: CanvasView, width: number, height: number): CanvasView {
  const z = view.zoom / 100;
  const point = { x: map.region.x + (click.x - MINIMAP_PAD) / map.scale, y: map.region.y + (click.y - MINIMAP_PAD) / map.scale };
  return { zoom: view.zoom, x: width / 2 - point.x * z, y: height / 2 - point.y * z };
}

// Two fingers: the zoom follows the distance between them (whole percents within 40..200,
// not snapped to the levels), about the start midpoint, then moves with the midpoint.
export function pinchView(start: CanvasView, startDistance: number, distance: number, startMid: Point, mid: Point): CanvasView {
  const zoom = Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, (start.zoom * distance) / startDistance)));
  const about = zoomAbout(start, zoom, startMid);
  return { zoom, x: about.x + mid.x - startMid.x, y: about.y + mid.y - startMid.y };
}

// How many cards of a box's list end below the list's visible height, given where each
// card's bottom lies from the list's top; a card cut anywhere counts as left out.
export function cardsCut(listHeight: number, cardBottoms: readonly number[]): number {
  return cardBottoms.filter((bottom) => bottom > listHeight + 0.5).length;
}
