import type { Task } from "../lib/api";

// A task record with the defaults a new task gets; tests override what they need.
export function task(id: string, extra: Partial<Task> = {}): Task {
  return {
    id, title: id, description: null, status: "open", importance: 0, color: null, schedule: { kind: "none" },
    completedAt: null, showInCalendar: false, showInTimeline: true, showInTasks: true, folderId: null, parentId: null,
    sortKey: id, ...extra,
  };
}
