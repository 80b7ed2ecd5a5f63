import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dayKey } from "./dates";
import { useWallClock } from "./clock";

afterEach(() => vi.useRealTimers());

describe("useWallClock", () => {
  // A screen that read the clock every period from its first render saw the new day up to a
  // period after midnight: «Сегодня» pressed then went to the day before.
  it.each([
    { period: 60_000, from: new Date(2026, 11, 31, 23, 59, 20), turn: 40_000 },
    { period: 30_000, from: new Date(2026, 11, 31, 23, 59, 50), turn: 10_000 },
    { period: 60_000, from: new Date(2027, 1, 28, 23, 59, 59, 900), turn: 100 },
  ])("sees the day turn at midnight with a read every $period ms", ({ period, from, turn }) => {
    vi.useFakeTimers();
    vi.setSystemTime(from);
    const { result } = renderHook(() => useWallClock(period));
    expect(dayKey(result.current)).toBe(dayKey(from));
    act(() => void vi.advanceTimersByTime(turn - 1));
    expect(dayKey(result.current)).toBe(dayKey(from));
    act(() => void vi.advanceTimersByTime(10));
    const next = new Date(from);
    next.setDate(next.getDate() + 1);
    expect(dayKey(result.current)).toBe(dayKey(next));
    // And on the period's boundaries after it.
    const read = result.current.getTime();
    act(() => void vi.advanceTimersByTime(period));
    expect(result.current.getTime() - read).toBeGreaterThanOrEqual(period - 10);
    expect(result.current.getTime() % period).toBeLessThan(20);
  });
});
