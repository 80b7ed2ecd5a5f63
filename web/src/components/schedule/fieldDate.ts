// What a date field shows for a stored day: the day in words, or "дата" for no day. Only a
// day in its stored form, four, two and two digits, is shown; anything else counts as none.

import { isWellFormedDateKey, parseDateKey } from "../../lib/dates";

export const NO_DATE_TEXT = "дата";

export function dateFieldText(value: string): string {
  if (!isWellFormedDateKey(value)) return NO_DATE_TEXT;
  return parseDateKey(value).toLocaleDateString("ru-RU", { day: "numeric", month: "short", year: "numeric" });
}
