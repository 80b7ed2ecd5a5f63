// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Schedule } from "../../lib/api";
import {
  committedTime, dayAtNine, deadlineState, detailWithAllDay, inAnHour, scheduleFields, scheduleLabel,
  scheduleWithAllDay, scheduleWithDate, scheduleWithTime,
} from "./scheduleFields";
import { setTestZone } from "../../test/testZone";

setTestZone();

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const none: Schedule = { kind: "none" };

describe("scheduleFields", () => {
  it.each([
    { s: none, want: { startDate: "", endDate: "", startTime: null, endTime: null } },
    { s: { kind: "deadline", end_at: at(2025, 3, 5, 7, 5) }, want: { startDate: "", endDate: "2025-03-05", startTime: null, endTime: { hours: "07", minutes: "05" } } },
    { s: { kind: "interval", start_at: at(2025, 3, 5, 23), end_at: at(2025, 3, 6, 1) }, want: { startDate: "2025-03-05", endDate: "2025-03-06", startTime: { hours: "23", minutes: "00" }, endTime: { hours: "01", minutes: "00" } } },
    { s: { kind: "allDayDeadline", end_date: "2025-03-05" }, want: { startDate: "", endDate: "2025-03-05", startTime: null, endTime: null } },
    { s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-07" }, want: { startDate: "2025-03-05", endDate: "2025-03-07", startTime: null, endTime: null } },
  ] as const)("$s.kind", ({ s, want }) => {
    expect(scheduleFields(s as Schedule)).toEqual(want);
  });
});

describe("editing dates and times", () => {
  it("turns a lone end date into a 10:00 deadline, then a later start into a zero-length interval", () => {
    const deadline = scheduleWithDate(none, "end", "2025-03-05");
    expect(deadline).toEqual({ kind: "deadline", end_at: at(2025, 3, 5, 10) });
    expect(scheduleWithDate(deadline, "start", "2025-03-06")).toEqual({ kind: "interval", start_at: at(2025, 3, 6, 9), end_at: at(2025, 3, 6, 9) });
  });

  it.each([
    { name: "a start date alone gives nine to ten that day", s: none, side: "start", date: "2025-03-05", want: { kind: "interval", start_at: at(2025, 3, 5, 9), end_at: at(2025, 3, 5, 10) } },
    { name: "all-day start past the end", s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-06" }, side: "start", date: "2025-03-09", want: { kind: "allDay", start_date: "2025-03-09", end_date: "2025-03-09" } },
    { name: "all-day deadline date", s: { kind: "allDayDeadline", end_date: "2025-03-05" }, side: "end", date: "2025-03-08", want: { kind: "allDayDeadline", end_date: "2025-03-08" } },
    { name: "interval end keeps its time", s: { kind: "interval", start_at: at(2025, 3, 5, 9, 30), end_at: at(2025, 3, 5, 11, 15) }, side: "end", date: "2025-03-07", want: { kind: "interval", start_at: at(2025, 3, 5, 9, 30), end_at: at(2025, 3, 7, 11, 15) } },
  ] as const)("$name", ({ s, side, date, want }) => {
    expect(scheduleWithDate(s as Schedule, side, date)).toEqual(want);
  });

  // The time a row holds for its side when its date is picked, typed before it had a date.
  it.each([
    { name: "a start typed on an unscheduled task", s: none, side: "start", time: { hours: "14", minutes: "45" }, want: { kind: "interval", start_at: at(2025, 3, 5, 14, 45), end_at: at(2025, 3, 5, 14, 45) } },
    { name: "an early start keeps the ten o'clock end", s: none, side: "start", time: { hours: "07", minutes: "00" }, want: { kind: "interval", start_at: at(2025, 3, 5, 7), end_at: at(2025, 3, 5, 10) } },
    { name: "an end typed on an unscheduled task", s: none, side: "end", time: { hours: "16", minutes: "15" }, want: { kind: "deadline", end_at: at(2025, 3, 5, 16, 15) } },
    { name: "a start typed beside a deadline", s: { kind: "deadline", end_at: at(2025, 3, 5, 18) }, side: "start", time: { hours: "09", minutes: "05" }, want: { kind: "interval", start_at: at(2025, 3, 5, 9, 5), end_at: at(2025, 3, 5, 18) } },
    { name: "the held time wins over a stale stored one", s: { kind: "interval", start_at: at(2025, 3, 4, 9), end_at: at(2025, 3, 4, 20) }, side: "start", time: { hours: "16", minutes: "15" }, want: { kind: "interval", start_at: at(2025, 3, 5, 16, 15), end_at: at(2025, 3, 5, 16, 15) } },
    { name: "no held time keeps the stored one", s: { kind: "deadline", end_at: at(2025, 3, 4, 7, 30) }, side: "end", time: null, want: { kind: "deadline", end_at: at(2025, 3, 5, 7, 30) } },
  ] as const)("a picked date takes the row's time: $name", ({ s, side, time, want }) => {
    expect(scheduleWithDate(s as Schedule, side, "2025-03-05", time)).toEqual(want);
  });

  it.each([
    { name: "a time alone schedules nothing", s: none, side: "end", time: { hours: "07", minutes: "05" }, want: none },
    { name: "deadline time", s: { kind: "deadline", end_at: at(2025, 3, 5, 10) }, side: "end", time: { hours: "07", minutes: "05" }, want: { kind: "deadline", end_at: at(2025, 3, 5, 7, 5) } },
    { name: "start after end clamps the end", s: { kind: "interval", start_at: at(2025, 3, 5, 9), end_at: at(2025, 3, 5, 10) }, side: "start", time: { hours: "12", minutes: "00" }, want: { kind: "interval", start_at: at(2025, 3, 5, 12), end_at: at(2025, 3, 5, 12) } },
    { name: "untimed start counts as midnight", s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-05" }, side: "end", time: { hours: "08", minutes: "xx" }, want: { kind: "interval", start_at: at(2025, 3, 5), end_at: at(2025, 3, 5, 8) } },
  ] as const)("$name", ({ s, side, time, want }) => {
    expect(scheduleWithTime(s as Schedule, side, time)).toEqual(want);
  });

  it("keeps a year below 100 as that year, not 19xx", () => {
    const s = scheduleWithDate(none, "end", "0026-12-16");
    expect(new Date(s.kind === "deadline" ? s.end_at ?? 0 : 0).getFullYear()).toBe(26);
    expect(scheduleFields(s).endDate).toBe("0026-12-16");
  });

  it("commits times", () => {
    expect(committedTime("7", "5", { hours: "10", minutes: "00" })).toEqual({ hours: "07", minutes: "05" });
    expect(committedTime("99", "75", null)).toEqual({ hours: "23", minutes: "59" });
    expect(committedTime("10", "00", { hours: "10", minutes: "00" })).toBeNull();
    expect(committedTime("", "", null)).toBeNull();
  });
});

describe("all-day switches", () => {
  const now = new Date(2025, 2, 10, 14);
  it.each([
    { s: none, on: true, editor: { kind: "allDayDeadline", end_date: "2025-03-10" }, detail: none },
    { s: { kind: "deadline", end_at: at(2025, 3, 5, 7) }, on: true, editor: { kind: "allDayDeadline", end_date: "2025-03-05" }, detail: { kind: "allDayDeadline", end_date: "2025-03-05" } },
    { s: { kind: "allDayDeadline", end_date: "2025-03-05" }, on: false, editor: { kind: "deadline", end_at: at(2025, 3, 5, 10) }, detail: { kind: "deadline", end_at: at(2025, 3, 5, 10) } },
    { s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-06" }, on: false, editor: { kind: "interval", start_at: at(2025, 3, 5, 9), end_at: at(2025, 3, 6, 10) }, detail: { kind: "interval", start_at: at(2025, 3, 5, 9), end_at: at(2025, 3, 6, 10) } },
    { s: { kind: "interval", start_at: at(2025, 3, 5, 9), end_at: at(2025, 3, 5, 11) }, on: true, editor: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-05" }, detail: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-05" } },
  ] as const)("$s.kind switched $on", ({ s, on, editor, detail }) => {
    expect(scheduleWithAllDay(s as Schedule, on, now)).toEqual(editor);
    expect(detailWithAllDay(s as Schedule, on)).toEqual(detail);
  });
});

describe("labels and presets", () => {
  it.each([
    { s: none, want: "без времени" },
    { s: { kind: "deadline", end_at: at(2025, 3, 5, 10) }, want: "до 5 мар, 10:00" },
    { s: { kind: "allDayDeadline", end_date: "2025-05-05" }, want: "до 5 мая" },
    { s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-05" }, want: "5 мар" },
    { s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-04-02" }, want: "5 мар — 2 апр" },
    { s: { kind: "interval", start_at: at(2025, 3, 5, 23), end_at: at(2025, 3, 6, 1) }, want: "5 мар, 23:00–01:00" },
  ] as const)("$want", ({ s, want }) => {
    expect(scheduleLabel(s as Schedule)).toBe(want);
  });

  it("tells overdue deadlines", () => {
    const now = at(2025, 3, 10, 12);
    expect(deadlineState({ kind: "deadline", end_at: now - 1 }, now)).toBe("overdue");
    expect(deadlineState({ kind: "deadline", end_at: now + 1 }, now)).toBeNull();
    expect(deadlineState({ kind: "allDayDeadline", end_date: "2025-03-10" }, now)).toBeNull();
    expect(deadlineState({ kind: "allDayDeadline", end_date: "2025-03-09" }, now)).toBe("overdue");
    expect(deadlineState({ kind: "none" }, now)).toBeUndefined();
  });

  it.each([
    { now: new Date(2025, 2, 10, 10, 7), start: at(2025, 3, 10, 11), end: at(2025, 3, 10, 12) },
    { now: new Date(2025, 2, 10, 10, 8), start: at(2025, 3, 10, 11, 15), end: at(2025, 3, 10, 12, 15) },
    { now: new Date(2025, 2, 10, 23, 20), start: at(2025, 3, 11, 0, 15), end: at(2025, 3, 11, 1, 15) },
  ])("in an hour from $now", ({ now, start, end }) => {
    expect(inAnHour(now)).toEqual({ kind: "interval", start_at: start, end_at: end });
  });

  it("places today and tomorrow at nine", () => {
    const now = new Date(2025, 2, 10, 18);
    expect(dayAtNine(0, now)).toEqual({ kind: "interval", start_at: at(2025, 3, 10, 9), end_at: at(2025, 3, 10, 10) });
    expect(dayAtNine(1, now)).toEqual({ kind: "interval", start_at: at(2025, 3, 11, 9), end_at: at(2025, 3, 11, 10) });
  });
});
