// @vitest-environment node
import { describe, expect, it } from "vitest";
import { layoutIntervalItems, type TimelineSegment, hourHeight, snapStep } from "../../lib/timeline";
import type { WindowItem } from "../../lib/api";
import { windowItem } from "../../test/records";
import { setTestZone } from "../../test/testZone";
import {
  axisLabels, beginBlockDrag, beginCreate, blockBox, doubleClickSpan, initialScrollTop, releaseDrag,
  laneTitleLines, titleLines, updateDrag, wheelZoomRequest,
} from "./gridMath";

setTestZone();

const day = new Date(2025, 2, 10);
const days = [day, new Date(2025, 2, 11)];
const at = (d: number, h: number, m = 0) => new Date(2025, 2, d, h, m).getTime();
const item = (id: string, from: number, to: number) => windowItem(id, { kind: "interval", start_at: from, end_at: to });
const layout = (items: WindowItem[]) => layoutIntervalItems(items, days) as TimelineSegment<WindowItem>[];

describe("blockBox", () => {
  it.each([
    { name: "ten minutes is short but 22 px", seg: { startMin: 600, endMin: 610, column: 0, columns: 1, stack: 0 }, zoom: 100, top: 560, height: 22, size: "short" },
    { name: "an hour at zoom 100", seg: { startMin: 540, endMin: 600, column: 1, columns: 2, stack: 0 }, zoom: 100, top: 504, height: 56, size: "mid" },
    { name: "two hours", seg: { startMin: 0, endMin: 120, column: 2, columns: 3, stack: 1 }, zoom: 100, top: 0, height: 112, size: "tall" },
    { name: "zero length", seg: { startMin: 720, endMin: 720, column: 0, columns: 1, stack: 0 }, zoom: 150, top: 1008, height: 22, size: "short" },
  ] as const)("$name", ({ seg, zoom, top, height, size }) => {
    const box = blockBox(seg, hourHeight(zoom));
    expect([box.top, box.height, box.size]).toEqual([top, height, size]);
  });

  it("insets lanes and raises stacked blocks", () => {
    expect(blockBox({ startMin: 0, endMin: 60, column: 2, columns: 3, stack: 1 }, 56)).toMatchObject({
      left: `calc(${(100 / 3) * 2}% + 14px)`, width: `calc(${100 / 3}% - 18px)`, zIndex: 2,
    });
  });
});

describe("titleLines", () => {
  it.each([
    { name: "a short block has its one line", minutes: 10, icons: false, lines: 1 },
    { name: "a mid block keeps room for its time", minutes: 40, icons: false, lines: 1 },
    { name: "an hour gives two lines", minutes: 60, icons: false, lines: 2 },
    { name: "an hour and a half gives three", minutes: 90, icons: false, lines: 3 },
    { name: "the icon row of a tall block takes a line", minutes: 90, icons: true, lines: 2 },
    { name: "icons are not drawn on a mid block", minutes: 60, icons: true, lines: 2 },
  ])("$name", ({ minutes, icons, lines }) => {
    const box = blockBox({ startMin: 600, endMin: 600 + minutes, column: 0, columns: 1, stack: 0 }, hourHeight(100));
    expect(titleLines(box, icons)).toBe(lines);
  });
});

describe("laneTitleLines", () => {
  it.each([
    { name: "a short block keeps its one line", minutes: 10, lines: 1 },
    { name: "three quarters of an hour give two smaller lines", minutes: 45, lines: 2 },
    { name: "an hour gives the line the time had", minutes: 60, lines: 3 },
    { name: "an hour and a half gives five", minutes: 90, lines: 5 },
  ])("$name", ({ minutes, lines }) => {
    const box = blockBox({ startMin: 600, endMin: 600 + minutes, column: 2, columns: 3, stack: 0 }, hourHeight(100));
    expect(laneTitleLines(box)).toBe(lines);
  });
});

describe("axis and scroll", () => {
  it("labels quarter hours from zoom 150", () => {
    expect(axisLabels(125, hourHeight(125))).toHaveLength(24);
    const labels = axisLabels(150, hourHeight(150));
    expect(labels).toHaveLength(96);
    expect(labels.slice(0, 5).map((l) => l.label)).toEqual(["00:00", ":15", ":30", ":45", "01:00"]);
  });

  it.each([
    { stored: undefined, want: 7 * 56 - 12 },
    { stored: "480", want: 7 * 56 - 12 },
    { stored: 480, want: 8 * 56 },
  ])("opens at $stored", ({ stored, want }) => {
    expect(initialScrollTop(stored, 56)).toBe(want);
  });

  it("turns the wheel into zoom requests of five", () => {
    expect(wheelZoomRequest(298, -1)).toBe(303);
    expect(wheelZoomRequest(100, 3)).toBe(95);
  });
});

describe("drags", () => {
  it("snaps to 5 minutes from zoom 150 and to 15 below", () => {
    const fine = updateDrag(beginCreate(0, 601, snapStep(150)), 663, 0, snapStep(150));
    expect([fine.startMin, fine.endMin]).toEqual([600, 665]);
    const coarse = updateDrag(beginCreate(0, 601, snapStep(125)), 663, 0, snapStep(125));
    expect([coarse.startMin, coarse.endMin]).toEqual([600, 660]);
    const upward = updateDrag(beginCreate(0, 600, 15), 500, 0, 15);
    expect([upward.startMin, upward.endMin, upward.moved]).toEqual([495, 600, true]);
  });

  it("keeps a moved block inside the day", () => {
    const [seg] = layout([item("a", at(10, 9), at(10, 11))]);
    const drag = updateDrag(beginBlockDrag("move", seg, 600), 23 * 60 + 60, 1, 15);
    expect([drag.dayIndex, drag.startMin, drag.endMin]).toEqual([1, 1320, 1440]);
  });

  it("stops the top edge at the end, leaving a zero-length block", () => {
    const [seg] = layout([item("a", at(10, 9), at(10, 10))]);
    const drag = updateDrag(beginBlockDrag("top", seg, 540), 700, 0, 15);
    expect([drag.startMin, drag.endMin]).toEqual([600, 600]);
    expect(blockBox({ ...seg, startMin: 600, endMin: 600 }, 56).height).toBe(22);
  });

  it("reports no change when the pointer adds nothing", () => {
    const [seg] = layout([item("a", at(10, 9), at(10, 10))]);
    const drag = beginBlockDrag("bottom", seg, 600);
    expect(updateDrag(drag, 603, 0, 15)).toBe(drag);
  });
});

describe("releaseDrag", () => {
  const segments = layout([item("a", at(10, 9), at(10, 11))]);
  const [seg] = segments;

  it("writes nothing for a press without movement", () => {
    expect(releaseDrag(beginBlockDrag("move", seg, 560), segments, days)).toEqual({ kind: "none" });
    expect(releaseDrag(beginCreate(0, 600, 15), segments, days)).toEqual({ kind: "none" });
  });

  it("moves by the change of the start, across days", () => {
    const drag = updateDrag(beginBlockDrag("move", seg, 570), 630, 1, 15);
    const out = releaseDrag(drag, segments, days);
    expect(out).toMatchObject({ kind: "reschedule", startMs: at(11, 10), endMs: at(11, 12) });
  });

  it("stretches the bottom edge", () => {
    const drag = updateDrag(beginBlockDrag("bottom", seg, 660), 750, 0, 15);
    expect(releaseDrag(drag, segments, days)).toMatchObject({ kind: "reschedule", startMs: at(10, 9), endMs: at(10, 12, 30) });
  });

  it("opens the title editor for a drawn span", () => {
    const drag = updateDrag(beginCreate(1, 600, 15), 690, 1, 15);
    expect(releaseDrag(drag, segments, days)).toEqual({ kind: "edit", dayIndex: 1, startMin: 600, endMin: 690 });
  });

  it("refuses a fourth block in a full slot", () => {
    const full = layout([item("a", at(10, 9), at(10, 11)), item("b", at(10, 9), at(10, 11)), item("c", at(10, 9), at(10, 11))]);
    const drag = updateDrag(beginCreate(0, 570, 15), 630, 0, 15);
    expect(releaseDrag(drag, full, days)).toEqual({ kind: "full" });
    const other = layout([item("a", at(10, 9), at(10, 11)), item("b", at(10, 9), at(10, 11)), item("c", at(10, 9), at(10, 11)), item("d", at(10, 14), at(10, 15))]);
    const d = other.find((s) => s.item.taskId === "d")!;
    const move = updateDrag(beginBlockDrag("move", d, 840), 600, 0, 15);
    expect(releaseDrag(move, other, days)).toEqual({ kind: "full" });
  });

  // Berlin's clocks go back at 03:00 on 31 October 2027 and forward at 02:00 on 28 March:
  // a drop lands at the minute the grid shows, not that many minutes after midnight.
  describe.each([
    { name: "the day of 25 hours", y: 2027, m: 9, d: 31 },
    { name: "the day of 23 hours", y: 2027, m: 2, d: 28 },
  ])("on $name", ({ y, m, d }) => {
    const on = (day: number, h: number, min = 0) => new Date(y, m, day, h, min).getTime();
    const changed = [new Date(y, m, d - 1), new Date(y, m, d)];
    const segs = layoutIntervalItems([item("a", on(d, 10), on(d, 11)), item("b", on(d - 1, 10), on(d - 1, 11))], changed) as TimelineSegment<WindowItem>[];
    const late = segs.find((s) => s.item.taskId === "a")!;
    const before = segs.find((s) => s.item.taskId === "b")!;

    it.each([
      { what: "the top edge an hour down", drag: () => updateDrag(beginBlockDrag("top", late, 600), 660, 1, 15), start: on(d, 11), end: on(d, 11) },
      { what: "the bottom edge an hour down", drag: () => updateDrag(beginBlockDrag("bottom", late, 660), 720, 1, 15), start: on(d, 10), end: on(d, 12) },
      { what: "a move within the day", drag: () => updateDrag(beginBlockDrag("move", late, 600), 780, 1, 15), start: on(d, 13), end: on(d, 14) },
      { what: "a move from the day before", drag: () => updateDrag(beginBlockDrag("move", before, 600), 600, 1, 15), start: on(d, 10), end: on(d, 11) },
    ])("$what", ({ drag, start, end }) => {
      expect(releaseDrag(drag(), segs, changed)).toMatchObject({ kind: "reschedule", startMs: start, endMs: end });
    });
  });

  it("moves a block of the repeated hour's second pass from where it shows", () => {
    const day = new Date(2027, 9, 31);
    // 02:30 in winter time: an hour after the first 02:30 of that night.
    const second = new Date(2027, 9, 31, 2, 30).getTime() + 3_600_000;
    const segs = layoutIntervalItems([item("a", second, second + 1_800_000)], [day]) as TimelineSegment<WindowItem>[];
    expect(segs[0].startMin).toBe(150);
    const drag = updateDrag(beginBlockDrag("move", segs[0], 150), 210, 0, 15);
    expect(releaseDrag(drag, segs, [day])).toMatchObject({ kind: "reschedule", startMs: new Date(2027, 9, 31, 3, 30).getTime() });
  });

  it("double click takes an hour from the snapped quarter", () => {
    expect(doubleClickSpan(607)).toEqual({ startMin: 600, endMin: 660 });
    expect(doubleClickSpan(1430)).toEqual({ startMin: 1425, endMin: 1440 });
  });
});
