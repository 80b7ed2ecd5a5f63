// The Focus history's figures: the period's caption and windows, the cards' texts, the
// day chart's geometry, the day list and the export's window and file name.

import type { FocusDayPart, FocusSession, FocusSummary } from "../../lib/api";
import { focusCsvName, formatDurationShort, onDay } from "../../lib/focusTime";
import { pluralRu } from "../../lib/plural";
import {
  type CalendarPeriod, type MsRange, WEEKDAY_SHORT, addDays, addMonths, dayKey, monthDays, monthRange, parseDayKey,
  periodLabel, periodRange, weekDays, weekRange,
} from "../../lib/dates";

export const periodDays = (anchor: Date | number, period: CalendarPeriod): Date[] =>
  period === "week" ? weekDays(anchor) : monthDays(anchor);

export function focusPeriodLabel(anchor: Date | number, period: CalendarPeriod): string {
  return periodLabel(periodDays(anchor, period), period);
}

export type HistoryWindows = {
  period: MsRange;
  previous: MsRange;
  month: MsRange;
  fromDay: string;
  toDay: string;
};

// Everything the history reads for an anchor: its period, the period before, its month
// and the period's first and last day.
export function historyWindows(anchor: Date | number, period: CalendarPeriod): HistoryWindows {
  const days = periodDays(anchor, period);
  return {
    period: periodRange(anchor, period),
    previous: period === "week" ? weekRange(addDays(anchor, -7)) : monthRange(addMonths(anchor, -1)),
    month: monthRange(anchor),
    fromDay: dayKey(days[0]),
    toDay: dayKey(days[days.length - 1]),
  };
}

// The daily average counts only the period's days up to today, as the summary reports them.
export function averagePerDay(summary: Pick<FocusSummary, "totalMs" | "days">): number {
  return summary.days > 0 ? Math.round(summary.totalMs / summary.days) : 0;
}

export function comparisonText(total: number, previous: number): string {
  if (previous <= 0 && total <= 0) return "";
  const diff = total - previous;
  return ` · ${diff >= 0 ? "+" : "\u2212"}${formatDurationShort(Math.abs(diff))} к прошлому периоду`;
}

export function periodCardText(summary: Pick<FocusSummary, "totalMs" | "days">, previousTotal: number): string {
  return `в среднем ${formatDurationShort(averagePerDay(summary))} в день${comparisonText(summary.totalMs, previousTotal)}`;
}

export const monthCardText = (month: Pick<FocusSummary, "sessions" | "longestMs">) =>
  `${month.sessions} ${pluralRu(month.sessions, "сессия", "сессии", "сессий")} · самая длинная ${formatDurationShort(month.longestMs)}`;

export const meditationCardText = (count: number) => `${count} ${pluralRu(count, "раз", "раза", "раз")} за период`;

export function barPercent(a: number, b: number): number {
  if (b <= 0) return 0;
  return Math.min(100, Math.max(2, Math.round((a / b) * 100)));
}

const HOUR = 3_600_000;
const CHART_LEFT = 4;
const CHART_WIDTH = 400;
const CHART_TOP = 14;
const CHART_HEIGHT = 114;
const CHART_BASE = CHART_TOP + CHART_HEIGHT;

// The chart's drawing box, its axis labels' baseline and the x of the scale labels.
export const CHART_VIEW = { width: 404, height: 150 };
export const CHART_LABEL_Y = 144;
export const CHART_SCALE_X = CHART_LEFT;

// How much the drawn chart is scaled against its view box: the box keeps its aspect, so
// the narrower side decides. The labels are sized against it to stay readable.
export function chartScale(width: number, height: number): number {
  const scale = Math.min(width / CHART_VIEW.width, height / CHART_VIEW.height);
  return Number.isFinite(scale) && scale > 0 ? scale : 1;
}

// A text cut where it may wrap: each duration ("45 мин", "+1 ч 05", "−2 ч") is one piece
// that must not break between its number and its unit.
export type TextPiece = { text: string; whole: boolean };
const DURATION = /[+\u2212]?\d+ (?:ч \d{2}|ч|мин)/gu;

export function durationPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const match of text.matchAll(DURATION)) {
    if (match.index > at) pieces.push({ text: text.slice(at, match.index), whole: false });
    pieces.push({ text: match[0], whole: true });
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), whole: false });
  return pieces;
}

export type DayBar = { day: string; x: number; y: number; width: number; height: number; today: boolean };
export type ChartLine = { y: number; label: string; labelY: number };
export type AxisLabel = { x: number; text: string };
export type DayChart = { scale: number; lines: ChartLine[]; bars: DayBar[]; labels: AxisLabel[] };

// The bars of the days on a whole-hour scale of at least one hour, with the scale's zero,
// half and top lines; a long period labels every fifth day by its number.
export function dayChart(parts: readonly FocusDayPart[], today: string): DayChart {
  const largest = parts.reduce((m, p) => Math.max(m, p.ms), 0);
  const scale = Math.max(HOUR, Math.ceil(largest / HOUR) * HOUR);
  const slot = parts.length > 0 ? (CHART_WIDTH - CHART_LEFT) / parts.length : CHART_WIDTH;
  const width = Math.min(40, Math.max(4, slot * 0.62));
  const lines = [0, 0.5, 1].map((fraction) => {
    const y = CHART_TOP + CHART_HEIGHT * (1 - fraction);
    return { y, label: formatDurationShort(scale * fraction), labelY: y - 3 };
  });
  const bars = parts.map((p, i) => {
    const height = (p.ms / scale) * CHART_HEIGHT;
    return { day: p.day, x: CHART_LEFT + slot * i + (slot - width) / 2, y: CHART_BASE - height, width, height, today: p.day === today };
  });
  const sparse = parts.length > 10;
  const labels: AxisLabel[] = [];
  parts.forEach((p, i) => {
    if (sparse && i % 5 !== 0) return;
    const date = parseDayKey(p.day);
    const text = sparse ? String(date.getDate()) : WEEKDAY_SHORT[(date.getDay() + 6) % 7].toLowerCase();
    labels.push({ x: CHART_LEFT + slot * i + slot / 2, text });
  });
  return { scale, lines, bars, labels };
}

export type HistoryDay = { day: string; ms: number; sessions: FocusSession[] };

// The days that have time, latest first, each with its sessions; a session over midnight
// is listed under both days.
export function historyDays(parts: readonly FocusDayPart[], sessions: readonly FocusSession[]): HistoryDay[] {
  return parts
    .filter((p) => p.ms > 0)
    .sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0))
    .map((p) => ({ day: p.day, ms: p.ms, sessions: onDay([...sessions], p.day) }));
}

export type CsvWindow = { fromMs: number; toMs: number; fileName: string };

export function csvWindow(anchor: Date | number, period: CalendarPeriod): CsvWindow {
  const [fromMs, toMs] = periodRange(anchor, period);
  return { fromMs, toMs, fileName: focusCsvName(fromMs) };
}
