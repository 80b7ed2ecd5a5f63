// How tasks are laid out into the five-week month grid, and the schedule captions and
// day moves that the calendar and the task views share.

import {
  MONTHS_GENITIVE, addDays, dayKey, datesFrom, daysBetween, hhmm, isoWeek, parseDateKey, startOfDay, startOfMonth, startOfWeek,
} from "../../lib/dates";
import { pluralRu } from "../../lib/plural";
import type { Schedule, WindowItem } from "../../lib/api";
import { itemKey } from "../../lib/timeline";
import { scheduleDays } from "../../components/schedule/scheduleFields";

export const MONTH_WEEKS = 5;
export const ROW_H = 27;
export const DAY_HEAD_H = 36;
export const BAR_TOP = 36;
export const MOVE_SLOP = 4;

export const WEEKDAYS = ["Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Воскресенье"];

export { parseDateKey };

export interface Chip {
  key: string;
  item: WindowItem;
  deadline: boolean;
  time: string | null;
  urgent: boolean;
}

export interface Bar {
  key: string;
  item: WindowItem;
  col: number;
  span: number;
  row: number;
  continuesLeft: boolean;
  continuesRight: boolean;
  days: number;
}

export interface Week {
  first: Date;
  days: Date[];
  week: number;
  bars: Bar[];
  barRows: number[];
}

export interface MonthLayout {
  weeks: Week[];
  chips: Map<string, Chip[]>;
}

export function isMultiDay(item: Pick<WindowItem, "schedule">): boolean {
  if (item.schedule.kind === "allDay") return true;
  return item.schedule.kind === "interval" && scheduleDays(item).length > 1;
}

export function monthWeeks(date: Date | number): Date[] {
  const first = startOfWeek(date);
  return [0, 1, 2, 3, 4].map((i) => addDays(first, 7 * i));
}

// Five weeks shown from another Monday than the month's first: the month they are named
// by is that of the middle week's Thursday.
export type ShiftedWeeks = { first: number; month: number };

export function shiftedWeeks(monday: Date): ShiftedWeeks {
  return { first: monday.getTime(), month: startOfMonth(addDays(monday, 17)).getTime() };
}

// The month and weeks that show `now`: the month's own five weeks, or, for a day past
// them (the last days of a month that touches six weeks), the five weeks that end with
// its week.
export function weeksShowing(now: Date): { month: number; shifted: ShiftedWeeks | null } {
  const month = startOfMonth(now);
  const last = monthWeeks(month)[MONTH_WEEKS - 1];
  const week = startOfWeek(now);
  if (week.getTime() <= last.getTime()) return { month: month.getTime(), shifted: null };
  const shifted = shiftedWeeks(addDays(week, -7 * (MONTH_WEEKS - 1)));
  return { month: shifted.month, shifted };
}

// The weeks the Calendar opens on for the shown `month` and the remembered shift: a shift
// of that month is kept where the user left it; otherwise the current month opens as
// «Сегодня» shows it, with today in sight. Another month needs no shift.
export function openingShift(month: number, remembered: ShiftedWeeks | null, now: Date): ShiftedWeeks | null {
  if (remembered && remembered.month === month) return remembered;
  const shown = weeksShowing(now);
  return shown.month === month ? shown.shifted : null;
}

export function chipFor(item: WindowItem): Chip {
  const s = item.schedule;
  const key = itemKey(item);
  if (s.kind === "deadline") {
    return { key, item, deadline: true, time: hhmm(s.end_at ?? 0), urgent: item.importance === 4 };
  }
  if (s.kind === "allDayDeadline") return { key, item, deadline: true, time: null, urgent: item.importance === 4 };
  if (s.kind === "interval") return { key, item, deadline: false, time: hhmm(s.start_at ?? 0), urgent: false };
  return { key, item, deadline: false, time: null, urgent: false };
}

export function compareChips(a: Chip, b: Chip): number {
  if (a.deadline !== b.deadline) return a.deadline ? -1 : 1;
  const ta = a.time ?? "";
  const tb = b.time ?? "";
  return ta < tb ? -1 : ta > tb ? 1 : 0;
}

// Gives every bar the first row where its days are free; returns the rows used per day.
export function packBarRows(bars: Bar[]): number[] {
  const sorted = [...bars].sort((a, b) => a.col - b.col || b.span - a.span);
  const rows: boolean[][] = [];
  for (const bar of sorted) {
    let row = rows.findIndex((used) => !used.slice(bar.col, bar.col + bar.span).some(Boolean));
    if (row < 0) {
      rows.push(new Array(7).fill(false));
      row = rows.length - 1;
    }
    for (let c = bar.col; c < bar.col + bar.span; c++) rows[row][c] = true;
    bar.row = row;
  }
  const counts = new Array(7).fill(0);
  for (const bar of bars) {
    for (let c = bar.col; c < bar.col + bar.span; c++) counts[c] = Math.max(counts[c], bar.row + 1);
  }
  return counts;
}

export function monthLayout(items: readonly WindowItem[], weekStarts: readonly Date[]): MonthLayout {
  const weeks: Week[] = weekStarts.map((first) => {
    const days = [0, 1, 2, 3, 4, 5, 6].map((i) => addDays(first, i));
    return { first: startOfDay(first), days, week: isoWeek(first), bars: [], barRows: new Array(7).fill(0) };
  });
  const chips = new Map<string, Chip[]>();

  for (const item of items) {
    const days = scheduleDays(item);
    if (days.length === 0) continue;
    if (isMultiDay(item)) {
      const firstKey = days[0];
      const lastKey = days[days.length - 1];
      for (const week of weeks) {
        const weekFirst = dayKey(week.days[0]);
        const weekLast = dayKey(week.days[6]);
        if (lastKey < weekFirst || firstKey > weekLast) continue;
        const from = firstKey < weekFirst ? weekFirst : firstKey;
        const to = lastKey > weekLast ? weekLast : lastKey;
        const col = daysBetween(week.days[0], parseDateKey(from));
        week.bars.push({
          key: `${itemKey(item)}@${weekFirst}`,
          item,
          col,
          span: daysBetween(parseDateKey(from), parseDateKey(to)) + 1,
          row: 0,
          continuesLeft: firstKey < weekFirst,
          continuesRight: lastKey > weekLast,
          days: days.length,
        });
      }
    } else {
      const chip = chipFor(item);
      for (const day of days) {
        const list = chips.get(day);
        if (list) list.push(chip);
        else chips.set(day, [chip]);
      }
    }
  }

  for (const week of weeks) week.barRows = packBarRows(week.bars);
  for (const list of chips.values()) list.sort(compareChips);
  return { weeks, chips };
}

export interface DayFit {
  barRows: number;
  shownChips: number;
  hidden: number;
}

export interface WeekFit {
  barLimit: number | null;
  days: DayFit[];
}

export function fitWeekCells(
  week: Week,
  chipCounts: readonly number[],
  extraRows: readonly number[],
  cellHeight: number,
): WeekFit {
  const rows = Math.max(0, Math.floor((cellHeight - DAY_HEAD_H) / ROW_H));
  const overflows = [0, 1, 2, 3, 4, 5, 6].some(
    (d) => week.barRows[d] + (chipCounts[d] ?? 0) + (extraRows[d] ?? 0) > rows,
  );
  const barLimit = overflows ? Math.max(0, rows - 1) : null;

  const days = [0, 1, 2, 3, 4, 5, 6].map((d) => {
    const covering = week.bars.filter((b) => b.col <= d && d < b.col + b.span);
    const visible = covering.filter((b) => barLimit === null || b.row < barLimit);
    const hiddenBars = covering.length - visible.length;
    const barRows = visible.reduce((m, b) => Math.max(m, b.row + 1), 0);
    const capacity = Math.max(0, rows - barRows - (extraRows[d] ?? 0));
    const chips = chipCounts[d] ?? 0;
    const shownChips =
      hiddenBars > 0 || chips > capacity ? Math.max(0, Math.min(chips, capacity - 1)) : chips;
    return { barRows, shownChips, hidden: hiddenBars + chips - shownChips };
  });
  return { barLimit, days };
}

export function dayItems(layout: MonthLayout, day: string): Chip[] {
  const out = [...(layout.chips.get(day) ?? [])];
  const listed = new Set(out.map((c) => c.key));
  for (const week of layout.weeks) {
    for (const bar of week.bars) {
      const key = itemKey(bar.item);
      if (listed.has(key) || !scheduleDays(bar.item).includes(day)) continue;
      listed.add(key);
      out.push({ key, item: bar.item, deadline: false, time: null, urgent: false });
    }
  }
  return out;
}

export { pluralRu as plural } from "../../lib/plural";

const dayWord = (n: number) => pluralRu(n, "день", "дня", "дней");

export function weekdayDay(date: Date): string {
  return `${WEEKDAYS[(date.getDay() + 6) % 7]}, ${date.getDate()}`;
}

export function weekdayDayMonth(date: Date): string {
  return `${weekdayDay(date)} ${MONTHS_GENITIVE[date.getMonth()]}`;
}

export function spanCaption(item: WindowItem): string {
  const days = scheduleDays(item);
  if (days.length === 0) return item.title;
  const first = parseDateKey(days[0]);
  const last = parseDateKey(days[days.length - 1]);
  return `${first.getDate()} – ${last.getDate()} ${MONTHS_GENITIVE[last.getMonth()]} · ${days.length} ${dayWord(days.length)}`;
}

export function deadlineCaption(item: WindowItem, time: string | null, now: Date = new Date()): string {
  const days = scheduleDays(item);
  if (days.length === 0) return item.title;
  const due = parseDateKey(days[0]);
  const d = daysBetween(now, due);
  const relative =
    d === 0 ? "сегодня" : d < 0 ? `просрочен на ${-d} ${dayWord(-d)}` : `через ${d} ${dayWord(d)}`;
  const tail = time ? ` до ${time}` : "";
  return `${relative}, ${due.getDate()} ${MONTHS_GENITIVE[due.getMonth()]}${tail}`;
}

export function scheduleCaption(item: WindowItem, time: string | null, now: Date = new Date()): string {
  if (isMultiDay(item)) return spanCaption(item);
  const kind = item.schedule.kind;
  if (kind === "deadline" || kind === "allDayDeadline") return deadlineCaption(item, time, now);
  const days = scheduleDays(item);
  if (days.length === 0) return "";
  const first = parseDateKey(days[0]);
  return `${first.getDate()} ${MONTHS_GENITIVE[first.getMonth()]}${time ? `, ${time}` : ""}`;
}

export function tasksCount(count: number): string {
  return `${count} ${pluralRu(count, "задача", "задачи", "задач")}`;
}

function shiftMs(ms: number, days: number): number {
  const d = new Date(ms);
  d.setDate(d.getDate() + days);
  return d.getTime();
}

const shiftKey = (key: string, days: number) => dayKey(addDays(parseDateKey(key), days));

export function shiftSchedule(item: Pick<WindowItem, "schedule">, days: number): Schedule {
  const s = item.schedule;
  switch (s.kind) {
    case "interval":
      return { kind: "interval", start_at: shiftMs(s.start_at ?? 0, days), end_at: shiftMs(s.end_at ?? 0, days) };
    case "deadline":
      return { kind: "deadline", end_at: shiftMs(s.end_at ?? 0, days) };
    case "allDay":
      return { kind: "allDay", start_date: shiftKey(s.start_date, days), end_date: shiftKey(s.end_date, days) };
    case "allDayDeadline":
      return { kind: "allDayDeadline", end_date: shiftKey(s.end_date, days) };
    default:
      return s;
  }
}

function onDate(ms: number, date: Date): number {
  const src = new Date(ms);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), src.getHours(), src.getMinutes()).getTime();
}

export function resizeSchedule(item: Pick<WindowItem, "schedule">, side: "left" | "right", date: Date): Schedule {
  const s = item.schedule;
  if (s.kind === "allDay") {
    const key = dayKey(date);
    let start = side === "left" ? key : s.start_date;
    let end = side === "right" ? key : s.end_date;
    if (start > end) [start, end] = [end, start];
    return { kind: "allDay", start_date: start, end_date: end };
  }
  if (s.kind === "interval") {
    const a = side === "left" ? onDate(s.start_at ?? 0, date) : s.start_at ?? 0;
    const b = side === "right" ? onDate(s.end_at ?? 0, date) : s.end_at ?? 0;
    return { kind: "interval", start_at: Math.min(a, b), end_at: Math.max(a, b) };
  }
  return s;
}

export function deadlineSpanDays(item: Pick<WindowItem, "schedule">, now: Date = new Date()): string[] {
  const kind = item.schedule.kind;
  const days = scheduleDays(item);
  if ((kind === "deadline" || kind === "allDayDeadline") && days.length > 0) {
    const today = startOfDay(now);
    const due = parseDateKey(days[0]);
    return today <= due ? datesFrom(today, due) : datesFrom(due, today);
  }
  return days;
}
