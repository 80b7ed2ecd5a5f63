// The data of Home's blocks, one hook per source. Each reads on mount, again when the core
// reports its kinds changed (coalesced: a burst of changes costs two reads), and, for the
// day-bound sources, when the day turns. A failed read keeps what the block shows. `settled`
// turns true once the first read has ended either way: the page counts as loaded when every
// block's source has settled.

import { useEffect, useMemo, useRef, useState } from "react";
import {
  type ChangeKind, type FocusSession, type HabitWindowRow, type Note, type RunView, type WindowItem, api, commands, unwrap,
} from "../../lib/api";
import { reported } from "../../lib/refusal";
import { coalesced } from "../../lib/coalesce";
import { useCoreChanged } from "../../lib/coreChanged";
import { dayKey } from "../../lib/dates";
import { isNative } from "../../lib/native";
import { localTimeZone } from "../../lib/timezone";
import {
  type FocusFigures, type HomeLayout, dayStartEnd, focusFigures, meetsWindow, parseHomeLayout, upcomingItems, upcomingWindow,
} from "./homeLogic";

export type Source<T> = { value: T; settled: boolean };

// `day` is the day the source is read for, or null for a source that does not depend on it.
// The day read last is kept, so an effect run again for the same day (a remount check)
// reads nothing.
function useHomeSource<T>(
  initial: T, read: (previous: T) => Promise<T>, kinds: readonly ChangeKind[], day: string | null,
): Source<T> {
  const [value, setValue] = useState(initial);
  const [settled, setSettled] = useState(!isNative);
  const latest = useRef({ value, read });
  latest.current = { value, read };
  const { readOnce, reread } = useMemo(() => {
    const once = async () => {
      try {
        setValue(await latest.current.read(latest.current.value));
      } catch {
        // The block keeps what it shows; the next change reads again.
      }
    };
    return { readOnce: once, reread: coalesced(once) };
  }, []);
  const readFor = useRef<string | null>(null);
  const key = day ?? "";
  useEffect(() => {
    if (!isNative || readFor.current === key) return;
    const first = readFor.current === null;
    readFor.current = key;
    if (first) void readOnce().then(() => setSettled(true));
    else reread();
  }, [key, readOnce, reread]);
  useCoreChanged(kinds, reread);
  return { value, settled };
}

export type DayTasks = { today: WindowItem[]; overdue: WindowItem[]; upcoming: WindowItem[] };
const NO_TASKS: DayTasks = { today: [], overdue: [], upcoming: [] };
const TASK_KINDS = ["tasks", "recurrences", "occurrences"] as const;

// One window from the start of today to the end of the days ahead (they follow each other),
// split here: every read of the blocks asks the core for one window. Either half may fail
// alone and keeps its previous rows.
async function readTasks(previous: DayTasks): Promise<DayTasks> {
  const at = new Date();
  const [from, to] = dayStartEnd(at);
  const win = upcomingWindow(at);
  const tz = localTimeZone();
  const [both, late] = await Promise.allSettled([
    api.windowItems(from, Math.max(to, win.to), tz, null),
    api.overdueDeadlines(from, tz),
  ]);
  const next = { ...previous };
  if (both.status === "fulfilled") {
    next.today = both.value.filter((i) => meetsWindow(i, from, to));
    next.upcoming = upcomingItems(both.value.filter((i) => meetsWindow(i, win.from, win.to)));
  }
  if (late.status === "fulfilled") next.overdue = late.value;
  return next;
}

export function useHomeTasks(today: string): Source<DayTasks> {
  return useHomeSource(NO_TASKS, readTasks, TASK_KINDS, today);
}

const HABIT_KINDS = ["habits", "habitEntries"] as const;

export function useHomeHabits(today: string): Source<HabitWindowRow[]> {
  return useHomeSource<HabitWindowRow[]>([], () => {
    const day = dayKey(new Date());
    return api.habitWindow(day, day, day);
  }, HABIT_KINDS, today);
}

const FOCUS_KINDS = ["focusSessions"] as const;

export function useHomeFocus(today: string): Source<FocusFigures<FocusSession> | null> {
  return useHomeSource<FocusFigures<FocusSession> | null>(null, async () => {
    const [from, to] = dayStartEnd(new Date());
    const [summary, sessions] = await Promise.all([
      api.focusSummary(from, to, localTimeZone()),
      api.focusSessions(from, to, localTimeZone()),
    ]);
    return focusFigures(summary.totalMs, sessions);
  }, FOCUS_KINDS, today);
}

const NOTE_KINDS = ["notes"] as const;
const readNotes = () => api.notes();

export function useHomeNotes(): Source<Note[]> {
  return useHomeSource<Note[]>([], readNotes, NOTE_KINDS, null);
}

const RUN_KINDS = ["templates", "runs"] as const;

// The run of the template that has one going, if any.
async function readRun(): Promise<RunView | null> {
  const runId = (await api.templates()).find((t) => t.runningRunId)?.runningRunId;
  return runId ? api.run(runId) : null;
}

export function useHomeRun(): Source<RunView | null> {
  return useHomeSource<RunView | null>(null, readRun, RUN_KINDS, null);
}

const LAYOUT_KEY = "home.blocks";

// Which blocks show and which are folded; an unreadable setting reads as the default.
// Null until read.
export function useHomeLayout(): [HomeLayout | null, (next: HomeLayout) => void] {
  const [layout, setLayout] = useState<HomeLayout | null>(isNative ? null : parseHomeLayout(null));
  useEffect(() => {
    if (!isNative) return;
    commands.settingsGet(LAYOUT_KEY)
      .then((r) => setLayout(parseHomeLayout(r.status === "ok" ? r.data : null)))
      .catch(() => setLayout(parseHomeLayout(null)));
  }, []);
  const store = (next: HomeLayout) => {
    setLayout(next);
    if (isNative) void reported(() => unwrap(commands.settingsSet(LAYOUT_KEY, JSON.stringify(next))));
  };
  return [layout, store];
}
