// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  PX_PER_DAY, dateOfEpochDay, daysBetween, defaultOrigin, dragDays, drawnSpan, epochDay, headerCells, moveOrigin, rowAt,
  shiftLabel, snapOrigin, spanGeometry, stripRange,
  dragLabelLeft, noteWidth, stretched, undatedChipBesideNote, undatedChipLeft, wheelSteps,
} from "./ganttMath";

describe("origin", () => {
  it.each([
    ["days", "2025-03-05", "2025-03-05"],
    ["weeks", "2025-03-05", "2025-03-03"],
    ["weeks", "2025-03-09", "2025-03-03"],
    ["weeks", "2025-03-03", "2025-03-03"],
    ["months", "2025-03-19", "2025-03-01"],
  ] as const)("%s snaps %s to %s", (scale, date, want) => expect(snapOrigin(date, scale)).toBe(want));

  it.each([
    ["days", 3, "2025-03-06"], ["weeks", -1, "2025-02-24"], ["months", 1, "2025-04-01"], ["months", -3, "2024-12-01"],
  ] as const)("%s moves by %i to %s", (scale, n, want) => expect(moveOrigin("2025-03-03", scale, n)).toBe(want));

  it("starts on the Monday of the week three weeks back", () => expect(defaultOrigin("2025-03-26")).toBe("2025-03-03"));

  it("counts whole days across a daylight-saving change", () => expect(daysBetween("2025-03-29", "2025-03-31")).toBe(2));
});

describe("header cells", () => {
  it("weeks from Monday 3 March 2025: 68 px, нед 10, 3 мар", () => {
    const [first, second] = headerCells("2025-03-03", "weeks", 200, "2025-03-11");
    expect(first).toMatchObject({ width: 68, label: "нед 10", value: "3 мар", today: false });
    expect(first.width).toBeCloseTo(68);
    expect(second).toMatchObject({ label: "нед 11", value: "10 мар", today: true });
  });
  it("days name the weekday and shade the weekend", () => {
    const cells = headerCells("2025-03-07", "days", 29.2 * 3, "2025-03-07");
    expect(cells.map((c) => [c.label, c.value, c.weekend, c.today])).toEqual([
      ["пт", "7", false, true], ["сб", "8", true, false], ["вс", "9", true, false],
    ]);
  });
  it("the last cell shows only what lies inside the plot", () => {
    const cells = headerCells("2025-03-03", "weeks", 200, "2025-03-11");
    expect(cells.map((c) => Math.round(c.shown))).toEqual([68, 68, 64]);
    expect(cells[2].width).toBeCloseTo(68);
  });
  it("months are as wide as their days and stop at 400 cells", () => {
    const [feb] = headerCells("2025-02-01", "months", 10, "2025-03-01");
    expect(feb).toMatchObject({ label: "2025", value: "Февраль" });
    expect(feb.width).toBeCloseTo((28 * 173) / 31);
    expect(headerCells("2025-01-01", "days", 1e7, "2025-01-01")).toHaveLength(400);
  });
});

describe("dragging bars", () => {
  it.each([
    [44, 2, "+2 дн. · 5–11 мар"], [14, 0, "на месте · 3–9 мар"], [-60, -2, "\u22122 дн. · 1–7 мар"],
  ])("days scale, %i px is %i days", (px, days, label) => {
    const n = dragDays(px, PX_PER_DAY.days);
    expect(n).toBe(days);
    expect(shiftLabel(n, "2025-03-03", "2025-03-09")).toBe(label);
  });

  it.each([
    { edge: "start", days: 5, want: { start: "2025-03-05", end: "2025-03-05" } },
    { edge: "start", days: -2, want: { start: "2025-03-01", end: "2025-03-05" } },
    { edge: "end", days: -9, want: { start: "2025-03-03", end: "2025-03-03" } },
    { edge: "end", days: 1, want: { start: "2025-03-03", end: "2025-03-06" } },
  ] as const)("stretching the $edge by $days", ({ edge, days, want }) =>
    expect(stretched("2025-03-03", "2025-03-05", edge, days)).toEqual(want));

  it("places a span by its first day and counts both ends", () => {
    expect(spanGeometry("2025-03-03", "2025-03-05", "2025-03-06", 10)).toEqual({ left: 20, width: 20 });
  });
});

describe("wheel", () => {
  it("months: 250 px moves two months and keeps 50 towards the next turn", () => {
    const first = wheelSteps(0, 250, "months");
    expect(first).toEqual({ steps: 2, rest: 50 });
    expect(wheelSteps(first.rest, 60, "months")).toEqual({ steps: 1, rest: 10 });
  });
  it("goes back as well", () => expect(wheelSteps(0, -150, "weeks")).toEqual({ steps: -2, rest: -14 }));
});

describe("scroll strip and rows", () => {
  it("spans today and the milestones with a margin, widened to the shown page", () => {
    const r = stripRange("2025-03-05", [{ startDate: "2025-02-01", endDate: "2025-03-10" }, { startDate: null, endDate: null }], "2025-03-03", 10);
    expect(r.start).toBe(epochDay("2025-02-01") - 14);
    expect(r.start + r.total).toBe(epochDay("2025-03-10") + 14);
    expect(r.value).toBe(epochDay("2025-03-03"));
    const far = stripRange("2025-03-05", [], "2026-01-01", 70);
    expect(far.start + far.total).toBe(epochDay("2026-01-01") + 70);
    expect(dateOfEpochDay(far.value)).toBe("2026-01-01");
  });

  it.each([[0, 0], [47, 0], [48, 1], [83, 1], [84, 2], [200, -1]])("y %i is row %i", (y, i) =>
    expect(rowAt(y, [48, 36, 48])).toBe(i));

  it("orders a drawn span either way", () => {
    expect(drawnSpan("2025-03-05", "2025-03-03")).toEqual({ start: "2025-03-03", end: "2025-03-05" });
    expect(drawnSpan("2025-03-05", "2025-03-07")).toEqual({ start: "2025-03-05", end: "2025-03-07" });
  });
});

describe("the undated button", () => {
  it.each([
    ["sits 8 px after a bar with room", { left: 100, width: 50 }, 80, 600, 158],
    ["sits at 180 px with no bar", null, 80, 600, 180],
    ["keeps inside a plot too short for 180 px", null, 80, 200, 112],
    ["goes before a bar it would run past the edge after", { left: 400, width: 100 }, 80, 560, 312],
    ["keeps against the edge with no room on either side", { left: 40, width: 480 }, 80, 560, 472],
    ["stays beside a bar it would start past the edge after", { left: 500, width: 100 }, 80, 560, 608],
    ["stays beside a bar wholly past the page", { left: 900, width: 50 }, 80, 560, 958],
    ["leaves with a bar scrolled out before the plot's start", { left: -300, width: 100 }, 80, 560, -192],
    ["follows a bar whose end is just out of sight at the start", { left: -120, width: 100 }, 80, 560, -12],
  ])("%s", (_, bar, width, plot, left) => expect(undatedChipLeft(bar, width, plot)).toBe(left));

  // A note 160 px long ends at 172; the button may start 8 px later, at 180.
  it.each([
    ["stands at 180 px, clear of the note, in a wide plot", 90, 600, 160, { left: 180, below: false }],
    ["stands at 180 px just clear of the note", 80, 269, 160, { left: 180, below: false }],
    ["goes under a note 180 px would come too close to", 80, 269, 161, { left: 6, below: true }],
    ["goes under the note where the plot pulls it in over the note", 90, 270, 160, { left: 6, below: true }],
    ["goes under the note in the narrow plot of a small window", 90, 140, 161, { left: 6, below: true }],
  ])("without a bar it %s", (_, width, plot, note, place) => expect(undatedChipBesideNote(width, plot, note)).toEqual(place));

  it("keeps «2 без даты» at 180 px beside «Пока нет задач с датами» in a wide plot", () =>
    expect(undatedChipBesideNote(90, 900, noteWidth("Пока нет задач с датами"))).toEqual({ left: 180, below: false }));
});

describe("a drag's label", () => {
  it.each([
    ["stands 8 px after a ghost with room", 100, 200, 120, 600, 208],
    ["goes before a ghost it would run past the edge after", 300, 500, 120, 600, 172],
    ["keeps against the right edge with no room on either side", 60, 540, 120, 600, 480],
    ["starts at the plot's start when it is wider than the plot", 0, 100, 200, 140, 0],
    ["ends exactly at the edge when it just fits after", 100, 472, 120, 600, 480],
  ])("%s", (_, left, right, width, plot, at) => expect(dragLabelLeft(left, right, width, plot)).toBe(at));
});
