// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  addDays, addMonths, dayHeading, dayMinuteToMs, dayKey, dayLabel, daysBetween, isoWeek, markedDaysNote, monthDays,
  minuteOfDay, monthRange, formatMinutes, formatMinuteRange, rangeTitle, startOfWeek, visibleDays, weekRange,
} from "./dates";

const d = (y: number, m: number, day: number) => new Date(y, m - 1, day);

describe("visibleDays", () => {
  it.each([
    ["Sunday, week mode", d(2025, 5, 11), 7, ["2025-05-05", "2025-05-06", "2025-05-07", "2025-05-08", "2025-05-09", "2025-05-10", "2025-05-11"]],
    ["Sunday, three days", d(2025, 5, 11), 3, ["2025-05-11", "2025-05-12", "2025-05-13"]],
    ["one day", d(2025, 5, 11), 1, ["2025-05-11"]],
    ["week across a year end", d(2026, 1, 1), 7, ["2025-12-29", "2025-12-30", "2025-12-31", "2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"]],
  ])("%s", (_name, anchor, mode, keys) => {
    expect(visibleDays(anchor, mode).map(dayKey)).toEqual(keys);
  });
});

describe("calendar arithmetic", () => {
  it.each([
    [d(2021, 1, 1), 53],
    [d(2021, 1, 3), 53],
    [d(2021, 1, 4), 1],
    [d(2024, 12, 30), 1],
    [d(2026, 12, 31), 53],
  ])("isoWeek(%s) = %i", (date, week) => {
    expect(isoWeek(date)).toBe(week);
  });

  it("moves by calendar dates and lands at midnight", () => {
    // The run's zone moves its clocks on 30 March 2025.
    expect(new Date(2025, 2, 29).getTimezoneOffset()).not.toBe(new Date(2025, 2, 31).getTimezoneOffset());
    const x = addDays(new Date(2025, 2, 29, 15, 30), 2);
    expect([dayKey(x), x.getHours(), x.getMinutes()]).toEqual(["2025-03-31", 0, 0]);
    expect(dayKey(addMonths(d(2025, 1, 31), 1))).toBe("2025-02-01");
    expect(dayKey(startOfWeek(d(2025, 5, 5)))).toBe("2025-05-05");
    expect(daysBetween(d(2025, 3, 1), d(2025, 4, 1))).toBe(31);
    expect(monthDays(d(2024, 2, 10))).toHaveLength(29);
  });

  it("ranges end one millisecond before the next period", () => {
    const [from, to] = weekRange(d(2025, 5, 7));
    expect(dayKey(from)).toBe("2025-05-05");
    expect(to + 1).toBe(d(2025, 5, 12).getTime());
    const [mFrom, mTo] = monthRange(d(2025, 12, 15));
    expect([dayKey(mFrom), mTo + 1]).toEqual(["2025-12-01", d(2026, 1, 1).getTime()]);
  });
});

describe("titles", () => {
  it.each([
    ["same month", [d(2025, 5, 5), d(2025, 5, 11)], false, "Май 2025"],
    ["same month, short", [d(2025, 5, 5), d(2025, 5, 11)], true, "Май"],
    ["two months of a year", [d(2025, 4, 28), d(2025, 5, 4)], false, "Апрель – май"],
    ["two months, short", [d(2025, 4, 28), d(2025, 5, 4)], true, "Апр – май"],
    ["across a year end", [d(2025, 12, 29), d(2026, 1, 4)], false, "Декабрь – январь 2026"],
    ["across a year end, short", [d(2025, 12, 29), d(2026, 1, 4)], true, "Дек – янв"],
    ["no days", [], false, ""],
  ])("rangeTitle: %s", (_name, days, short, title) => {
    expect(rangeTitle(days, short)).toBe(title);
  });

  it.each([
    [["2025-05-05"], "Бег: 5 мая"],
    [["2025-05-05", "2025-05-06"], "Бег: 2 дня в мае"],
    [["2025-05-05", "2025-05-06", "2025-05-07"], "Бег: 3 дня в мае"],
    [["2025-05-01", "2025-05-02", "2025-05-03", "2025-05-04", "2025-05-05"], "Бег: 5 дней в мае"],
    [Array.from({ length: 12 }, (_, i) => dayKey(d(2025, 5, 1 + i))), "Бег: 12 дней в мае"],
    [Array.from({ length: 21 }, (_, i) => dayKey(d(2025, 4, 20 + i))), "Бег: 21 день в мае"],
    [Array.from({ length: 22 }, (_, i) => dayKey(d(2025, 4, 20 + i))), "Бег: 22 дня в мае"],
    [Array.from({ length: 25 }, (_, i) => dayKey(d(2025, 4, 20 + i))), "Бег: 25 дней в мае"],
  ])("markedDaysNote(%j)", (days, note) => {
    expect(markedDaysNote("Бег", days, d(2025, 5, 1))).toBe(note);
  });

  it("markedDaysNote gives nothing without days", () => {
    expect(markedDaysNote("Бег", [], d(2025, 5, 1))).toBeNull();
  });

  it("day labels and headings", () => {
    expect(dayLabel(d(2025, 5, 5))).toBe("5 мая");
    expect(dayHeading("2025-05-05")).toBe("ПН, 5 МАЯ");
  });
});

describe("time of day", () => {
  it.each([
    [0, "00:00"],
    [545, "09:05"],
    [1440, "00:00"],
    [-30, "23:30"],
    [90.6, "01:31"],
  ])("formatMinutes(%d) = %s", (minutes, text) => {
    expect(formatMinutes(minutes)).toBe(text);
  });

  it("formatMinuteRange joins with an en dash", () => {
    expect(formatMinuteRange(540, 600)).toBe("09:00–10:00");
  });

  // The test zone is Berlin: 28 March 2027 skips 02:00–03:00, 31 October 2027 repeats it.
  const hourOf = (ms: number) => new Date(ms).toTimeString().slice(0, 8);
  it.each([
    { name: "an ordinary day", day: d(2027, 6, 15), minutes: 600, wall: "10:00:00", offset: "+0200" },
    { name: "after the spring change", day: d(2027, 3, 28), minutes: 600, wall: "10:00:00", offset: "+0200" },
    { name: "before the spring change", day: d(2027, 3, 28), minutes: 90, wall: "01:30:00", offset: "+0100" },
    { name: "in the skipped hour", day: d(2027, 3, 28), minutes: 150, wall: "03:30:00", offset: "+0200" },
    { name: "after the autumn change", day: d(2027, 10, 31), minutes: 600, wall: "10:00:00", offset: "+0100" },
    { name: "in the repeated hour, its first pass", day: d(2027, 10, 31), minutes: 150, wall: "02:30:00", offset: "+0200" },
    { name: "the day's end is the next midnight", day: d(2027, 10, 31), minutes: 1440, wall: "00:00:00", offset: "+0100" },
  ])("dayMinuteToMs reads the minute on the wall clock: $name", ({ day, minutes, wall, offset }) => {
    const ms = dayMinuteToMs(day, minutes);
    expect(hourOf(ms)).toBe(wall);
    expect(new Date(ms).toTimeString()).toContain(`GMT${offset}`);
  });

  it.each([
    { name: "the day of 23 hours", day: d(2027, 3, 28) },
    { name: "the day of 25 hours", day: d(2027, 10, 31) },
    { name: "an ordinary day", day: d(2027, 6, 15) },
  ])("minuteOfDay undoes dayMinuteToMs off the changed hour on $name", ({ day }) => {
    for (const minutes of [0, 59, 180, 600, 1020, 1439]) expect(minuteOfDay(dayMinuteToMs(day, minutes))).toBe(minutes);
  });
});
