// The Focus screen's rules: the order and totals of today's list, where a dropped row goes,
// the plan shown in a session's summary, the times of a session added by hand, and the
// groups and placement of the task picker.

import type { FocusSession, FocusTaskTotal, Position, Task } from "../../lib/api";
import { formatDuration, sessionElapsed, sortBySortKey } from "../../lib/focusTime";
import { dayKey, formatMinutes, startOfDay } from "../../lib/dates";
import { instantAt, scheduleFields, type TimeOfDay } from "../../components/schedule/scheduleFields";
import { matchesSearch } from "../../lib/search";

export type FocusMode = "timer" | "meditation";

export const FOCUS_MODES: { value: FocusMode; label: string }[] = [
  { value: "timer", label: "Таймер" },
  { value: "meditation", label: "Медитация" },
];

// Today's rows: the running session first, also when it began on an earlier day, then the
// day's other sessions in their own order.
export function todayRows(running: FocusSession | null, today: readonly FocusSession[]): FocusSession[] {
  const rest = sortBySortKey(today.filter((s) => s.id !== running?.id));
  return running ? [running, ...rest] : rest;
}

// What the day's ended sessions gave to that day: a session across midnight counts only its
// part on this side, as the history and the Home screen count it.
export function finishedTotal(sessions: readonly FocusSession[], day: string): number {
  let total = 0;
  for (const s of sessions) if (s.endedAt !== null) total += s.days.find((p) => p.day === day)?.ms ?? 0;
  return total;
}

// The header's "сегодня" figure: what ended today plus the running session so far.
export function todayMs(finished: number, running: FocusSession | null, now: number): number {
  return finished + (running ? sessionElapsed(running, now) : 0);
}

// A row dropped on another one goes after it when it came from above, else before it.
export function rowDropPosition(shownIds: readonly string[], draggedId: string, overId: string | null): Position | null {
  if (overId === null || overId === draggedId) return null;
  const from = shownIds.indexOf(draggedId);
  const to = shownIds.indexOf(overId);
  if (from < 0 || to < 0) return null;
  return from < to ? { kind: "after", id: overId } : { kind: "before", id: overId };
}

// The ids a Ctrl/Cmd click may pick: finished sessions only.
export function pickableIds(...lists: ReadonlyArray<readonly FocusSession[]>): string[] {
  const ids = new Set<string>();
  for (const list of lists) for (const s of list) if (s.endedAt !== null) ids.add(s.id);
  return [...ids];
}

export function planPercent(a: number, b: number): number {
  if (b <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((a / b) * 100)));
}

export type SessionPlan = { totalMs: number; plannedMs: number; label: string };

const clockText = (t: TimeOfDay) => `${t.hours}:${t.minutes}`;
const minutesOf = (t: TimeOfDay) => Number(t.hours) * 60 + Number(t.minutes);

// The task's time over the last year against the time its schedule plans for it: only an
// interval plans time, as the span between its two times of day, whatever the dates.
export function sessionPlan(taskId: string, totals: readonly FocusTaskTotal[], task: Pick<Task, "schedule"> | null): SessionPlan {
  const totalMs = totals.find((t) => t.taskId === taskId)?.ms ?? 0;
  const fields = task ? scheduleFields(task.schedule) : null;
  if (fields?.startTime && fields.endTime) {
    const minutes = minutesOf(fields.endTime) - minutesOf(fields.startTime);
    if (minutes > 0) {
      const plannedMs = minutes * 60_000;
      return { totalMs, plannedMs, label: `План ${clockText(fields.startTime)}–${clockText(fields.endTime)} · ${formatDuration(plannedMs)}` };
    }
  }
  return { totalMs, plannedMs: 0, label: "Время на задачу не запланировано" };
}

export type PlanBar = { nowLeft: number; nowWidth: number; marker: number | null; overMs: number };

// The summary's bar: this session as the last stretch of the task's total, the plan as a mark.
export function planBar(plan: SessionPlan, durationMs: number): PlanBar {
  const { totalMs, plannedMs } = plan;
  return {
    nowLeft: planPercent(totalMs - durationMs, totalMs),
    nowWidth: planPercent(durationMs, totalMs),
    marker: plannedMs > 0 ? planPercent(plannedMs, Math.max(totalMs, plannedMs)) : null,
    overMs: plannedMs > 0 && totalMs > plannedMs ? totalMs - plannedMs : 0,
  };
}

const MANUAL_START = "18:30";
const MANUAL_END = "19:15";
const MANUAL_MINUTES = 45;
const MANUAL_STEP_MINUTES = 5;

const clockOf = (d: Date) => formatMinutes(d.getHours() * 60 + d.getMinutes());

// The span the form for a past session starts with. The evening's 18:30–19:15 once it is
// over; before that, a session that began later than now would be refused, so the form
// offers the 45 minutes up to now, its end on the last whole 5 minutes and its start not
// before midnight: the session stays within today. The 45 minutes are elapsed time, shown on
// the local clock: on a morning the clocks went forward the start is read off the clock as
// it stood then, not 45 minutes back on the wall.
export function manualSpan(now: Date): { start: string; end: string } {
  const nowMinutes = now.getHours() * 60 + now.getMinutes();
  if (nowMinutes >= clockMinutes(MANUAL_END)!) return { start: MANUAL_START, end: MANUAL_END };
  const end = new Date(now);
  end.setSeconds(0, 0);
  end.setTime(end.getTime() - (end.getMinutes() % MANUAL_STEP_MINUTES) * 60_000);
  const start = new Date(Math.max(end.getTime() - MANUAL_MINUTES * 60_000, startOfDay(now).getTime()));
  return { start: clockOf(start), end: clockOf(end) };
}

// "HH:MM" as minutes of the day, or null when it is not a time of day.
export function clockMinutes(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

export const SKIPPED_TIME = "в этот день в этом поясе такого времени нет";

// The instant of a time of day on the local day; "skipped" for a time the clocks jump over
// that day, which no instant shows.
export function manualInstant(day: string, text: string): number | "skipped" | null {
  const minutes = clockMinutes(text);
  if (minutes === null) return null;
  const ms = instantAt(day, Math.floor(minutes / 60), minutes % 60);
  const d = new Date(ms);
  return dayKey(d) === day && d.getHours() * 60 + d.getMinutes() === minutes ? ms : "skipped";
}

export type ManualSpan = { startedAt: number; endedAt: number; minutes: number };

// A session added by hand lies within one day: it has a length, in elapsed minutes, only when
// it ends after it starts; a time the clocks skipped that day is refused with its reason.
export function manualSession(day: string, start: string, end: string): ManualSpan | { refusal: string } | null {
  const startedAt = manualInstant(day, start);
  const endedAt = manualInstant(day, end);
  if (startedAt === "skipped" || endedAt === "skipped") return { refusal: SKIPPED_TIME };
  if (startedAt === null || endedAt === null || endedAt <= startedAt) return null;
  return { startedAt, endedAt, minutes: Math.round((endedAt - startedAt) / 60_000) };
}

// A note field left empty removes the note.
export const noteValue = (text: string): string | null => (text === "" ? null : text);

export const RECENT_TASKS = 8;

export type PickerGroups = { planned: Task[]; recent: Task[] };

// Tasks whose schedule starts today are the plan; the rest are the recent ones. A query
// keeps the tasks whose title contains it, in any case.
export function pickerGroups(tasks: readonly Task[], today: string, query: string): PickerGroups {
  const planned: Task[] = [];
  const others: Task[] = [];
  for (const t of tasks) (scheduleFields(t.schedule).startDate === today ? planned : others).push(t);
  const matches = (t: Task) => matchesSearch(t.title, query);
  return { planned: planned.filter(matches), recent: others.slice(0, RECENT_TASKS).filter(matches) };
}

