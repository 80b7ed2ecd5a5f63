// Timeline geometry and the lane layout of timed items on the visible days.
import { addDays, minuteOfDay, MINUTES_PER_DAY } from "./dates";

export const HOUR_HEIGHT = 56;
export const ZOOM_STEPS = [70, 85, 100, 125, 150, 200, 300] as const;
export const DEFAULT_ZOOM = 100;
export const MIN_BLOCK_HEIGHT = 22;
export const MAX_LANES = 3;

export function hourHeight(zoom: number): number {
  return (HOUR_HEIGHT * zoom) / 100;
}

export function snapStep(zoom: number): number {
  return zoom >= 150 ? 5 : 15;
}

export function showsQuarterHours(zoom: number): boolean {
  return zoom >= 150;
}

export function zoomIn(zoom: number): number {
  return ZOOM_STEPS.find((s) => s > zoom) ?? 300;
}

export function zoomOut(zoom: number): number {
  let step: number = 70;
  for (const s of ZOOM_STEPS) if (s < zoom) step = s;
  return step;
}

export function blockSizeClass(heightPx: number): "short" | "mid" | "tall" {
  if (heightPx < 34) return "short";
  if (heightPx < 70) return "mid";
  return "tall";
}

export function dayColumnClass(day: Date, today: boolean): string {
  if (today) return "tv-col today";
  const wd = day.getDay();
  return wd === 0 || wd === 6 ? "tv-col wknd" : "tv-col";
}

export type ScrollWindow = { start: number; end: number; total: number; visible: number; value: number };

export function scrollWindow(value: number, visible: number, pad: number): ScrollWindow {
  const start = Math.min(-pad, value - visible);
  const end = Math.max(pad, value + 2 * visible);
  return { start, end, total: end - start, visible, value };
}

// The fields of a window item the layout reads.
export type TimedItem = {
  taskId: string;
  occurrenceDate?: string | null;
  schedule: { kind: string; start_at?: number; end_at?: number };
};

export type TimelineSegment<T extends TimedItem = TimedItem> = {
  key: string;
  item: T;
  dayIndex: number;
  startMin: number;
  endMin: number;
  continuesBefore: boolean;
  continuesAfter: boolean;
  column: number;
  columns: number;
  stack: number;
  over: boolean;
  more: number;
};

export function itemKey(item: TimedItem): string {
  return item.occurrenceDate ? `${item.taskId}@${item.occurrenceDate}` : item.taskId;
}

export function layoutIntervalItems<T extends TimedItem>(items: T[], days: Date[]): TimelineSegment<T>[] {
  if (days.length === 0) return [];
  const segments: TimelineSegment<T>[] = [];
  for (const item of items) {
    if (item.schedule.kind !== "interval") continue;
    const start = item.schedule.start_at ?? 0;
    const end = item.schedule.end_at ?? 0;
    days.forEach((day, i) => {
      const S = day.getTime();
      const T = addDays(day, 1).getTime();
      const belongs = start === end ? S <= start && start < T : start < T && end > S;
      if (!belongs) return;
      const startMin = start < S ? 0 : minuteOfDay(start);
      const endMin = end >= T ? MINUTES_PER_DAY : Math.max(startMin, minuteOfDay(end));
      segments.push({
        key: `${itemKey(item)}#${i}`, item, dayIndex: i, startMin, endMin,
        continuesBefore: start < S, continuesAfter: end > T,
        column: 0, columns: 1, stack: 0, over: false, more: 0,
      });
    });
  }
  layoutLanes(segments);
  return segments;
}

const effEnd = (s: { startMin: number; endMin: number }) => Math.max(s.endMin, s.startMin + 1);
const byTime = (a: TimelineSegment, b: TimelineSegment) => a.startMin - b.startMin || a.endMin - b.endMin;
const overlaps = (a: TimelineSegment, b: TimelineSegment) => a.startMin < effEnd(b) && b.startMin < effEnd(a);
const byKey = (a: TimelineSegment, b: TimelineSegment) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);

export function layoutLanes(segments: TimelineSegment[]): void {
  const byDay = new Map<number, TimelineSegment[]>();
  for (const s of segments) {
    const list = byDay.get(s.dayIndex);
    if (list) list.push(s);
    else byDay.set(s.dayIndex, [s]);
  }
  for (const daySegments of byDay.values()) {
    const sorted = [...daySegments].sort(byTime);
    const groups: TimelineSegment[][] = [];
    let current: TimelineSegment[] = [];
    let groupEnd = -Infinity;
    for (const s of sorted) {
      if (current.length > 0 && s.startMin >= groupEnd) {
        groups.push(current);
        current = [];
        groupEnd = -Infinity;
      }
      current.push(s);
      groupEnd = Math.max(groupEnd, effEnd(s));
    }
    if (current.length > 0) groups.push(current);
    for (const group of groups) placeGroup(group);
  }
}

// group is in time order; placement goes by key so a layout does not jump while dragging.
function placeGroup(group: TimelineSegment[]): void {
  const lanes: TimelineSegment[][] = [];
  const overflowing: TimelineSegment[] = [];
  for (const s of [...group].sort(byKey)) {
    const lane = lanes.findIndex((placed) => placed.every((p) => !overlaps(p, s)));
    if (lane >= 0) {
      lanes[lane].push(s);
      s.column = lane;
      s.stack = 0;
    } else if (lanes.length < MAX_LANES) {
      lanes.push([s]);
      s.column = lanes.length - 1;
      s.stack = 0;
    } else {
      overflowing.push(s);
      s.column = MAX_LANES - 1;
      s.stack = overflowing.length;
    }
  }
  for (const s of group) {
    s.columns = Math.max(1, lanes.length);
    s.over = s.stack > 0;
    s.more = 0;
  }
  const lastLane = lanes[MAX_LANES - 1] ?? [];
  for (const s of overflowing) {
    const host = group.find((g) => lastLane.includes(g) && overlaps(g, s));
    if (host) host.more += 1;
  }
}

export type LaneProbe = { key: string | null; dayIndex: number; startMin: number; endMin: number };

const countOver = (segments: TimelineSegment[]) => segments.filter((s) => s.over).length;
const copy = (segments: TimelineSegment[]) => segments.map((s) => ({ ...s }));

export function wouldOverflow(segments: TimelineSegment[], probe: LaneProbe): boolean {
  if (segments.length === 0) return false;
  const own = segments.find((s) => s.key === probe.key) ?? segments[0];
  const before = copy(segments);
  layoutLanes(before);
  const after = copy(segments.filter((s) => probe.key === null || s.key !== probe.key));
  after.push({
    ...own,
    key: probe.key ?? "\uFFFF",
    dayIndex: probe.dayIndex,
    startMin: probe.startMin,
    endMin: probe.endMin,
  });
  layoutLanes(after);
  return countOver(after) > countOver(before);
}

export type SpanPiece = { dayIndex: number; startMin: number; endMin: number };

export function splitSpanByDays(from: number, to: number, days: Date[]): SpanPiece[] {
  const pieces: SpanPiece[] = [];
  days.forEach((day, i) => {
    const S = day.getTime();
    const T = addDays(day, 1).getTime();
    if (to <= S || from >= T) return;
    const startMin = from <= S ? 0 : minuteOfDay(from);
    const endMin = to >= T ? MINUTES_PER_DAY : minuteOfDay(to);
    if (endMin > startMin) pieces.push({ dayIndex: i, startMin, endMin });
  });
  return pieces;
}
