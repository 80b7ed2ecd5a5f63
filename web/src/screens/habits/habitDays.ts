// Which days the habits table shows, how its arrows move them, and the captions and file
// name built from them. Weeks start on Monday.

import { MONTHS_SHORT, WEEKDAYS_SHORT_FROM_SUNDAY, addDays, dayKey, monthDays, periodLabel, weekDays } from "../../lib/dates";
import type { HabitPeriod } from "../../components/habits/habitRules";

// The arrows and "Сегодня" step the anchor as on the Focus history.
export { currentAnchor, steppedAnchor } from "../../lib/dates";

// The anchor's week or month, every day moved by the wheel's day shift.
export function shownDays(anchor: Date | number, period: HabitPeriod, shift: number): Date[] {
  const base = period === "week" ? weekDays(anchor) : monthDays(anchor);
  return shift === 0 ? base : base.map((d) => addDays(d, shift));
}

// The days a window read asks for: the first and last shown day.
export function dayWindow(days: readonly Date[]): { from: string; to: string } {
  return { from: dayKey(days[0]), to: dayKey(days[days.length - 1]) };
}

// What the CSV export and the statistics cover: the anchor's own week or month, whatever
// the day shift.
export function periodWindow(anchor: Date | number, period: HabitPeriod): { from: string; to: string } {
  return dayWindow(period === "week" ? weekDays(anchor) : monthDays(anchor));
}

// The header badge and the export caption.
export const habitPeriodLabel = periodLabel;

export function habitsCsvName(days: readonly Date[], period: HabitPeriod, today: Date = new Date()): string {
  const key = dayKey(days[0] ?? today);
  return `habits-${period === "month" ? key.slice(0, 7) : key}.csv`;
}

export function shortDayLabel(date: Date): string {
  return `${WEEKDAYS_SHORT_FROM_SUNDAY[date.getDay()]}, ${date.getDate()} ${MONTHS_SHORT[date.getMonth()]}`;
}
