// The Focus screen's data: today's sessions, the picker's tasks, the history of the shown
// period and the plan of a summary, each re-read when the core reports focus sessions or
// tasks changed. The commands the screen sends are here too; a refused one shows nothing,
// and the next re-read shows the true state.

import { useEffect, useMemo, useRef, useState } from "react";
import { type CsvSeparator, type FocusDayPart, type FocusKind, type FocusPatch, type FocusSession, type FocusSummary, type FocusTaskTotal, type Position, type Task, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { coalesced } from "../../lib/coalesce";
import { type CalendarPeriod, DAY_MS, dayRange } from "../../lib/dates";
import { type SessionPlan, sessionPlan } from "./focusLogic";
import { type CsvWindow, historyWindows } from "./historyLogic";

const FOCUS_KINDS = ["focusSessions", "tasks"] as const;

export function useTodaySessions(zone: string): FocusSession[] {
  const [today, setToday] = useState<FocusSession[]>([]);
  const reread = useMemo(() => coalesced(async () => {
    if (!isNative) return;
    const [from, to] = dayRange(Date.now());
    setToday(await api.focusSessions(from, to, zone));
  }), [zone]);
  useEffect(reread, [reread]);
  useCoreChanged(FOCUS_KINDS, reread);
  return today;
}

// The picker's tasks: the top-level tasks outside folders, read once.
export function usePickerTasks(): Task[] {
  const [tasks, setTasks] = useState<Task[]>([]);
  useEffect(() => {
    if (!isNative) return;
    api.tasksInFolder(null).then(setTasks, () => {});
  }, []);
  return tasks;
}

export type FocusHistoryData = {
  summary: FocusSummary;
  previousTotal: number;
  month: FocusSummary;
  dayTotals: FocusDayPart[];
  taskTotals: FocusTaskTotal[];
  sessions: FocusSession[];
};

const NO_SUMMARY: FocusSummary = { totalMs: 0, sessions: 0, longestMs: 0, meditationMs: 0, meditationCount: 0, days: 0 };
export const EMPTY_HISTORY: FocusHistoryData = {
  summary: NO_SUMMARY, previousTotal: 0, month: NO_SUMMARY, dayTotals: [], taskTotals: [], sessions: [],
};

// Read while the history is open, for its anchor and period; a failed read keeps the
// figures on screen, and a read for a period no longer shown is dropped.
export function useFocusHistory(open: boolean, anchor: number, period: CalendarPeriod, zone: string): FocusHistoryData {
  const [data, setData] = useState(EMPTY_HISTORY);
  const asked = useRef({ open, anchor, period });
  asked.current = { open, anchor, period };
  const reread = useMemo(() => coalesced(async () => {
    const query = asked.current;
    if (!isNative || !query.open) return;
    const w = historyWindows(query.anchor, query.period);
    const [summary, previous, month, dayTotals, taskTotals, sessions] = await Promise.all([
      api.focusSummary(w.period[0], w.period[1], zone),
      api.focusSummary(w.previous[0], w.previous[1], zone),
      api.focusSummary(w.month[0], w.month[1], zone),
      api.focusDayTotals(w.fromDay, w.toDay, zone),
      api.focusTaskTotals(w.period[0], w.period[1], zone),
      api.focusSessions(w.period[0], w.period[1], zone),
    ]);
    const now = asked.current;
    if (now.anchor !== query.anchor || now.period !== query.period) return;
    setData({ summary, previousTotal: previous.totalMs, month, dayTotals, taskTotals, sessions });
  }), [zone]);
  useEffect(reread, [open, anchor, period, reread]);
  useCoreChanged(FOCUS_KINDS, reread);
  return data;
}

const YEAR_MS = 365 * DAY_MS;

// The summary's plan for a session with a task: the task's time over the last year and its
// schedule. It follows the session object; a plan of another session or task is not shown.
export function useSessionPlan(session: FocusSession | null, zone: string): SessionPlan | null {
  const [plan, setPlan] = useState<{ key: string; plan: SessionPlan } | null>(null);
  const taskId = session?.taskId ?? null;
  const key = session && taskId ? `${session.id}:${taskId}` : null;
  useEffect(() => {
    if (!isNative || !taskId || !key) return;
    let live = true;
    const now = Date.now();
    Promise.all([api.focusTaskTotals(now - YEAR_MS, now, zone), api.task(taskId)]).then(
      ([totals, task]) => live && setPlan({ key, plan: sessionPlan(taskId, totals, task) }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [session, zone]);
  return plan && plan.key === key ? plan.plan : null;
}

// The keys of a session a change sends: a left-out key keeps its field, a null one clears it.
export type FocusChange = Partial<FocusPatch>;

export interface FocusActions {
  start(taskId: string | null): void;
  pause(): void;
  resume(): void;
  // The screens that wait for an answer get the session back; a refusal rejects.
  stop(): Promise<FocusSession>;
  startMeditation(targetMs: number): Promise<FocusSession>;
  update(id: string, change: FocusChange): Promise<FocusSession>;
  add(kind: FocusKind, startedAt: number, endedAt: number, taskId: string | null, note: string | null): Promise<FocusSession>;
  duplicate(session: FocusSession): void;
  remove(id: string): void;
  removeMany(ids: string[]): void;
  move(id: string, position: Position): void;
  saveCsv(window: CsvWindow, separator: CsvSeparator): Promise<unknown>;
}

export function useFocusActions(zone: string): FocusActions {
  return useMemo(() => ({
    start: (taskId) => reported(() => api.focusStart("focus", taskId)),
    pause: () => reported(() => api.focusPause()),
    resume: () => reported(() => api.focusResume()),
    stop: () => api.focusStop(),
    startMeditation: (targetMs) => api.focusStart("meditation", null, targetMs),
    update: (id, change) => api.focusSessionUpdate(id, change as FocusPatch),
    add: (kind, startedAt, endedAt, taskId, note) => api.focusSessionAdd(kind, startedAt, endedAt, taskId, note),
    // A running session has no end yet: the core refuses the copy.
    duplicate: (s) => reported(() => api.focusSessionAdd(s.kind, s.startedAt, s.endedAt ?? 0, s.taskId, s.note)),
    remove: (id) => reported(() => api.focusSessionDelete(id)),
    removeMany: (ids) => reported(() => api.focusSessionsDelete(ids)),
    move: (id, position) => reported(() => api.focusSessionMove(id, position)),
    saveCsv: (w, separator) => api.focusCsvSave(w.fromMs, w.toMs, zone, separator, w.fileName),
  }), [zone]);
}
