// The rows of the Tasks screen's list, its sort modes and the task-view rules.

import { pluralRu } from "../../lib/plural";
import type { Schedule, Task, TaskSort, TaskView } from "../../lib/api";

export interface SortOption {
  sort: TaskSort;
  label: string;
  short: string;
  descendingByDefault: boolean;
  directions: { descending: string; ascending: string } | null;
}

export const TASK_SORT_OPTIONS: readonly SortOption[] = [
  { sort: "manual", label: "Вручную", short: "вручную", descendingByDefault: false, directions: null },
  { sort: "importance", label: "По важности", short: "по важности", descendingByDefault: true, directions: { descending: "Сначала важные", ascending: "Сначала неважные" } },
  { sort: "due", label: "По сроку", short: "по сроку", descendingByDefault: false, directions: { descending: "Сначала дальние", ascending: "Сначала ближайшие" } },
  { sort: "title", label: "По названию", short: "по названию", descendingByDefault: false, directions: { descending: "От Я до А", ascending: "От А до Я" } },
  { sort: "created", label: "По созданию", short: "по созданию", descendingByDefault: true, directions: { descending: "Сначала новые", ascending: "Сначала старые" } },
];

export interface SortChoice {
  sort: TaskSort;
  descending: boolean;
}

export function isSortChoice(v: unknown): v is SortChoice {
  if (!v || typeof v !== "object") return false;
  const o = v as Record<string, unknown>;
  return TASK_SORT_OPTIONS.some((x) => x.sort === o.sort) && typeof o.descending === "boolean";
}

// A new mode takes its default direction; the same mode keeps the current one.
export function chooseSort(current: SortChoice, sort: TaskSort, descending?: boolean): SortChoice {
  if (descending !== undefined) return { sort, descending };
  if (sort === current.sort) return current;
  return { sort, descending: TASK_SORT_OPTIONS.find((o) => o.sort === sort)!.descendingByDefault };
}

export interface TaskListRow {
  task: Task;
  nested: boolean;
}

export interface TaskListView {
  main: TaskListRow[];
  finished: TaskListRow[];
  finishedCount: number;
  progress: Map<string, { done: number; total: number }>;
  empty: boolean;
}

export function buildTaskList(
  tasks: readonly Task[],
  folded: ReadonlySet<string>,
  finishedOpen: boolean,
): TaskListView {
  const children = new Map<string, Task[]>();
  for (const t of tasks) {
    if (!t.parentId) continue;
    const list = children.get(t.parentId);
    if (list) list.push(t);
    else children.set(t.parentId, [t]);
  }
  const top = tasks.filter((t) => !t.parentId);
  const unfinished = top.filter((t) => t.status !== "done");
  const finishedTop = top.filter((t) => t.status === "done");

  const rowsOf = (list: Task[]) => {
    const rows: TaskListRow[] = [];
    for (const t of list) {
      rows.push({ task: t, nested: false });
      if (!folded.has(t.id)) for (const sub of children.get(t.id) ?? []) rows.push({ task: sub, nested: true });
    }
    return rows;
  };

  const progress = new Map<string, { done: number; total: number }>();
  for (const [parent, subs] of children) {
    progress.set(parent, { done: subs.filter((s) => s.status === "done").length, total: subs.length });
  }

  return {
    main: rowsOf(unfinished),
    finished: finishedOpen ? rowsOf(finishedTop) : [],
    finishedCount: finishedTop.length,
    progress,
    empty: top.length === 0,
  };
}

export function viewFits(schedule: Schedule, view: TaskView): boolean {
  if (view === "timeline") return schedule.kind === "interval";
  if (view === "calendar") return schedule.kind !== "none";
  return true;
}

const FLAG: Record<TaskView, "showInTimeline" | "showInCalendar" | "showInTasks"> = {
  timeline: "showInTimeline",
  calendar: "showInCalendar",
  tasks: "showInTasks",
};

export const TASK_VIEWS: readonly { view: TaskView; label: string }[] = [
  { view: "timeline", label: "На Timeline" },
  { view: "calendar", label: "В Календаре" },
  { view: "tasks", label: "В Задачах" },
];

export function isShownIn(task: Task, view: TaskView): boolean {
  return task[FLAG[view]] && viewFits(task.schedule, view);
}

// A top-level task must stay visible somewhere, so its only view can not be switched off.
export function isLastView(task: Task, view: TaskView): boolean {
  if (task.parentId || !isShownIn(task, view)) return false;
  return TASK_VIEWS.every((v) => v.view === view || !isShownIn(task, v.view));
}

export type ShowInStep =
  | { kind: "nothing" }
  | { kind: "askSchedule"; view: TaskView }
  | { kind: "send"; view: TaskView; show: boolean };

export function toggleShownIn(task: Task, view: TaskView, show: boolean): ShowInStep {
  if (!show && isLastView(task, view)) return { kind: "nothing" };
  if (show && !viewFits(task.schedule, view)) return { kind: "askSchedule", view };
  return { kind: "send", view, show };
}

// The count agrees with its noun: 1 открытая, 2 открытые, 5 открытых.
export function openCountText(n: number): string {
  return `${n} ${pluralRu(n, "открытая", "открытые", "открытых")}`;
}
