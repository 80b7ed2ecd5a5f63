// The commands the screens call, typed as the screens use them. Every call goes through the
// one throwing client `api`; this is only its typed view for the records of model.ts.

import { api } from "../lib/api";
import type { Folder, Position, Schedule, Task, TaskStatus, TaskView, WindowItem } from "./model";
import type { TaskSort } from "./tasks/taskList";
import type { Attachment, AttachmentKind, RoadmapTarget } from "./task/addTo";
import type { FocusTaskTime } from "../lib/focusTime";

export interface NewTaskInput {
  title: string;
  description?: string | null;
  folderId?: string | null;
  parentId?: string | null;
  schedule?: Schedule | null;
  importance?: number | null;
  color?: string | null;
  showInCalendar?: boolean | null;
  showInTimeline?: boolean | null;
  showInTasks?: boolean | null;
  position?: Position | null;
}

export interface Recurrence {
  id: string;
  taskId: string;
  rrule: string;
  timezone: string;
}

export interface OccurrencePatch {
  startAt?: number;
  endAt?: number;
  startDate?: string;
  endDate?: string;
}

export interface HistoryLabels {
  undo: string | null;
  redo: string | null;
}

export interface NoteRecord {
  id: string;
  text: string;
  tags?: string[];
  createdAt?: number;
}

export interface NamedRecord {
  id: string;
  name: string;
  description?: string | null;
}

export interface HabitDay {
  day: string;
  planned: boolean;
  value: number | null;
  met: boolean;
}

export interface HabitWindowRow {
  habit: {
    id: string; name: string; kind: "bool" | "number"; target: number | null; direction: "atLeast" | "atMost"; unit: string | null;
    color: string | null; rrule?: string | null;
  };
  days: HabitDay[];
  percent: number;
  streak: number;
}

export interface FocusSummary {
  totalMs: number;
  sessions: number;
}

export interface RunView {
  id: string;
  name: string | null;
  templateName?: string;
  done: number;
  total: number;
}

export interface TemplateRecord extends NamedRecord {
  runningRunId?: string | null;
}

export interface FocusSessionRecord {
  id: string;
  kind?: string;
  taskId?: string | null;
  taskTitle?: string | null;
  taskColor?: string | null;
  note?: string | null;
  startedAt: number;
  endedAt: number | null;
  pausedAt?: number | null;
  pausedMs?: number | null;
}

export interface OccurrenceRecord {
  taskId: string;
  date: string;
}

export interface CoreCalls {
  habitWindow(fromDay: string, toDay: string, today: string, includeArchived?: boolean): Promise<HabitWindowRow[]>;
  habitSetEntry(habitId: string, day: string, value: number | null, today: string): Promise<unknown>;
  focusSummary(fromMs: number, toMs: number, timezone: string): Promise<FocusSummary>;
  focusSessions(fromMs: number, toMs: number, timezone: string): Promise<FocusSessionRecord[]>;
  focusStart(kind: "focus" | "meditation", taskId: string | null, targetMs?: number | null): Promise<unknown>;
  focusPause(): Promise<unknown>;
  focusResume(): Promise<unknown>;
  focusStop(): Promise<unknown>;
  focusTaskTimes(taskIds: string[]): Promise<FocusTaskTime[]>;
  roadmapTargets(taskId: string): Promise<RoadmapTarget[]>;
  milestoneAddTask(milestoneId: string, taskId: string): Promise<unknown>;
  milestoneRemoveTask(milestoneId: string, taskId: string): Promise<unknown>;
  taskAttachments(taskId: string): Promise<Attachment[]>;
  detach(taskId: string, kind: AttachmentKind, targetId: string): Promise<unknown>;
  taskOccurrences(taskId: string, fromMs: number, toMs: number): Promise<OccurrenceRecord[]>;
  sketchCreate(name?: string | null): Promise<NamedRecord>;
  run(id: string): Promise<RunView>;
  folders(): Promise<Folder[]>;
  folderCreate(name: string, parentId: string | null, position?: Position): Promise<Folder>;
  folderRename(id: string, name: string): Promise<null>;
  folderMove(id: string, parentId: string | null, position: Position): Promise<null>;
  folderDelete(id: string): Promise<null>;
  folderOpenTaskCount(folderId: string | null): Promise<number>;
  task(id: string): Promise<Task | null>;
  tasksInFolder(folderId: string | null): Promise<Task[]>;
  folderTasks(folderId: string | null, sort: TaskSort, descending: boolean, timezone: string): Promise<Task[]>;
  subtasks(parentId: string): Promise<Task[]>;
  taskCreate(task: NewTaskInput): Promise<Task>;
  taskSetTitle(id: string, title: string): Promise<Task>;
  taskSetDescription(id: string, description: string | null): Promise<Task>;
  taskSetColor(id: string, color: string | null): Promise<Task>;
  taskSetImportance(id: string, importance: number): Promise<Task>;
  taskSetSchedule(id: string, schedule: Schedule): Promise<Task>;
  taskSetShown(id: string, view: TaskView, show: boolean, schedule?: Schedule | null): Promise<Task>;
  taskUnschedule(id: string): Promise<Task>;
  taskSetStatus(id: string, status: TaskStatus): Promise<Task>;
  taskMove(id: string, folderId: string | null, parentId: string | null, position?: Position): Promise<null>;
  taskDelete(id: string): Promise<null>;
  recurrence(taskId: string): Promise<Recurrence | null>;
  taskSetRecurrence(taskId: string, rrule: string, timezone: string): Promise<Recurrence>;
  taskClearRecurrence(taskId: string): Promise<null>;
  windowItems(fromMs: number, toMs: number, timezone: string, view?: TaskView | null): Promise<WindowItem[]>;
  overdueDeadlines(beforeMs: number, timezone: string): Promise<WindowItem[]>;
  occurrenceEdit(taskId: string, date: string, patch: OccurrencePatch): Promise<null>;
  occurrenceSetStatus(taskId: string, date: string, status: TaskStatus): Promise<null>;
  recurrenceSplit(taskId: string, fromDate: string, patch: OccurrencePatch): Promise<Task>;
  undo(): Promise<unknown>;
  redo(): Promise<unknown>;
  historyLabels(): Promise<HistoryLabels>;
  noteCreate(text: string): Promise<NoteRecord>;
  notes(query?: string | null, tag?: string | null): Promise<NoteRecord[]>;
  templates(): Promise<TemplateRecord[]>;
  sketches(query: string | null, sort: string, descending: boolean): Promise<NamedRecord[]>;
  syncNudge(): Promise<unknown>;
}

export const core = api as unknown as CoreCalls;

// Runs a command whose refusal the screen does not show; the next re-read corrects the view.
export function quietly(call: () => Promise<unknown>): void {
  try {
    call().catch(() => {});
  } catch {
    // A command the client does not offer yet behaves like a refused one.
  }
}
