// The second line of a task in pickers: its schedule, else its folder path, else "Без папки".
import { scheduleLabel } from "./schedule/scheduleFields";
import type { Folder, Task } from "../lib/api";

export type PickerTask = Pick<Task, "id" | "title" | "color" | "folderId" | "schedule">;
export type PickerFolder = Pick<Folder, "id" | "name" | "parentId">;

const MAX_FOLDER_DEPTH = 8;

export function folderPath(folderId: string | null, folders: readonly PickerFolder[]): string | null {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const names: string[] = [];
  let current = folderId ? byId.get(folderId) : undefined;
  while (current && names.length < MAX_FOLDER_DEPTH) {
    names.unshift(current.name);
    current = current.parentId ? byId.get(current.parentId) : undefined;
  }
  return names.length > 0 ? names.join(" / ") : null;
}

export function taskSubtitle(task: PickerTask, folders: readonly PickerFolder[]): string {
  if (task.schedule.kind !== "none") return scheduleLabel(task.schedule);
  return folderPath(task.folderId, folders) ?? "Без папки";
}
