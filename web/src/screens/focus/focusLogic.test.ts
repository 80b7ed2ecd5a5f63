// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setTestZone } from "../../test/testZone";
import { focusSession } from "../../test/records";
import { task } from "../../test/tasks";
import {
  SKIPPED_TIME, finishedTotal, manualSession, manualSpan, pickableIds, pickerGroups, planBar, planPercent, rowDropPosition,
  sessionPlan, todayMs, todayRows,
} from "./focusLogic";

const at = (h: number, m = 0, day = 5) => new Date(2025, 2, day, h, m).getTime();
const M = 60_000;

describe("today's list", () => {
  const running = focusSession("run", at(23, 30, 4), null, { sortKey: "m" });
  const a = focusSession("a", at(9), at(9, 25), { sortKey: "b" });
  const b = focusSession("b", at(11), at(11, 50), { sortKey: "a" });

  it("puts the running session first, also from yesterday, then the rest by their order", () => {
    // The day's read lists the running session too; it is shown once.
    expect(todayRows(running, [a, running, b]).map((s) => s.id)).toEqual(["run", "b", "a"]);
    expect(todayRows(null, [a, b]).map((s) => s.id)).toEqual(["b", "a"]);
  });

  it("totals what ended and adds the running session to the header figure", () => {
    const day = "2025-03-05";
    const paused = { ...a, pausedMs: 5 * M, durationMs: 20 * M, days: [{ day, ms: 20 * M }] };
    expect(finishedTotal([paused, running, { ...b, days: [{ day, ms: 50 * M }] }], day)).toBe(70 * M);
    expect(todayMs(70 * M, running, at(0, 30))).toBe(70 * M + 60 * M);
    expect(todayMs(0, null, at(12))).toBe(0);
  });

  it("counts of a session across midnight only its part on the day", () => {
    // 23:47–00:01: 13 minutes on the 4th, 1 minute on the 5th, as the history splits it.
    const late = focusSession("late", at(23, 47, 4), at(0, 1), { days: [{ day: "2025-03-04", ms: 13 * M }, { day: "2025-03-05", ms: M }] });
    expect([finishedTotal([late], "2025-03-05"), finishedTotal([late], "2025-03-04"), finishedTotal([late], "2025-03-06")]).toEqual([M, 13 * M, 0]);
  });

  it("never offers the running session for picking", () => {
    expect(pickableIds([running, a], [a, b])).toEqual(["a", "b"]);
  });

  it.each([
    ["down past a row", "a", "c", { kind: "after", id: "c" }],
    ["up past a row", "c", "a", { kind: "before", id: "a" }],
    ["onto the running row", "b", "run", { kind: "before", id: "run" }],
    ["onto itself", "b", "b", null],
    ["outside the list", "b", null, null],
  ] as const)("a drop %s", (_case, dragged, over, want) => {
    expect(rowDropPosition(["run", "a", "b", "c"], dragged, over)).toEqual(want);
  });
});

describe("plan of a summary", () => {
  const interval = (from: [number, number], to: [number, number], toDay = 5) =>
    task("t", { schedule: { kind: "interval", start_at: at(...from), end_at: at(to[0], to[1], toDay) } });
  const totals = [{ taskId: "t", title: "t", color: null, kind: "focus" as const, ms: 90 * M }];

  it.each([
    ["an interval plans its span", interval([10, 0], [11, 30]), 90 * M, "План 10:00–11:30 · 1 ч 30 мин"],
    ["dates are ignored", interval([9, 15], [10, 0], 7), 45 * M, "План 09:15–10:00 · 45 мин"],
    ["an interval that ends earlier in the day plans nothing", interval([22, 0], [1, 0], 6), 0, "Время на задачу не запланировано"],
    ["a deadline plans nothing", task("t", { schedule: { kind: "deadline", end_at: at(18) } }), 0, "Время на задачу не запланировано"],
    ["a task gone since plans nothing", null, 0, "Время на задачу не запланировано"],
  ])("%s", (_case, t, plannedMs, label) => {
    expect(sessionPlan("t", totals, t)).toEqual({ totalMs: 90 * M, plannedMs, label });
  });

  it("takes 0 for a task without time in the year", () => {
    expect(sessionPlan("other", totals, null).totalMs).toBe(0);
  });

  it.each([
    [50, 0, 0], [1, 3, 33], [2, 3, 67], [5, 4, 100], [-1, 4, 0],
  ])("planPercent(%d, %d) = %d", (a, b, want) => {
    expect(planPercent(a, b)).toBe(want);
  });

  it.each([
    ["within the plan", { total: 60, session: 40, planned: 90 }, { nowLeft: 33, nowWidth: 67, marker: 100, overMs: 0 }],
    ["over the plan", { total: 120, session: 60, planned: 60 }, { nowLeft: 50, nowWidth: 50, marker: 50, overMs: 60 * M }],
    ["without a plan", { total: 30, session: 15, planned: 0 }, { nowLeft: 50, nowWidth: 50, marker: null, overMs: 0 }],
  ])("the bar %s", (_case, { total, session, planned }, want) => {
    expect(planBar({ totalMs: total * M, plannedMs: planned * M, label: "" }, session * M)).toEqual(want);
  });
});

describe("a session added by hand", () => {
  const minutes = (start: string, end: string, day = "2025-03-05") => {
    const r = manualSession(day, start, end);
    return r && "minutes" in r ? r.minutes : r;
  };

  it.each([
    ["18:30", "19:15", 45],
    ["18:30", "09:00", null],
    ["18:30", "18:30", null],
    ["0:05", "23:59", 1434],
    ["25:00", "26:00", null],
    ["18:30", "", null],
    ["9.30", "10:00", null],
  ])("%s to %s lasts %s minutes", (start, end, want) => {
    expect(minutes(start, end)).toBe(want);
  });

  it.each([
    { now: "15:00", want: { start: "14:15", end: "15:00" } },
    { now: "15:04", want: { start: "14:15", end: "15:00" } },
    { now: "15:05", want: { start: "14:20", end: "15:05" } },
    { now: "18:50", want: { start: "18:05", end: "18:50" } },
    { now: "19:14", want: { start: "18:25", end: "19:10" } },
    { now: "19:15", want: { start: "18:30", end: "19:15" } },
    { now: "23:59", want: { start: "18:30", end: "19:15" } },
    { now: "09:07", want: { start: "08:20", end: "09:05" } },
    // Never across midnight: the form is for today.
    { now: "00:44", want: { start: "00:00", end: "00:40" } },
    { now: "00:03", want: { start: "00:00", end: "00:00" } },
  ])("at $now the form offers $want.start–$want.end", ({ now, want }) => {
    const [h, m] = now.split(":").map(Number);
    expect(manualSpan(new Date(2025, 2, 5, h, m, 59))).toEqual(want);
  });

  it("lands on the given local day, also on the day the clocks change", () => {
    // 30 March 2025 is the spring change in Berlin: 02:00 does not exist, 03:30 is 1 h 30 after 01:00.
    const r = manualSession("2025-03-30", "01:00", "03:30") as { startedAt: number; endedAt: number; minutes: number };
    expect([new Date(r.startedAt).getHours(), new Date(r.endedAt).getHours(), (r.endedAt - r.startedAt) / M, r.minutes]).toEqual([1, 3, 90, 90]);
    expect(new Date(r.startedAt).getSeconds() + new Date(r.startedAt).getMilliseconds()).toBe(0);
    expect(manualSession("2025-03-30", "10:00", "09:00")).toBeNull();
    // The autumn change: 02:00–03:00 runs twice, so 01:30–03:30 lasts three hours.
    expect(minutes("01:30", "03:30", "2025-10-26")).toBe(180);
  });

  describe("on a morning the clocks went from 02:45 to 03:45", () => {
    // Pacific/Chatham moves its clocks forward on 26 September 2027 at 02:45 standard time.
    const day = "2027-09-26";
    beforeAll(() => setTestZone("Pacific/Chatham"));
    afterAll(() => setTestZone());

    it("offers the 45 elapsed minutes before now, on the clock as it then stood", () => {
      const span = manualSpan(new Date(2027, 8, 26, 4, 13, 20));
      expect(span).toEqual({ start: "02:25", end: "04:10" });
      expect(minutes(span.start, span.end, day)).toBe(45);
    });

    it.each([
      ["a start in the skipped hour", "03:25", "04:10"],
      ["an end in the skipped hour", "02:00", "03:00"],
      ["the first skipped minute", "02:45", "04:10"],
    ])("refuses %s with its reason, never as an end before the start", (_case, start, end) => {
      expect(manualSession(day, start, end)).toEqual({ refusal: SKIPPED_TIME });
    });

    it.each([
      ["02:44", "03:45", 1],
      ["00:00", "04:10", 190],
    ])("%s to %s on each side of the jump lasts %s minutes", (start, end, want) => {
      expect(minutes(start, end, day)).toBe(want);
    });
  });
});

describe("task picker", () => {
  const today = "2025-03-05";
  const span = (day: string) => ({ kind: "allDay" as const, start_date: day, end_date: day });
  const tasks = [
    task("a", { title: "Отчёт", schedule: { kind: "interval", start_at: at(10), end_at: at(11) } }),
    task("b", { title: "Почта", schedule: { kind: "deadline", end_at: at(12) } }),
    task("c", { title: "Звонок", schedule: span(today) }),
    task("d", { title: "Ботинки", schedule: span("2025-03-04") }),
    ...Array.from({ length: 9 }, (_, i) => task(`r${i}`, { title: `Дело ${i}` })),
  ];

  it("plans the tasks that start today and keeps eight others in list order", () => {
    const g = pickerGroups(tasks, today, "");
    expect(g.planned.map((t) => t.id)).toEqual(["a", "c"]);
    expect(g.recent.map((t) => t.id)).toEqual(["b", "d", "r0", "r1", "r2", "r3", "r4", "r5"]);
  });

  it("filters both groups by the trimmed query in any case", () => {
    const g = pickerGroups(tasks, today, "  оТ ");
    expect([g.planned.map((t) => t.id), g.recent.map((t) => t.id)]).toEqual([["a"], ["d"]]);
  });
});
