// The screens' date helpers: the shared page functions plus the few names the screens add.
export * from "../lib/dates";
import { addDays, addMonths, formatTimeOfDay, MONTHS_OF, parseDayKey, startOfMonth, startOfWeek } from "../lib/dates";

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
