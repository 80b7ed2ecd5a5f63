// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Schedule } from "../../lib/api";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { applyRecurringEdit, recurringEditCalls } = await import("./recurringEdit");
const { windowItem } = await import("../../test/records");

const at = (d: number, h: number, m = 0) => new Date(2025, 2, d, h, m).getTime();
const none = { title: null, startAt: null, endAt: null, startDate: null, endDate: null };

// A weekly series that starts on Monday 3 March; the changed occurrence is the one of 17 March.
const series = {
  interval: { kind: "interval", start_at: at(3, 9), end_at: at(3, 10) },
  allDay: { kind: "allDay", start_date: "2025-03-03", end_date: "2025-03-04" },
  deadline: { kind: "deadline", end_at: at(3, 18) },
} satisfies Record<string, Schedule>;
const was = {
  interval: { kind: "interval", start_at: at(17, 9), end_at: at(17, 10) },
  allDay: { kind: "allDay", start_date: "2025-03-17", end_date: "2025-03-18" },
  deadline: { kind: "deadline", end_at: at(17, 18) },
} satisfies Record<string, Schedule>;
// Moved two days later and stretched: an hour longer, a day longer.
const next = {
  interval: { kind: "interval", start_at: at(19, 9, 30), end_at: at(19, 11, 30) },
  allDay: { kind: "allDay", start_date: "2025-03-19", end_date: "2025-03-21" },
  deadline: { kind: "deadline", end_at: at(19, 18) },
} satisfies Record<string, Schedule>;
const occurrence = (kind: keyof typeof was) => windowItem("t", was[kind], { occurrenceDate: "2025-03-17" });

describe("recurringEditCalls", () => {
  it.each([
    ["one", "interval", [{ command: "occurrenceEdit", args: ["t", "2025-03-17", { ...none, startAt: next.interval.start_at, endAt: next.interval.end_at }] }]],
    ["following", "interval", [{ command: "recurrenceSplit", args: ["t", "2025-03-17", { ...none, startAt: next.interval.start_at, endAt: next.interval.end_at }] }]],
    ["all", "interval", [{ command: "taskSetSchedule", args: ["t", { kind: "interval", start_at: at(5, 9, 30), end_at: at(5, 11, 30) }] }]],
    ["one", "allDay", [{ command: "occurrenceEdit", args: ["t", "2025-03-17", { ...none, startDate: "2025-03-19", endDate: "2025-03-21" }] }]],
    ["following", "allDay", [{ command: "recurrenceSplit", args: ["t", "2025-03-17", { ...none, startDate: "2025-03-19", endDate: "2025-03-21" }] }]],
    ["all", "allDay", [{ command: "taskSetSchedule", args: ["t", { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-07" }] }]],
    ["one", "deadline", []],
    ["following", "deadline", []],
    ["all", "deadline", []],
  ] as const)("%s with a changed %s occurrence", (answer, kind, calls) => {
    expect(recurringEditCalls(answer, occurrence(kind), next[kind], series[kind])).toEqual(calls);
  });

  it.each([
    ["the series can not be read", null],
    ["the series' kind differs from the occurrence's", series.allDay],
  ])("writes nothing for all when %s", (_name, own) => {
    expect(recurringEditCalls("all", occurrence("interval"), next.interval, own)).toEqual([]);
  });

  it("shifts the series by whole days across the change to summer time", () => {
    // 30 March 2025 is 23 hours long in Berlin; days still count as days.
    const item = windowItem("t", { kind: "allDay", start_date: "2025-03-28", end_date: "2025-03-28" }, { occurrenceDate: "2025-03-28" });
    const moved: Schedule = { kind: "allDay", start_date: "2025-04-01", end_date: "2025-04-01" };
    const own: Schedule = { kind: "allDay", start_date: "2025-03-07", end_date: "2025-03-07" };
    expect(recurringEditCalls("all", item, moved, own)).toEqual([
      { command: "taskSetSchedule", args: ["t", { kind: "allDay", start_date: "2025-03-11", end_date: "2025-03-11" }] },
    ]);
  });

  it("writes nothing for an item that is not an occurrence", () => {
    expect(recurringEditCalls("one", windowItem("t", was.interval), next.interval, series.interval)).toEqual([]);
  });
});

describe("applyRecurringEdit", () => {
  beforeEach(() => fake.reset());
  const settle = async () => { for (let i = 0; i < 6; i++) await Promise.resolve(); };

  it("reads the series for all, then writes its shifted schedule", async () => {
    fake.answer = (cmd) => (cmd === "task" ? { id: "t", schedule: series.interval } : null);
    await applyRecurringEdit("all", occurrence("interval"), next.interval);
    await settle();
    expect(fake.calls).toEqual([
      { cmd: "task", args: { id: "t" } },
      { cmd: "task_set_schedule", args: { id: "t", schedule: { kind: "interval", start_at: at(5, 9, 30), end_at: at(5, 11, 30) } } },
    ]);
  });

  it.each([
    ["the series can not be read", () => { throw { message: "задачи t нет" }; }],
    ["the task is gone", () => null],
  ])("writes nothing for all when %s", async (_name, answer) => {
    fake.answer = answer;
    await applyRecurringEdit("all", occurrence("interval"), next.interval);
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["task"]);
  });

  const refuse = (): never => { throw { message: "неверные данные: нет" }; };
  const take = () => null;
  it.each([
    ["following, taken", "following", "interval", take, true],
    ["following, refused", "following", "interval", refuse, false],
    ["one, refused", "one", "interval", refuse, false],
    ["all on a series that is gone", "all", "interval", take, false],
    ["a deadline, which writes nothing", "one", "deadline", take, false],
  ] as const)("answers whether the change was made: %s", async (_name, answer, kind, reply, made) => {
    fake.answer = reply;
    expect(await applyRecurringEdit(answer, occurrence(kind), next[kind])).toBe(made);
  });

  it("reads nothing for one and for a deadline", async () => {
    await applyRecurringEdit("one", occurrence("interval"), next.interval);
    await applyRecurringEdit("all", occurrence("deadline"), next.deadline);
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["occurrence_edit"]);
  });
});
