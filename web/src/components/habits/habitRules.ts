// How a habit and its days are shown and marked. The Habits screen and the habits block
// of Home draw the same cells with these rules.

import type { Habit, HabitDay, HabitDirection, HabitKind } from "../../lib/api";
import { pluralRu } from "../../lib/plural";
import { parseDayKey } from "../../lib/dates";
import { recurrenceLabel } from "../schedule/rules";

export type HabitPeriod = "week" | "month";
export type HabitPhoneView = "today" | "week";

export const HABIT_VIEWS: { value: HabitPeriod; label: string }[] = [
  { value: "week", label: "Неделя" },
  { value: "month", label: "Месяц" },
];
export const HABIT_PHONE_VIEWS: { value: HabitPhoneView; label: string }[] = [
  { value: "today", label: "Сегодня" },
  { value: "week", label: "Неделя" },
];
export const HABIT_KINDS: { value: HabitKind; label: string }[] = [
  { value: "bool", label: "Да / нет" },
  { value: "number", label: "Число" },
];
export const HABIT_DIRECTIONS: { value: HabitDirection; label: string }[] = [
  { value: "atLeast", label: "не меньше" },
  { value: "atMost", label: "не больше" },
];

type Target = Pick<Habit, "kind" | "target" | "direction" | "unit">;

// Integers as they are, anything else to at most two decimals with a decimal point.
export function habitNumber(x: number): string {
  return Number.isInteger(x) ? String(x) : String(Math.round(x * 100) / 100);
}

const withUnit = (text: string, unit: string | null) => (unit ? `${text} ${unit}` : text);

// The small line under a habit's name: the rule of a yes/no habit, the target of a number one.
export function habitTargetCaption(habit: Target & Pick<Habit, "rrule">): string {
  if (habit.kind === "bool") return `да / нет · ${recurrenceLabel(habit.rrule)}`;
  const sign = habit.direction === "atMost" ? "≤" : "≥";
  return withUnit(`${sign} ${habitNumber(habit.target ?? 0)}`, habit.unit);
}

// The word under the week's percentage.
export function habitSumUnit(habit: Pick<Habit, "kind">): string {
  return habit.kind === "bool" ? "дней" : "цель";
}

// How much of an at-least target the value reaches; other habits draw no fill.
export function habitFillPercent(habit: Target, value: number | null): number {
  if (habit.kind !== "number" || habit.direction !== "atLeast" || value === null) return 0;
  const target = habit.target ?? 0;
  if (target <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((value / target) * 100)));
}

// The state classes of a day cell. A future day without a value says nothing else: it is
// neither missed nor off the plan yet.
export function habitCellClass(habit: Target, day: HabitDay, today: string): string {
  if (day.value === null && day.day > today) return "none ahead";
  const classes: string[] = [];
  if (day.value === null) classes.push("none");
  else if (habit.kind === "bool") classes.push(day.value >= 1 ? "yes" : "no");
  else {
    classes.push("num");
    if (day.met) classes.push("met");
    else if (habit.direction === "atMost") classes.push("bad");
    else if (day.value === 0) classes.push("zero");
  }
  if (!day.planned) classes.push("off");
  return classes.join(" ");
}

// A yes/no tap: a done day is cleared (no entry), not set to 0.
export function toggledValue(value: number | null): number | null {
  return value !== null && value >= 1 ? null : 1;
}

export function habitStep(habit: Pick<Habit, "target">): number {
  const target = habit.target ?? 0;
  if (target >= 100) return 10;
  if (target >= 30) return 5;
  return 1;
}

// The hover tip of a day cell.
export function habitCellTip(habit: Target, day: HabitDay): string {
  const date = parseDayKey(day.day).toLocaleDateString("ru-RU", { weekday: "short", day: "numeric", month: "short" });
  if (day.value === null) return `${date} · нет записи`;
  if (habit.kind === "bool") return `${date} · ${day.value >= 1 ? "сделано" : "не сделано"}`;
  const word = habit.direction === "atMost" ? "при цели" : "из";
  return `${date} · ${habitNumber(day.value)} ${word} ${withUnit(habitNumber(habit.target ?? 0), habit.unit)}`;
}

// Decimal text as people type it: a comma stands for the point; blank is not a number.
export function readDecimal(text: string): number {
  const t = text.trim();
  return t === "" ? NaN : Number(t.replace(",", "."));
}

// The value field of a number habit: blank means no entry; anything else must be a number
// of at least 0.
export function readValue(text: string): { valid: boolean; value: number | null } {
  if (text.trim() === "") return { valid: true, value: null };
  const n = readDecimal(text);
  return Number.isFinite(n) && n >= 0 ? { valid: true, value: n } : { valid: false, value: null };
}

// "Меньше" and "Больше" of the value field. A blank field, or text that is no number,
// counts as 0, so the buttons always lead back to a number.
export function steppedValue(text: string, step: number, direction: 1 | -1): string {
  const n = readDecimal(text);
  const from = Number.isFinite(n) ? n : 0;
  return habitNumber(Math.max(0, from + direction * step));
}

export function streakBadge(streak: number): { text: string; tip: string; flame: boolean } {
  return streak > 0
    ? { text: `${streak} дн.`, tip: "серия дней подряд", flame: true }
    : { text: `${streak} дн.`, tip: "серии нет", flame: false };
}

// The compact today list's head line: planned habits only, met ones counted as done.
export function todayProgress(rows: readonly { days: readonly HabitDay[] }[]): { planned: number; done: number; percent: number } {
  const planned = rows.filter((r) => r.days[0]?.planned);
  const done = planned.filter((r) => r.days[0].met).length;
  return { planned: planned.length, done, percent: planned.length ? Math.round((done / planned.length) * 100) : 0 };
}

// The line under a name in the today list.
export function todayCaption(habit: Target & Pick<Habit, "rrule">, streak: number, planned: boolean): string {
  let text = habitTargetCaption(habit);
  if (streak > 0) text += ` · серия ${streak}`;
  if (!planned) text += " · сегодня не по плану";
  return text;
}

export function archiveEntriesText(count: number | undefined): string {
  const n = count ?? 0;
  return `история сохранена · ${n} ${pluralRu(n, "запись", "записи", "записей")}`;
}

// The short month of the best streak's last day, its abbreviation point dropped.
export function bestStreakCaption(bestStreakDay: string | null): string {
  if (!bestStreakDay) return "лучшая серия";
  const month = parseDayKey(bestStreakDay).toLocaleDateString("ru-RU", { month: "short" }).replace(".", "");
  return `лучшая серия · ${month}`;
}

export function chartLabel(habit: Pick<Habit, "name" | "kind" | "target">): string {
  return habit.kind === "number" ? `${habit.name} по дням, цель ${habitNumber(habit.target ?? 0)}` : `${habit.name} по дням`;
}
