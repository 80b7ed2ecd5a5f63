// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dayKey, startOfMonth } from "../../lib/dates";
import { setTestZone } from "../../test/testZone";
import { PAGER_ROW, PAGER_WEEKS, handleGesture, pagerJump, pagerScroll, pagerScrollTop, pagerWeeks } from "./pagerLogic";

setTestZone();

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d);

describe("pager weeks", () => {
  it("holds 26 weeks before the base Monday and 26 after", () => {
    const held = pagerWeeks(day(2025, 5, 15));
    expect(held).toHaveLength(PAGER_WEEKS);
    expect(dayKey(held[26])).toBe("2025-05-12");
    expect(dayKey(held[0])).toBe("2024-11-11");
    expect(dayKey(held[52])).toBe("2025-11-10");
  });

  it("scrolls a target week to its row plus the pixel offset", () => {
    const held = pagerWeeks(day(2025, 5, 12));
    expect(pagerScrollTop(held, { week: day(2025, 5, 14), offset: 0 })).toBe(26 * PAGER_ROW);
    expect(pagerScrollTop(held, { week: day(2025, 5, 19), offset: 20 })).toBe(27 * PAGER_ROW + 20);
  });
});

describe("pagerScroll", () => {
  const held = pagerWeeks(day(2025, 5, 12));
  const may = day(2025, 5, 1).getTime();
  it.each([
    { name: "the middle of the run stays", row: 26, offset: 10, rows: 5, rebasing: false, month: null as string | null, rebase: null as number | null },
    { name: "row 40 of 53 re-bases at that row", row: 40, offset: 10, rows: 5, rebasing: false, month: "2025-09-01", rebase: 40 },
    { name: "row 8 re-bases", row: 8, offset: 0, rows: 5, rebasing: false, month: "2025-01-01", rebase: 8 },
    { name: "just past row 8 stays", row: 8, offset: 10, rows: 5, rebasing: false, month: "2025-01-01", rebase: null },
    { name: "a pending re-base is not asked again", row: 8, offset: 0, rows: 5, rebasing: true, month: "2025-01-01", rebase: null },
    { name: "one folded row re-bases only from row 44", row: 43, offset: 10, rows: 1, rebasing: false, month: "2025-09-01", rebase: null },
  ])("$name", ({ row, offset, rows, rebasing, month, rebase }) => {
    const s = pagerScroll(row * PAGER_ROW + offset, rows, held, may, rebasing);
    expect(s.month === null ? null : dayKey(s.month)).toBe(month);
    expect(s.rebase ? held.indexOf(s.rebase.week) : null).toBe(rebase);
    // The offset inside the row is kept, so the view does not jump.
    if (s.rebase) expect(s.rebase.offset).toBe(offset);
  });

  it("follows the month of the middle row's Thursday", () => {
    // Rows 26..30 show 12 May to 15 June; the middle row is the week of 26 May, whose Thursday is 29 May.
    expect(pagerScroll(26 * PAGER_ROW, 5, held, may, false).month).toBeNull();
    // One row further the middle week starts 2 June.
    expect(dayKey(pagerScroll(27 * PAGER_ROW, 5, held, may, false).month!)).toBe("2025-06-01");
  });
});

describe("pagerJump", () => {
  const today = new Date(2025, 4, 15, 13);
  const may = startOfMonth(today).getTime();
  it.each([
    { name: "forward picks the 1st and scrolls to the month's first row", delta: 1, folded: false, month: "2025-06-01", picked: "2025-06-01", week: "2025-05-26" },
    { name: "folded, forward scrolls to the picked 1st's week", delta: 1, folded: true, month: "2025-06-01", picked: "2025-06-01", week: "2025-05-26" },
    { name: "back into the current month picks today", delta: -1, folded: true, month: "2025-05-01", picked: "2025-05-15", week: "2025-05-12" },
    { name: "Сегодня unfolded scrolls to this month's first row", delta: null, folded: false, month: "2025-05-01", picked: "2025-05-15", week: "2025-04-28" },
  ])("$name", ({ delta, folded, month, picked, week }) => {
    const from = delta === -1 ? new Date(2025, 5, 1).getTime() : may;
    const j = pagerJump(from, delta, today, folded);
    expect([dayKey(j.month), dayKey(j.picked), dayKey(j.scrollWeek)]).toEqual([month, picked, week]);
  });
});

it.each([
  [-17, "fold"], [-16, "toggle"], [0, "toggle"], [16, "toggle"], [17, "unfold"],
] as const)("a handle drag of %i px means %s", (dy, want) => {
  expect(handleGesture(dy)).toBe(want);
});
