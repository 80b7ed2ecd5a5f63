import type { Task } from "../model";

// A task record with the defaults a new task gets; tests override what they need.
export function task(id: string, extra: Partial<Task> = {}): Task {
  return {
    id, title: id, description: null, status: "open", importance: 0, color: null, schedule: { kind: "none" },
    showInCalendar: false, showInTimeline: true, showInTasks: true, folderId: null, parentId: null, ...extra,
  };
}
