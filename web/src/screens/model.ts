// Record shapes the screens read from the core.

export type Schedule =
  | { kind: "none" }
  | { kind: "deadline"; end_at: number }
  | { kind: "interval"; start_at: number; end_at: number }
  | { kind: "allDayDeadline"; end_date: string }
  | { kind: "allDay"; start_date: string; end_date: string };

export type TaskStatus = "open" | "doing" | "done";
export type TaskView = "timeline" | "calendar" | "tasks";

export interface WindowItem {
  taskId: string;
  occurrenceDate: string | null;
  title: string;
  schedule: Schedule;
  status: TaskStatus;
  importance: number;
  color: string | null;
  subtasksDone?: number;
  subtasksTotal?: number;
  overridden?: boolean;
}

export interface Task {
  id: string;
  title: string;
  description: string | null;
  status: TaskStatus;
  importance: number;
  color: string | null;
  schedule: Schedule;
  completedAt?: number | null;
  showInCalendar: boolean;
  showInTimeline: boolean;
  showInTasks: boolean;
  folderId: string | null;
  parentId: string | null;
  sortKey?: string;
}

export interface Folder {
  id: string;
  name: string;
  parentId: string | null;
  sortKey?: string;
}

export type Position =
  | { kind: "first" }
  | { kind: "last" }
  | { kind: "before"; id: string }
  | { kind: "after"; id: string };

export { itemKey } from "../lib/timeline";
