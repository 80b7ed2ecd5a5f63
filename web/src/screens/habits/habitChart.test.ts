// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dayKey, monthDays } from "../../lib/dates";
import { setTestZone } from "../../test/testZone";
import { chartBarWidth, habitChartGeometry } from "./habitChart";

setTestZone();

const march = monthDays(new Date(2025, 2, 1)).map((d) => ({ day: dayKey(d), value: null as number | null, met: false }));
const number = (target: number | null) => ({ kind: "number" as const, target });
const yesNo = { kind: "bool" as const, target: null };

describe("chartBarWidth", () => {
  it.each([
    [31, 338 / 31 * 0.6],
    [7, 10],
    [200, 3],
    [0, 10],
  ])("%i days", (days, want) => {
    expect(chartBarWidth(days)).toBeCloseTo(want, 6);
  });
});

describe("habitChartGeometry", () => {
  it("lays out a 31-day month with ticks on the 1st, 8th, 15th, 22nd and 29th", () => {
    const g = habitChartGeometry(number(8), march);
    const slot = 338 / 31;
    expect(g.bars).toHaveLength(31);
    expect(g.bars[0].x).toBeCloseTo(22 + (slot - 6.541935) / 2, 4);
    expect(g.bars[30].x).toBeCloseTo(22 + slot * 30 + (slot - 6.541935) / 2, 4);
    expect(g.ticks.map((t) => t.label)).toEqual(["1", "8", "15", "22", "29"]);
    expect(g.ticks[1].x).toBeCloseTo(22 + slot * 7, 6);
  });

  it.each([
    { name: "a number habit under its target", habit: number(8), values: [4, null], max: 8, heights: [55, 0], targetY: 12 },
    { name: "a value above the target raises the scale", habit: number(5), values: [10, 5], max: 10, heights: [110, 55], targetY: 67 },
    { name: "a yes/no habit has its target line at value 1", habit: yesNo, values: [1, 0], max: 1, heights: [110, 0], targetY: 12 },
    { name: "a zero target draws no target line", habit: number(0), values: [0, 0], max: 1, heights: [0, 0], targetY: null },
    { name: "a missing target counts as none", habit: number(null), values: [0.5, null], max: 1, heights: [55, 0], targetY: null },
  ])("$name", ({ habit, values, max, heights, targetY }) => {
    const days = values.map((value, i) => ({ day: `2025-03-0${i + 1}`, value, met: value !== null && value >= (habit.target ?? 1) }));
    const g = habitChartGeometry(habit, days);
    expect([g.max, g.bars.map((b) => b.height), g.bars.map((b) => b.y), g.zeroY, g.targetY])
      .toEqual([max, heights, heights.map((h) => 122 - h), 122, targetY]);
    expect(g.bars.map((b) => b.met)).toEqual(days.map((d) => d.met));
  });

  it("draws nothing but the frame without days", () => {
    expect(habitChartGeometry(number(3), [])).toMatchObject({ width: 360, height: 140, bars: [], ticks: [], max: 3, targetY: 12 });
  });
});
