// The standard wiring of the task panel, the task menu and their pop-ups, shared by the
// screens that show tasks: which command each action sends and which pop-up it opens.

import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { type Folder, type Schedule, type Task, type TaskView, type ChangeKind, type Attachment, type RoadmapTarget, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { RecurrenceEditor, ScheduleEditor, saveRecurrence } from "../schedule/editors";
import { recurrenceLabel } from "../schedule/rules";
import { toggleShownIn, viewFits } from "./taskList";
import type { Anchor } from "../ui/kit";
import { useAppStore } from "../../lib/store";
import { rememberOpenTask, takeReopenedTask } from "../../lib/reopen";
import { type DetailActions, FolderPicker, type MenuActions, TaskDetail, TaskMenu, TaskPanel } from "./TaskPanel";

const ATTACHMENT_KINDS: readonly ChangeKind[] = ["attachments", "sketches", "sketchScenes", "notes", "runs"];

// The attachments of a task; empty without a task or outside the application.
export function useTaskAttachments(taskId: string | null): Attachment[] {
  const [list, setList] = useState<Attachment[]>([]);
  const idRef = useRef(taskId);
  idRef.current = taskId;
  const load = useCallback(() => {
    const id = idRef.current;
    if (!isNative || !id) {
      setList([]);
      return;
    }
    (async () => {
      try {
        const found = await api.taskAttachments(id);
        if (idRef.current === id) setList(found);
      } catch {
        // The list keeps what it last read.
      }
    })();
  }, []);
  useEffect(load, [taskId, load]);
  useCoreChanged(ATTACHMENT_KINDS, load);
  return taskId ? list : [];
}

type Popup =
  | { kind: "schedule"; task: Task; anchor: Anchor; pending: TaskView | null }
  | { kind: "repeat"; task: Task; anchor: Anchor; rrule: string }
  | { kind: "folder"; task: Task; anchor: Anchor };

export interface WorkbenchOptions {
  // Extra menu items a screen offers (the timeline's "done", the tasks screen's views).
  menuExtras?: (task: Task) => Partial<MenuActions>;
  onDeleted?: (taskId: string) => void;
  // The panel's own close (button, Escape, a press outside).
  onClosed?: () => void;
  // Moves from the menu may apply to several tasks at once.
  moveTargets?: (task: Task) => string[];
  // The record open on the screen, marked among the panel's attachments.
  openTargetId?: string | null;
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
    reported(() => api.taskSetShown(taskId, pending, true, schedule));
    return null;
  }
  reported(() => api.taskSetSchedule(taskId, schedule));
  return pending;
}

export function useTaskWorkbench(options: WorkbenchOptions = {}) {
  // A page loaded again after its process ended opens the task that was open.
  const [openId, setOpenId] = useState<string | null>(takeReopenedTask);
  useEffect(() => rememberOpenTask(openId), [openId]);
  // An open asked for by a double click or Enter hands the keyboard to the panel, so the
  // keys typed next go to the task just opened. Such opens are counted, so one on the task
  // already open focuses again; a plain open sets 0.
  const [focusRequest, setFocusRequest] = useState(0);
  const openTask = useCallback((id: string, { focus = false }: { focus?: boolean } = {}) => {
    setFocusRequest((n) => (focus ? n + 1 : 0));
    setOpenId(id);
  }, []);
  const [task, setTask] = useState<Task | null>(null);
  const [subtasks, setSubtasks] = useState<Task[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [rrule, setRrule] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ task: Task; anchor: Anchor } | null>(null);
  const [roadmaps, setRoadmaps] = useState<RoadmapTarget[]>([]);
  const attachments = useTaskAttachments(openId);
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
        const [t, subs, fs, rec] = await Promise.all([api.task(id), api.subtasks(id), api.folders(), api.recurrence(id)]);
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

  const menuTaskId = menu?.task.id ?? null;
  const loadRoadmaps = useCallback(() => {
    if (!isNative || !menuTaskId) return;
    (async () => {
      try {
        setRoadmaps(await api.roadmapTargets(menuTaskId));
      } catch {
        // Without roadmaps the add-to view lists folders only.
        setRoadmaps([]);
      }
    })();
  }, [menuTaskId]);
  useEffect(loadRoadmaps, [loadRoadmaps]);
  useCoreChanged(["roadmaps", "milestones"], loadRoadmaps);

  const close = useCallback(() => {
    setOpenId(null);
    setTask(null);
  }, []);

  // True while the rule is read before the repeat pop-up opens.
  const [readingRule, setReadingRule] = useState(false);
  const openRepeat = async (t: Task, anchor: Anchor) => {
    setReadingRule(true);
    try {
      const rec = await api.recurrence(t.id);
      setPopup({ kind: "repeat", task: t, anchor, rrule: rec?.rrule ?? "" });
    } catch {
      setPopup({ kind: "repeat", task: t, anchor, rrule: "" });
    } finally {
      setReadingRule(false);
    }
  };

  const showIn = (t: Task, view: TaskView, show: boolean, anchor: Anchor) => {
    const step = toggleShownIn(t, view, show);
    if (step.kind === "askSchedule") setPopup({ kind: "schedule", task: t, anchor, pending: view });
    else if (step.kind === "send") reported(() => api.taskSetShown(t.id, view, show, null));
  };

  const remove = (id: string) => {
    reported(() => api.taskDelete(id));
    if (openRef.current === id) close();
    opts.current.onDeleted?.(id);
  };

  const detailActions = (t: Task): DetailActions => ({
    onTitle: (title) => api.taskSetTitle(t.id, title),
    onDescription: (text) => reported(() => api.taskSetDescription(t.id, text === "" ? null : text)),
    onStatus: (status) => reported(() => api.taskSetStatus(t.id, status)),
    onImportance: (level) => reported(() => api.taskSetImportance(t.id, level)),
    onColor: (color) => reported(() => api.taskSetColor(t.id, color)),
    onSchedule: (schedule) => reported(() => api.taskSetSchedule(t.id, schedule)),
    onShowIn: (view, show, el) => showIn(t, view, show, el),
    onFolder: (el) => setPopup({ kind: "folder", task: t, anchor: el }),
    onRepeat: (el) => void openRepeat(t, el),
    onSubtaskStatus: (id, checked) => reported(() => api.taskSetStatus(id, checked ? "done" : "open")),
    onOpenAttachment: (a) => useAppStore.getState().openTarget({ kind: a.kind, id: a.targetId }),
    onDetach: (a) => reported(() => api.detach(t.id, a.kind, a.targetId)),
    onAddSubtask: (title) =>
      api.taskCreate({
        title, description: null, folderId: null, parentId: t.id, schedule: null, importance: null, color: null,
        showInCalendar: null, position: null,
      }),
    onDelete: () => remove(t.id),
    onClose: () => {
      close();
      opts.current.onClosed?.();
    },
  });

  const menuActions = (t: Task, anchor: Anchor): MenuActions => {
    const targets = opts.current.moveTargets?.(t) ?? [t.id];
    return {
      onMoveToFolder: (folderId) => targets.forEach((id) => reported(() => api.taskMove(id, folderId, null))),
      onAddToMilestone: (milestoneId) => targets.forEach((id) => reported(() => api.milestoneAddTask(milestoneId, id))),
      onRemoveFromMilestone: (milestoneId) => reported(() => api.milestoneRemoveTask(milestoneId, t.id)),
      onColor: (color) => reported(() => api.taskSetColor(t.id, color)),
      onImportance: (level) => reported(() => api.taskSetImportance(t.id, level)),
      onSchedule: () => setPopup({ kind: "schedule", task: t, anchor, pending: null }),
      onUnschedule: () => reported(() => api.taskUnschedule(t.id)),
      onRepeat: () => void openRepeat(t, anchor),
      onDuplicate: () => reported(() => api.taskCreate(duplicateInput(t))),
      onDelete: () => remove(t.id),
      onShowIn: (view, show) => showIn(t, view, show, anchor),
      ...opts.current.menuExtras?.(t),
    };
  };

  // Answers whether the menu opened.
  const openMenu = async (taskId: string, anchor: Anchor): Promise<boolean> => {
    if (!isNative) return false;
    try {
      const [t, fs] = await Promise.all([api.task(taskId), api.folders()]);
      if (!t) return false;
      setFolders(fs);
      setRoadmaps([]);
      setMenu({ task: t, anchor });
      return true;
    } catch {
      // No menu for a task that can not be read.
      return false;
    }
  };

  const openSchedule = async (taskId: string, anchor: Anchor) => {
    try {
      const t = await api.task(taskId);
      if (t) setPopup({ kind: "schedule", task: t, anchor, pending: null });
    } catch {
      // Nothing to edit.
    }
  };

  const detailProps = task
    ? {
        task,
        subtasks,
        folders,
        recurrenceLabel: recurrenceLabel(rrule),
        attachments,
        openTargetId: options.openTargetId ?? null,
        popupAnchor: popup?.anchor ?? null,
        actions: detailActions(task),
      }
    : null;
  const panel: ReactNode = openId && detailProps ? <TaskPanel {...detailProps} focusRequest={focusRequest} /> : null;
  // The same editable body without the panel frame, for screens that embed it.
  const detail: ReactNode = openId && detailProps && detailProps.task.id === openId ? <TaskDetail {...detailProps} /> : null;

  const live = (t: Task) => (task && task.id === t.id ? task : t);
  const overlays: ReactNode = (
    <>
      {menu && (
        <TaskMenu
          task={menu.task}
          folders={folders}
          roadmaps={roadmaps}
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
          onUnschedule={() => reported(() => api.taskUnschedule(popup.task.id))}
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
          onClear={() => reported(() => api.taskClearRecurrence(popup.task.id))}
          onSave={(rule) => reported(() => saveRecurrence(live(popup.task), rule))}
        />
      )}
      {popup?.kind === "folder" && (
        <FolderPicker
          folders={folders}
          current={popup.task.folderId}
          anchor={popup.anchor}
          onClose={() => setPopup(null)}
          onPick={(folderId) => reported(() => api.taskMove(popup.task.id, folderId, null))}
        />
      )}
    </>
  );

  // Whether the menu or one of its pop-ups is showing.
  const overlayOpen = menu !== null || popup !== null || readingRule;
  return { openId, openTask, closeTask: close, panel, detail, overlays, overlayOpen, openMenu, openSchedule, reload: load, remove };
}
