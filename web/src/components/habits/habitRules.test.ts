// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { HabitDay } from "../../lib/api";
import { setTestZone } from "../../test/testZone";
import {
  archiveEntriesText, bestStreakCaption, habitCellClass, habitCellTip, habitFillPercent, habitNumber, habitStep,
  habitSumUnit, habitTargetCaption, readValue, steppedValue, streakBadge, todayCaption, todayProgress, toggledValue,
} from "./habitRules";

setTestZone();

const yesNo = { kind: "bool" as const, target: null, direction: "atLeast" as const, unit: null, rrule: "FREQ=DAILY" };
const glasses = { kind: "number" as const, target: 8, direction: "atLeast" as const, unit: "стаканов", rrule: "FREQ=DAILY" };
const coffee = { kind: "number" as const, target: 2, direction: "atMost" as const, unit: null, rrule: "FREQ=DAILY" };
const day = (value: number | null, extra: Partial<HabitDay> = {}): HabitDay => ({ day: "2025-03-03", planned: true, value, met: false, ...extra });

describe("habitNumber", () => {
  it.each([
    [12.345, "12.35"],
    [7, "7"],
    [0.1 + 0.2, "0.3"],
    [2.5, "2.5"],
    [-3, "-3"],
  ])("%d reads %s", (x, want) => {
    expect(habitNumber(x)).toBe(want);
  });
});

describe("habitFillPercent", () => {
  it.each([
    { name: "part of an at-least target", habit: { ...glasses, target: 20 }, value: 12.345, want: 62 },
    { name: "over the target is full", habit: { ...glasses, target: 20 }, value: 30, want: 100 },
    { name: "a zero target fills nothing", habit: { ...glasses, target: 0 }, value: 5, want: 0 },
    { name: "at-most habits fill nothing", habit: { ...coffee, target: 10 }, value: 5, want: 0 },
    { name: "below zero stays empty", habit: { ...glasses, target: 10 }, value: -3, want: 0 },
    { name: "no entry", habit: glasses, value: null, want: 0 },
    { name: "yes/no habits", habit: yesNo, value: 1, want: 0 },
  ])("$name", ({ habit, value, want }) => {
    expect(habitFillPercent(habit, value)).toBe(want);
  });
});

describe("captions", () => {
  it.each([
    { habit: yesNo, want: "да / нет · каждый день" },
    { habit: { ...yesNo, rrule: "FREQ=WEEKLY;BYDAY=MO,WE" }, want: "да / нет · каждую неделю, по пн, ср" },
    { habit: glasses, want: "≥ 8 стаканов" },
    { habit: { ...coffee, target: 2.5 }, want: "≤ 2.5" },
  ])("target caption $want", ({ habit, want }) => {
    expect(habitTargetCaption(habit)).toBe(want);
  });

  it.each([
    { streak: 3, planned: true, want: "≥ 8 стаканов · серия 3" },
    { streak: 0, planned: false, want: "≥ 8 стаканов · сегодня не по плану" },
    { streak: 0, planned: true, want: "≥ 8 стаканов" },
  ])("today line with streak $streak, planned $planned", ({ streak, planned, want }) => {
    expect(todayCaption(glasses, streak, planned)).toBe(want);
  });

  it("names the sum column's unit and the streak badge", () => {
    expect([habitSumUnit(yesNo), habitSumUnit(glasses)]).toEqual(["дней", "цель"]);
    expect([streakBadge(4), streakBadge(0)]).toEqual([
      { text: "4 дн.", tip: "серия дней подряд", flame: true },
      { text: "0 дн.", tip: "серии нет", flame: false },
    ]);
  });

  it.each([
    [undefined, "история сохранена · 0 записей"],
    [1, "история сохранена · 1 запись"],
    [3, "история сохранена · 3 записи"],
    [11, "история сохранена · 11 записей"],
    [21, "история сохранена · 21 запись"],
  ])("archive count %s", (count, want) => {
    expect(archiveEntriesText(count)).toBe(want);
  });

  it.each([
    [null, "лучшая серия"],
    ["2025-04-14", "лучшая серия · апр"],
    ["2025-09-30", "лучшая серия · сент"],
    ["2025-05-02", "лучшая серия · май"],
  ])("best streak ending %s", (dayKey, want) => {
    expect(bestStreakCaption(dayKey)).toBe(want);
  });
});

describe("habitCellClass", () => {
  const today = "2025-03-03";
  it.each([
    { name: "a future day without a value, planned", habit: yesNo, day: day(null, { day: "2025-03-04" }), want: "none ahead" },
    { name: "a future day without a value, off the plan", habit: glasses, day: day(null, { day: "2025-03-04", planned: false }), want: "none ahead" },
    { name: "a future day marked ahead of time", habit: yesNo, day: day(1, { day: "2025-03-04" }), want: "yes" },
    { name: "today without a value", habit: yesNo, day: day(null), want: "none" },
    { name: "a past day off the plan", habit: yesNo, day: day(null, { day: "2025-03-01", planned: false }), want: "none off" },
    { name: "yes/no done", habit: yesNo, day: day(1, { met: true }), want: "yes" },
    { name: "yes/no marked 0", habit: yesNo, day: day(0), want: "no" },
    { name: "number met", habit: glasses, day: day(8, { met: true }), want: "num met" },
    { name: "at most, over the limit", habit: coffee, day: day(3), want: "num bad" },
    { name: "at least, a zero entry", habit: glasses, day: day(0), want: "num zero" },
    { name: "at least, short of the target", habit: glasses, day: day(3), want: "num" },
    { name: "met on a day off the plan", habit: glasses, day: day(9, { met: true, planned: false }), want: "num met off" },
  ])("$name", ({ habit, day: d, want }) => {
    expect(habitCellClass(habit, d, today)).toBe(want);
  });
});

describe("marking", () => {
  it.each([
    [null, 1],
    [0, 1],
    [1, null],
    [3, null],
  ])("a tap on %s sends %s", (value, want) => {
    expect(toggledValue(value)).toBe(want);
  });

  it.each([
    [120, 10],
    [100, 10],
    [30, 5],
    [29.9, 1],
    [null, 1],
  ])("target %s steps by %i", (target, step) => {
    expect(habitStep({ target })).toBe(step);
  });

  it.each([
    { text: "", want: { valid: true, value: null } },
    { text: "  ", want: { valid: true, value: null } },
    { text: "2,5", want: { valid: true, value: 2.5 } },
    { text: "0", want: { valid: true, value: 0 } },
    { text: "-1", want: { valid: false, value: null } },
    { text: "много", want: { valid: false, value: null } },
  ])("the field $text reads $want", ({ text, want }) => {
    expect(readValue(text)).toEqual(want);
  });

  it.each([
    { text: "", step: 5, direction: 1 as const, want: "5" },
    { text: "3", step: 5, direction: -1 as const, want: "0" },
    { text: "2,5", step: 1, direction: 1 as const, want: "3.5" },
    { text: "абв", step: 1, direction: 1 as const, want: "1" },
  ])("$text stepped by $direction × $step gives $want", ({ text, step, direction, want }) => {
    expect(steppedValue(text, step, direction)).toBe(want);
  });
});

describe("habitCellTip", () => {
  it.each([
    { habit: yesNo, day: day(null), want: "пн, 3 мар. · нет записи" },
    { habit: yesNo, day: day(1), want: "пн, 3 мар. · сделано" },
    { habit: yesNo, day: day(0), want: "пн, 3 мар. · не сделано" },
    { habit: glasses, day: day(5.5), want: "пн, 3 мар. · 5.5 из 8 стаканов" },
    { habit: coffee, day: day(3), want: "пн, 3 мар. · 3 при цели 2" },
  ])("$want", ({ habit, day: d, want }) => {
    expect(habitCellTip(habit, d)).toBe(want);
  });
});

describe("todayProgress", () => {
  const row = (planned: boolean, met: boolean) => ({ days: [day(met ? 1 : null, { planned, met })] });
  it.each([
    { name: "two of three planned met; the unplanned one does not count", rows: [row(true, true), row(true, true), row(true, false), row(false, true)], want: { planned: 3, done: 2, percent: 67 } },
    { name: "nothing planned", rows: [row(false, false)], want: { planned: 0, done: 0, percent: 0 } },
    { name: "no rows", rows: [], want: { planned: 0, done: 0, percent: 0 } },
  ])("$name", ({ rows, want }) => {
    expect(todayProgress(rows)).toEqual(want);
  });
});
