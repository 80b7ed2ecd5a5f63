// Calendar arithmetic on local dates (weeks start on Monday) and the Russian names and
// titles built from it. Adding days moves by dates, so results stay at 00:00 across
// daylight-saving changes.

import { pluralRu } from "./plural";

export const DAY_MS = 86_400_000;
export const MINUTES_PER_DAY = 1440;

export const WEEKDAY_SHORT = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"] as const;
export const MONTHS = [
  "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь",
  "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь",
] as const;
export const MONTHS_LOWER = [
  "январь", "февраль", "март", "апрель", "май", "июнь",
  "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь",
] as const;
export const MONTHS_IN = [
  "январе", "феврале", "марте", "апреле", "мае", "июне",
  "июле", "августе", "сентябре", "октябре", "ноябре", "декабре",
] as const;
export const MONTHS_OF = [
  "января", "февраля", "марта", "апреля", "мая", "июня",
  "июля", "августа", "сентября", "октября", "ноября", "декабря",
] as const;

export type DateLike = Date | number;

export function startOfDay(d: DateLike): Date {
  const x = new Date(d);
  x.setHours(0, 0, 0, 0);
  return x;
}

export function addDays(d: DateLike, n: number): Date {
  const x = startOfDay(d);
  x.setDate(x.getDate() + n);
  return x;
}

export function startOfWeek(d: DateLike): Date {
  const x = startOfDay(d);
  return addDays(x, -((x.getDay() + 6) % 7));
}

export function startOfMonth(d: DateLike): Date {
  const x = startOfDay(d);
  x.setDate(1);
  return x;
}

export function addMonths(d: DateLike, n: number): Date {
  const x = startOfMonth(d);
  x.setMonth(x.getMonth() + n);
  return x;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function dayKey(d: DateLike): string {
  const x = new Date(d);
  return `${String(x.getFullYear()).padStart(4, "0")}-${pad2(x.getMonth() + 1)}-${pad2(x.getDate())}`;
}

// "YYYY-MM-DD" to the local date at 00:00. setFullYear, because the constructor reads the
// years 0..99 as 1900..1999.
export function parseDayKey(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  const x = new Date(2000, 0, 1);
  x.setFullYear(y, (m || 1) - 1, d || 1);
  return x;
}

export function isSameDay(a: DateLike, b: DateLike): boolean {
  return dayKey(a) === dayKey(b);
}

export function isWeekend(d: DateLike): boolean {
  const wd = new Date(d).getDay();
  return wd === 0 || wd === 6;
}

export function visibleDays(anchor: DateLike, mode: number): Date[] {
  const first = mode === 7 ? startOfWeek(anchor) : startOfDay(anchor);
  const days: Date[] = [];
  for (let i = 0; i < mode; i++) days.push(addDays(first, i));
  return days;
}

export function weekDays(d: DateLike): Date[] {
  return visibleDays(d, 7);
}

export function monthDays(d: DateLike): Date[] {
  const first = startOfMonth(d);
  const days: Date[] = [];
  for (let x = first; x.getMonth() === first.getMonth(); x = addDays(x, 1)) days.push(x);
  return days;
}

export function daysBetween(a: DateLike, b: DateLike): number {
  return Math.round((startOfDay(b).getTime() - startOfDay(a).getTime()) / DAY_MS);
}

export function isoWeek(d: DateLike): number {
  const thursday = addDays(startOfWeek(d), 3);
  const jan4 = new Date(thursday.getFullYear(), 0, 4);
  return 1 + Math.round(daysBetween(startOfWeek(jan4), thursday) / 7);
}

export type MsRange = [number, number];

export function dayRange(d: DateLike): MsRange {
  return [startOfDay(d).getTime(), addDays(d, 1).getTime() - 1];
}

export function weekRange(d: DateLike): MsRange {
  const first = startOfWeek(d);
  return [first.getTime(), addDays(first, 7).getTime() - 1];
}

export function monthRange(d: DateLike): MsRange {
  return [startOfMonth(d).getTime(), addMonths(d, 1).getTime() - 1];
}

export function periodRange(d: DateLike, period: "week" | "month"): MsRange {
  return period === "week" ? weekRange(d) : monthRange(d);
}

export function monthName(d: DateLike): string {
  return MONTHS[new Date(d).getMonth()];
}

export function rangeTitle(days: DateLike[], short = false): string {
  if (days.length === 0) return "";
  const first = new Date(days[0]);
  const last = new Date(days[days.length - 1]);
  const sameYear = first.getFullYear() === last.getFullYear();
  if (sameYear && first.getMonth() === last.getMonth()) {
    return short ? monthName(first) : `${monthName(first)} ${first.getFullYear()}`;
  }
  const lastLower = MONTHS_LOWER[last.getMonth()];
  if (short) return `${monthName(first).slice(0, 3)} – ${lastLower.slice(0, 3)}`;
  const title = `${monthName(first)} – ${lastLower}`;
  return sameYear ? title : `${title} ${last.getFullYear()}`;
}

export function dayLabel(d: DateLike): string {
  const x = new Date(d);
  return `${x.getDate()} ${MONTHS_OF[x.getMonth()]}`;
}

export function markedDaysNote(title: string, days: string[], shownMonth: DateLike): string | null {
  if (days.length === 0) return null;
  if (days.length === 1) return `${title}: ${dayLabel(parseDayKey(days[0]))}`;
  const n = days.length;
  return `${title}: ${n} ${pluralRu(n, "день", "дня", "дней")} в ${MONTHS_IN[new Date(shownMonth).getMonth()]}`;
}

export function dayHeading(key: string): string {
  return parseDayKey(key)
    .toLocaleDateString("ru-RU", { weekday: "short", day: "numeric", month: "long" })
    .toUpperCase();
}

// Time of day

export function minuteOfDay(d: DateLike): number {
  const x = new Date(d);
  return x.getHours() * 60 + x.getMinutes();
}

export function formatMinutes(minutes: number): string {
  const m = ((Math.round(minutes) % MINUTES_PER_DAY) + MINUTES_PER_DAY) % MINUTES_PER_DAY;
  return `${pad2(Math.floor(m / 60))}:${pad2(m % 60)}`;
}

export function formatMinuteRange(a: number, b: number): string {
  return `${formatMinutes(a)}–${formatMinutes(b)}`;
}

// The instant a grid shows at that minute of the day: minutes are read on the wall clock,
// as minuteOfDay gives them, so on a day of 23 or 25 hours 10:00 is still 10:00 and not
// ten hours after midnight. A minute the clocks skip comes out an hour later (02:30 as
// 03:30); one they repeat comes out as its first pass.
export function dayMinuteToMs(day: DateLike, minutes: number): number {
  const x = startOfDay(day);
  return new Date(x.getFullYear(), x.getMonth(), x.getDate(), 0, minutes).getTime();
}

export function snapTo(value: number, step: number): number {
  return Math.round(value / step) * step;
}

export function clampMinutes(value: number): number {
  return Math.min(MINUTES_PER_DAY, Math.max(0, value));
}

export function formatTimeOfDay(ms: number): string {
  const x = new Date(ms);
  return `${pad2(x.getHours())}:${pad2(x.getMinutes())}`;
}

export const MONTHS_GENITIVE = MONTHS_OF;
export const MONTHS_SHORT = ["янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"];
// Indexed by Date.getDay().
export const WEEKDAYS_SHORT_FROM_SUNDAY = ["вс", "пн", "вт", "ср", "чт", "пт", "сб"];
export const parseDateKey = parseDayKey;

export function hhmm(ms: Date | number): string {
  return formatTimeOfDay(new Date(ms).getTime());
}

export function isWellFormedDateKey(key: string): boolean {
  return /^\d{4}-\d{2}-\d{2}$/.test(key);
}

// The stretch of days that the Habits and Focus screens step through.
export type CalendarPeriod = "week" | "month";

// "Назад" and "Вперёд": a week by seven days, a month to the 1st of its neighbour.
export function steppedAnchor(anchor: Date | number, period: CalendarPeriod, step: 1 | -1): Date {
  return period === "week" ? addDays(anchor, 7 * step) : addMonths(anchor, step);
}

// "Сегодня": this week's Monday or this month's 1st.
export function currentAnchor(today: Date | number, period: CalendarPeriod): Date {
  return period === "week" ? startOfWeek(today) : startOfMonth(today);
}

const shortMonth = (d: Date) => d.toLocaleDateString("ru-RU", { month: "short" }).replace(".", "");

// The caption of a period's days: "март 2025 г." for a month, "3 – 9 мар" for a week.
export function periodLabel(days: readonly Date[], period: CalendarPeriod): string {
  if (days.length === 0) return "";
  const first = days[0];
  if (period === "month") return first.toLocaleDateString("ru-RU", { month: "long", year: "numeric" });
  const last = days[days.length - 1];
  return `${first.getDate()} – ${last.getDate()} ${shortMonth(last)}`;
}

// The 42 days of a month sheet, from the Monday of the week holding the 1st.
export function miniMonthDays(month: Date | number): Date[] {
  const first = startOfWeek(startOfMonth(month));
  return Array.from({ length: 42 }, (_, i) => addDays(first, i));
}

// The day keys from one date to another, both included.
export function datesFrom(first: Date, last: Date): string[] {
  const out: string[] = [];
  for (let d = startOfDay(first); d.getTime() <= last.getTime(); d = addDays(d, 1)) out.push(dayKey(d));
  return out;
}
