// The screens' date helpers: the shared page functions plus the few names the screens add.
export * from "../lib/dates";
import { formatTimeOfDay, MONTHS_OF, parseDayKey } from "../lib/dates";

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
