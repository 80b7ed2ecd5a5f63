// Records as the core sends them, with the values of a plain new item; tests override what they need.
import type { Folder, Schedule, WindowItem } from "../lib/api";

export function windowItem(id: string, schedule: Schedule, extra: Partial<WindowItem> = {}): WindowItem {
  return {
    taskId: id, occurrenceDate: null, title: id, schedule, status: "open", importance: 0, color: null,
    subtasksDone: 0, subtasksTotal: 0, overridden: false, ...extra,
  };
}

export function folder(id: string, name: string, parentId: string | null = null): Folder {
  return { id, name, parentId, sortKey: id };
}
