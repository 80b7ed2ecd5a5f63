// The Habits screen's data: the rows of the shown window, the archive with its entry
// counts, and the open habit's statistics; re-read when habits or their marks change.
// The commands the screen sends are here too; a refused one shows nothing, and the next
// re-read shows the true state.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type Habit, type HabitPatch, type HabitStats, type HabitWindowRow, type HabitsCsvRequest, type NewHabitInput, type Position, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { coalesced } from "../../lib/coalesce";
import type { HabitChange } from "./habitDraft";

export interface HabitsQuery {
  from: string;
  to: string;
  today: string;
  openId: string | null;
  statsFrom: string;
  statsTo: string;
}

export interface HabitsData {
  rows: HabitWindowRow[];
  archived: Habit[];
  counts: Map<string, number>;
  // Counts the window reads that arrived; a temporary order ends with the next one.
  reads: number;
  stats: HabitStats | null;
}

const sameWindow = (a: HabitsQuery, b: HabitsQuery) => a.from === b.from && a.to === b.to && a.today === b.today;

export function useHabits(query: HabitsQuery): HabitsData & { actions: HabitActions } {
  const [data, setData] = useState<Omit<HabitsData, "stats">>({ rows: [], archived: [], counts: new Map(), reads: 0 });
  const [stats, setStats] = useState<{ id: string; stats: HabitStats } | null>(null);
  const latest = useRef(query);
  latest.current = query;

  const reread = useMemo(() => coalesced(async () => {
    if (!isNative) return;
    const asked = latest.current;
    const [rows, habits] = await Promise.all([api.habitWindow(asked.from, asked.to, asked.today, false), api.habits(true)]);
    // A read for days the screen no longer shows is dropped; the read that follows shows them.
    if (!sameWindow(asked, latest.current)) return;
    const archived = habits.filter((h) => h.archived);
    setData((d) => ({ ...d, rows, archived, reads: d.reads + 1 }));
    const counts = await Promise.all(archived.map((h) => api.habitEntryCount(h.id).catch(() => undefined)));
    const known = archived.flatMap((h, i) => (counts[i] === undefined ? [] : [[h.id, counts[i]] as [string, number]]));
    setData((d) => ({ ...d, counts: new Map(known) }));
  }), []);
  useEffect(reread, [query.from, query.to, query.today, reread]);
  useCoreChanged(["habits", "habitEntries"], reread);

  const { openId, statsFrom, statsTo, today } = query;
  useEffect(() => {
    if (!isNative || !openId) return;
    let live = true;
    api.habitStats(openId, statsFrom, statsTo, today).then(
      (s) => live && setStats({ id: openId, stats: s }),
      () => live && setStats(null),
    );
    return () => {
      live = false;
    };
  }, [openId, statsFrom, statsTo, today, data.rows]);

  const actions = useHabitActions(today);
  return { ...data, stats: stats && stats.id === openId ? stats.stats : null, actions };
}

export interface HabitActions {
  mark(habitId: string, day: string, value: number | null): void;
  create(input: NewHabitInput): void;
  update(id: string, change: HabitChange): void;
  setArchived(id: string, archived: boolean): void;
  remove(id: string): void;
  removeMany(ids: string[]): void;
  move(id: string, position: Position): void;
  // The dialog waits for the answer: it closes when the save finishes, and stays when it fails.
  saveCsv(request: HabitsCsvRequest): Promise<string | null>;
}

function useHabitActions(today: string): HabitActions {
  const mark = useCallback(
    (habitId: string, day: string, value: number | null) => reported(() => api.habitSetEntry(habitId, day, value, today)),
    [today],
  );
  return useMemo(() => ({
    mark,
    create: (input) => reported(() => api.habitCreate(input)),
    // Only the changed keys travel: a left-out key keeps its field, a null one clears it.
    update: (id, change) => reported(() => api.habitUpdate(id, change as HabitPatch)),
    setArchived: (id, archived) => reported(() => api.habitSetArchived(id, archived)),
    remove: (id) => reported(() => api.habitDelete(id)),
    removeMany: (ids) => reported(() => api.habitsDelete(ids)),
    move: (id, position) => reported(() => api.habitMove(id, position)),
    saveCsv: (request) => api.habitsCsvSave(request),
  }), [mark]);
}
