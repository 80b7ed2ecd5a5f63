// The narrow calendar's run of weeks: which weeks it holds, where it scrolls, when it is
// re-based, and what the month buttons and the grab handle do.

import { addDays, addMonths, daysBetween, startOfDay, startOfMonth, startOfWeek } from "../../lib/dates";
import { monthWeeks } from "./monthLayout";

export const PAGER_BEFORE = 26;
export const PAGER_WEEKS = 2 * PAGER_BEFORE + 1;
export const PAGER_ROW = 56;
export const REBASE_MARGIN = 8;
export const HANDLE_DRAG_PX = 16;

export function pagerWeeks(base: Date | number): Date[] {
  const first = addDays(startOfWeek(base), -7 * PAGER_BEFORE);
  return Array.from({ length: PAGER_WEEKS }, (_, i) => addDays(first, 7 * i));
}

export function weeksFrom(first: Date | number, week: Date | number): number {
  return Math.round(daysBetween(startOfWeek(first), startOfWeek(week)) / 7);
}

export function pagerScrollTop(held: readonly Date[], target: { week: Date | number; offset: number }): number {
  return weeksFrom(held[0], target.week) * PAGER_ROW + target.offset;
}

export interface PagerScroll {
  // The month the middle row's Thursday lies in, when it is not the shown one.
  month: number | null;
  // A new base week and pixel offset that keep the view still, when the run must be re-based.
  rebase: { week: Date; offset: number } | null;
}

export function pagerScroll(scrollTop: number, visibleRows: number, held: readonly Date[], month: number, rebasing: boolean): PagerScroll {
  const r = scrollTop / PAGER_ROW;
  const middle = held[Math.min(held.length - 1, Math.max(0, Math.floor(r + visibleRows / 2)))];
  const thursdayMonth = startOfMonth(addDays(middle, 3)).getTime();
  const nearEdge = r <= REBASE_MARGIN || r >= PAGER_WEEKS - visibleRows - REBASE_MARGIN;
  const row = Math.min(held.length - 1, Math.max(0, Math.floor(r)));
  return {
    month: thursdayMonth !== startOfMonth(month).getTime() ? thursdayMonth : null,
    rebase: nearEdge && !rebasing ? { week: held[row], offset: scrollTop - Math.floor(r) * PAGER_ROW } : null,
  };
}

export interface PagerJump {
  month: number;
  picked: Date;
  scrollWeek: Date;
}

// "Назад"/"Вперёд" move a month; "Сегодня" (delta null) returns to the current one.
export function pagerJump(month: number, delta: number | null, today: Date | number, folded: boolean): PagerJump {
  const thisMonth = startOfMonth(today).getTime();
  const next = delta === null ? thisMonth : startOfMonth(addMonths(month, delta)).getTime();
  const picked = next === thisMonth ? startOfDay(today) : new Date(next);
  return { month: next, picked, scrollWeek: folded ? startOfWeek(picked) : monthWeeks(next)[0] };
}

// What a press on the grab handle does, by its vertical travel.
export function handleGesture(dy: number): "fold" | "unfold" | "toggle" {
  if (dy < -HANDLE_DRAG_PX) return "fold";
  if (dy > HANDLE_DRAG_PX) return "unfold";
  return "toggle";
}
