// The bars of a habit's month chart in the panel: one bar per day over a zero line, with
// the target drawn as a line of its own.

import type { Habit, HabitDay } from "../../lib/api";
import { parseDayKey } from "../../lib/dates";

export const CHART_WIDTH = 360;
export const CHART_HEIGHT = 140;
const LEFT = 22;
const TOP = 12;
const BOTTOM = 18;
const ZERO_Y = CHART_HEIGHT - BOTTOM;
const PLOT_HEIGHT = ZERO_Y - TOP;

export interface ChartBar {
  day: string;
  x: number;
  y: number;
  height: number;
  met: boolean;
}

export interface ChartGeometry {
  width: number;
  height: number;
  bars: ChartBar[];
  zeroY: number;
  targetY: number | null;
  ticks: { x: number; label: string }[];
  max: number;
}

const slotOf = (days: number) => (CHART_WIDTH - LEFT) / (days || 1);

// Wide enough to read, never so wide that neighbours touch.
export function chartBarWidth(days: number): number {
  return Math.min(10, Math.max(3, slotOf(days) * 0.6));
}

export function habitChartGeometry(habit: Pick<Habit, "kind" | "target">, days: readonly Pick<HabitDay, "day" | "value" | "met">[]): ChartGeometry {
  const goal = habit.kind === "number" ? habit.target ?? 0 : 1;
  const max = Math.max(goal, 1, ...days.map((d) => d.value ?? 0));
  const slot = slotOf(days.length);
  const barWidth = chartBarWidth(days.length);
  const bars = days.map((d, i) => {
    const height = Math.max(0, ((d.value ?? 0) / max) * PLOT_HEIGHT);
    return { day: d.day, x: LEFT + slot * i + (slot - barWidth) / 2, y: ZERO_Y - height, height, met: d.met };
  });
  const ticks: { x: number; label: string }[] = [];
  for (let i = 0; i < days.length; i += 7) ticks.push({ x: LEFT + slot * i, label: String(parseDayKey(days[i].day).getDate()) });
  return {
    width: CHART_WIDTH,
    height: CHART_HEIGHT,
    bars,
    zeroY: ZERO_Y,
    targetY: goal > 0 ? ZERO_Y - (goal / max) * PLOT_HEIGHT : null,
    ticks,
    max,
  };
}
