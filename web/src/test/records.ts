// Records as the core sends them, with the values of a plain new item; tests override what they need.
import type {
  FocusSession, Folder, Habit, HabitDay, HabitWindowRow, Milestone, MilestoneTask, MilestoneView, Note, RoadmapSummary, Schedule,
  Task, WindowItem,
} from "../lib/api";

export function windowItem(id: string, schedule: Schedule, extra: Partial<WindowItem> = {}): WindowItem {
  return {
    taskId: id, occurrenceDate: null, title: id, schedule, status: "open", importance: 0, color: null,
    subtasksDone: 0, subtasksTotal: 0, overridden: false, ...extra,
  };
}

export function folder(id: string, name: string, parentId: string | null = null): Folder {
  return { id, name, parentId, sortKey: id };
}

export function habit(id: string, extra: Partial<Habit> = {}): Habit {
  return {
    id, name: id, description: null, kind: "bool", target: null, direction: "atLeast", unit: null, color: "sky",
    rrule: "FREQ=DAILY", startedOn: "2025-01-01", archived: false, sortKey: id, ...extra,
  };
}

// A window row over `days` with no entries; `values` gives some days a value (met when it reaches the target).
export function habitRow(h: Habit, days: readonly string[], values: Record<string, number> = {}, extra: Partial<HabitWindowRow> = {}): HabitWindowRow {
  const goal = h.kind === "number" ? h.target ?? 0 : 1;
  const met = (v: number) => (h.direction === "atMost" ? v <= goal : v >= goal);
  const habitDays: HabitDay[] = days.map((day) => {
    const value = values[day] ?? null;
    return { day, planned: true, value, met: value !== null && met(value) };
  });
  return { habit: h, days: habitDays, percent: 0, streak: 0, ...extra };
}

// A finished focus session without a task; `running` leaves the end and the duration empty.
export function focusSession(id: string, startedAt: number, endedAt: number | null, extra: Partial<FocusSession> = {}): FocusSession {
  return {
    id, kind: "focus", startedAt, endedAt, pausedMs: 0, pausedAt: null, taskId: null, taskTitle: null, taskColor: null, note: null,
    targetMs: null, durationMs: endedAt === null ? null : endedAt - startedAt, days: [], sortKey: id, ...extra,
  };
}

export function roadmapSummary(id: string, extra: Partial<RoadmapSummary> = {}): RoadmapSummary {
  return { id, name: id, sortKey: id, tasksTotal: 0, tasksDone: 0, startDate: null, endDate: null, ...extra };
}

// A milestone at the default box; `tasks` are counted into done and total, dates left to the test.
export function milestoneView(id: string, extra: Partial<Milestone> = {}, tasks: MilestoneTask[] = [], view: Partial<MilestoneView> = {}): MilestoneView {
  const milestone: Milestone = {
    id, roadmapId: "r1", title: id, color: null, canvasX: 0, canvasY: 0, canvasW: 280, canvasH: 240, collapsed: false,
    sortKey: id, ...extra,
  };
  const done = tasks.filter((t) => t.task.status === "done").length;
  const undated = tasks.filter((t) => t.startDate === null).length;
  return { milestone, tasks, startDate: null, endDate: null, done, total: tasks.length, undated, ...view };
}

export function milestoneTask(task: Task, startDate: string | null = null, endDate: string | null = startDate): MilestoneTask {
  return { task, otherRoadmaps: 0, startDate, endDate };
}

// A note whose tags are the text's own, as the core reads them.
export function note(id: string, text: string, extra: Partial<Note> = {}): Note {
  const tags = [...text.matchAll(/#([\p{L}\d_-]+)/gu)].map((m) => m[1].toLowerCase());
  return { id, text, pinned: false, color: null, taskId: null, taskTitle: null, tags, createdAt: 0, updatedAt: 0, ...extra };
}
