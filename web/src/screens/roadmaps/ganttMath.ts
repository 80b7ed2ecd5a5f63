// Day arithmetic and geometry of the roadmap timeline. Dates are "YYYY-MM-DD"; each is
// taken at noon UTC so that every day is exactly one DAY_MS long.

import { DAY_MS, MONTHS, MONTHS_SHORT, WEEKDAYS_SHORT_FROM_SUNDAY, isoWeek } from "../../lib/dates";
import { dateRangeText } from "./roadmapText";

export type GanttScale = "days" | "weeks" | "months";
export const GANTT_SCALES: readonly GanttScale[] = ["days", "weeks", "months"];

export const PX_PER_DAY: Record<GanttScale, number> = { days: 29.2, weeks: 68 / 7, months: 173 / 31 };
export const WHEEL_STEP_PX: Record<GanttScale, number> = { days: 29.2, weeks: 68, months: 100 };
const MAX_CELLS = 400;

const noon = (date: string) => Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10)), 12);
const key = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export const daysBetween = (a: string, b: string) => Math.round((noon(b) - noon(a)) / DAY_MS);
export const plusDays = (date: string, n: number) => key(noon(date) + n * DAY_MS);
export const epochDay = (date: string) => daysBetween("1970-01-01", date);

function plusMonths(date: string, n: number): string {
  const d = new Date(noon(date));
  return key(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + n, 1, 12));
}

export function snapOrigin(date: string, scale: GanttScale): string {
  if (scale === "days") return date;
  if (scale === "months") return `${date.slice(0, 8)}01`;
  const weekday = (new Date(noon(date)).getUTCDay() + 6) % 7;
  return plusDays(date, -weekday);
}

export function moveOrigin(origin: string, scale: GanttScale, units: number): string {
  if (scale === "days") return plusDays(origin, units);
  if (scale === "weeks") return plusDays(origin, 7 * units);
  return plusMonths(origin, units);
}

export const defaultOrigin = (today: string) => snapOrigin(plusDays(today, -21), "weeks");

// Left edge and width in px of the span start..end (both days included).
export function spanGeometry(origin: string, start: string, end: string, k: number): { left: number; width: number } {
  return { left: daysBetween(origin, start) * k, width: (daysBetween(start, end) + 1) * k };
}

// Where a milestone's "без даты" button of `width` px starts on a plot `plotWidth` px wide:
// 8 px after the milestone's bar, or at 180 px with no bar. Where that would run past the
// plot's right edge, cut by it, it sits 8 px before the bar, or, with no room there
// either, against the plot's right edge; one that would start past either edge stays
// beside its bar, out of sight with it until the scale brings it in.
export function undatedChipLeft(bar: { left: number; width: number } | null, width: number, plotWidth: number): number {
  const GAP = 8;
  const fits = (left: number) => left >= 0 && left + width <= plotWidth;
  if (!bar) return Math.max(0, Math.min(180, plotWidth - width - GAP));
  const after = bar.left + bar.width + GAP;
  if (fits(after) || after >= plotWidth || after < 0) return after;
  const before = bar.left - GAP - width;
  if (fits(before)) return before;
  return Math.max(0, plotWidth - width - GAP);
}

// The width of a "без даты" button for its text, wide enough for the pill's padding and
// border and the text in the 12 px face of the timeline.
export const undatedChipWidth = (text: string) => 20 + text.length * 7;

// Where the "без даты" button of a milestone without a bar goes, beside the row's note
// ("Пока нет задач с датами", 12 px in, `noteWidth` px long): at undatedChipLeft when it
// starts clear of the note, else under the note, both then 6 px in (the row's style sets
// the note a size smaller there), so that a narrow plot never puts the button over the
// note's words.
const NOTE_LEFT = 12;
const STACKED_LEFT = 6;
export function undatedChipBesideNote(width: number, plotWidth: number, noteWidth: number): { left: number; below: boolean } {
  const left = undatedChipLeft(null, width, plotWidth);
  if (left >= NOTE_LEFT + noteWidth + 8) return { left, below: false };
  return { left: STACKED_LEFT, below: true };
}

// The width of the note's text in the 12 px face, erring long: «Пока нет задач с датами»
// measures 141 px there and is reckoned 150.
export const noteWidth = (text: string) => Math.ceil(text.length * 6.5);

// Where a drag's label of `width` px starts on a plot `plotWidth` px wide, for a ghost from
// `left` to `right`: 8 px after the ghost; where that runs past the plot's right edge, 8 px
// before it; with room on neither side, against the right edge, over the ghost, whole as
// far as the plot allows.
export function dragLabelLeft(left: number, right: number, width: number, plotWidth: number): number {
  const GAP = 8;
  const after = right + GAP;
  if (after + width <= plotWidth) return after;
  const before = left - GAP - width;
  if (before >= 0) return before;
  return Math.max(0, plotWidth - width);
}

export const dateAt = (origin: string, x: number, k: number) => plusDays(origin, Math.floor(x / k));
export const dragDays = (px: number, k: number) => Math.round(px / k) || 0;
export const pageDays = (plotWidth: number, k: number) => Math.max(1, Math.round(plotWidth / k));

// `shown`: how much of the cell's width lies inside the plot; the last cell may run past its edge.
export type HeaderCell = { start: string; width: number; shown: number; label: string; value: string; weekend: boolean; today: boolean };

export function headerCells(origin: string, scale: GanttScale, plotWidth: number, today: string): HeaderCell[] {
  const k = PX_PER_DAY[scale];
  const cells: HeaderCell[] = [];
  let start = origin;
  let x = 0;
  while (x < plotWidth && cells.length < MAX_CELLS) {
    const next = moveOrigin(start, scale, 1);
    const width = daysBetween(start, next) * k;
    const d = new Date(noon(start));
    const weekday = d.getUTCDay();
    const day = d.getUTCDate();
    const month = d.getUTCMonth();
    const cell: HeaderCell = {
      start, width, shown: Math.min(width, plotWidth - x), label: "", value: "", weekend: false,
      today: daysBetween(start, today) >= 0 && daysBetween(next, today) < 0,
    };
    if (scale === "days") {
      cell.label = WEEKDAYS_SHORT_FROM_SUNDAY[weekday];
      cell.value = String(day);
      cell.weekend = weekday === 0 || weekday === 6;
    } else if (scale === "weeks") {
      cell.label = `нед ${isoWeek(new Date(d.getUTCFullYear(), month, day))}`;
      cell.value = `${day} ${MONTHS_SHORT[month]}`;
    } else {
      cell.label = String(d.getUTCFullYear());
      cell.value = MONTHS[month];
    }
    cells.push(cell);
    x += width;
    start = next;
  }
  return cells;
}

export function shiftWord(days: number): string {
  if (days === 0) return "на месте";
  return days > 0 ? `+${days} дн.` : `\u2212${-days} дн.`;
}

export const shiftLabel = (days: number, start: string, end: string) =>
  `${shiftWord(days)} · ${dateRangeText(plusDays(start, days), plusDays(end, days))}`;

// A stretched edge never passes the other one.
export function stretched(start: string, end: string, edge: "start" | "end", days: number): { start: string; end: string } {
  const length = daysBetween(start, end);
  if (edge === "start") return { start: plusDays(start, Math.min(days, length)), end };
  return { start, end: plusDays(end, Math.max(days, -length)) };
}

// Adds a wheel delta to the running sum; answers the whole steps taken and what is left.
export function wheelSteps(sum: number, delta: number, scale: GanttScale): { steps: number; rest: number } {
  const total = sum + delta;
  const step = WHEEL_STEP_PX[scale];
  const steps = Math.trunc(total / step);
  return { steps, rest: total - steps * step };
}

export const isGanttScale = (v: unknown): v is GanttScale => GANTT_SCALES.includes(v as GanttScale);
export const isDateKey = (v: unknown): v is string => typeof v === "string" && /^\d{4}-\d{2}-\d{2}$/.test(v);

// The scroll strip's range in days since 1970-01-01: the milestones' dates and today with
// a margin of at least 14 days, widened to hold the shown page.
export function stripRange(
  today: string, spans: ReadonlyArray<{ startDate: string | null; endDate: string | null }>, origin: string, page: number,
): { start: number; total: number; value: number } {
  let earliest = epochDay(today);
  let latest = earliest;
  for (const s of spans) {
    if (s.startDate) earliest = Math.min(earliest, epochDay(s.startDate));
    if (s.endDate) latest = Math.max(latest, epochDay(s.endDate));
  }
  const margin = Math.max(page, 14);
  const value = epochDay(origin);
  const start = Math.min(earliest - margin, value);
  const end = Math.max(latest + margin, value + page);
  return { start, total: end - start, value };
}

export const dateOfEpochDay = (n: number) => plusDays("1970-01-01", Math.round(n));

// The index of the row at y among rows of the given heights, or -1 below the last.
export function rowAt(y: number, heights: readonly number[]): number {
  let top = 0;
  for (let i = 0; i < heights.length; i++) {
    if (y >= top && y < top + heights[i]) return i;
    top += heights[i];
  }
  return -1;
}

// The span drawn from the anchor day to the current day, in order.
export const drawnSpan = (anchor: string, day: string) =>
  daysBetween(anchor, day) >= 0 ? { start: anchor, end: day } : { start: day, end: anchor };
