// @vitest-environment node
import { describe, expect, it } from "vitest";
import { addDays, dayKey, startOfMonth, startOfWeek } from "../../lib/dates";
import type { Schedule } from "../../lib/api";
import { windowItem } from "../../test/records";
import {
  type Week, chipFor, compareChips, dayItems, deadlineCaption, deadlineSpanDays, fitWeekCells,
  isMultiDay, monthLayout, monthWeeks, packBarRows, plural, resizeSchedule, scheduleCaption,
  shiftSchedule, shiftedWeeks, spanCaption, tasksCount, weekdayDayMonth, weeksShowing, openingShift,
} from "./monthLayout";
import { scheduleDays } from "../../components/schedule/scheduleFields";
import { setTestZone } from "../../test/testZone";

setTestZone();

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

const item = windowItem;

describe("scheduleDays and isMultiDay", () => {
  it.each([
    { name: "deadline", s: { kind: "deadline", end_at: at(2025, 3, 5, 10) }, days: ["2025-03-05"], multi: false },
    { name: "all-day deadline", s: { kind: "allDayDeadline", end_date: "2025-03-05" }, days: ["2025-03-05"], multi: false },
    { name: "one-day all-day span", s: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-05" }, days: ["2025-03-05"], multi: true },
    { name: "interval to midnight", s: { kind: "interval", start_at: at(2025, 3, 5, 22), end_at: at(2025, 3, 6) }, days: ["2025-03-05", "2025-03-06"], multi: true },
    { name: "interval in one day", s: { kind: "interval", start_at: at(2025, 3, 5, 9), end_at: at(2025, 3, 5, 10) }, days: ["2025-03-05"], multi: false },
    { name: "none", s: { kind: "none" }, days: [], multi: false },
  ] as const)("$name", ({ s, days, multi }) => {
    const it = item("a", s as Schedule);
    expect(scheduleDays(it)).toEqual(days);
    expect(isMultiDay(it)).toBe(multi);
  });
});

describe("openingShift", () => {
  it("opens the current month with today in sight on every day of four years, as «Сегодня» shows it", () => {
    for (let day = new Date(2025, 0, 1, 12); day.getFullYear() < 2029; day = addDays(day, 1)) {
      const month = startOfMonth(day).getTime();
      // Nothing remembered, or a shift left on another month.
      for (const remembered of [null, shiftedWeeks(new Date(2024, 0, 8))]) {
        const opened = openingShift(month, remembered, day);
        const { first, last } = shownRange(month, opened);
        const today = dayKey(day);
        expect(first <= today && today <= last, today).toBe(true);
        expect(opened, today).toEqual(weeksShowing(day).shifted);
      }
    }
  });

  it.each([
    // 31 May 2027 lies past May's own five weeks (26 April to 30 May).
    { name: "a remembered shift of the shown month stays", month: new Date(2027, 4, 1), remembered: shiftedWeeks(new Date(2027, 3, 19)), first: "2027-04-19" },
    { name: "a remembered earlier month shows its own weeks", month: new Date(2027, 3, 1), remembered: null, first: "2027-03-29" },
    { name: "a shift of another month does not apply", month: new Date(2027, 3, 1), remembered: shiftedWeeks(new Date(2027, 4, 3)), first: "2027-03-29" },
  ])("$name", ({ month, remembered, first }) => {
    const opened = openingShift(month.getTime(), remembered, new Date(2027, 4, 31, 9));
    expect(shownRange(month.getTime(), opened).first).toBe(first);
  });
});

describe("monthWeeks", () => {
  it.each([
    { date: new Date(2025, 8, 1), first: "2025-09-01" }, // the 1st is a Monday
    { date: new Date(2025, 5, 1), first: "2025-05-26" }, // the 1st is a Sunday
  ])("starts at $first", ({ date, first }) => {
    const weeks = monthWeeks(date);
    expect(weeks).toHaveLength(5);
    expect(dayKey(weeks[0])).toBe(first);
    expect(dayKey(weeks[4])).toBe(dayKey(new Date(weeks[0].getTime() + 28 * 86_400_000 + 3_600_000)));
  });
});

// The first and last day of the five weeks a month and a shift show.
const shownRange = (month: number, shifted: { first: number; month: number } | null) => {
  const first = shifted && shifted.month === month ? new Date(shifted.first) : monthWeeks(month)[0];
  return { first: dayKey(first), last: dayKey(addDays(first, 34)) };
};

describe("weeksShowing", () => {
  const shownDays = (at: Date) => {
    const { month, shifted } = weeksShowing(at);
    return { month, shifted, ...shownRange(month, shifted) };
  };

  it.each([
    // the last day of a month whose weeks run to a sixth: its week is the last shown
    { at: new Date(2027, 4, 31, 9), first: "2027-05-03", last: "2027-06-06", shifted: true },
    { at: new Date(2025, 5, 30, 23, 59), first: "2025-06-02", last: "2025-07-06", shifted: true },
    // the last day of a month its own five weeks hold
    { at: new Date(2027, 4, 30, 9), first: "2027-04-26", last: "2027-05-30", shifted: false },
    { at: new Date(2027, 1, 28), first: "2027-02-01", last: "2027-03-07", shifted: false },
  ])("on $at shows $first to $last", ({ at, first, last, shifted }) => {
    const shown = shownDays(at);
    expect([shown.first, shown.last, shown.shifted !== null]).toEqual([first, last, shifted]);
    expect(shown.month).toBe(startOfMonth(at).getTime());
  });

  it("shows today, under its own month's name, on every day of four years", () => {
    for (let day = new Date(2025, 0, 1, 12); day.getFullYear() < 2029; day = addDays(day, 1)) {
      const { month, first, last, shifted } = shownDays(day);
      const today = dayKey(day);
      expect(first <= today && today <= last, today).toBe(true);
      expect(month, today).toBe(startOfMonth(day).getTime());
      // The month's own weeks whenever they hold today; else today's week ends the five.
      if (shifted) expect(last, today).toBe(dayKey(addDays(startOfWeek(day), 6)));
      else expect(first, today).toBe(dayKey(monthWeeks(startOfMonth(day))[0]));
    }
  });
});

describe("monthLayout", () => {
  const weeks = [new Date(2025, 2, 3), new Date(2025, 2, 10)];

  it("splits a Friday-to-Tuesday span into two bars", () => {
    const layout = monthLayout([item("a", { kind: "allDay", start_date: "2025-03-07", end_date: "2025-03-11" })], weeks);
    const [w1, w2] = layout.weeks;
    expect(w1.bars).toEqual([expect.objectContaining({ col: 4, span: 3, continuesLeft: false, continuesRight: true, days: 5, key: "a@2025-03-03" })]);
    expect(w2.bars).toEqual([expect.objectContaining({ col: 0, span: 2, continuesLeft: true, continuesRight: false, days: 5 })]);
    expect(w1.barRows).toEqual([0, 0, 0, 0, 1, 1, 1]);
  });

  it("lays a one-day all-day task out as a bar, single-day kinds as chips", () => {
    const layout = monthLayout([
      item("span", { kind: "allDay", start_date: "2025-03-04", end_date: "2025-03-04" }),
      item("dl", { kind: "deadline", end_at: at(2025, 3, 4, 9) }),
    ], weeks);
    expect(layout.weeks[0].bars.map((b) => [b.item.taskId, b.span])).toEqual([["span", 1]]);
    expect(layout.chips.get("2025-03-04")?.map((c) => c.key)).toEqual(["dl"]);
  });

  it("orders the chips of a day", () => {
    const layout = monthLayout([
      item("task", { kind: "allDay", start_date: "2025-03-04", end_date: "2025-03-04" }),
      item("iv8", { kind: "interval", start_at: at(2025, 3, 4, 8), end_at: at(2025, 3, 4, 9) }),
      item("dl9", { kind: "deadline", end_at: at(2025, 3, 4, 9) }),
      item("untimed", { kind: "allDayDeadline", end_date: "2025-03-04" }),
    ], weeks);
    // The all-day span is a bar, so only the three chips are ordered here.
    expect(layout.chips.get("2025-03-04")?.map((c) => c.key)).toEqual(["untimed", "dl9", "iv8"]);
    const plain = chipFor(item("plain", { kind: "none" }));
    const iv = chipFor(item("iv", { kind: "interval", start_at: at(2025, 3, 4, 8), end_at: at(2025, 3, 4, 9) }));
    expect([iv, plain].sort(compareChips).map((c) => c.key)).toEqual(["plain", "iv"]);
  });

  it("lists bars among a day's items after its chips, once", () => {
    const layout = monthLayout([
      item("span", { kind: "allDay", start_date: "2025-03-07", end_date: "2025-03-11" }),
      item("dl", { kind: "allDayDeadline", end_date: "2025-03-10" }),
    ], weeks);
    expect(dayItems(layout, "2025-03-10").map((c) => [c.key, c.deadline])).toEqual([["dl", true], ["span", false]]);
    expect(dayItems(layout, "2025-03-12")).toEqual([]);
  });

  it("marks urgent deadlines and keeps occurrence keys", () => {
    const chip = chipFor(item("t", { kind: "deadline", end_at: at(2025, 3, 4, 7, 5) }, { importance: 4, occurrenceDate: "2025-03-04" }));
    expect(chip).toMatchObject({ key: "t@2025-03-04", deadline: true, time: "07:05", urgent: true });
  });
});

function bar(col: number, span: number) {
  return { key: `${col}-${span}`, item: item("x", { kind: "none" }), col, span, row: -1, continuesLeft: false, continuesRight: false, days: span };
}

describe("packBarRows", () => {
  it("stacks overlapping bars and reuses free rows", () => {
    const bars = [bar(0, 3), bar(0, 3), bar(0, 3), bar(3, 1)];
    expect(packBarRows(bars)).toEqual([3, 3, 3, 1, 0, 0, 0]);
    expect(bars.map((b) => b.row)).toEqual([0, 1, 2, 0]);
  });

  it("puts longer bars first among those starting together", () => {
    const short = bar(1, 1);
    const long = bar(1, 4);
    packBarRows([short, long]);
    expect([long.row, short.row]).toEqual([0, 1]);
  });
});

describe("fitWeekCells", () => {
  const week = (bars: ReturnType<typeof bar>[]): Week => {
    const w: Week = { first: new Date(2025, 2, 3), days: [], week: 10, bars, barRows: [] };
    w.barRows = packBarRows(bars);
    return w;
  };

  it("keeps the last row for the link when chips overflow", () => {
    const fit = fitWeekCells(week([bar(0, 1)]), [4, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0], 150);
    expect(fit.barLimit).toBe(3);
    expect(fit.days[0]).toEqual({ barRows: 1, shownChips: 2, hidden: 2 });
    expect(fit.days[1]).toEqual({ barRows: 0, shownChips: 0, hidden: 0 });
  });

  it.each([
    { name: "everything fits", bars: [bar(0, 2)], chips: [2, 3, 0, 0, 0, 0, 0], extra: [0, 0, 0, 0, 0, 0, 0], h: 150, limit: null, day0: { barRows: 1, shownChips: 2, hidden: 0 } },
    { name: "bars beyond the limit are hidden", bars: [bar(0, 1), bar(0, 1), bar(0, 1), bar(0, 1), bar(0, 1)], chips: [0, 0, 0, 0, 0, 0, 0], extra: [0, 0, 0, 0, 0, 0, 0], h: 150, limit: 3, day0: { barRows: 3, shownChips: 0, hidden: 2 } },
    { name: "an editor row takes room", bars: [], chips: [4, 0, 0, 0, 0, 0, 0], extra: [1, 0, 0, 0, 0, 0, 0], h: 150, limit: 3, day0: { barRows: 0, shownChips: 2, hidden: 2 } },
    { name: "a tiny cell", bars: [], chips: [1, 0, 0, 0, 0, 0, 0], extra: [0, 0, 0, 0, 0, 0, 0], h: 40, limit: 0, day0: { barRows: 0, shownChips: 0, hidden: 1 } },
  ])("$name", ({ bars, chips, extra, h, limit, day0 }) => {
    const fit = fitWeekCells(week(bars), chips, extra, h);
    expect(fit.barLimit).toBe(limit);
    expect(fit.days[0]).toEqual(day0);
  });
});

describe("captions", () => {
  const now = new Date(2025, 2, 10, 15, 0);
  it.each([
    { name: "three days ago", s: { kind: "allDayDeadline", end_date: "2025-03-07" }, time: null, want: "просрочен на 3 дня, 7 марта" },
    { name: "tomorrow", s: { kind: "deadline", end_at: at(2025, 3, 11, 9) }, time: "09:00", want: "через 1 день, 11 марта до 09:00" },
    { name: "today", s: { kind: "deadline", end_at: at(2025, 3, 10, 23, 59) }, time: "23:59", want: "сегодня, 10 марта до 23:59" },
    { name: "five days on", s: { kind: "allDayDeadline", end_date: "2025-03-15" }, time: null, want: "через 5 дней, 15 марта" },
  ] as const)("deadline $name", ({ s, time, want }) => {
    expect(deadlineCaption(item("t", s as Schedule), time, now)).toBe(want);
  });

  it.each([
    { s: { kind: "allDay", start_date: "2025-02-28", end_date: "2025-03-03" }, want: "28 – 3 марта · 4 дня" },
    { s: { kind: "allDay", start_date: "2025-03-01", end_date: "2025-03-21" }, want: "1 – 21 марта · 21 день" },
    { s: { kind: "none" }, want: "t" },
  ] as const)("span $want", ({ s, want }) => {
    expect(spanCaption(item("t", s as Schedule))).toBe(want);
  });

  it("captions single days, spans and deadlines alike", () => {
    expect(scheduleCaption(item("t", { kind: "interval", start_at: at(2025, 3, 4, 8), end_at: at(2025, 3, 4, 9) }), "08:00", now)).toBe("4 марта, 08:00");
    expect(scheduleCaption(item("t", { kind: "allDay", start_date: "2025-03-04", end_date: "2025-03-05" }), null, now)).toBe("4 – 5 марта · 2 дня");
    expect(scheduleCaption(item("t", { kind: "allDayDeadline", end_date: "2025-03-10" }), null, now)).toBe("сегодня, 10 марта");
    expect(scheduleCaption(item("t", { kind: "none" }), null, now)).toBe("");
    expect(weekdayDayMonth(new Date(2025, 2, 10))).toBe("Понедельник, 10 марта");
  });

  it.each([
    [1, "one"], [2, "few"], [5, "many"], [11, "many"], [21, "one"], [22, "few"], [111, "many"], [0, "many"], [14, "many"], [104, "few"],
  ] as const)("plural of %i is %s", (n, form) => {
    expect(plural(n, "one", "few", "many")).toBe(form);
  });

  it("counts tasks", () => {
    expect([1, 3, 12].map(tasksCount)).toEqual(["1 задача", "3 задачи", "12 задач"]);
  });
});

describe("schedule changes", () => {
  it("keeps the clock time when a shift crosses a daylight-saving change", () => {
    expect(new Date(2025, 2, 28).getTimezoneOffset()).not.toBe(new Date(2025, 2, 31).getTimezoneOffset());
    const s = shiftSchedule(item("t", { kind: "interval", start_at: at(2025, 3, 28, 9, 30), end_at: at(2025, 3, 28, 10, 30) }), 3);
    expect(s).toEqual({ kind: "interval", start_at: at(2025, 3, 31, 9, 30), end_at: at(2025, 3, 31, 10, 30) });
    expect(new Date((s as { start_at: number }).start_at).getHours()).toBe(9);
  });

  it.each([
    { s: { kind: "deadline", end_at: at(2025, 3, 4, 10) }, n: -2, want: { kind: "deadline", end_at: at(2025, 3, 2, 10) } },
    { s: { kind: "allDay", start_date: "2025-02-27", end_date: "2025-02-28" }, n: 2, want: { kind: "allDay", start_date: "2025-03-01", end_date: "2025-03-02" } },
    { s: { kind: "allDayDeadline", end_date: "2025-12-31" }, n: 1, want: { kind: "allDayDeadline", end_date: "2026-01-01" } },
    { s: { kind: "none" }, n: 5, want: { kind: "none" } },
  ] as const)("shifts $s.kind by $n", ({ s, n, want }) => {
    expect(shiftSchedule(item("t", s as Schedule), n)).toEqual(want);
  });

  it.each([
    { name: "stretch right", side: "right", date: new Date(2025, 2, 7), want: { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-07" } },
    { name: "left past right swaps", side: "left", date: new Date(2025, 2, 8), want: { kind: "allDay", start_date: "2025-03-06", end_date: "2025-03-08" } },
  ] as const)("all-day $name", ({ side, date, want }) => {
    expect(resizeSchedule(item("t", { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-06" }), side, date)).toEqual(want);
  });

  it("moves an interval edge to a date keeping its time, ordering the ends", () => {
    const s = item("t", { kind: "interval", start_at: at(2025, 3, 5, 9, 15) + 42_000, end_at: at(2025, 3, 5, 11) });
    expect(resizeSchedule(s, "right", new Date(2025, 2, 7))).toEqual({ kind: "interval", start_at: at(2025, 3, 5, 9, 15) + 42_000, end_at: at(2025, 3, 7, 11) });
    expect(resizeSchedule(s, "left", new Date(2025, 2, 7))).toEqual({ kind: "interval", start_at: at(2025, 3, 5, 11), end_at: at(2025, 3, 7, 9, 15) });
    expect(resizeSchedule(item("d", { kind: "deadline", end_at: 5 }), "left", new Date())).toEqual({ kind: "deadline", end_at: 5 });
  });

  it("spans the days between today and a deadline", () => {
    const now = new Date(2025, 2, 10, 12);
    expect(deadlineSpanDays(item("t", { kind: "allDayDeadline", end_date: "2025-03-12" }), now)).toEqual(["2025-03-10", "2025-03-11", "2025-03-12"]);
    expect(deadlineSpanDays(item("t", { kind: "deadline", end_at: at(2025, 3, 9, 8) }), now)).toEqual(["2025-03-09", "2025-03-10"]);
    expect(deadlineSpanDays(item("t", { kind: "allDay", start_date: "2025-03-01", end_date: "2025-03-02" }), now)).toEqual(["2025-03-01", "2025-03-02"]);
  });
});
