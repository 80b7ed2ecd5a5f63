// The data of Home's blocks, one hook per source. Each reads on mount, again when the core
// reports its kinds changed (coalesced: a burst of changes costs two reads), and, for the
// day-bound sources, when the day turns. A failed read keeps what the block shows. `settled`
// turns true once the first read has ended either way: the page counts as loaded when every
// block's source has settled.

import { useEffect, useMemo, useRef, useState } from "react";
import {
  type ChangeKind, type FocusSession, type HabitWindowRow, type Note, type RunView, type WindowItem, api, commands, events,
  unwrap,
} from "../../lib/api";
import { reported } from "../../lib/refusal";
import { coalesced } from "../../lib/coalesce";
import { kindsMatch, useCoreChanged } from "../../lib/coreChanged";
import { dayKey } from "../../lib/dates";
import { isNative } from "../../lib/native";
import { localTimeZone } from "../../lib/timezone";
import {
  type FocusFigures, type HomeLayout, dayStartEnd, focusFigures, meetsWindow, parseHomeLayout, upcomingItems, upcomingWindow,
} from "./homeLogic";

export type Source<T> = { value: T; settled: boolean };

// Home's first reads may start before the interface mounts (startHomeReads, from the
// page's entry): they then run while the shell draws, and each source's first mount takes
// its early read instead of reading again, with its answer already in when it came
// meanwhile, so that Home draws its blocks in its first frame. An early read is taken only
// for the day it was read for and only while no change of its kinds has come since it
// started; otherwise the source reads anew.
type EarlyRead = {
  day: string | null;
  kinds: readonly ChangeKind[];
  promise: Promise<void>;
  done: boolean;
  value?: unknown; // unset when the read failed
  stale: boolean;
};
const earlyReads = new Map<string, EarlyRead>();
let stopEarlyWatch: (() => void) | null = null;

function startEarly<T>(name: string, initial: T, read: (previous: T) => Promise<T>, kinds: readonly ChangeKind[], day: string | null) {
  const entry: EarlyRead = { day, kinds, done: false, stale: false, promise: Promise.resolve() };
  entry.promise = read(initial).then(
    (value) => {
      entry.value = value;
    },
    () => {},
  ).finally(() => {
    entry.done = true;
  });
  earlyReads.set(name, entry);
}

function takeEarly(name: string, day: string | null): EarlyRead | null {
  const entry = earlyReads.get(name);
  if (!entry) return null;
  earlyReads.delete(name);
  if (earlyReads.size === 0) {
    stopEarlyWatch?.();
    stopEarlyWatch = null;
  }
  return entry.stale || entry.day !== day ? null : entry;
}

// `day` is the day the source is read for, or null for a source that does not depend on it.
// The day read last is kept, so an effect run again for the same day (a remount check)
// reads nothing.
function useHomeSource<T>(
  name: string, initial: T, read: (previous: T) => Promise<T>, kinds: readonly ChangeKind[], day: string | null,
): Source<T> {
  // Taken once per mount, on the first render.
  const [early] = useState(() => (isNative ? takeEarly(name, day) : null));
  // Whether the first render found the early read answered. Its answer may come after that
  // render and before the effects, so the effect goes by this, not by the read as it is then.
  const [answeredAtRender] = useState(() => !!early?.done);
  const [value, setValue] = useState(() => (early?.done && "value" in early ? (early.value as T) : initial));
  const [settled, setSettled] = useState(!isNative || answeredAtRender);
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
    if (first && early) {
      if (!answeredAtRender) {
        void early.promise.then(() => {
          if ("value" in early) setValue(early.value as T);
          setSettled(true);
        });
      }
    } else if (first) {
      void readOnce().then(() => setSettled(true));
    } else {
      reread();
    }
  }, [key, readOnce, reread, early, answeredAtRender]);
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
  return useHomeSource("tasks", NO_TASKS, readTasks, TASK_KINDS, today);
}

const HABIT_KINDS = ["habits", "habitEntries"] as const;

const readHabits = () => {
  const day = dayKey(new Date());
  return api.habitWindow(day, day, day);
};

export function useHomeHabits(today: string): Source<HabitWindowRow[]> {
  return useHomeSource<HabitWindowRow[]>("habits", [], readHabits, HABIT_KINDS, today);
}

const FOCUS_KINDS = ["focusSessions"] as const;

async function readFocus(): Promise<FocusFigures<FocusSession> | null> {
  const [from, to] = dayStartEnd(new Date());
  const [summary, sessions] = await Promise.all([
    api.focusSummary(from, to, localTimeZone()),
    api.focusSessions(from, to, localTimeZone()),
  ]);
  return focusFigures(summary.totalMs, sessions);
}

export function useHomeFocus(today: string): Source<FocusFigures<FocusSession> | null> {
  return useHomeSource<FocusFigures<FocusSession> | null>("focus", null, readFocus, FOCUS_KINDS, today);
}

const NOTE_KINDS = ["notes"] as const;
const readNotes = () => api.notes();

export function useHomeNotes(): Source<Note[]> {
  return useHomeSource<Note[]>("notes", [], readNotes, NOTE_KINDS, null);
}

const RUN_KINDS = ["templates", "runs"] as const;

// The run of the template that has one going, if any.
async function readRun(): Promise<RunView | null> {
  const runId = (await api.templates()).find((t) => t.runningRunId)?.runningRunId;
  return runId ? api.run(runId) : null;
}

export function useHomeRun(): Source<RunView | null> {
  return useHomeSource<RunView | null>("run", null, readRun, RUN_KINDS, null);
}

const LAYOUT_KEY = "home.blocks";

const readLayout = (): Promise<HomeLayout> =>
  commands.settingsGet(LAYOUT_KEY).then(
    (r) => parseHomeLayout(r.status === "ok" ? r.data : null),
    () => parseHomeLayout(null),
  );

// Which blocks show and which are folded; an unreadable setting reads as the default.
// Null until read.
export function useHomeLayout(): [HomeLayout | null, (next: HomeLayout) => void] {
  const [early] = useState(() => (isNative ? takeEarly("layout", null) : null));
  // As for a source: the early read may answer between the first render and the effect.
  const [answeredAtRender] = useState(() => !!early?.done && "value" in early);
  const [layout, setLayout] = useState<HomeLayout | null>(() => {
    if (!isNative) return parseHomeLayout(null);
    return answeredAtRender ? (early!.value as HomeLayout) : null;
  });
  useEffect(() => {
    if (!isNative || answeredAtRender) return;
    (early ? early.promise.then(() => ("value" in early ? (early.value as HomeLayout) : parseHomeLayout(null))) : readLayout())
      .then(setLayout);
  }, [early, answeredAtRender]);
  const store = (next: HomeLayout) => {
    setLayout(next);
    if (isNative) void reported(() => unwrap(commands.settingsSet(LAYOUT_KEY, JSON.stringify(next))));
  };
  return [layout, store];
}

// Starts Home's first reads, as its sources' first mount makes them, and settles once
// every one has ended, either way. Called once by the page's entry, before the interface
// mounts; inside the desktop only.
export function startHomeReads(): Promise<void> {
  if (!isNative || earlyReads.size > 0) return Promise.resolve();
  const today = dayKey(new Date());
  startEarly("tasks", NO_TASKS, readTasks, TASK_KINDS, today);
  startEarly("habits", [], readHabits, HABIT_KINDS, today);
  startEarly("focus", null, readFocus, FOCUS_KINDS, today);
  startEarly("notes", [], readNotes, NOTE_KINDS, null);
  startEarly("run", null, readRun, RUN_KINDS, null);
  startEarly("layout", null, readLayout, ["settings"], null);
  let watching = true;
  stopEarlyWatch = () => {
    watching = false;
  };
  events.coreChanged
    .listen((e) => {
      for (const entry of earlyReads.values()) if (kindsMatch(entry.kinds, e.payload.kinds)) entry.stale = true;
    })
    .then((stop) => {
      if (!watching) stop();
      else stopEarlyWatch = stop;
    })
    .catch(() => {});
  return Promise.all([...earlyReads.values()].map((entry) => entry.promise)).then(() => {});
}
