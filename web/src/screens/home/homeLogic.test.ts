// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dayKey } from "../../lib/dates";
import type { Schedule, WindowItem } from "../../lib/api";
import { windowItem } from "../../test/records";
import {
  DAY_PHRASES, dayPhrase, endedSessionsText, focusFigures, greeting, homeDueLabel, limitRows,
  limitTodayGroups, meetsWindow, moreButtonText, parseHomeLayout, summarySegments, todayCountText, todayGroups, upcomingItems,
  upcomingWindow,
} from "./homeLogic";
import { runPercent } from "../../lib/percent";
import { setTestZone } from "../../test/testZone";

setTestZone();

const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const item = windowItem;

describe("parseHomeLayout", () => {
  it.each([
    { text: null, want: { hidden: [], folded: [] } },
    { text: "not json", want: { hidden: [], folded: [] } },
    { text: "[1,2]", want: { hidden: [], folded: [] } },
    { text: '{"hidden":["today","notes","bogus"],"folded":["today","x"]}', want: { hidden: ["notes"], folded: ["today"] } },
    { text: '{"hidden":"notes","folded":null}', want: { hidden: [], folded: [] } },
  ])("$text", ({ text, want }) => {
    expect(parseHomeLayout(text)).toEqual(want);
  });
});

describe("greeting and phrase", () => {
  it.each([
    [4, "Доброй ночи, Аня!"], [5, "Доброе утро, Аня!"], [11, "Доброе утро, Аня!"], [12, "Добрый день, Аня!"], [18, "Добрый вечер, Аня!"],
  ] as const)("at %i h", (h, want) => {
    expect(greeting(new Date(2025, 2, 10, h, 30), "Аня")).toBe(want);
  });

  it("hashes the date key into one of the twenty phrases", () => {
    let h = 0;
    for (const ch of "2025-03-10") h = (h * 31 + ch.charCodeAt(0)) % 2 ** 32;
    expect(dayPhrase("2025-03-10")).toBe(DAY_PHRASES[h % 20]);
    expect(DAY_PHRASES).toHaveLength(20);
    const seen = new Set(Array.from({ length: 40 }, (_, i) => dayPhrase(dayKey(new Date(2025, 0, 1 + i)))));
    expect(seen.size).toBeGreaterThan(5);
  });
});

describe("upcomingWindow", () => {
  it.each([
    { name: "Wednesday", now: new Date(2025, 2, 12, 15), from: at(2025, 3, 13), to: at(2025, 3, 17) - 1, label: "13 – 16 марта" },
    { name: "Saturday gives Sunday alone", now: new Date(2025, 2, 15, 9), from: at(2025, 3, 16), to: at(2025, 3, 17) - 1, label: "16 – 16 марта" },
    { name: "Sunday gives the next week", now: new Date(2025, 2, 16, 9), from: at(2025, 3, 17), to: at(2025, 3, 24) - 1, label: "17 – 23 марта" },
    { name: "across months", now: new Date(2025, 3, 28, 9), from: at(2025, 4, 29), to: at(2025, 5, 5) - 1, label: "29 апреля – 4 мая" },
  ])("$name", ({ now, from, to, label }) => {
    expect(upcomingWindow(now)).toEqual({ from, to, label });
  });

  it("keeps undone deadlines by due time", () => {
    const list = upcomingItems([
      item("b", { kind: "allDayDeadline", end_date: "2025-03-13" }),
      item("a", { kind: "deadline", end_at: at(2025, 3, 13, 9) }),
      item("done", { kind: "deadline", end_at: at(2025, 3, 13, 8) }, { status: "done" }),
      item("iv", { kind: "interval", start_at: at(2025, 3, 13, 8), end_at: at(2025, 3, 13, 9) }),
    ]);
    expect(list.map((i) => i.taskId)).toEqual(["a", "b"]);
  });
});

describe("homeDueLabel", () => {
  const now = new Date(2025, 2, 12, 15, 0); // Wednesday
  it.each([
    { name: "later today", s: { kind: "deadline", end_at: at(2025, 3, 12, 23, 59) }, want: { text: "до 23:59", overdue: false } },
    { name: "all-day today", s: { kind: "allDayDeadline", end_date: "2025-03-12" }, want: { text: "до сегодня", overdue: false } },
    { name: "all-day yesterday", s: { kind: "allDayDeadline", end_date: "2025-03-11" }, want: { text: "просрочено · 11 мар", overdue: true } },
    { name: "earlier today", s: { kind: "deadline", end_at: at(2025, 3, 12, 9) }, want: { text: "просрочено · 12 мар", overdue: true } },
    { name: "timed on Friday", s: { kind: "deadline", end_at: at(2025, 3, 14, 18, 5) }, want: { text: "до пт 14 мар, 18:05", overdue: false } },
    { name: "all-day on Sunday", s: { kind: "allDayDeadline", end_date: "2025-03-16" }, want: { text: "до вс 16 мар", overdue: false } },
    { name: "interval", s: { kind: "interval", start_at: at(2025, 3, 12, 9), end_at: at(2025, 3, 12, 10, 30) }, want: { text: "09:00–10:30", overdue: false } },
    { name: "all-day span", s: { kind: "allDay", start_date: "2025-03-12", end_date: "2025-03-12" }, want: { text: "весь день", overdue: false } },
  ] as const)("$name", ({ s, want }) => {
    expect(homeDueLabel(item("t", s as Schedule), now)).toEqual(want);
  });
});

describe("today block", () => {
  const now = new Date(2025, 3, 9, 12);
  const timed = (id: string, status: WindowItem["status"] = "open") =>
    item(id, { kind: "interval", start_at: at(2025, 4, 9, 9), end_at: at(2025, 4, 9, 10) }, { status });
  const allDay = (id: string) => item(id, { kind: "allDay", start_date: "2025-04-09", end_date: "2025-04-09" });

  it("groups overdue and today's deadlines by due time", () => {
    const groups = todayGroups(
      [item("late", { kind: "deadline", end_at: at(2025, 4, 9, 20) }), timed("iv"), allDay("ad"), item("early", { kind: "allDayDeadline", end_date: "2025-04-09" })],
      [item("old", { kind: "deadline", end_at: at(2025, 4, 1, 9) })],
    );
    expect(groups.deadlines.map((i) => i.taskId)).toEqual(["old", "late", "early"]);
    expect(groups.timed.map((i) => i.taskId)).toEqual(["iv"]);
    expect(groups.untimed.map((i) => i.taskId)).toEqual(["ad"]);
  });

  it.each([
    {
      name: "21 timed and 2 untimed",
      today: [...Array.from({ length: 21 }, (_, i) => timed(`t${i}`)), allDay("a"), allDay("b")],
      overdue: [],
      habits: [],
      want: [{ bold: "21 задача", text: " по времени, 2 без" }],
    },
    {
      name: "nothing at all",
      today: [], overdue: [], habits: [],
      want: [{ bold: null, text: "Ни одной задачи на сегодня" }],
    },
    {
      name: "untimed only, overdue, unmet habits",
      today: [allDay("a"), allDay("b"), allDay("c"), allDay("d"), allDay("e")],
      overdue: [item("o1", { kind: "deadline", end_at: at(2025, 4, 1) }), item("o2", { kind: "deadline", end_at: at(2025, 4, 2) })],
      habits: [{ planned: true, met: false }, { planned: false, met: false }],
      want: [
        { bold: "5 задач", text: " на весь день" },
        { bold: null, text: "2 дедлайна просрочены" },
        { bold: "1 привычка", text: " не отмечена" },
      ],
    },
    {
      name: "done overdue deadlines and met habits",
      today: [timed("x", "done"), item("d", { kind: "deadline", end_at: at(2025, 4, 9, 8) }, { status: "done" })],
      overdue: [],
      habits: [{ planned: true, met: true }],
      want: [{ bold: null, text: "Ни одной задачи на сегодня" }, { bold: null, text: "привычки отмечены" }],
    },
  ])("summary: $name", ({ today, overdue, habits, want }) => {
    expect(summarySegments(todayGroups(today, overdue), habits, now)).toEqual(want);
  });

  it("counts items and done ones", () => {
    expect(todayCountText(todayGroups([], []))).toBe("пусто");
    expect(todayCountText(todayGroups([timed("a", "done"), timed("b")], []))).toBe("2 задачи · 1 выполнена");
    expect(todayCountText(todayGroups([timed("a"), timed("b"), timed("c"), timed("d"), timed("e")], []))).toBe("5 задач · 0 выполнено");
  });

  it("spends the row budget group by group", () => {
    const groups = todayGroups([...["d1", "d2", "d3"].map((id) => item(id, { kind: "allDayDeadline", end_date: "2025-04-09" })), ...["t1", "t2", "t3", "t4", "t5"].map((id) => timed(id)), allDay("u1")], []);
    const { shown, hidden } = limitTodayGroups(groups, 7, false);
    expect([shown.deadlines.length, shown.timed.length, shown.untimed.length]).toEqual([3, 4, 0]);
    expect(hidden.map((i) => i.taskId)).toEqual(["t5", "u1"]);
    expect(limitTodayGroups(groups, 7, true).hidden).toEqual([]);
  });

  it("offers the hidden rows with one button", () => {
    expect(moreButtonText(limitRows([{ title: "a" }, { title: "b" }, { title: "c" }, { title: "d" }], 3, false).hidden)).toBe("Ещё 1 · d");
    expect(moreButtonText(limitRows([{ title: "a" }, { title: "b" }, { title: "c" }, { title: "d" }, { title: "e" }], 3, false).hidden)).toBe("Ещё 2");
    expect(limitRows([1, 2, 3], 3, false).hidden).toEqual([]);
  });
});

describe("focus figures", () => {
  it("counts only ended sessions and keeps the one that ended last", () => {
    const sessions = [
      { id: "a", startedAt: at(2025, 4, 9, 9), endedAt: at(2025, 4, 9, 9, 25) },
      { id: "b", startedAt: at(2025, 4, 9, 14), endedAt: null },
      { id: "c", startedAt: at(2025, 4, 9, 11), endedAt: at(2025, 4, 9, 11, 50) },
      { id: "d", startedAt: at(2025, 4, 9, 10), endedAt: at(2025, 4, 9, 10, 30) },
    ];
    const f = focusFigures(75 * 60_000, sessions);
    expect([f.totalMs, f.ended, f.last?.id]).toEqual([75 * 60_000, 3, "c"]);
    expect(focusFigures(0, []).last).toBeNull();
  });

  it.each([
    { ended: 1, last: at(2025, 4, 9, 11, 50), want: "1 сессия · последняя в 11:50" },
    { ended: 3, last: at(2025, 4, 9, 8, 5), want: "3 сессии · последняя в 08:05" },
    { ended: 11, last: null, want: "11 сессий" },
  ])("$want", ({ ended, last, want }) => {
    expect(endedSessionsText(ended, last)).toBe(want);
  });
});

describe("the run bar", () => {
  it.each([[0, 0, 0], [1, 3, 33], [2, 3, 67], [4, 4, 100]])("%i of %i done fills %i %%", (done, total, want) => {
    expect(runPercent(done, total)).toBe(want);
  });
});

describe("meetsWindow", () => {
  // The window of 12 March 2025, local time, bounds included as the core includes them.
  const from = at(2025, 3, 12);
  const to = at(2025, 3, 13) - 1;
  it.each<{ name: string; s: Schedule; want: boolean }>([
    { name: "deadline inside", s: { kind: "deadline", end_at: at(2025, 3, 12, 18) }, want: true },
    { name: "deadline on the first instant", s: { kind: "deadline", end_at: from }, want: true },
    { name: "deadline on the last instant", s: { kind: "deadline", end_at: to }, want: true },
    { name: "deadline the next midnight", s: { kind: "deadline", end_at: to + 1 }, want: false },
    { name: "interval inside", s: { kind: "interval", start_at: at(2025, 3, 12, 9), end_at: at(2025, 3, 12, 10) }, want: true },
    { name: "interval from the night before", s: { kind: "interval", start_at: at(2025, 3, 11, 23), end_at: at(2025, 3, 12, 1) }, want: true },
    { name: "interval ending at the first instant", s: { kind: "interval", start_at: at(2025, 3, 11, 23), end_at: from }, want: true },
    { name: "interval ending before", s: { kind: "interval", start_at: at(2025, 3, 11, 9), end_at: from - 1 }, want: false },
    { name: "interval starting after", s: { kind: "interval", start_at: to + 1, end_at: at(2025, 3, 13, 2) }, want: false },
    { name: "all-day deadline that day", s: { kind: "allDayDeadline", end_date: "2025-03-12" }, want: true },
    { name: "all-day deadline the day after", s: { kind: "allDayDeadline", end_date: "2025-03-13" }, want: false },
    { name: "all-day span over the day", s: { kind: "allDay", start_date: "2025-03-10", end_date: "2025-03-12" }, want: true },
    { name: "all-day span ending the day before", s: { kind: "allDay", start_date: "2025-03-10", end_date: "2025-03-11" }, want: false },
    { name: "all-day span starting the day after", s: { kind: "allDay", start_date: "2025-03-13", end_date: "2025-03-14" }, want: false },
    { name: "no time", s: { kind: "none" }, want: false },
  ])("$name", ({ s, want }) => {
    expect(meetsWindow(item("t", s), from, to)).toBe(want);
  });
});
