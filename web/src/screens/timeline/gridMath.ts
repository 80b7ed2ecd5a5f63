// Geometry of the timeline grid and the rules that turn a pointer drag into a new
// block, a move or a stretch.

import { clampMinutes, dayMinuteToMs, formatMinutes, snapTo } from "../../lib/dates";
import {
  MAX_LANES, MIN_BLOCK_HEIGHT, type TimelineSegment, blockSizeClass, showsQuarterHours, wouldOverflow,
} from "../../lib/timeline";

export const MINUTES_PER_DAY = 1440;

export interface BlockBox {
  top: number;
  height: number;
  left: string;
  width: string;
  zIndex: number;
  size: "short" | "mid" | "tall";
}

export function blockBox(seg: Pick<TimelineSegment, "startMin" | "endMin" | "column" | "columns" | "stack">, hourPx: number): BlockBox {
  const top = (seg.startMin / 60) * hourPx;
  const height = Math.max(((seg.endMin - seg.startMin) / 60) * hourPx, MIN_BLOCK_HEIGHT);
  const lane = 100 / seg.columns;
  return {
    top,
    height,
    left: `calc(${seg.column * lane}% + ${4 + 10 * seg.stack}px)`,
    width: `calc(${lane}% - ${8 + 10 * seg.stack}px)`,
    zIndex: 1 + seg.stack,
    size: blockSizeClass(height),
  };
}

// Heights of what a block draws, as the timeline's style sheet sets them: the padding above
// and below, one line of the title, the time line, and the icon row with its gap.
const BLOCK_PADDING = 8;
const TITLE_LINE = 16;
const TIME_LINE = 15;
const ICON_ROW = 17;

// How many lines a block's title may take: what is left of the block's height once the
// time and the icon row have their room, never less than one. The title is cut to these
// lines with an ellipsis, so the time below it is never pushed out of the block.
export function titleLines(box: Pick<BlockBox, "height" | "size">, icons: boolean): number {
  if (box.size === "short") return 1;
  const below = TIME_LINE + (box.size === "tall" && icons ? ICON_ROW : 0);
  return Math.max(1, Math.floor((box.height - BLOCK_PADDING - below) / TITLE_LINE));
}

// The lines of a block in a lane too narrow for its time line, which it then leaves out:
// the title, set smaller there (lines of LANE_LINE px), has the block's whole height.
const LANE_LINE = 14;

export function laneTitleLines(box: Pick<BlockBox, "height" | "size">): number {
  if (box.size === "short") return 1;
  return Math.max(1, Math.floor((box.height - BLOCK_PADDING) / LANE_LINE));
}

export function axisLabels(zoom: number, hourPx: number): { label: string; top: number; quarter: boolean }[] {
  const out: { label: string; top: number; quarter: boolean }[] = [];
  for (let h = 0; h < 24; h++) {
    out.push({ label: formatMinutes(h * 60), top: h * hourPx, quarter: false });
    if (showsQuarterHours(zoom)) {
      for (const q of [15, 30, 45]) out.push({ label: `:${q}`, top: h * hourPx + (q / 60) * hourPx, quarter: true });
    }
  }
  return out;
}

export function initialScrollTop(storedMinute: unknown, hourPx: number): number {
  if (typeof storedMinute === "number" && Number.isFinite(storedMinute)) return (storedMinute / 60) * hourPx;
  return Math.max(0, 7 * hourPx - 12);
}

export function scrollMinuteOf(scrollTop: number, hourPx: number): number {
  return Math.round((scrollTop / hourPx) * 60);
}

export function wheelZoomRequest(zoom: number, deltaY: number): number {
  return deltaY < 0 ? zoom + 5 : zoom - 5;
}

export type DragKind = "create" | "move" | "top" | "bottom";

export interface TimelineDrag {
  kind: DragKind;
  dayIndex: number;
  anchorMin: number;
  startMin: number;
  endMin: number;
  segment: TimelineSegment | null;
  grabOffsetMin: number;
  moved: boolean;
}

export function beginCreate(dayIndex: number, pointerMin: number, step: number): TimelineDrag {
  const m0 = clampMinutes(snapTo(pointerMin, step));
  return { kind: "create", dayIndex, anchorMin: m0, startMin: m0, endMin: m0, segment: null, grabOffsetMin: 0, moved: false };
}

export function beginBlockDrag(kind: "move" | "top" | "bottom", segment: TimelineSegment, pointerMin: number): TimelineDrag {
  return {
    kind,
    dayIndex: segment.dayIndex,
    anchorMin: 0,
    startMin: segment.startMin,
    endMin: segment.endMin,
    segment,
    grabOffsetMin: pointerMin - segment.startMin,
    moved: false,
  };
}

// The drag after the pointer moved to pointerMin over day column dayIndex (already clamped).
// Returns the same object when nothing changed.
export function updateDrag(drag: TimelineDrag, pointerMin: number, dayIndex: number, step: number): TimelineDrag {
  const snapped = clampMinutes(snapTo(pointerMin, step));
  let next: TimelineDrag;
  switch (drag.kind) {
    case "create":
      next = { ...drag, startMin: Math.min(drag.anchorMin, snapped), endMin: Math.max(drag.anchorMin, snapped), moved: true };
      break;
    case "move": {
      const length = drag.segment!.endMin - drag.segment!.startMin;
      const start = Math.min(clampMinutes(snapTo(pointerMin - drag.grabOffsetMin, step)), MINUTES_PER_DAY - length);
      next = { ...drag, dayIndex, startMin: start, endMin: start + length };
      break;
    }
    case "top":
      next = { ...drag, startMin: Math.min(snapped, drag.endMin) };
      break;
    case "bottom":
      next = { ...drag, endMin: Math.max(snapped, drag.startMin) };
      break;
  }
  if (next.dayIndex === drag.dayIndex && next.startMin === drag.startMin && next.endMin === drag.endMin && next.moved === drag.moved) {
    return drag;
  }
  return { ...next, moved: true };
}

export type ReleaseOutcome =
  | { kind: "none" }
  | { kind: "full" }
  | { kind: "edit"; dayIndex: number; startMin: number; endMin: number }
  | { kind: "reschedule"; startMs: number; endMs: number; placement: { key: string; dayIndex: number; startMin: number; endMin: number } };

export function releaseDrag(drag: TimelineDrag, segments: TimelineSegment[], days: readonly Date[]): ReleaseOutcome {
  if (!drag.moved) return { kind: "none" };
  if (drag.kind === "create") {
    if (drag.endMin <= drag.startMin) return { kind: "none" };
    if (wouldOverflow(segments, { key: null, dayIndex: drag.dayIndex, startMin: drag.startMin, endMin: drag.endMin })) return { kind: "full" };
    return { kind: "edit", dayIndex: drag.dayIndex, startMin: drag.startMin, endMin: drag.endMin };
  }
  const seg = drag.segment!;
  if (wouldOverflow(segments, { key: seg.key, dayIndex: drag.dayIndex, startMin: drag.startMin, endMin: drag.endMin })) {
    return { kind: "full" };
  }
  const schedule = seg.item.schedule;
  if (schedule.kind !== "interval") return { kind: "none" };
  const s = schedule.start_at ?? 0;
  const e = schedule.end_at ?? 0;
  const placement = { key: seg.key, dayIndex: drag.dayIndex, startMin: drag.startMin, endMin: drag.endMin };
  if (drag.kind === "move") {
    // Measured from where the block really starts: in an hour the clocks repeat, its minute
    // names two instants, and reading it back would take the first for a block in the second.
    const from = seg.continuesBefore ? dayMinuteToMs(days[seg.dayIndex], 0) : s;
    const d = dayMinuteToMs(days[drag.dayIndex], drag.startMin) - from;
    return d === 0 ? { kind: "none" } : { kind: "reschedule", startMs: s + d, endMs: e + d, placement };
  }
  const start = drag.kind === "top" ? dayMinuteToMs(days[drag.dayIndex], drag.startMin) : s;
  const end = drag.kind === "bottom" ? dayMinuteToMs(days[drag.dayIndex], drag.endMin) : e;
  if (start === s && end === e) return { kind: "none" };
  return { kind: "reschedule", startMs: Math.min(start, end), endMs: Math.max(start, end), placement };
}

export function doubleClickSpan(pointerMin: number): { startMin: number; endMin: number } {
  const startMin = clampMinutes(snapTo(pointerMin, 15));
  return { startMin, endMin: Math.min(startMin + 60, MINUTES_PER_DAY) };
}

export const FULL_NOTICE = `В это время уже ${MAX_LANES} задачи — больше в клетку не поместится`;
