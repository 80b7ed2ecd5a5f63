// Which days the habits table shows, how its arrows move them, and the captions and file
// name built from them. Weeks start on Monday.

import {
  MONTHS_SHORT, WEEKDAYS_SHORT_FROM_SUNDAY, addDays, addMonths, dayKey, monthDays, startOfMonth, startOfWeek, weekDays,
} from "../dates";
import type { HabitPeriod } from "./habitRules";

// The anchor's week or month, every day moved by the wheel's day shift.
export function shownDays(anchor: Date | number, period: HabitPeriod, shift: number): Date[] {
  const base = period === "week" ? weekDays(anchor) : monthDays(anchor);
  return shift === 0 ? base : base.map((d) => addDays(d, shift));
}

// The days a window read asks for: the first and last shown day.
export function dayWindow(days: readonly Date[]): { from: string; to: string } {
  return { from: dayKey(days[0]), to: dayKey(days[days.length - 1]) };
}

// "Назад" and "Вперёд": a week by seven days, a month to the 1st of its neighbour.
export function steppedAnchor(anchor: Date | number, period: HabitPeriod, step: 1 | -1): Date {
  return period === "week" ? addDays(anchor, 7 * step) : addMonths(anchor, step);
}

// "Сегодня": this week's Monday or this month's 1st.
export function currentAnchor(today: Date | number, period: HabitPeriod): Date {
  return period === "week" ? startOfWeek(today) : startOfMonth(today);
}

// What the CSV export and the statistics cover: the anchor's own week or month, whatever
// the day shift.
export function periodWindow(anchor: Date | number, period: HabitPeriod): { from: string; to: string } {
  return dayWindow(period === "week" ? weekDays(anchor) : monthDays(anchor));
}

const shortMonth = (d: Date) => d.toLocaleDateString("ru-RU", { month: "short" }).replace(".", "");

// The header badge: "март 2025 г." for a month, "3 – 9 мар" otherwise.
export function habitPeriodLabel(days: readonly Date[], period: HabitPeriod): string {
  if (days.length === 0) return "";
  const first = days[0];
  if (period === "month") return first.toLocaleDateString("ru-RU", { month: "long", year: "numeric" });
  const last = days[days.length - 1];
  return `${first.getDate()} – ${last.getDate()} ${shortMonth(last)}`;
}

export function habitsCsvName(days: readonly Date[], period: HabitPeriod, today: Date = new Date()): string {
  const key = dayKey(days[0] ?? today);
  return `habits-${period === "month" ? key.slice(0, 7) : key}.csv`;
}

export function shortDayLabel(date: Date): string {
  return `${WEEKDAYS_SHORT_FROM_SUNDAY[date.getDay()]}, ${date.getDate()} ${MONTHS_SHORT[date.getMonth()]}`;
}
