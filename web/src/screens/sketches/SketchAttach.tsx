// The editor's attachments: the button with the count of tasks the sketch is attached to
// and its menu, the attach panel, and the panel of a task chosen from the menu.
import { useCallback, useEffect, useMemo, useState } from "react";
import { AttachTaskPicker, AttachedTasksMenu } from "../../components/AttachTaskPicker";
import { IconAttach } from "../../components/icons";
import { useAttachPicker } from "../../components/useAttachPicker";
import type { FloatAnchor, FloatPlace } from "../../components/floating";
import { type AttachmentKind, type Task, api } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { coalesced } from "../../lib/coalesce";
import { TaskPanelLoader } from "../../components/task/loaders";
import { Button } from "../../components/ui/kit";
import { tasksLabel } from "./catalogue";

export function useAttachedTasks(kind: AttachmentKind, targetId: string): Task[] {
  const [tasks, setTasks] = useState<Task[]>([]);
  const read = useMemo(() => coalesced(async () => {
    if (isNative) setTasks(await api.attachedTasks(kind, targetId));
  }), [kind, targetId]);
  useEffect(read, [read]);
  useCoreChanged(["attachments", "tasks"], read);
  return tasks;
}

// The count button and the menu of attached tasks; nothing while the sketch is attached to none.
export function AttachedTasksButton({ sketchId, narrow, onMore }: { sketchId: string; narrow: boolean; onMore: () => void }) {
  const tasks = useAttachedTasks("sketch", sketchId);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const [openTask, setOpenTask] = useState<string | null>(null);
  const closeTask = useCallback(() => setOpenTask(null), []);
  return (
    <>
      {tasks.length > 0 && (
        <Button variant="ghost" aria-label={tasksLabel(tasks.length)} title="Эскиз прикреплён к задачам"
          onClick={(e) => setMenu(e.currentTarget)}>
          <IconAttach /> {narrow ? tasks.length : tasksLabel(tasks.length)}
        </Button>
      )}
      {menu && (
        <AttachedTasksMenu
          title="Эскиз прикреплён к задачам"
          tasks={tasks}
          anchor={menu}
          onOpen={(task) => setOpenTask(task.id)}
          onMore={onMore}
          onClose={() => setMenu(null)}
        />
      )}
      {openTask && <TaskPanelLoader taskId={openTask} openTargetId={sketchId} onClose={closeTask} />}
    </>
  );
}

export const ATTACH_BUTTON = "sk-attach-btn";

export function AttachPanel({ sketchId, anchor, place, onClose }: { sketchId: string; anchor: FloatAnchor; place?: FloatPlace; onClose: () => void }) {
  const picker = useAttachPicker("sketch", sketchId);
  return (
    <AttachTaskPicker
      kind="sketch"
      query={picker.query}
      onQuery={picker.setQuery}
      tasks={picker.tasks}
      folders={picker.folders}
      attached={picker.attached}
      onToggle={picker.toggle}
      onClose={onClose}
      keepOn={`.${ATTACH_BUTTON}`}
      anchor={anchor}
      place={place}
      style={{ width: 380 }}
    />
  );
}
