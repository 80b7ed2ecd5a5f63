// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dayKey } from "./dates";
import {
  layoutIntervalItems, splitSpanByDays, wouldOverflow, zoomIn, zoomOut, hourHeight, snapStep,
  blockSizeClass, dayColumnClass, scrollWindow, itemKey, type TimedItem,
} from "./timeline";

const day = (m: number, d: number) => new Date(2025, m - 1, d);
const at = (m: number, d: number, h: number, min = 0) => new Date(2025, m - 1, d, h, min).getTime();
const item = (taskId: string, start: number, end: number, occurrenceDate: string | null = null): TimedItem => ({
  taskId, occurrenceDate, schedule: { kind: "interval", start_at: start, end_at: end },
});

describe("geometry", () => {
  it.each([
    [300, 300, 200], [70, 85, 70], [110, 125, 100], [100, 125, 85], [50, 70, 70], [400, 300, 300],
  ])("zoom %i: in %i, out %i", (zoom, inStep, outStep) => {
    expect([zoomIn(zoom), zoomOut(zoom)]).toEqual([inStep, outStep]);
  });

  it("sizes and classes", () => {
    expect([hourHeight(100), hourHeight(150), snapStep(149), snapStep(150)]).toEqual([56, 84, 15, 5]);
    expect([blockSizeClass(33), blockSizeClass(34), blockSizeClass(69), blockSizeClass(70)]).toEqual(["short", "mid", "mid", "tall"]);
    expect([dayColumnClass(day(5, 10), false), dayColumnClass(day(5, 12), false), dayColumnClass(day(5, 10), true)])
      .toEqual(["tv-col wknd", "tv-col", "tv-col today"]);
    expect(scrollWindow(5, 10, 20)).toEqual({ start: -20, end: 25, total: 45, visible: 10, value: 5 });
    expect(itemKey(item("t", 0, 0, "2025-05-05"))).toBe("t@2025-05-05");
  });
});

describe("layoutIntervalItems", () => {
  const monday = [day(5, 5)];

  it("four items at the same time: three lanes and one overflow counted on lane 2", () => {
    const items = ["d", "c", "b", "a"].map((id) => item(id, at(5, 5, 9), at(5, 5, 10)));
    const segs = layoutIntervalItems(items, monday);
    const byKey = Object.fromEntries(segs.map((s) => [s.key, s]));
    expect(["a#0", "b#0", "c#0", "d#0"].map((k) => byKey[k].column)).toEqual([0, 1, 2, 2]);
    expect(segs.every((s) => s.columns === 3)).toBe(true);
    expect(byKey["d#0"]).toMatchObject({ stack: 1, over: true, column: 2 });
    expect(byKey["c#0"].more).toBe(1);
    expect(byKey["a#0"].more + byKey["b#0"].more).toBe(0);
  });

  it("touching items fall into separate groups", () => {
    const segs = layoutIntervalItems([item("a", at(5, 5, 9), at(5, 5, 10)), item("b", at(5, 5, 10), at(5, 5, 11))], monday);
    expect(segs.map((s) => [s.column, s.columns])).toEqual([[0, 1], [0, 1]]);
  });

  it("an item over midnight is cut into two day pieces", () => {
    const segs = layoutIntervalItems([item("n", at(5, 5, 22), at(5, 6, 2))], [day(5, 5), day(5, 6)]);
    expect(segs.map((s) => [s.key, s.startMin, s.endMin, s.continuesBefore, s.continuesAfter])).toEqual([
      ["n#0", 1320, 1440, false, true],
      ["n#1", 0, 120, true, false],
    ]);
  });

  it.each([
    ["zero length at midnight belongs to that day only", at(5, 6, 0), at(5, 6, 0), ["z#1"]],
    ["ending exactly at midnight does not continue", at(5, 5, 23), at(5, 6, 0), ["z#0"]],
  ])("%s", (_name, start, end, keys) => {
    const segs = layoutIntervalItems([item("z", start, end)], [day(5, 5), day(5, 6)]);
    expect(segs.map((s) => s.key)).toEqual(keys);
    expect(segs.every((s) => !s.continuesAfter)).toBe(true);
  });

  it("skips items that are not intervals and days that are not shown", () => {
    const deadline: TimedItem = { taskId: "x", schedule: { kind: "deadline", end_at: at(5, 5, 9) } };
    expect(layoutIntervalItems([deadline], monday)).toEqual([]);
    expect(layoutIntervalItems([item("a", at(5, 5, 9), at(5, 5, 10))], [])).toEqual([]);
  });

  it("a day shortened by the clock change keeps local minutes", () => {
    const sunday = [new Date(2025, 2, 30)];
    const segs = layoutIntervalItems([item("s", new Date(2025, 2, 30, 9).getTime(), new Date(2025, 2, 30, 10).getTime())], sunday);
    expect([segs[0].startMin, segs[0].endMin, dayKey(sunday[0])]).toEqual([540, 600, "2025-03-30"]);
  });
});

describe("wouldOverflow", () => {
  const monday = [day(5, 5)];
  const full = layoutIntervalItems(["a", "b", "c"].map((id) => item(id, at(5, 5, 9), at(5, 5, 10))), monday);

  it.each([
    ["a new block into three full lanes", { key: null, dayIndex: 0, startMin: 570, endMin: 600 }, true],
    ["a new block beside them", { key: null, dayIndex: 0, startMin: 600, endMin: 660 }, false],
    ["a moved block staying inside its own group", { key: "a#0", dayIndex: 0, startMin: 550, endMin: 580 }, false],
  ])("%s", (_name, probe, answer) => {
    expect(wouldOverflow(full, probe)).toBe(answer);
  });

  it("is false without segments", () => {
    expect(wouldOverflow([], { key: null, dayIndex: 0, startMin: 0, endMin: 30 })).toBe(false);
  });
});

describe("splitSpanByDays", () => {
  it.each([
    ["inside one day", at(5, 5, 9), at(5, 5, 10, 30), [{ dayIndex: 0, startMin: 540, endMin: 630 }]],
    ["over midnight", at(5, 5, 23), at(5, 6, 1), [{ dayIndex: 0, startMin: 1380, endMin: 1440 }, { dayIndex: 1, startMin: 0, endMin: 60 }]],
    ["ending at midnight", at(5, 5, 23), at(5, 6, 0), [{ dayIndex: 0, startMin: 1380, endMin: 1440 }]],
    ["empty", at(5, 5, 9), at(5, 5, 9), []],
  ])("%s", (_name, from, to, pieces) => {
    expect(splitSpanByDays(from, to, [day(5, 5), day(5, 6)])).toEqual(pieces);
  });
});
