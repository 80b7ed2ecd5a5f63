// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  daysBreakdown, focusCsvName, formatClock, formatDuration, formatDurationShort, formatHms, isPaused,
  onDay, sessionElapsed, sessionLabel, sessionTimeRange, sortBySortKey, taskTotalsMap,
} from "./focusTime";

const H = 3_600_000;
const M = 60_000;

describe("clock and duration texts", () => {
  it.each([
    [0, "00:00", "00:00:00", "0 мин", "0 мин"],
    [59_999, "00:59", "00:00:59", "1 мин", "1 мин"],
    [-5000, "00:00", "00:00:00", "0 мин", "0 мин"],
    [2 * H, "2:00:00", "02:00:00", "2 ч", "2 ч"],
    [H + 5 * M + 9000, "1:05:09", "01:05:09", "1 ч 05 мин", "1 ч 05"],
    [3_900_000, "1:05:00", "01:05:00", "1 ч 05 мин", "1 ч 05"],
    [125 * H, "125:00:00", "125:00:00", "125 ч", "125 ч"],
  ])("%d ms", (ms, clock, hms, duration, short) => {
    expect([formatClock(ms), formatHms(ms), formatDuration(ms), formatDurationShort(ms)]).toEqual([clock, hms, duration, short]);
  });
});

describe("session arithmetic", () => {
  const start = new Date(2025, 4, 5, 9, 0).getTime();

  it("a paused running session does not grow while paused", () => {
    const s = { startedAt: start, endedAt: null, pausedMs: 5 * M, pausedAt: start + 30 * M };
    expect(sessionElapsed(s, start + 30 * M)).toBe(25 * M);
    expect(sessionElapsed(s, start + 90 * M)).toBe(25 * M);
    expect(isPaused(s)).toBe(true);
  });

  it.each([
    ["finished", { startedAt: start, endedAt: start + H, pausedMs: 10 * M, pausedAt: null }, 50 * M],
    ["running", { startedAt: start, endedAt: null, pausedMs: null, pausedAt: null }, 2 * H],
    ["pauses longer than the session", { startedAt: start, endedAt: start + M, pausedMs: H, pausedAt: null }, 0],
  ])("elapsed of a %s session", (_name, s, ms) => {
    expect(sessionElapsed(s, start + 2 * H)).toBe(ms);
  });

  it("time range and label", () => {
    expect(sessionTimeRange({ startedAt: start, endedAt: null })).toBe("09:00 – сейчас");
    expect(sessionTimeRange({ startedAt: start, endedAt: start + 95 * M })).toBe("09:00 – 10:35");
    expect(sessionLabel({ kind: "meditation", taskTitle: "x" })).toEqual({ text: "медитация", kind: "note" });
    expect(sessionLabel({ kind: "focus", taskTitle: "Отчёт", note: "n" })).toEqual({ text: "Отчёт", kind: "task" });
    expect(sessionLabel({ kind: "focus", note: "чтение" })).toEqual({ text: "чтение", kind: "note" });
    expect(sessionLabel({ kind: "focus" })).toEqual({ text: "без задачи", kind: "none" });
  });

  it("day parts", () => {
    const s = { days: [{ day: "2025-05-05", ms: H + 5 * M }, { day: "2025-05-06", ms: 20 * M }] };
    expect(daysBreakdown(s)).toBe("1 ч 05 в пн · 20 мин в вт");
    expect(daysBreakdown({ days: [{ day: "2025-05-05", ms: H }] })).toBe("");
    expect(onDay([s, { days: [] }], "2025-05-06")).toEqual([s]);
  });

  it("file name, sort order and task totals", () => {
    expect(focusCsvName(start)).toBe("focus-2025-05-05.csv");
    expect(sortBySortKey([{ sortKey: "b" }, { sortKey: "a0" }, { sortKey: "B" }]).map((x) => x.sortKey)).toEqual(["B", "a0", "b"]);
    const map = taskTotalsMap([{ taskId: "t", totalMs: 5, firstStartAt: null, lastEndAt: 9, running: true }]);
    expect(map.get("t")).toEqual({ totalMs: 5, fromMs: 0, toMs: 9, running: true });
  });
});
