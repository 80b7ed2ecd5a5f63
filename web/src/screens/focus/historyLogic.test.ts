// @vitest-environment node
import { describe, expect, it } from "vitest";
import { focusSession } from "../../test/records";
import { dayKey } from "../../lib/dates";
import {
  averagePerDay, barPercent, chartScale, comparisonText, csvWindow, dayChart, durationPieces, focusPeriodLabel, historyDays,
  historyWindows, meditationCardText, monthCardText, periodCardText,
} from "./historyLogic";

const H = 3_600_000;
const M = 60_000;
const days = (from: string, n: number, ms: (i: number) => number = () => 0) =>
  Array.from({ length: n }, (_, i) => {
    const d = new Date(`${from}T12:00:00`);
    d.setDate(d.getDate() + i);
    return { day: dayKey(d), ms: ms(i) };
  });

describe("period windows and captions", () => {
  // Wednesday 5 March 2025.
  const wednesday = new Date(2025, 2, 5, 15, 20);

  it.each([
    ["a week", "week", wednesday, "3 – 9 март"],
    ["a week ending in February", "week", new Date(2025, 1, 1), "27 – 2 февр"],
    ["a month", "month", wednesday, "март 2025 г."],
  ] as const)("the caption of %s", (_case, period, anchor, want) => {
    expect(focusPeriodLabel(anchor, period)).toBe(want);
  });

  it("reads the week, the week before and the anchor's month", () => {
    const w = historyWindows(wednesday, "week");
    expect([w.fromDay, w.toDay]).toEqual(["2025-03-03", "2025-03-09"]);
    expect(w.period).toEqual([new Date(2025, 2, 3).getTime(), new Date(2025, 2, 10).getTime() - 1]);
    expect(w.previous).toEqual([new Date(2025, 1, 24).getTime(), new Date(2025, 2, 3).getTime() - 1]);
    expect(w.month).toEqual([new Date(2025, 2, 1).getTime(), new Date(2025, 3, 1).getTime() - 1]);
  });

  it("reads the month and the month before, whose length differs", () => {
    const w = historyWindows(wednesday, "month");
    expect([w.fromDay, w.toDay]).toEqual(["2025-03-01", "2025-03-31"]);
    expect(w.previous).toEqual([new Date(2025, 1, 1).getTime(), new Date(2025, 2, 1).getTime() - 1]);
    expect(w.month).toEqual(w.period);
  });

  it("exports a week from Monday 00:00 to Sunday 23:59:59.999, named by the Monday", () => {
    const w = csvWindow(wednesday, "week");
    expect([new Date(w.fromMs).toString(), new Date(w.toMs + 1).toString(), w.fileName]).toEqual([
      new Date(2025, 2, 3).toString(), new Date(2025, 2, 10).toString(), "focus-2025-03-03.csv",
    ]);
    expect(csvWindow(wednesday, "month").fileName).toBe("focus-2025-03-01.csv");
  });
});

describe("card texts", () => {
  it.each([
    ["less than before", { totalMs: 90 * M, days: 3 }, 2 * H, "в среднем 30 мин в день · \u221230 мин к прошлому периоду"],
    ["more than before", { totalMs: 3 * H, days: 2 }, 65 * M, "в среднем 1 ч 30 в день · +1 ч 55 к прошлому периоду"],
    ["as much as before", { totalMs: H, days: 7 }, H, "в среднем 9 мин в день · +0 мин к прошлому периоду"],
    ["nothing now or before", { totalMs: 0, days: 3 }, 0, "в среднем 0 мин в день"],
    ["a future period", { totalMs: 0, days: 0 }, H, "в среднем 0 мин в день · \u22121 ч к прошлому периоду"],
  ])("%s", (_case, summary, previous, want) => {
    expect(periodCardText(summary, previous)).toBe(want);
  });

  it("averages to the nearest millisecond", () => {
    expect(averagePerDay({ totalMs: 10, days: 3 })).toBe(3);
    expect(comparisonText(0, 0)).toBe("");
  });

  it.each([
    [100, 100, 100], [1, 100, 2], [50, 100, 50], [0, 100, 2], [5, 0, 0], [300, 100, 100],
  ])("barPercent(%d, %d) = %d", (a, b, want) => {
    expect(barPercent(a, b)).toBe(want);
  });
});

describe("day chart", () => {
  it("labels a week by its weekdays and marks today", () => {
    const chart = dayChart(days("2025-03-03", 7, (i) => (i === 2 ? 90 * M : 0)), "2025-03-05");
    expect(chart.labels.map((l) => l.text)).toEqual(["пн", "вт", "ср", "чт", "пт", "сб", "вс"]);
    expect(chart.scale).toBe(2 * H);
    expect(chart.bars.filter((b) => b.today).map((b) => b.day)).toEqual(["2025-03-05"]);
    const wed = chart.bars[2];
    expect([wed.height, wed.y]).toEqual([85.5, 42.5]);
    expect(wed.width).toBeCloseTo(35.07, 2);
    expect(wed.x).toBeCloseTo(4 + (396 / 7) * 2 + (396 / 7 - wed.width) / 2);
    expect(chart.bars[0]).toMatchObject({ height: 0, y: 128 });
  });

  it("labels a 31-day month every fifth day by its number", () => {
    const chart = dayChart(days("2025-03-01", 31), "2025-04-10");
    expect(chart.labels.map((l) => l.text)).toEqual(["1", "6", "11", "16", "21", "26", "31"]);
    expect(chart.labels[1].x).toBeCloseTo(4 + (396 / 31) * 5.5);
    expect(chart.bars[0].width).toBeCloseTo((396 / 31) * 0.62);
  });

  it("keeps at least an hour of scale and draws the zero, half and top lines", () => {
    const chart = dayChart(days("2025-03-03", 7), "2025-03-05");
    expect(chart.scale).toBe(H);
    expect(chart.lines).toEqual([
      { y: 128, labelY: 125, label: "0 мин" },
      { y: 71, labelY: 68, label: "30 мин" },
      { y: 14, labelY: 11, label: "1 ч" },
    ]);
    expect(dayChart([], "2025-03-05").bars).toEqual([]);
  });

  it("holds the bar width between 4 and 40", () => {
    expect(dayChart(days("2025-03-03", 2), "x").bars[0].width).toBe(40);
    expect(dayChart(days("2025-01-01", 400), "x").bars[0].width).toBe(4);
  });
});

describe("day list", () => {
  it("lists the days with time, latest first, a session over midnight under both", () => {
    const late = focusSession("late", new Date(2025, 2, 4, 23, 30).getTime(), new Date(2025, 2, 5, 0, 30).getTime(), {
      days: [{ day: "2025-03-04", ms: 30 * M }, { day: "2025-03-05", ms: 30 * M }],
    });
    const morning = focusSession("m", new Date(2025, 2, 5, 9).getTime(), new Date(2025, 2, 5, 10).getTime(), {
      days: [{ day: "2025-03-05", ms: H }],
    });
    const parts = [{ day: "2025-03-03", ms: 0 }, { day: "2025-03-04", ms: 30 * M }, { day: "2025-03-05", ms: 90 * M }];
    const list = historyDays(parts, [morning, late]);
    expect(list.map((d) => [d.day, d.ms, d.sessions.map((s) => s.id)])).toEqual([
      ["2025-03-05", 90 * M, ["m", "late"]],
      ["2025-03-04", 30 * M, ["late"]],
    ]);
  });
});

describe("durationPieces", () => {
  const whole = (text: string) => durationPieces(text).filter((p) => p.whole).map((p) => p.text);
  it.each([
    ["a gain over the previous period", "в среднем 20 мин в день · +45 мин к прошлому периоду", ["20 мин", "+45 мин"]],
    ["hours with minutes and a loss", "в среднем 1 ч 30 в день · \u22121 ч 05 к прошлому периоду", ["1 ч 30", "\u22121 ч 05"]],
    ["whole hours", "самая длинная 2 ч", ["2 ч"]],
    ["a count is not a duration", "7 сессий · самая длинная 15 мин", ["15 мин"]],
    ["no duration", "2 раза за период", []],
  ])("%s", (_, text, expected) => {
    expect(whole(text)).toEqual(expected);
    expect(durationPieces(text).map((p) => p.text).join("")).toBe(text);
  });
});

describe("chartScale", () => {
  it.each([
    ["the view box's own size", 404, 150, 1],
    ["a narrow column, held by its width", 283, 150, 283 / 404],
    ["a wide box, held by its height", 800, 150, 1],
    ["not laid out yet", 0, 0, 1],
  ])("%s", (_, width, height, expected) => {
    expect(chartScale(width, height)).toBeCloseTo(expected, 6);
  });
});

describe("card counts", () => {
  it.each([
    [1, "1 сессия · самая длинная 15 мин", "1 раз за период"],
    [2, "2 сессии · самая длинная 15 мин", "2 раза за период"],
    [5, "5 сессий · самая длинная 15 мин", "5 раз за период"],
    [11, "11 сессий · самая длинная 15 мин", "11 раз за период"],
    [21, "21 сессия · самая длинная 15 мин", "21 раз за период"],
    [22, "22 сессии · самая длинная 15 мин", "22 раза за период"],
    [25, "25 сессий · самая длинная 15 мин", "25 раз за период"],
  ])("%i", (n, month, meditation) => {
    expect(monthCardText({ sessions: n, longestMs: 15 * 60_000 })).toBe(month);
    expect(meditationCardText(n)).toBe(meditation);
  });
});
