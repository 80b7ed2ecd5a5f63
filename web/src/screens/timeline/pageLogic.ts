// What the Timeline page derives around its grid: which days are shown and held, paging by
// swipe and by the day strip, the days a hovered task covers, and the mini month's cells.

import {
  addDays, dayKey, daysBetween, formatTimeOfDay, startOfDay, startOfMonth, visibleDays,
} from "../../lib/dates";
import type { TaskTotal } from "../../lib/focusTime";
import { type TimelineSegment, splitSpanByDays } from "../../lib/timeline";
import type { TaskCreateInput, WindowItem } from "../../lib/api";

// Seven days from a pinned anchor itself; otherwise the usual view of the anchor.
export function shownDays(anchor: number, mode: number, pinned: number | null): Date[] {
  if (pinned === anchor && mode === 7) return [0, 1, 2, 3, 4, 5, 6].map((i) => addDays(anchor, i));
  return visibleDays(anchor, mode);
}

// The shown days with `extra` neighbours on each side, so a swipe can reveal them.
export function gridDays(shown: readonly Date[], extra: number): Date[] {
  if (shown.length === 0) return [];
  const out: Date[] = [];
  for (let i = -extra; i < shown.length + extra; i++) out.push(addDays(shown[0], i));
  return out;
}

export const SWIPE_DECIDE_PX = 10;
export const SWIPE_SETTLE_MS = 180;

// Days to page by when a swipe of `travel` px (positive to the right) ends.
export function swipePages(travel: number, unit: number, speedPxPerMs: number, extra: number): number {
  if (!(unit > 0)) return 0;
  let q = -Math.round(travel / unit);
  if (q === 0 && travel !== 0 && (Math.abs(travel) > 0.2 * unit || Math.abs(speedPxPerMs) > 0.5)) q = travel < 0 ? 1 : -1;
  return Math.max(-extra, Math.min(extra, q)) || 0;
}

// The first shown day for a new position of the day strip, or null when it stays.
export function stripTarget(today: Date | number, firstShown: Date | number, value: number): Date | null {
  const current = daysBetween(startOfDay(today), startOfDay(firstShown));
  const v = Math.round(value);
  return v === current ? null : addDays(startOfDay(today), v);
}

// The days a task covers in the mini month.
// The days an item covers, as the calendar counts them.
export { scheduleDays as itemDays } from "../../components/schedule/scheduleFields";

export function newTaskAtNine(day: Date | number): TaskCreateInput {
  const d = startOfDay(day);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 9, 0).getTime();
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 10, 0).getTime();
  return {
    title: "Новая задача", description: null, folderId: null, parentId: null,
    schedule: { kind: "interval", start_at: start, end_at: end }, importance: null, color: null,
    showInCalendar: null, position: null,
  };
}

export interface MiniDayState {
  outside: boolean;
  today: boolean;
  shown: boolean;
  first: boolean;
  last: boolean;
  marked: boolean;
}

export function miniDayState(day: Date, month: number, today: number, shown: readonly Date[], marked: ReadonlySet<string>): MiniDayState {
  const t = startOfDay(day).getTime();
  const keys = shown.map((d) => startOfDay(d).getTime());
  return {
    outside: startOfMonth(day).getTime() !== startOfMonth(month).getTime(),
    today: t === startOfDay(today).getTime(),
    shown: keys.includes(t),
    first: keys.length > 0 && t === keys[0],
    last: keys.length > 0 && t === keys[keys.length - 1],
    marked: marked.has(dayKey(day)),
  };
}

// Whether a focus total is worth a chip: running, or at least a minute.
export function showsFocusTotal(total: { totalMs: number; running: boolean } | undefined, occurrence: boolean): boolean {
  return !!total && !occurrence && (total.running || total.totalMs >= 60_000);
}

export interface FocusFactBar {
  taskId: string;
  dayIndex: number;
  startMin: number;
  endMin: number;
  left: string;
  color: string | null;
  title: string;
}

// What focus sessions actually covered of done tasks: one thin bar per task and day,
// aligned with that task's lane on the day.
export function focusFactBars(
  segments: readonly TimelineSegment<WindowItem>[],
  totals: ReadonlyMap<string, TaskTotal>,
  days: readonly Date[],
): FocusFactBar[] {
  const out: FocusFactBar[] = [];
  const seen = new Set<string>();
  for (const seg of segments) {
    const item = seg.item;
    const total = totals.get(item.taskId);
    if (item.status !== "done" || seen.has(item.taskId) || !showsFocusTotal(total, !!item.occurrenceDate)) continue;
    seen.add(item.taskId);
    const title = `На деле: ${formatTimeOfDay(total!.fromMs)} – ${formatTimeOfDay(total!.toMs)}`;
    for (const piece of splitSpanByDays(total!.fromMs, total!.toMs, [...days])) {
      const lane = segments.find((s) => s.item.taskId === item.taskId && s.dayIndex === piece.dayIndex);
      const left = lane ? `calc(${(lane.column * 100) / lane.columns}% + ${10 * lane.stack}px)` : "0";
      out.push({ taskId: item.taskId, ...piece, left, color: item.color, title });
    }
  }
  return out;
}
