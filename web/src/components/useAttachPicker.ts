// The data of the "Прикрепить к задаче" picker for one note, run or sketch: the found
// tasks, the folders for their second line, and the tasks the record is attached to.
// The notes, templates and sketches screens share it; each passes its kind and record.

import { useCallback, useEffect, useMemo, useState } from "react";
import { type AttachmentKind, type Folder, type Task, api } from "../lib/api";
import { reported } from "../lib/refusal";
import { useCoreChanged } from "../lib/coreChanged";
import { isNative } from "../lib/native";
import { coalesced } from "../lib/coalesce";

export function useAttachPicker(kind: AttachmentKind, targetId: string | null) {
  const [query, setQuery] = useState("");
  const [tasks, setTasks] = useState<Task[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [attached, setAttached] = useState<string[]>([]);

  const read = useMemo(() => coalesced(async () => {
    if (!isNative || !targetId) return;
    const text = query.trim();
    const [found, all, linked] = await Promise.all([
      text ? api.tasksSearch(text, 50) : Promise.resolve([]),
      api.folders(),
      api.attachedTasks(kind, targetId),
    ]);
    setTasks(found);
    setFolders(all);
    setAttached(linked.map((t) => t.id));
  }), [kind, targetId, query]);
  useEffect(read, [read]);
  useCoreChanged(["tasks", "folders", "attachments"], read);

  const toggle = useCallback((taskId: string, on: boolean) => {
    if (!targetId) return;
    // Shown at once; the next read corrects it when the core refused.
    setAttached((ids) => (on ? [...ids, taskId] : ids.filter((id) => id !== taskId)));
    reported(() => (on ? api.attach(kind, targetId, [taskId]) : api.detach(taskId, kind, targetId)));
  }, [kind, targetId]);

  return { query, setQuery, tasks, folders, attached, toggle };
}
