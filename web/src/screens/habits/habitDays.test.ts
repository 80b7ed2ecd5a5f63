// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dayKey } from "../../lib/dates";
import { setTestZone } from "../../test/testZone";
import { currentAnchor, dayWindow, habitPeriodLabel, habitsCsvName, periodWindow, shortDayLabel, shownDays, steppedAnchor } from "./habitDays";

setTestZone();

const d = (y: number, m: number, day: number) => new Date(y, m - 1, day);
const keys = (days: Date[]) => days.map(dayKey);

describe("shown days", () => {
  it.each([
    { name: "the week of a Wednesday", anchor: d(2025, 3, 5), period: "week" as const, shift: 0, first: "2025-03-03", last: "2025-03-09", count: 7 },
    { name: "a week shifted two days on", anchor: d(2025, 3, 5), period: "week" as const, shift: 2, first: "2025-03-05", last: "2025-03-11", count: 7 },
    { name: "a week shifted back over the month", anchor: d(2025, 3, 5), period: "week" as const, shift: -3, first: "2025-02-28", last: "2025-03-06", count: 7 },
    { name: "a leap February", anchor: d(2024, 2, 10), period: "month" as const, shift: 0, first: "2024-02-01", last: "2024-02-29", count: 29 },
    { name: "the month with the clock change", anchor: d(2025, 3, 30), period: "month" as const, shift: 0, first: "2025-03-01", last: "2025-03-31", count: 31 },
  ])("$name", ({ anchor, period, shift, first, last, count }) => {
    const days = shownDays(anchor, period, shift);
    expect([days.length, dayWindow(days)]).toEqual([count, { from: first, to: last }]);
  });

  it("keeps every shown day at local midnight across the clock change", () => {
    expect(shownDays(d(2025, 3, 27), "week", 1).every((x) => x.getHours() === 0)).toBe(true);
  });
});

describe("moving the period", () => {
  it.each([
    { name: "a week on", anchor: d(2025, 3, 5), period: "week" as const, step: 1 as const, want: "2025-03-12" },
    { name: "a week back", anchor: d(2025, 3, 5), period: "week" as const, step: -1 as const, want: "2025-02-26" },
    { name: "a month on from the 31st", anchor: d(2025, 1, 31), period: "month" as const, step: 1 as const, want: "2025-02-01" },
    { name: "a month back over the year", anchor: d(2025, 1, 15), period: "month" as const, step: -1 as const, want: "2024-12-01" },
  ])("$name", ({ anchor, period, step, want }) => {
    expect(dayKey(steppedAnchor(anchor, period, step))).toBe(want);
  });

  it.each([
    { period: "week" as const, want: "2025-03-03" },
    { period: "month" as const, want: "2025-03-01" },
  ])("Сегодня goes to the start of this $period", ({ period, want }) => {
    expect(dayKey(currentAnchor(d(2025, 3, 6), period))).toBe(want);
  });

  it("exports the anchor's own week or month, whatever the shift", () => {
    const anchor = d(2025, 3, 5);
    expect(keys(shownDays(anchor, "week", 4)).slice(0, 1)).toEqual(["2025-03-07"]);
    expect([periodWindow(anchor, "week"), periodWindow(anchor, "month")]).toEqual([
      { from: "2025-03-03", to: "2025-03-09" },
      { from: "2025-03-01", to: "2025-03-31" },
    ]);
  });
});

describe("captions and the file name", () => {
  it.each([
    { name: "a week", days: shownDays(d(2025, 3, 5), "week", 0), period: "week" as const, label: "3 – 9 март", file: "habits-2025-03-03.csv" },
    { name: "a week across two months", days: shownDays(d(2025, 3, 30), "week", 0), period: "week" as const, label: "24 – 30 март", file: "habits-2025-03-24.csv" },
    { name: "a week ending in May", days: shownDays(d(2025, 5, 1), "week", 0), period: "week" as const, label: "28 – 4 май", file: "habits-2025-04-28.csv" },
    { name: "a month", days: shownDays(d(2025, 3, 5), "month", 0), period: "month" as const, label: "март 2025 г.", file: "habits-2025-03.csv" },
  ])("$name", ({ days, period, label, file }) => {
    expect([habitPeriodLabel(days, period), habitsCsvName(days, period)]).toEqual([label, file]);
  });

  it("has no caption without days and names the file after today", () => {
    expect([habitPeriodLabel([], "week"), habitsCsvName([], "month", d(2025, 7, 9)), habitsCsvName([], "week", d(2025, 7, 9))])
      .toEqual(["", "habits-2025-07.csv", "habits-2025-07-09.csv"]);
  });

  it.each([
    [d(2025, 3, 3), "пн, 3 мар"],
    [d(2025, 3, 9), "вс, 9 мар"],
    [d(2025, 5, 31), "сб, 31 мая"],
  ])("shortDayLabel %s", (date, want) => {
    expect(shortDayLabel(date)).toBe(want);
  });
});
