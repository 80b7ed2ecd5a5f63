// Dragging on the Tasks screen: a task onto another row, into a folder or to the list's end;
// a folder before, into or after another. A task move shows at once in the list (until the
// next read) and goes to the core; a folder move goes to the core alone. The hook also gives
// the rows as shown, the moves made so far included.

import {
  type CollisionDetection, type DragEndEvent, type DragMoveEvent, type DragStartEvent, type Modifier,
  pointerWithin, rectIntersection, useDroppable,
} from "@dnd-kit/core";
import { useEffect, useMemo, useRef, useState } from "react";
import { useDragSensors } from "../../components/dragSensors";
import { buildTaskList } from "../../components/task/taskList";
import { type Folder, type Task, type TaskSort, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import {
  FOLDER_END_ID, type FolderHint, applyLocally, folderDrop, folderDropZone, overlayShift, parseDropId, shouldSendTaskMove, taskDrop,
} from "./dragDrop";

export type Dragging = { kind: "task" | "folder"; id: string } | null;

export function useTaskDrag({
  folders, tasks, loaded, folderId, sort, folded, finishedOpen,
}: {
  folders: Folder[];
  tasks: Task[];
  // A new read of the list replaces the moves shown ahead of it.
  loaded: unknown;
  folderId: string | null;
  sort: TaskSort;
  folded: ReadonlySet<string>;
  finishedOpen: boolean;
}) {
  const sensors = useDragSensors();
  const [dragging, setDraggingShown] = useState<Dragging>(null);
  const [hint, setHintShown] = useState<FolderHint | null>(null);
  // The drag and its hint as the last event left them, which the handlers read: on a busy
  // page a quick drag can end before the page has rendered its start, and a drop read from
  // the render found no drag and was lost.
  const current = useRef<{ dragging: Dragging; hint: FolderHint | null }>({ dragging: null, hint: null });
  const setDragging = (next: Dragging) => {
    current.current.dragging = next;
    setDraggingShown(next);
  };
  const setHint = (next: FolderHint | null) => {
    current.current.hint = next;
    setHintShown(next);
  };
  const [overId, setOverId] = useState<string | null>(null);
  const [localTasks, setLocalTasks] = useState<Task[] | null>(null);
  useEffect(() => setLocalTasks(null), [loaded]);
  const shown = localTasks ?? tasks;
  const view = useMemo(() => buildTaskList(shown, folded, finishedOpen), [shown, folded, finishedOpen]);
  const rowIds = [...view.main, ...view.finished].map((r) => r.task.id);

  const collision: CollisionDetection = (args) => {
    const folderHits = pointerWithin(args).filter((c) => String(c.id).startsWith("folder"));
    if (current.current.dragging?.kind === "folder") return folderHits.filter((c) => String(c.id).startsWith("folder-drag:") || c.id === FOLDER_END_ID);
    const targets = folderHits.filter((c) => String(c.id).startsWith("folder:"));
    if (targets.length) return targets;
    return rectIntersection({ ...args, droppableContainers: args.droppableContainers.filter((d) => !String(d.id).startsWith("folder")) });
  };

  const onDragStart = (e: DragStartEvent) => {
    const id = String(e.active.id);
    if (id.startsWith("folder-drag:")) setDragging({ kind: "folder", id: id.slice("folder-drag:".length) });
    else setDragging({ kind: "task", id });
  };

  const onDragMove = (e: DragMoveEvent) => {
    setOverId(e.over ? String(e.over.id) : null);
    const dragging = current.current.dragging;
    if (dragging?.kind !== "folder") return;
    const over = e.over;
    if (!over) return setHint(null);
    if (over.id === FOLDER_END_ID) return setHint(folderDropZone(folders, dragging.id, { kind: "end" }));
    const target = String(over.id).slice("folder-drag:".length);
    const rect = over.rect;
    const pointerY = (e.activatorEvent as PointerEvent).clientY + e.delta.y;
    const fraction = rect.height ? (pointerY - rect.top) / rect.height : 0.5;
    setHint(folderDropZone(folders, dragging.id, { kind: "folder", id: target, fraction }));
  };

  const onDragEnd = (e: DragEndEvent) => {
    const { dragging: drag, hint } = current.current;
    setDragging(null);
    setOverId(null);
    if (!drag) return;
    if (drag.kind === "folder") {
      const move = folderDrop(folders, drag.id, hint);
      setHint(null);
      if (move) reported(() => api.folderMove(move.folderId, move.parentId, move.position));
      return;
    }
    const move = taskDrop({
      draggedId: drag.id, over: parseDropId(e.over ? String(e.over.id) : null), shiftX: e.delta.x,
      tasks: shown, rowIds, currentFolder: folderId,
    });
    if (!move || !shouldSendTaskMove(move, sort, folderId)) return;
    setLocalTasks(applyLocally(shown, move, folderId));
    reported(() => api.taskMove(move.taskId, move.folderId, move.parentId, move.position));
  };

  const onDragCancel = () => {
    setDragging(null);
    setHint(null);
  };

  return { shown, view, dragging, hint, overId, context: { sensors, collisionDetection: collision, onDragStart, onDragMove, onDragEnd, onDragCancel } };
}

export type TaskDrag = ReturnType<typeof useTaskDrag>;

export const overFolderModifier: Modifier = ({ transform, activatorEvent, draggingNodeRect, over }) => {
  const pointer = activatorEvent && "clientX" in activatorEvent
    ? { x: (activatorEvent as PointerEvent).clientX, y: (activatorEvent as PointerEvent).clientY }
    : null;
  const shift = overlayShift(transform, pointer, draggingNodeRect, over ? String(over.id) : null);
  return { ...transform, x: shift.x, y: shift.y };
};

export function DropZone({ id, visible = false }: { id: string; visible?: boolean }) {
  const { setNodeRef } = useDroppable({ id });
  return <div ref={setNodeRef} className={`dropzone${visible ? " is-drop" : ""}`} />;
}
