// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dayKey, miniMonthDays } from "../../lib/dates";
import { layoutIntervalItems, type TimelineSegment } from "../../lib/timeline";
import type { Schedule, WindowItem } from "../../lib/api";
import { windowItem } from "../../test/records";
import { setTestZone } from "../../test/testZone";
import {
  focusFactBars, gridDays, itemDays, miniDayState, newTaskAtNine, showsFocusTotal, shownDays, stripTarget,
  swipePages,
} from "./pageLogic";

setTestZone();

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d);
const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const keys = (days: Date[]) => days.map(dayKey);
const item = windowItem;

describe("shown and held days", () => {
  const wednesday = day(2025, 3, 12).getTime();
  const tuesday = day(2025, 3, 11).getTime();
  it.each([
    { name: "week mode starts on the Monday of the anchor", anchor: wednesday, mode: 7, pinned: null, first: "2025-03-10", last: "2025-03-16" },
    { name: "a pinned anchor in week mode starts on the anchor", anchor: tuesday, mode: 7, pinned: tuesday, first: "2025-03-11", last: "2025-03-17" },
    { name: "a pin on another day is ignored", anchor: tuesday, mode: 7, pinned: wednesday, first: "2025-03-10", last: "2025-03-16" },
    { name: "three days start on the anchor", anchor: wednesday, mode: 3, pinned: null, first: "2025-03-12", last: "2025-03-14" },
  ])("$name", ({ anchor, mode, pinned, first, last }) => {
    const shown = keys(shownDays(anchor, mode, pinned));
    expect([shown[0], shown[shown.length - 1]]).toEqual([first, last]);
  });

  it("holds the shown days' count of neighbours on each side in narrow layout", () => {
    const held = gridDays(shownDays(wednesday, 3, null), 3);
    expect(keys(held)).toEqual([
      "2025-03-09", "2025-03-10", "2025-03-11", "2025-03-12", "2025-03-13", "2025-03-14", "2025-03-15", "2025-03-16", "2025-03-17",
    ]);
    expect(gridDays(shownDays(wednesday, 1, null), 0).map(dayKey)).toEqual(["2025-03-12"]);
  });
});

describe("swipePages", () => {
  const unit = 120;
  it.each([
    { name: "a third of a day to the left pages forward", travel: -40, speed: 0.1, want: 1 },
    { name: "a third of a day to the right pages back", travel: 40, speed: 0.1, want: -1 },
    { name: "a slow tenth of a day settles back", travel: -12, speed: 0.1, want: 0 },
    { name: "a fast flick of a tenth pages", travel: -12, speed: -0.8, want: 1 },
    { name: "two days to the left page two", travel: -250, speed: 0, want: 2 },
    { name: "travel beyond the held days is clamped", travel: -600, speed: 0, want: 3 },
    { name: "no travel pages nothing", travel: 0, speed: 2, want: 0 },
  ])("$name", ({ travel, speed, want }) => {
    expect(swipePages(travel, unit, speed, 3)).toBe(want);
  });
});

describe("stripTarget", () => {
  const today = day(2025, 3, 12);
  it.each([
    { value: 0, first: day(2025, 3, 12), want: null },
    { value: 0.4, first: day(2025, 3, 12), want: null },
    { value: 2.6, first: day(2025, 3, 12), want: "2025-03-15" },
    { value: -7, first: day(2025, 3, 12), want: "2025-03-05" },
    { value: 3, first: day(2025, 3, 15), want: null },
  ])("value $value", ({ value, first, want }) => {
    const got = stripTarget(today, first, value);
    expect(got ? dayKey(got) : null).toBe(want);
  });
});

describe("itemDays", () => {
  it.each([
    { name: "deadline", schedule: { kind: "deadline", end_at: at(2025, 3, 12, 18) } as Schedule, want: ["2025-03-12"] },
    { name: "all-day deadline", schedule: { kind: "allDayDeadline", end_date: "2025-03-14" } as Schedule, want: ["2025-03-14"] },
    {
      name: "interval over midnight", schedule: { kind: "interval", start_at: at(2025, 3, 12, 22), end_at: at(2025, 3, 13, 1) } as Schedule,
      want: ["2025-03-12", "2025-03-13"],
    },
    { name: "all-day span", schedule: { kind: "allDay", start_date: "2025-03-30", end_date: "2025-04-01" } as Schedule, want: ["2025-03-30", "2025-03-31", "2025-04-01"] },
    { name: "unscheduled", schedule: { kind: "none" } as Schedule, want: [] },
  ])("$name", ({ schedule, want }) => {
    expect(itemDays({ schedule })).toEqual(want);
  });
});

it("newTaskAtNine books 09:00–10:00 local on the day, every other field empty", () => {
  const input = newTaskAtNine(day(2025, 3, 30));
  expect(input).toMatchObject({ title: "Новая задача", folderId: null, parentId: null, importance: null, color: null });
  expect(input.schedule).toEqual({ kind: "interval", start_at: at(2025, 3, 30, 9), end_at: at(2025, 3, 30, 10) });
});

describe("mini month", () => {
  it("lays out 42 days from the Monday on or before the 1st", () => {
    const june = miniMonthDays(day(2025, 6, 1));
    expect(june).toHaveLength(42);
    expect([dayKey(june[0]), dayKey(june[41])]).toEqual(["2025-05-26", "2025-07-06"]);
    expect(dayKey(miniMonthDays(day(2025, 9, 20))[0])).toBe("2025-09-01");
  });

  it("marks outside, today, shown, first, last and hovered days", () => {
    const shown = [day(2025, 3, 10), day(2025, 3, 11), day(2025, 3, 12)];
    const marked = new Set(["2025-03-11"]);
    const month = day(2025, 3, 1).getTime();
    const today = at(2025, 3, 12, 15);
    expect(miniDayState(day(2025, 3, 10), month, today, shown, marked)).toEqual({ outside: false, today: false, shown: true, first: true, last: false, marked: false });
    expect(miniDayState(day(2025, 3, 11), month, today, shown, marked)).toMatchObject({ shown: true, first: false, last: false, marked: true });
    expect(miniDayState(day(2025, 3, 12), month, today, shown, marked)).toMatchObject({ today: true, last: true });
    expect(miniDayState(day(2025, 2, 28), month, today, shown, marked)).toMatchObject({ outside: true, shown: false });
  });
});

describe("focus totals on blocks", () => {
  it.each([
    { name: "under a minute", total: { totalMs: 59_000, running: false }, occurrence: false, want: false },
    { name: "a minute", total: { totalMs: 60_000, running: false }, occurrence: false, want: true },
    { name: "running from zero", total: { totalMs: 0, running: true }, occurrence: false, want: true },
    { name: "an occurrence never", total: { totalMs: 3_600_000, running: false }, occurrence: true, want: false },
    { name: "no total", total: undefined, occurrence: false, want: false },
  ])("$name", ({ total, occurrence, want }) => {
    expect(showsFocusTotal(total, occurrence)).toBe(want);
  });

  it("draws one fact bar per done task and day, in that task's lane", () => {
    const days = [day(2025, 3, 10), day(2025, 3, 11)];
    const items = [
      item("a", { kind: "interval", start_at: at(2025, 3, 10, 9), end_at: at(2025, 3, 10, 11) }, { status: "done", color: "sky" }),
      item("b", { kind: "interval", start_at: at(2025, 3, 10, 10), end_at: at(2025, 3, 10, 12) }, { status: "done" }),
      item("c", { kind: "interval", start_at: at(2025, 3, 10, 9), end_at: at(2025, 3, 10, 10) }),
    ];
    const segments = layoutIntervalItems(items, days) as TimelineSegment<WindowItem>[];
    const totals = new Map([
      ["a", { totalMs: 25 * 60_000, fromMs: at(2025, 3, 10, 23), toMs: at(2025, 3, 11, 0, 30), running: false }],
      ["b", { totalMs: 30_000, fromMs: at(2025, 3, 10, 10), toMs: at(2025, 3, 10, 10, 1), running: false }],
      ["c", { totalMs: 25 * 60_000, fromMs: at(2025, 3, 10, 9), toMs: at(2025, 3, 10, 9, 25), running: false }],
    ]);
    const bars = focusFactBars(segments, totals, days);
    // b has too little focus time and c is not done; a crosses midnight into a day it has no block on.
    expect(bars.map((b) => [b.taskId, b.dayIndex, b.startMin, b.endMin])).toEqual([["a", 0, 23 * 60, 1440], ["a", 1, 0, 30]]);
    const laneA = segments.find((s) => s.item.taskId === "a")!;
    expect(bars[0].left).toBe(`calc(${(laneA.column * 100) / laneA.columns}% + ${10 * laneA.stack}px)`);
    expect(bars[1].left).toBe("0");
    expect(bars[0].title).toBe("На деле: 23:00 – 00:30");
  });
});
