// Turning a drag on the Tasks screen into one task_move or folder_move, or into nothing.

import type { Folder, Position, Task, TaskSort } from "../../lib/api";

export const SHIFT_PX = 48;

export const folderTargetId = (folderId: string | null) => `folder:${folderId ?? "none"}`;
export const folderDragId = (folderId: string) => `folder-drag:${folderId}`;
export const FOLDER_END_ID = "folder-end";
export const LIST_END_ID = "list-end";

export type TaskDropTarget =
  | { kind: "listEnd" }
  | { kind: "folder"; folderId: string | null }
  | { kind: "task"; id: string };

export interface TaskMove {
  taskId: string;
  folderId: string | null;
  parentId: string | null;
  position: Position;
}

export interface TaskDropInput {
  draggedId: string;
  over: TaskDropTarget | null;
  shiftX: number;
  // The loaded list (folded subtasks included) and the displayed row order.
  tasks: readonly Task[];
  rowIds: readonly string[];
  currentFolder: string | null;
}

export function parseDropId(id: string | null | undefined): TaskDropTarget | null {
  if (!id) return null;
  if (id === LIST_END_ID) return { kind: "listEnd" };
  if (id.startsWith("folder:")) {
    const rest = id.slice("folder:".length);
    return { kind: "folder", folderId: rest === "none" ? null : rest };
  }
  if (id.startsWith("folder-drag:") || id === FOLDER_END_ID) return null;
  return { kind: "task", id };
}

export function taskDrop(input: TaskDropInput): TaskMove | null {
  const { draggedId, over, shiftX, tasks, rowIds, currentFolder } = input;
  const byId = new Map(tasks.map((t) => [t.id, t]));
  const dragged = byId.get(draggedId);
  if (!dragged || !over) return null;
  const hasSubtasks = (id: string) => tasks.some((t) => t.parentId === id);
  const last: Position = { kind: "last" };

  if (over.kind === "listEnd") return { taskId: draggedId, folderId: currentFolder, parentId: null, position: last };

  if (over.kind === "folder") {
    if ((dragged.folderId ?? null) === over.folderId) return null;
    return { taskId: draggedId, folderId: over.folderId, parentId: null, position: last };
  }

  if (over.id === draggedId) {
    if (shiftX > SHIFT_PX && !dragged.parentId && !hasSubtasks(draggedId)) {
      const at = rowIds.indexOf(draggedId);
      for (let i = at - 1; i >= 0; i--) {
        const row = byId.get(rowIds[i]);
        if (row && !row.parentId) return { taskId: draggedId, folderId: currentFolder, parentId: row.id, position: last };
      }
      return null;
    }
    if (shiftX < -SHIFT_PX && dragged.parentId) {
      return { taskId: draggedId, folderId: currentFolder, parentId: null, position: { kind: "after", id: dragged.parentId } };
    }
    return null;
  }

  const target = byId.get(over.id);
  if (!target) return null;
  const fromAbove = rowIds.indexOf(draggedId) < rowIds.indexOf(over.id);
  const side = fromAbove ? "after" : "before";

  if (hasSubtasks(draggedId)) {
    // A task with subtasks stays top level; next to a subtask it goes beside that subtask's parent.
    const sibling = target.parentId ?? target.id;
    if (sibling === draggedId) return null;
    return { taskId: draggedId, folderId: currentFolder, parentId: null, position: { kind: side, id: sibling } };
  }
  if (target.parentId) {
    return { taskId: draggedId, folderId: currentFolder, parentId: target.parentId, position: { kind: side, id: target.id } };
  }
  if (shiftX > SHIFT_PX) return { taskId: draggedId, folderId: currentFolder, parentId: target.id, position: last };
  return { taskId: draggedId, folderId: currentFolder, parentId: null, position: { kind: side, id: target.id } };
}

// Outside the manual order the core decides the order inside a folder.
export function shouldSendTaskMove(move: TaskMove, sort: TaskSort, currentFolder: string | null): boolean {
  return sort === "manual" || move.folderId !== currentFolder;
}

// The loaded list as it looks right after a drop, before the core answers.
export function applyLocally(tasks: readonly Task[], move: TaskMove, currentFolder: string | null): Task[] {
  if (move.folderId !== currentFolder) return tasks.filter((t) => t.id !== move.taskId && t.parentId !== move.taskId);
  const pos = move.position;
  if (pos.kind !== "before" && pos.kind !== "after") return [...tasks];
  const moving = tasks.find((t) => t.id === move.taskId);
  if (!moving) return [...tasks];
  const rest = tasks.filter((t) => t.id !== move.taskId);
  const at = rest.findIndex((t) => t.id === pos.id);
  if (at < 0) return [...tasks];
  rest.splice(pos.kind === "after" ? at + 1 : at, 0, { ...moving, parentId: move.parentId });
  return rest;
}

export type FolderZone = "before" | "into" | "after";

export interface FolderHint {
  target: string; // a folder id or "end"
  zone: FolderZone;
}

export interface FolderMove {
  folderId: string;
  parentId: string | null;
  position: Position;
}

const hasSubfolders = (folders: readonly Folder[], id: string) => folders.some((f) => f.parentId === id);

export function canNestFolder(folders: readonly Folder[], draggedId: string, targetId: string): boolean {
  const target = folders.find((f) => f.id === targetId);
  return !!target && targetId !== draggedId && !target.parentId && !hasSubfolders(folders, draggedId);
}

export function folderDrop(folders: readonly Folder[], draggedId: string, hint: FolderHint | null): FolderMove | null {
  if (!hint) return null;
  if (hint.target === "end") return { folderId: draggedId, parentId: null, position: { kind: "last" } };
  const target = folders.find((f) => f.id === hint.target);
  if (!target || target.id === draggedId) return null;
  const nest = canNestFolder(folders, draggedId, target.id);
  if (hint.zone === "into") return nest ? { folderId: draggedId, parentId: target.id, position: { kind: "last" } } : null;
  if (hint.zone === "after" && !target.parentId && hasSubfolders(folders, target.id)) {
    return nest ? { folderId: draggedId, parentId: target.id, position: { kind: "first" } } : null;
  }
  if (target.parentId && hasSubfolders(folders, draggedId)) return null;
  return { folderId: draggedId, parentId: target.parentId ?? null, position: { kind: hint.zone, id: target.id } };
}

export type FolderOver = { kind: "end" } | { kind: "folder"; id: string; fraction: number } | null;

// fraction: the pointer's height within the target row, 0 at its top and 1 at its bottom.
export function folderDropZone(folders: readonly Folder[], draggedId: string, over: FolderOver): FolderHint | null {
  if (!over) return null;
  if (over.kind === "end") return { target: "end", zone: "after" };
  if (over.id === draggedId) return null;
  let zone: FolderZone;
  if (canNestFolder(folders, draggedId, over.id)) zone = over.fraction < 0.3 ? "before" : over.fraction > 0.7 ? "after" : "into";
  else zone = over.fraction < 0.5 ? "before" : "after";
  const hint = { target: over.id, zone };
  return folderDrop(folders, draggedId, hint) ? hint : null;
}

// Over a folder row the drag copy sits 12 px left of and 18 px below the pointer, so the
// folder's name stays readable; elsewhere it follows the row.
export function overlayShift(
  transform: { x: number; y: number },
  pointerAtStart: { x: number; y: number } | null,
  rowAtStart: { left: number; top: number } | null,
  overId: string | null,
): { x: number; y: number } {
  if (!overId?.startsWith("folder:") || !pointerAtStart || !rowAtStart) return transform;
  return {
    x: pointerAtStart.x + transform.x - 12 - rowAtStart.left,
    y: pointerAtStart.y + transform.y + 18 - rowAtStart.top,
  };
}
