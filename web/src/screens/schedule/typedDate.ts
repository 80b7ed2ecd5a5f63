// A date field's text: how it shows a stored day, and what a typed text means. Only a whole,
// real date is ever handed on, so a half-typed year can not reach a schedule.

import { isWellFormedDateKey, parseDateKey } from "../dates";

export type TypedDate =
  | { kind: "date"; date: string }
  | { kind: "empty" }
  | { kind: "invalid"; reason: string };

export const TYPED_DATE_FORMAT = "ДД.ММ.ГГГГ";
const NOT_A_DATE = `Введите дату как ${TYPED_DATE_FORMAT}`;
const SHORT_YEAR = "Год — четыре цифры, например 2026";
const NO_SUCH_DAY = "Такой даты нет";

const pad2 = (n: number) => String(n).padStart(2, "0");

function realDate(year: number, month: number, day: number): string | null {
  if (month < 1 || month > 12 || day < 1) return null;
  // Day 0 of the next month is the last day of this one; the year is at least 1000 here,
  // so the constructor's 1900 offset for two-digit years never applies.
  if (day > new Date(year, month, 0).getDate()) return null;
  return `${year}-${pad2(month)}-${pad2(day)}`;
}

// Day first, as dates are written here: 16.12.2026, 16/12/2026, 16-12-2026, 16 12 2026. A year
// first reads as year, month, day (2026-12-16). With slashes, a text that is no date day
// first but is one month first (12/16/2026) is taken month first.
export function parseTypedDate(text: string): TypedDate {
  const trimmed = text.trim();
  if (trimmed === "") return { kind: "empty" };
  const parts = trimmed.split(/\s*[./-]\s*|\s+/);
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return { kind: "invalid", reason: NOT_A_DATE };
  const yearFirst = parts[0].length > 2;
  const [yearText, a, b] = yearFirst ? parts : [parts[2], parts[0], parts[1]];
  if (a.length > 2 || b.length > 2) return { kind: "invalid", reason: NOT_A_DATE };
  if (!/^[1-9]\d{3}$/.test(yearText)) return { kind: "invalid", reason: SHORT_YEAR };
  const year = Number(yearText);
  const date = yearFirst
    ? realDate(year, Number(a), Number(b))
    : realDate(year, Number(b), Number(a)) ?? (trimmed.includes("/") ? realDate(year, Number(a), Number(b)) : null);
  return date ? { kind: "date", date } : { kind: "invalid", reason: NO_SUCH_DAY };
}

// The text a field shows while it is not being edited; "" for no date (the field's
// placeholder then reads "дата").
export function shownDate(value: string): string {
  if (!isWellFormedDateKey(value)) return "";
  return parseDateKey(value).toLocaleDateString("ru-RU", { day: "numeric", month: "short", year: "numeric" });
}

// The text a field starts editing from: the stored day in the typed form.
export function editableDate(value: string): string {
  if (!isWellFormedDateKey(value)) return "";
  const [year, month, day] = value.split("-");
  return `${day}.${month}.${year}`;
}
