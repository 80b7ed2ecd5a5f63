// What a moved or stretched occurrence of a repeating task writes, for each answer of the
// recurring-edit question. The timeline and the calendar both go through here, so an
// answer means the same on both screens.
//
// "all" shifts the series' own schedule by the differences between the occurrence's old and
// new time. The rule stores no start of its own: the series starts at the task's schedule,
// so shifting that schedule shifts every occurrence alike. Writing the occurrence's new time
// as the task's schedule instead would restart the series at this occurrence and drop the
// occurrences before it.

import { type Api, type OccurrencePatch, type Schedule, type WindowItem, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { addDays, dayKey, daysBetween, parseDayKey } from "../../lib/dates";

export type RecurringAnswer = "one" | "following" | "all";

export type SeriesCall =
  | { command: "occurrenceEdit"; args: Parameters<Api["occurrenceEdit"]> }
  | { command: "recurrenceSplit"; args: Parameters<Api["recurrenceSplit"]> }
  | { command: "taskSetSchedule"; args: Parameters<Api["taskSetSchedule"]> };

export type ChangedOccurrence = Pick<WindowItem, "taskId" | "occurrenceDate" | "schedule">;

// Only a time or a span of days can be kept per occurrence; the deadline kinds have neither.
export function occurrencePatch(next: Schedule): OccurrencePatch | null {
  const unchanged: OccurrencePatch = { title: null, startAt: null, endAt: null, startDate: null, endDate: null };
  if (next.kind === "interval") return { ...unchanged, startAt: next.start_at, endAt: next.end_at };
  if (next.kind === "allDay") return { ...unchanged, startDate: next.start_date, endDate: next.end_date };
  return null;
}

const shiftDay = (key: string, days: number) => dayKey(addDays(parseDayKey(key), days));

// The series' schedule moved as the occurrence moved from `was` to `next`: the same
// milliseconds for times, the same number of days for all-day spans. Null when the kinds differ.
export function shiftedSeries(series: Schedule, was: Schedule, next: Schedule): Schedule | null {
  if (series.kind === "interval" && was.kind === "interval" && next.kind === "interval") {
    return {
      kind: "interval",
      start_at: series.start_at + (next.start_at - was.start_at),
      end_at: series.end_at + (next.end_at - was.end_at),
    };
  }
  if (series.kind === "allDay" && was.kind === "allDay" && next.kind === "allDay") {
    return {
      kind: "allDay",
      start_date: shiftDay(series.start_date, daysBetween(parseDayKey(was.start_date), parseDayKey(next.start_date))),
      end_date: shiftDay(series.end_date, daysBetween(parseDayKey(was.end_date), parseDayKey(next.end_date))),
    };
  }
  return null;
}

// `series` is the task's own schedule; only "all" reads it.
export function recurringEditCalls(
  answer: RecurringAnswer,
  occurrence: ChangedOccurrence,
  next: Schedule,
  series: Schedule | null,
): SeriesCall[] {
  const patch = occurrencePatch(next);
  const date = occurrence.occurrenceDate;
  if (!patch || date === null) return [];
  const id = occurrence.taskId;
  if (answer === "one") return [{ command: "occurrenceEdit", args: [id, date, patch] }];
  if (answer === "following") return [{ command: "recurrenceSplit", args: [id, date, patch] }];
  const schedule = series && shiftedSeries(series, occurrence.schedule, next);
  return schedule ? [{ command: "taskSetSchedule", args: [id, schedule] }] : [];
}

function send(call: SeriesCall): Promise<boolean> {
  if (call.command === "occurrenceEdit") return reported(() => api.occurrenceEdit(...call.args));
  if (call.command === "recurrenceSplit") return reported(() => api.recurrenceSplit(...call.args));
  return reported(() => api.taskSetSchedule(...call.args));
}

// "all" reads the task for its own schedule first; when that read fails nothing is written.
// Answers whether the change was made: false when nothing was written or a write was refused.
export async function applyRecurringEdit(answer: RecurringAnswer, occurrence: ChangedOccurrence, next: Schedule): Promise<boolean> {
  let series: Schedule | null = null;
  if (answer === "all" && occurrencePatch(next) !== null) {
    try {
      series = (await api.task(occurrence.taskId))?.schedule ?? null;
    } catch {
      return false;
    }
  }
  const calls = recurringEditCalls(answer, occurrence, next, series);
  let made = calls.length > 0;
  for (const call of calls) made = (await send(call)) && made;
  return made;
}
