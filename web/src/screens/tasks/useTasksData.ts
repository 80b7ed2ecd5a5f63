// The Tasks screen's data: the folders, the shown folder's tasks in the chosen order, and
// each folder's count of open tasks, re-read whenever tasks or folders change. A failed
// read keeps what the screen last read; a shown folder that no longer exists falls back
// to "Без папки".

import { useCallback, useEffect, useRef, useState } from "react";
import type { SortChoice } from "../../components/task/taskList";
import { type Folder, type Task, api } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { localTimeZone } from "../../lib/timezone";

export const countKey = (id: string | null) => id ?? "";

export interface TasksData {
  folders: Folder[];
  // The shown folder's tasks, read for that folder; null until the first read of it.
  loaded: { folder: string | null; tasks: Task[] } | null;
  counts: Map<string, number>;
}

export function useTasksData(folderId: string | null, setFolderId: (id: string | null) => void, sortChoice: SortChoice): TasksData {
  const [folders, setFolders] = useState<Folder[]>([]);
  const [loaded, setLoaded] = useState<TasksData["loaded"]>(null);
  const [counts, setCounts] = useState<Map<string, number>>(new Map());
  const folderRef = useRef(folderId);
  folderRef.current = folderId;

  const load = useCallback(() => {
    if (!isNative) return;
    const forFolder = folderRef.current;
    (async () => {
      try {
        const [fs, tasks] = await Promise.all([
          api.folders(),
          api.folderTasks(forFolder, sortChoice.sort, sortChoice.descending, localTimeZone()),
        ]);
        setFolders(fs);
        if (forFolder !== null && !fs.some((f) => f.id === forFolder)) {
          setFolderId(null);
          return;
        }
        if (folderRef.current === forFolder) setLoaded({ folder: forFolder, tasks });
        const ids: (string | null)[] = [null, ...fs.map((f) => f.id)];
        const values = await Promise.all(ids.map((id) => api.folderOpenTaskCount(id)));
        setCounts(new Map(ids.map((id, i) => [countKey(id), values[i]])));
      } catch {
        // The screen keeps what it last read.
      }
    })();
  }, [sortChoice.sort, sortChoice.descending, setFolderId]);

  useEffect(load, [folderId, load]);
  useCoreChanged(["tasks", "folders"], load);
  return { folders, loaded, counts };
}
