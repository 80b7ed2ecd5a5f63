// The Tasks screen: folders on the left, the chosen folder's list on the right.

import { DndContext, DragOverlay } from "@dnd-kit/core";
import { useEffect, useRef, useState } from "react";
import { SortMenu } from "../../components/SortMenu";
import { type SortChoice, TASK_SORT_OPTIONS, isSortChoice } from "../../components/task/taskList";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { type Task, api } from "../../lib/api";
import type { Anchor } from "../../components/ui/kit";
import { reported } from "../../lib/refusal";
import { useAppStore } from "../../lib/store";
import { isNative } from "../../lib/native";
import { takeReopenedTask } from "../../lib/reopen";
import { useOverlayClose } from "../../lib/overlay";
import { useCoarsePointer, useNarrowScreen } from "../../lib/screen";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { isNullableString, useViewMemory } from "../../lib/viewMemory";
import { BulkBar } from "./BulkBar";
import { FolderMenu, FolderTree, useFolderEditing } from "./FolderTree";
import { TaskList } from "./TaskList";
import { TasksHeader } from "./TasksHeader";
import { overFolderModifier, useTaskDrag } from "./taskDrag";
import { countKey, useTasksData } from "./useTasksData";

const DEFAULT_SORT: SortChoice = { sort: "manual", descending: false };

export function TasksPage() {
  const [folderId, setFolderId] = useViewMemory<string | null>("tasks.folder", null, isNullableString);
  const [sortChoice, setSortChoice] = useViewMemory<SortChoice>("tasks.sort", DEFAULT_SORT, isSortChoice);
  const { folders, loaded, counts } = useTasksData(folderId, setFolderId, sortChoice);
  // The open task follows the selection here: one reopened after the page's process ended
  // is selected (before the workbench below could take it).
  const [selection, setSelection] = useState<string[]>(() => {
    const reopened = takeReopenedTask();
    return reopened ? [reopened] : [];
  });
  const [menuOnly, setMenuOnly] = useState(false);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [finishedOpen, setFinishedOpen] = useState(false);
  const [sortAnchor, setSortAnchor] = useState<HTMLElement | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const editing = useFolderEditing();
  const narrow = useNarrowScreen();
  const coarse = useCoarsePointer();
  // Escape on a narrow window with the list open goes back to the folders.
  useOverlayClose(() => setListOpen(false), narrow && listOpen);

  const workbench = useTaskWorkbench({
    onDeleted: () => setSelection([]),
    onClosed: () => setSelection([]),
    moveTargets: (t) => (selection.length > 1 && selection.includes(t.id) ? selection : [t.id]),
    menuExtras: () => ({}),
  });

  const tasks = loaded && loaded.folder === folderId ? loaded.tasks : [];
  const drag = useTaskDrag({ folders, tasks, loaded, folderId, sort: sortChoice.sort, folded, finishedOpen });

  const selectFolder = (id: string | null) => {
    setFolderId(id);
    setSelection([]);
    if (narrow) setListOpen(true);
  };

  const single = selection.length === 1 && !menuOnly ? selection[0] : null;
  useEffect(() => {
    if (single) workbench.openTask(single);
    else workbench.closeTask();
    // The panel follows the single selected task.
  }, [single]);

  // A task another screen opens (the palette, a note made into a task): its folder, with
  // the task selected and its row brought into view once the folder's list is in.
  const pendingOpen = useAppStore((s) => s.pendingOpen);
  const reveal = useRef<string | null>(null);
  useEffect(() => {
    const id = useAppStore.getState().takePending("task");
    if (!id) return;
    // A task that is gone by now leaves the screen as it was.
    void api.task(id).then((task) => {
      if (!task) return;
      reveal.current = task.id;
      setFolderId(task.folderId);
      setMenuOnly(false);
      setSelection([task.id]);
      if (task.status === "done") setFinishedOpen(true);
      if (narrow) setListOpen(true);
    }, () => {});
  }, [pendingOpen]);
  useEffect(() => {
    const id = reveal.current;
    const row = id ? [...document.querySelectorAll<HTMLElement>('[role="option"][data-task]')].find((e) => e.dataset.task === id) : null;
    if (!row) return;
    reveal.current = null;
    row.scrollIntoView?.({ block: "nearest" });
  }, [tasks]);

  const deleteSelected = () => {
    selection.forEach((id) => reported(() => api.taskDelete(id)));
    setSelection([]);
  };
  useTaskShortcuts(
    selection.length > 0,
    deleteSelected,
    selection.length === 1 ? () => void workbench.openSchedule(selection[0], { x: window.innerWidth / 2 - 150, y: 200 }) : undefined,
  );

  const rowActions = {
    onSelect: (id: string, toggle: boolean) => {
      setMenuOnly(false);
      setSelection((s) => (toggle ? (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]) : [id]));
    },
    onFold: (id: string) =>
      setFolded((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    onMenu: (task: Task, anchor: Anchor) => {
      if (!selection.includes(task.id)) {
        setSelection([task.id]);
        setMenuOnly(true);
      }
      void workbench.openMenu(task.id, anchor);
    },
  };

  if (!isNative) {
    return (
      <div className="screen tasks">
        <header className="head"><h1 className="head-title">Задачи</h1></header>
        <p className="empty">Задачи доступны только в настольном приложении. Для разработки запустите его командой scripts/run.sh.</p>
      </div>
    );
  }

  const { dragging } = drag;
  const currentName = folderId === null ? "Без папки" : folders.find((f) => f.id === folderId)?.name ?? "";
  const currentFolder = folders.find((f) => f.id === folderId) ?? null;
  const parentName = currentFolder?.parentId ? folders.find((f) => f.id === currentFolder.parentId)?.name : undefined;
  const draggedTask = dragging?.kind === "task" ? drag.shown.find((t) => t.id === dragging.id) : null;
  return (
    <DndContext {...drag.context}>
      <div className="screen tasks">
        <div className="tasks-head">
          <TasksHeader
            narrow={narrow}
            listOpen={listOpen}
            title={currentName}
            parentName={parentName}
            folderId={folderId}
            openTotal={[...counts.values()].reduce((a, b) => a + b, 0)}
            sortShort={TASK_SORT_OPTIONS.find((o) => o.sort === sortChoice.sort)!.short}
            onSort={setSortAnchor}
            onBack={() => setListOpen(false)}
            onFolderMenu={(anchor) => editing.setMenu({ id: folderId, anchor })}
          />
        </div>
        {(!narrow || !listOpen) && (
          <FolderTree
            narrow={narrow}
            folders={folders}
            counts={counts}
            folderId={folderId}
            dragging={dragging}
            overId={drag.overId}
            hint={drag.hint}
            editing={editing}
            onSelect={selectFolder}
          />
        )}
        {(!narrow || listOpen) && (
          <TaskList
            narrow={narrow}
            swipe={narrow && coarse}
            folderId={folderId}
            title={currentName}
            openCount={counts.get(countKey(folderId)) ?? 0}
            view={drag.view}
            empty={!!loaded && loaded.folder === folderId && drag.view.empty}
            selection={selection}
            folded={folded}
            finishedOpen={finishedOpen}
            onFinishedOpen={setFinishedOpen}
            dragging={dragging}
            overId={drag.overId}
            actions={rowActions}
          />
        )}
        {workbench.panel}
        {selection.length > 1 && (
          <BulkBar
            count={selection.length}
            onMove={() => void workbench.openMenu(selection[0], { x: window.innerWidth / 2 - 130, y: window.innerHeight - 320 })}
            onColor={(c) => selection.forEach((id) => reported(() => api.taskSetColor(id, c)))}
            onImportance={() => selection.forEach((id) => reported(() => api.taskSetImportance(id, 3)))}
            onDelete={deleteSelected}
            onClear={() => setSelection([])}
          />
        )}
      </div>
      <DragOverlay dropAnimation={null} modifiers={[overFolderModifier]}>
        {draggedTask ? <div className="tr is-dragging"><span className="tr-name">{draggedTask.title}</span></div> : null}
        {dragging?.kind === "folder" ? <div className="fi is-dragging">{folders.find((f) => f.id === dragging.id)?.name}</div> : null}
      </DragOverlay>
      {workbench.overlays}
      {sortAnchor && (
        <SortMenu
          anchor={sortAnchor}
          options={TASK_SORT_OPTIONS}
          sort={sortChoice.sort}
          descending={sortChoice.descending}
          onClose={() => setSortAnchor(null)}
          onChange={(sort, descending) => setSortChoice({ sort, descending })}
        />
      )}
      <FolderMenu
        folders={folders}
        editing={editing}
        onDeleted={(id) => {
          if (folderId === id) {
            setFolderId(null);
            setSelection([]);
          }
        }}
      />
    </DndContext>
  );
}
