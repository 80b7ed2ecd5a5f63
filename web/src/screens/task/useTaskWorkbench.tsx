// The standard wiring of the task panel, the task menu and their pop-ups, shared by the
// screens that show tasks: which command each action sends and which pop-up it opens.

import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { core, quietly } from "../core";
import type { Folder, Schedule, Task, TaskView } from "../model";
import { RecurrenceEditor, ScheduleEditor, saveRecurrence } from "../schedule/editors";
import { recurrenceLabel } from "../schedule/rules";
import { toggleShownIn, viewFits } from "../tasks/taskList";
import type { Anchor } from "../ui/kit";
import { type DetailActions, FolderPicker, type MenuActions, TaskMenu, TaskPanel } from "./TaskPanel";

type Popup =
  | { kind: "schedule"; task: Task; anchor: Anchor; pending: TaskView | null }
  | { kind: "repeat"; task: Task; anchor: Anchor; rrule: string }
  | { kind: "folder"; task: Task; anchor: Anchor };

export interface WorkbenchOptions {
  // Extra menu items a screen offers (the timeline's "done", the tasks screen's views).
  menuExtras?: (task: Task) => Partial<MenuActions>;
  onDeleted?: (taskId: string) => void;
  // Moves from the menu may apply to several tasks at once.
  moveTargets?: (task: Task) => string[];
}

export function duplicateInput(task: Task) {
  return {
    title: `${task.title} (копия)`,
    description: task.description,
    folderId: task.folderId,
    parentId: null,
    schedule: task.schedule,
    importance: task.importance,
    color: task.color,
    showInCalendar: task.showInCalendar,
    showInTimeline: task.showInTimeline,
    showInTasks: task.showInTasks,
    position: null,
  };
}

// Stores a schedule, and shows the task in the view it was asked for once the schedule fits.
export function applyPendingSchedule(taskId: string, schedule: Schedule, pending: TaskView | null): TaskView | null {
  if (pending && viewFits(schedule, pending)) {
    quietly(() => core.taskSetShown(taskId, pending, true, schedule));
    return null;
  }
  quietly(() => core.taskSetSchedule(taskId, schedule));
  return pending;
}

export function useTaskWorkbench(options: WorkbenchOptions = {}) {
  const [openId, setOpenId] = useState<string | null>(null);
  const [task, setTask] = useState<Task | null>(null);
  const [subtasks, setSubtasks] = useState<Task[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [rrule, setRrule] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ task: Task; anchor: Anchor } | null>(null);
  const [popup, setPopup] = useState<Popup | null>(null);
  const opts = useRef(options);
  opts.current = options;
  const openRef = useRef(openId);
  openRef.current = openId;

  const load = useCallback(() => {
    const id = openRef.current;
    if (!isNative || !id) return;
    (async () => {
      try {
        const [t, subs, fs, rec] = await Promise.all([core.task(id), core.subtasks(id), core.folders(), core.recurrence(id)]);
        if (openRef.current !== id) return;
        if (!t) {
          setOpenId(null);
          setTask(null);
          return;
        }
        setTask(t);
        setSubtasks(subs);
        setFolders(fs);
        setRrule(rec?.rrule ?? null);
      } catch {
        // The panel keeps what it last read.
      }
    })();
  }, []);
  useEffect(load, [openId, load]);
  useCoreChanged(["tasks", "folders", "recurrences"], load);

  const close = useCallback(() => {
    setOpenId(null);
    setTask(null);
  }, []);

  const openRepeat = async (t: Task, anchor: Anchor) => {
    try {
      const rec = await core.recurrence(t.id);
      setPopup({ kind: "repeat", task: t, anchor, rrule: rec?.rrule ?? "" });
    } catch {
      setPopup({ kind: "repeat", task: t, anchor, rrule: "" });
    }
  };

  const showIn = (t: Task, view: TaskView, show: boolean, anchor: Anchor) => {
    const step = toggleShownIn(t, view, show);
    if (step.kind === "askSchedule") setPopup({ kind: "schedule", task: t, anchor, pending: view });
    else if (step.kind === "send") quietly(() => core.taskSetShown(t.id, view, show, null));
  };

  const remove = (id: string) => {
    quietly(() => core.taskDelete(id));
    if (openRef.current === id) close();
    opts.current.onDeleted?.(id);
  };

  const detailActions = (t: Task): DetailActions => ({
    onTitle: (title) => quietly(() => core.taskSetTitle(t.id, title)),
    onDescription: (text) => quietly(() => core.taskSetDescription(t.id, text === "" ? null : text)),
    onStatus: (status) => quietly(() => core.taskSetStatus(t.id, status)),
    onImportance: (level) => quietly(() => core.taskSetImportance(t.id, level)),
    onColor: (color) => quietly(() => core.taskSetColor(t.id, color)),
    onSchedule: (schedule) => quietly(() => core.taskSetSchedule(t.id, schedule)),
    onShowIn: (view, show, el) => showIn(t, view, show, el),
    onFolder: (el) => setPopup({ kind: "folder", task: t, anchor: el }),
    onRepeat: (el) => void openRepeat(t, el),
    onSubtaskStatus: (id, checked) => quietly(() => core.taskSetStatus(id, checked ? "done" : "open")),
    onAddSubtask: (title) =>
      quietly(() =>
        core.taskCreate({
          title, description: null, folderId: null, parentId: t.id, schedule: null, importance: null, color: null,
          showInCalendar: null, position: null,
        }),
      ),
    onDelete: () => remove(t.id),
    onClose: close,
  });

  const menuActions = (t: Task, anchor: Anchor): MenuActions => {
    const targets = opts.current.moveTargets?.(t) ?? [t.id];
    return {
      onMoveToFolder: (folderId) => targets.forEach((id) => quietly(() => core.taskMove(id, folderId, null))),
      onColor: (color) => quietly(() => core.taskSetColor(t.id, color)),
      onImportance: (level) => quietly(() => core.taskSetImportance(t.id, level)),
      onSchedule: () => setPopup({ kind: "schedule", task: t, anchor, pending: null }),
      onUnschedule: () => quietly(() => core.taskUnschedule(t.id)),
      onRepeat: () => void openRepeat(t, anchor),
      onDuplicate: () => quietly(() => core.taskCreate(duplicateInput(t))),
      onDelete: () => remove(t.id),
      ...opts.current.menuExtras?.(t),
    };
  };

  const openMenu = async (taskId: string, anchor: Anchor) => {
    if (!isNative) return;
    try {
      const [t, fs] = await Promise.all([core.task(taskId), core.folders()]);
      if (t) {
        setFolders(fs);
        setMenu({ task: t, anchor });
      }
    } catch {
      // No menu for a task that can not be read.
    }
  };

  const openSchedule = async (taskId: string, anchor: Anchor) => {
    try {
      const t = await core.task(taskId);
      if (t) setPopup({ kind: "schedule", task: t, anchor, pending: null });
    } catch {
      // Nothing to edit.
    }
  };

  const panel: ReactNode =
    openId && task ? (
      <TaskPanel
        task={task}
        subtasks={subtasks}
        folders={folders}
        recurrenceLabel={recurrenceLabel(rrule)}
        actions={detailActions(task)}
      />
    ) : null;

  const live = (t: Task) => (task && task.id === t.id ? task : t);
  const overlays: ReactNode = (
    <>
      {menu && (
        <TaskMenu
          task={menu.task}
          folders={folders}
          anchor={menu.anchor}
          onClose={() => setMenu(null)}
          actions={menuActions(menu.task, menu.anchor)}
        />
      )}
      {popup?.kind === "schedule" && (
        <ScheduleEditor
          schedule={live(popup.task).schedule}
          anchor={popup.anchor}
          onClose={() => setPopup(null)}
          onUnschedule={() => quietly(() => core.taskUnschedule(popup.task.id))}
          onChange={(schedule) => {
            const pending = applyPendingSchedule(popup.task.id, schedule, popup.pending);
            setPopup({ ...popup, task: { ...popup.task, schedule }, pending });
          }}
        />
      )}
      {popup?.kind === "repeat" && (
        <RecurrenceEditor
          rrule={popup.rrule}
          anchor={popup.anchor}
          onClose={() => setPopup(null)}
          onClear={() => quietly(() => core.taskClearRecurrence(popup.task.id))}
          onSave={(rule) => quietly(() => saveRecurrence(live(popup.task), rule))}
        />
      )}
      {popup?.kind === "folder" && (
        <FolderPicker
          folders={folders}
          current={popup.task.folderId}
          anchor={popup.anchor}
          onClose={() => setPopup(null)}
          onPick={(folderId) => quietly(() => core.taskMove(popup.task.id, folderId, null))}
        />
      )}
    </>
  );

  return { openId, openTask: setOpenId, closeTask: close, panel, overlays, openMenu, openSchedule, reload: load, remove };
}
