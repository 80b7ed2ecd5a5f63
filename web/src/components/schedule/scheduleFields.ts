// The form view of a schedule and the edits the date, time and all-day controls make to it.

import { MONTHS_SHORT, dayKey, datesFrom, hhmm, parseDateKey, startOfDay } from "../../lib/dates";
import type { Schedule, WindowItem } from "../../lib/api";

export interface TimeOfDay {
  hours: string;
  minutes: string;
}

export interface ScheduleFields {
  startDate: string;
  endDate: string;
  startTime: TimeOfDay | null;
  endTime: TimeOfDay | null;
}

export type Side = "start" | "end";

function timeOf(ms: number): TimeOfDay {
  const [hours, minutes] = hhmm(ms).split(":");
  return { hours, minutes };
}

export function scheduleFields(s: Schedule): ScheduleFields {
  switch (s.kind) {
    case "deadline":
      return { startDate: "", endDate: dayKey(s.end_at ?? 0), startTime: null, endTime: timeOf(s.end_at ?? 0) };
    case "interval":
      return {
        startDate: dayKey(s.start_at ?? 0),
        endDate: dayKey(s.end_at ?? 0),
        startTime: timeOf(s.start_at ?? 0),
        endTime: timeOf(s.end_at ?? 0),
      };
    case "allDayDeadline":
      return { startDate: "", endDate: s.end_date, startTime: null, endTime: null };
    case "allDay":
      return { startDate: s.start_date, endDate: s.end_date, startTime: null, endTime: null };
    default:
      return { startDate: "", endDate: "", startTime: null, endTime: null };
  }
}

const num = (text: string) => {
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
};

export function instantAt(date: string, hours: number, minutes: number): number {
  const d = parseDateKey(date);
  d.setHours(hours, minutes, 0, 0);
  return d.getTime();
}

const at = (date: string, time: TimeOfDay | null, fallbackHour: number) =>
  time ? instantAt(date, num(time.hours), num(time.minutes)) : instantAt(date, fallbackHour, 0);

const isAllDay = (s: Schedule) => s.kind === "allDay" || s.kind === "allDayDeadline";

// `time`, when given, is the time of the changed side, as its row holds it (it may have been
// typed before the row had a date to store it on).
export function scheduleWithDate(s: Schedule, side: Side, date: string, time?: TimeOfDay | null): Schedule {
  const stored = scheduleFields(s);
  const f = time ? { ...stored, [side === "start" ? "startTime" : "endTime"]: time } : stored;
  const startDate = side === "start" ? date : f.startDate;
  const endDate = side === "end" ? date : f.endDate || startDate;
  if (!endDate) return { kind: "none" };
  if (isAllDay(s)) {
    if (startDate) return { kind: "allDay", start_date: startDate, end_date: endDate > startDate ? endDate : startDate };
    return { kind: "allDayDeadline", end_date: endDate };
  }
  const end = at(endDate, f.endTime, 10);
  if (!startDate) return { kind: "deadline", end_at: end };
  const start = at(startDate, f.startTime, 9);
  return { kind: "interval", start_at: start, end_at: Math.max(start, end) };
}

export function scheduleWithTime(s: Schedule, side: Side, time: TimeOfDay): Schedule {
  const f = scheduleFields(s);
  if (!f.endDate) return s;
  const zero: TimeOfDay = { hours: "0", minutes: "0" };
  const endTime = side === "end" ? time : f.endTime ?? zero;
  const end = instantAt(f.endDate, num(endTime.hours), num(endTime.minutes));
  if (!f.startDate) return { kind: "deadline", end_at: end };
  const startTime = side === "start" ? time : f.startTime ?? zero;
  const start = instantAt(f.startDate, num(startTime.hours), num(startTime.minutes));
  return { kind: "interval", start_at: start, end_at: Math.max(start, end) };
}

function withAllDay(f: ScheduleFields, endDate: string, on: boolean): Schedule {
  if (on) {
    if (f.startDate) return { kind: "allDay", start_date: f.startDate, end_date: endDate };
    return { kind: "allDayDeadline", end_date: endDate };
  }
  if (!f.startDate) return { kind: "deadline", end_at: instantAt(endDate, 10, 0) };
  const start = instantAt(f.startDate, 9, 0);
  return { kind: "interval", start_at: start, end_at: Math.max(start, instantAt(endDate, 10, 0)) };
}

export function scheduleWithAllDay(s: Schedule, on: boolean, now: Date = new Date()): Schedule {
  const f = scheduleFields(s);
  return withAllDay(f, f.endDate || f.startDate || dayKey(now), on);
}

// The task detail's switch does nothing on an unscheduled task.
export function detailWithAllDay(s: Schedule, on: boolean): Schedule {
  const f = scheduleFields(s);
  if (!f.startDate && !f.endDate) return s;
  return withAllDay(f, f.endDate || f.startDate, on);
}

export function shortDate(date: string): string {
  if (!date) return "—";
  const d = parseDateKey(date);
  return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}`;
}

const timeText = (t: TimeOfDay | null) => (t ? `${t.hours}:${t.minutes}` : "––:––");

export function scheduleLabel(s: Schedule): string {
  const f = scheduleFields(s);
  switch (s.kind) {
    case "deadline":
      return `до ${shortDate(f.endDate)}, ${timeText(f.endTime)}`;
    case "allDayDeadline":
      return `до ${shortDate(f.endDate)}`;
    case "allDay":
      return f.startDate === f.endDate ? shortDate(f.startDate) : `${shortDate(f.startDate)} — ${shortDate(f.endDate)}`;
    case "interval":
      return `${shortDate(f.startDate)}, ${timeText(f.startTime)}–${timeText(f.endTime)}`;
    default:
      return "без времени";
  }
}

export function deadlineState(s: Schedule, now: number = Date.now()): "overdue" | null | undefined {
  if (s.kind === "deadline") return (s.end_at ?? 0) < now ? "overdue" : null;
  if (s.kind === "allDayDeadline") return instantAt(s.end_date, 23, 59) + 59_000 < now ? "overdue" : null;
  return undefined;
}

export function inAnHour(now: Date = new Date()): Schedule {
  const midnight = startOfDay(now);
  const minutes = Math.round((now.getHours() * 60 + now.getMinutes() + 60) / 15) * 15;
  const start = new Date(midnight);
  start.setMinutes(minutes);
  return { kind: "interval", start_at: start.getTime(), end_at: start.getTime() + 3_600_000 };
}

export function dayAtNine(days: number, now: Date = new Date()): Schedule {
  const d = startOfDay(now);
  d.setDate(d.getDate() + days);
  const key = dayKey(d);
  return { kind: "interval", start_at: instantAt(key, 9, 0), end_at: instantAt(key, 10, 0) };
}

// Leaving a time input: both parts clamped and padded; null when nothing changed.
export function committedTime(hours: string, minutes: string, shown: TimeOfDay | null): TimeOfDay | null {
  const clamp = (text: string, max: number) => {
    const n = Math.trunc(Number(text));
    return String(Number.isFinite(n) ? Math.min(Math.max(n, 0), max) : 0).padStart(2, "0");
  };
  const unchanged = shown ? hours === shown.hours && minutes === shown.minutes : hours === "" && minutes === "";
  if (unchanged) return null;
  return { hours: clamp(hours, 23), minutes: clamp(minutes, 59) };
}

// The days a schedule covers, as day keys.
export function scheduleDays(item: Pick<WindowItem, "schedule">): string[] {
  const s = item.schedule;
  switch (s.kind) {
    case "deadline":
      return [dayKey(s.end_at ?? 0)];
    case "allDayDeadline":
      return [s.end_date];
    case "interval":
      return datesFrom(startOfDay(s.start_at ?? 0), startOfDay(s.end_at ?? 0));
    case "allDay":
      return datesFrom(parseDateKey(s.start_date), parseDateKey(s.end_date));
    default:
      return [];
  }
}
