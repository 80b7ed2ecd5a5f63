// The Tasks screen: folders on the left, the chosen folder's list on the right.

import {
  DndContext, type DragEndEvent, type DragMoveEvent, DragOverlay, type DragStartEvent,
  type Modifier, pointerWithin, rectIntersection, useDraggable, useDroppable, type CollisionDetection,
} from "@dnd-kit/core";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PageHeader } from "../../components/PageHeader";
import { SidePanel } from "../../components/SidePanel";
import { SortMenu } from "../../components/SortMenu";
import { SwipeRow } from "../../components/SwipeRow";
import { RefusalLine, useSentText } from "../../components/sentText";
import { touchDragProps, useDragSensors } from "../../components/dragSensors";
import {
  IconCheck, IconChevronDown, IconClose, IconClock, IconDeadline, IconFolder, IconMoreHorizontal,
  IconPlus, IconRedo, IconSort, IconTasks, IconUndo,
} from "../../components/icons";
import { useOverlayClose } from "../../lib/overlay";
import { useCoarsePointer, useNarrowScreen } from "../../lib/screen";
import { useCoreChanged } from "../../lib/coreChanged";
import { isEditableTarget } from "../../lib/keys";
import { isNative } from "../../lib/native";
import { localTimeZone } from "../../lib/timezone";
import { isNullableString, useViewMemory } from "../../lib/viewMemory";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { type Folder, type Task, api, quietly } from "../../lib/api";
import { deadlineState, scheduleLabel } from "../../components/schedule/scheduleFields";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { useRenderLimit } from "../../components/ui/useRenderLimit";
import {
  Button, Checkbox, ImportanceBars, MenuItem, MenuSeparator, PALETTE_ORDER, PopoverMenu, Swatch, colorClass,
} from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import {
  FOLDER_END_ID, LIST_END_ID, type FolderHint, applyLocally, folderDragId, folderDrop, folderDropZone,
  folderTargetId, overlayShift, parseDropId, shouldSendTaskMove, taskDrop,
} from "./dragDrop";
import { type SortChoice, TASK_SORT_OPTIONS, buildTaskList, isSortChoice, openCountText } from "../../components/task/taskList";

const DEFAULT_SORT: SortChoice = { sort: "manual", descending: false };
const countKey = (id: string | null) => id ?? "";

export function TasksPage() {
  const [folderId, setFolderId] = useViewMemory<string | null>("tasks.folder", null, isNullableString);
  const [sortChoice, setSortChoice] = useViewMemory<SortChoice>("tasks.sort", DEFAULT_SORT, isSortChoice);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [loaded, setLoaded] = useState<{ folder: string | null; tasks: Task[] } | null>(null);
  const [counts, setCounts] = useState<Map<string, number>>(new Map());
  const [selection, setSelection] = useState<string[]>([]);
  const [menuOnly, setMenuOnly] = useState(false);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [finishedOpen, setFinishedOpen] = useState(false);
  const [creating, setCreating] = useState<{ parentId: string | null } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [folderMenu, setFolderMenu] = useState<{ id: string | null; x: number; y: number } | null>(null);
  const [sortAnchor, setSortAnchor] = useState<HTMLElement | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const narrow = useNarrowScreen();
  const coarse = useCoarsePointer();
  // Escape on a narrow window with the list open goes back to the folders.
  useOverlayClose(() => setListOpen(false), narrow && listOpen);
  const folderRef = useRef(folderId);
  folderRef.current = folderId;

  const workbench = useTaskWorkbench({
    onDeleted: () => setSelection([]),
    onClosed: () => setSelection([]),
    moveTargets: (t) => (selection.length > 1 && selection.includes(t.id) ? selection : [t.id]),
    menuExtras: () => ({}),
  });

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

  const tasks = loaded && loaded.folder === folderId ? loaded.tasks : [];
  const renderLimit = useRenderLimit(folderId);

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

  useTaskShortcuts(
    selection.length > 0,
    () => {
      selection.forEach((id) => quietly(() => api.taskDelete(id)));
      setSelection([]);
    },
    selection.length === 1 ? () => void workbench.openSchedule(selection[0], { x: window.innerWidth / 2 - 150, y: 200 }) : undefined,
  );

  const select = (id: string, toggle: boolean) => {
    setMenuOnly(false);
    setSelection((s) => (toggle ? (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]) : [id]));
  };

  const toggleFold = (id: string) =>
    setFolded((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const openRowMenu = (task: Task, x: number, y: number) => {
    if (!selection.includes(task.id)) {
      setSelection([task.id]);
      setMenuOnly(true);
    }
    void workbench.openMenu(task.id, { x, y });
  };

  // Drag and drop.
  const sensors = useDragSensors();
  const [dragging, setDragging] = useState<{ kind: "task" | "folder"; id: string } | null>(null);
  const [hint, setHint] = useState<FolderHint | null>(null);
  const [overId, setOverId] = useState<string | null>(null);
  const [localTasks, setLocalTasks] = useState<Task[] | null>(null);
  useEffect(() => setLocalTasks(null), [loaded]);
  const shown = localTasks ?? tasks;
  const shownView = useMemo(() => buildTaskList(shown, folded, finishedOpen), [shown, folded, finishedOpen]);
  const rowIds = [...shownView.main, ...shownView.finished].map((r) => r.task.id);

  const collision: CollisionDetection = (args) => {
    const folderHits = pointerWithin(args).filter((c) => String(c.id).startsWith("folder"));
    if (dragging?.kind === "folder") return folderHits.filter((c) => String(c.id).startsWith("folder-drag:") || c.id === FOLDER_END_ID);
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
    const drag = dragging;
    setDragging(null);
    setOverId(null);
    if (!drag) return;
    if (drag.kind === "folder") {
      const move = folderDrop(folders, drag.id, hint);
      setHint(null);
      if (move) quietly(() => api.folderMove(move.folderId, move.parentId, move.position));
      return;
    }
    const move = taskDrop({
      draggedId: drag.id, over: parseDropId(e.over ? String(e.over.id) : null), shiftX: e.delta.x,
      tasks: shown, rowIds, currentFolder: folderId,
    });
    if (!move || !shouldSendTaskMove(move, sortChoice.sort, folderId)) return;
    setLocalTasks(applyLocally(shown, move, folderId));
    quietly(() => api.taskMove(move.taskId, move.folderId, move.parentId, move.position));
  };

  const currentName = folderId === null ? "Без папки" : folders.find((f) => f.id === folderId)?.name ?? "";
  const sortOption = TASK_SORT_OPTIONS.find((o) => o.sort === sortChoice.sort)!;

  if (!isNative) {
    return (
      <div className="screen tasks">
        <header className="head"><h1 className="head-title">Задачи</h1></header>
        <p className="empty">Задачи доступны только в настольном приложении. Для разработки запустите его командой scripts/run.sh.</p>
      </div>
    );
  }

  const draggedTask = dragging?.kind === "task" ? shown.find((t) => t.id === dragging.id) : null;
  const mainRows = shownView.main.slice(0, renderLimit.limit);
  const currentFolder = folders.find((f) => f.id === folderId) ?? null;
  const parentName = currentFolder?.parentId ? folders.find((f) => f.id === currentFolder.parentId)?.name : undefined;
  const openTotal = [...counts.values()].reduce((a, b) => a + b, 0);
  const history = (
    <>
      <Button variant="ghost" icon size="sm" aria-label="Отменить" onClick={() => quietly(() => api.undo())}><IconUndo /></Button>
      <Button variant="ghost" icon size="sm" aria-label="Повторить" onClick={() => quietly(() => api.redo())}><IconRedo /></Button>
    </>
  );
  const sortLabel = `Сортировка: ${sortOption.short}`;
  const header = !narrow ? (
    <PageHeader title="Задачи">
      <Button size="sm" aria-label={sortLabel} onClick={(e) => setSortAnchor(e.currentTarget)}>
        <IconSort aria-hidden="true" /> {sortOption.short} <IconChevronDown aria-hidden="true" />
      </Button>
    </PageHeader>
  ) : listOpen ? (
    <PageHeader
      title={currentName}
      back={{ label: "К папкам", onBack: () => setListOpen(false), caption: parentName }}
      actions={
        <>
          <Button variant="ghost" icon size="sm" aria-label={sortLabel} onClick={(e) => setSortAnchor(e.currentTarget)}><IconSort /></Button>
          {folderId !== null && (
            <Button
              variant="ghost"
              icon
              size="sm"
              aria-label="Действия с папкой"
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                setFolderMenu({ id: folderId, x: r.left, y: r.bottom + 4 });
              }}
            >
              <IconMoreHorizontal />
            </Button>
          )}
          {history}
        </>
      }
    />
  ) : (
    <PageHeader title="Задачи" badge={<span className="badge">{openTotal}</span>} actions={history} />
  );
  return (
    <DndContext sensors={sensors} collisionDetection={collision} onDragStart={onDragStart} onDragMove={onDragMove} onDragEnd={onDragEnd} onDragCancel={() => { setDragging(null); setHint(null); }}>
      <div className="screen tasks">
        <div className="tasks-head">{header}</div>
        {(!narrow || !listOpen) && (
        <FolderPane narrow={narrow}>
        <nav
          className="ft"
          aria-label="Папки"
          onContextMenu={(e) => {
            e.preventDefault();
            setFolderMenu({ id: null, x: e.clientX, y: e.clientY });
          }}
        >
          <div className="head-row">
            <h2 className="h3">Папки</h2>
            <Button variant="ghost" icon size="sm" aria-label="Новая папка" onClick={() => setCreating({ parentId: null })}>+</Button>
          </div>
          <FolderRow
            id={null} name="Без папки" count={counts.get("") ?? 0} level={0} active={folderId === null}
            dropTarget={dragging?.kind === "task" && overId === folderTargetId(null)}
            onSelect={() => selectFolder(null)}
          />
          <hr />
          {folders.map((f) => (
            <div key={f.id}>
              {renaming === f.id ? (
                <FolderNameInput
                  initial={f.name}
                  label={`Название папки «${f.name}»`}
                  onDone={(name) => api.folderRename(f.id, name).then(() => setRenaming(null))}
                  onCancel={() => setRenaming(null)}
                />
              ) : (
                <FolderRow
                  id={f.id} name={f.name} count={counts.get(f.id) ?? 0} level={f.parentId ? 1 : 0} active={folderId === f.id}
                  dropTarget={dragging?.kind === "task" && overId === folderTargetId(f.id)}
                  hint={hint && hint.target === f.id ? hint.zone : null}
                  lifted={dragging?.kind === "folder" && dragging.id === f.id}
                  onSelect={() => selectFolder(f.id)}
                  onRename={() => setRenaming(f.id)}
                  onMenu={(x, y) => setFolderMenu({ id: f.id, x, y })}
                />
              )}
              {creating && creating.parentId === f.id && (
                <FolderNameInput
                  label="Название новой подпапки"
                  onDone={(name) => api.folderCreate(name, f.id).then(() => setCreating(null))}
                  onCancel={() => setCreating(null)}
                />
              )}
            </div>
          ))}
          {creating && creating.parentId === null && (
            <FolderNameInput
              label="Название новой папки"
              onDone={(name) => api.folderCreate(name, null).then(() => setCreating(null))}
              onCancel={() => setCreating(null)}
            />
          )}
          <DropZone id={FOLDER_END_ID} />
        </nav>
        </FolderPane>
        )}
        {(!narrow || listOpen) && (
        <section className="list">
          {!narrow && (
            <div className="head-row">
              <h2 className="list-title">{currentName}</h2>
              <span className="head-sub">{openCountText(counts.get(countKey(folderId)) ?? 0)}</span>
            </div>
          )}
          <QuickAdd
            narrow={narrow}
            onAdd={(title) =>
              api.taskCreate({
                title, description: null, folderId, parentId: null, schedule: null, importance: null, color: null,
                showInCalendar: null, position: null,
              })
            }
          />
          <div role="listbox" aria-label="Задачи" aria-multiselectable="true">
            {mainRows.map((row) => (
              <TaskRow
                key={row.task.id}
                task={row.task}
                nested={row.nested}
                selected={selection.includes(row.task.id)}
                progress={shownView.progress.get(row.task.id) ?? null}
                expanded={!folded.has(row.task.id)}
                hasSubtasks={shownView.progress.has(row.task.id)}
                ghost={dragging?.id === row.task.id}
                onSelect={select}
                swipe={narrow && coarse}
                onFold={() => toggleFold(row.task.id)}
                onMenu={openRowMenu}
              />
            ))}
          </div>
          {mainRows.length < shownView.main.length && <renderLimit.Sentinel />}
          <DropZone id={LIST_END_ID} visible={overId === LIST_END_ID} />
          {loaded && loaded.folder === folderId && shownView.empty && (
            <div className="empty">
              <div className="h3">Здесь пока пусто</div>
              <div className="hint">Напишите задачу в поле выше или перетащите сюда из другой папки.</div>
            </div>
          )}
          {shownView.finishedCount > 0 && (
            <button type="button" className="done-h" aria-expanded={finishedOpen} onClick={() => setFinishedOpen((o) => !o)}>
              Выполнено {shownView.finishedCount} {finishedOpen ? "▾" : "▸"}
            </button>
          )}
          {finishedOpen && (
            <div role="listbox" aria-label="Выполненные задачи" aria-multiselectable="true">
              {shownView.finished.map((row) => (
                <TaskRow
                  key={row.task.id}
                  task={row.task}
                  nested={row.nested}
                  selected={selection.includes(row.task.id)}
                  progress={shownView.progress.get(row.task.id) ?? null}
                  expanded={!folded.has(row.task.id)}
                  hasSubtasks={shownView.progress.has(row.task.id)}
                  ghost={dragging?.id === row.task.id}
                  onSelect={select}
                  swipe={narrow && coarse}
                  onFold={() => toggleFold(row.task.id)}
                  onMenu={openRowMenu}
                />
              ))}
            </div>
          )}
        </section>
        )}
        {workbench.panel}
        {selection.length > 1 && (
          <BulkBar
            count={selection.length}
            onMove={() => void workbench.openMenu(selection[0], { x: window.innerWidth / 2 - 130, y: window.innerHeight - 320 })}
            onColor={(c) => selection.forEach((id) => quietly(() => api.taskSetColor(id, c)))}
            onImportance={() => selection.forEach((id) => quietly(() => api.taskSetImportance(id, 3)))}
            onDelete={() => {
              selection.forEach((id) => quietly(() => api.taskDelete(id)));
              setSelection([]);
            }}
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
      {folderMenu && (
        <PopoverMenu
          anchor={{ x: folderMenu.x, y: folderMenu.y }}
          label={folderMenu.id ? "Действия с папкой" : "Папки"}
          onClose={() => setFolderMenu(null)}
        >
          {folderMenu.id === null && (
            <MenuItem onSelect={() => { setCreating({ parentId: null }); setFolderMenu(null); }}>Новая папка</MenuItem>
          )}
          {folderMenu.id !== null && !folders.find((f) => f.id === folderMenu.id)?.parentId && (
            <MenuItem onSelect={() => { setCreating({ parentId: folderMenu.id }); setFolderMenu(null); }}>Новая подпапка</MenuItem>
          )}
          {folderMenu.id !== null && (
            <>
              <MenuItem onSelect={() => { setRenaming(folderMenu.id); setFolderMenu(null); }}>Переименовать</MenuItem>
              <MenuSeparator />
              <MenuItem
                danger
                onSelect={() => {
                  const id = folderMenu.id!;
                  quietly(() => api.folderDelete(id));
                  if (folderId === id) {
                    setFolderId(null);
                    setSelection([]);
                  }
                  setFolderMenu(null);
                }}
              >
                Удалить папку
              </MenuItem>
            </>
          )}
        </PopoverMenu>
      )}
    </DndContext>
  );
}

// The folder tree: in a resizable side panel on wide windows, the whole screen on narrow ones.
function FolderPane({ narrow, children }: { narrow: boolean; children: React.ReactNode }) {
  if (narrow) return <>{children}</>;
  return <SidePanel id="folders" defaultWidth={248}>{children}</SidePanel>;
}

const overFolderModifier: Modifier = ({ transform, activatorEvent, draggingNodeRect, over }) => {
  const pointer = activatorEvent && "clientX" in activatorEvent
    ? { x: (activatorEvent as PointerEvent).clientX, y: (activatorEvent as PointerEvent).clientY }
    : null;
  const shift = overlayShift(transform, pointer, draggingNodeRect, over ? String(over.id) : null);
  return { ...transform, x: shift.x, y: shift.y };
};

function DropZone({ id, visible = false }: { id: string; visible?: boolean }) {
  const { setNodeRef } = useDroppable({ id });
  return <div ref={setNodeRef} className={`dropzone${visible ? " is-drop" : ""}`} />;
}

function FolderRow({
  id, name, count, level, active, dropTarget, hint, lifted, onSelect, onRename, onMenu,
}: {
  id: string | null;
  name: string;
  count: number;
  level: number;
  active: boolean;
  dropTarget: boolean;
  hint?: "before" | "into" | "after" | null;
  lifted?: boolean;
  onSelect: () => void;
  onRename?: () => void;
  onMenu?: (x: number, y: number) => void;
}) {
  const drop = useDroppable({ id: folderTargetId(id) });
  const folderDrop = useDroppable({ id: id ? folderDragId(id) : "folder-drag:none", disabled: !id });
  const drag = useDraggable({ id: id ? folderDragId(id) : "folder-drag-none", disabled: !id });
  const ref = (el: HTMLElement | null) => {
    drop.setNodeRef(el);
    folderDrop.setNodeRef(el);
    drag.setNodeRef(el);
  };
  const cls = ["fi"];
  if (active) cls.push("sel");
  if (dropTarget || hint === "into") cls.push("is-drop");
  if (hint === "before") cls.push("drop-before");
  if (hint === "after") cls.push("drop-after");
  if (lifted) cls.push("lifted");
  return (
    <button
      ref={ref}
      type="button"
      className={cls.join(" ")}
      style={{ paddingLeft: 10 + 16 * level }}
      aria-current={active || undefined}
      {...(id ? drag.listeners : {})}
      {...(id ? drag.attributes : {})}
      {...touchDragProps(active && id !== null)}
      onClick={onSelect}
      onDoubleClick={onRename}
      onContextMenu={(e) => {
        if (!onMenu) return;
        e.preventDefault();
        e.stopPropagation();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <span className="nm">{name}</span>
      {count > 0 && <span className="n">{count}</span>}
    </button>
  );
}

// Stays open with the typed name until the core took it, so a refused name is not lost.
function FolderNameInput({
  initial = "", label, onDone, onCancel,
}: { initial?: string; label: string; onDone: (name: string) => Promise<unknown>; onCancel: () => void }) {
  const name = useSentText(onDone, { initial, clearOnSuccess: false });
  const cancelled = useRef(false);
  return (
    <>
      <TextField
        autoFocus
        className="is-renaming"
        invalid={!!name.refusal}
        placeholder="Название папки"
        aria-label={label}
        value={name.text}
        onChange={(e) => name.change(e.target.value)}
        onBlur={() => {
          if (cancelled.current) return;
          if (!name.text.trim()) onCancel();
          else void name.send();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
          if (e.key === "Escape") {
            cancelled.current = true;
            onCancel();
          }
        }}
      />
      <RefusalLine text={name.refusal} />
    </>
  );
}

function QuickAdd({ narrow = false, onAdd }: { narrow?: boolean; onAdd: (title: string) => Promise<unknown> }) {
  const title = useSentText(onAdd);
  const [focused, setFocused] = useState(false);
  const add = () => void title.send();
  return (
    <>
    <label className={`qa${narrow ? " pinned" : ""}${title.refusal ? " bad" : ""}`}>
      <IconPlus aria-hidden="true" />
      <input
        placeholder="Новая задача…"
        aria-label="Новая задача"
        enterKeyHint="done"
        aria-invalid={title.refusal ? true : undefined}
        value={title.text}
        onChange={(e) => title.change(e.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={(e) => {
          if (e.key === "Enter") add();
        }}
      />
      <span className="kbd">Enter</span>
      {narrow && focused && (
        <button
          type="button"
          className="btn btn-primary btn-icon round"
          aria-label="Добавить"
          // The field keeps the focus, so the keyboard stays up.
          onPointerDown={(e) => e.preventDefault()}
          onClick={add}
        >
          <IconCheck />
        </button>
      )}
    </label>
    <RefusalLine text={title.refusal} />
    </>
  );
}

export const LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP = 6;

function TaskRow({
  task, nested, selected, progress, expanded, hasSubtasks, ghost, swipe = false, onSelect, onFold, onMenu,
}: {
  task: Task;
  nested: boolean;
  selected: boolean;
  progress: { done: number; total: number } | null;
  expanded: boolean;
  hasSubtasks: boolean;
  ghost: boolean;
  swipe?: boolean;
  onSelect: (id: string, toggle: boolean) => void;
  onFold: () => void;
  onMenu: (task: Task, x: number, y: number) => void;
}) {
  // A finger or pen held still on a row opens its menu.
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> } | null>(null);
  const longPressed = useRef(false);
  const endPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };
  useEffect(() => endPress, []);
  const toggleDone = () => quietly(() => api.taskSetStatus(task.id, task.status === "done" ? "open" : "done"));
  const drag = useDraggable({ id: task.id });
  const drop = useDroppable({ id: task.id });
  const ref = (el: HTMLElement | null) => {
    drag.setNodeRef(el);
    drop.setNodeRef(el);
  };
  const kind = task.schedule.kind;
  const isDeadline = kind === "deadline" || kind === "allDayDeadline";
  const cls = ["tr", colorClass(task.color)];
  if (task.status === "done") cls.push("is-done");
  if (nested) cls.push("sub");
  if (selected) cls.push("sel");
  if (ghost) cls.push("is-ghost");
  const row = (
    <div
      ref={ref}
      {...drag.listeners}
      {...drag.attributes}
      {...touchDragProps(selected)}
      role="option"
      aria-selected={selected}
      aria-roledescription={undefined}
      tabIndex={0}
      className={cls.join(" ")}
      onPointerDownCapture={(e) => {
        longPressed.current = false;
        if (e.pointerType === "mouse") return;
        const { clientX: x, clientY: y } = e;
        endPress();
        press.current = {
          x, y,
          timer: setTimeout(() => {
            press.current = null;
            longPressed.current = true;
            onMenu(task, x, y);
          }, LONG_PRESS_MS),
        };
      }}
      onPointerMoveCapture={(e) => {
        const p = press.current;
        if (p && (Math.abs(e.clientX - p.x) > LONG_PRESS_SLOP || Math.abs(e.clientY - p.y) > LONG_PRESS_SLOP)) endPress();
      }}
      onPointerUpCapture={endPress}
      onPointerCancelCapture={endPress}
      onClick={(e) => {
        if (longPressed.current) return;
        onSelect(task.id, e.ctrlKey || e.metaKey);
      }}
      onKeyDown={(e) => {
        if (isEditableTarget(e.target)) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect(task.id, e.ctrlKey || e.metaKey);
        } else if (e.key === "ContextMenu") {
          const r = e.currentTarget.getBoundingClientRect();
          onMenu(task, r.left + 24, r.bottom);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(task, e.clientX, e.clientY);
      }}
    >
      {!nested && hasSubtasks && (
        <button
          type="button"
          className="chev"
          aria-label={expanded ? "Свернуть подзадачи" : "Развернуть подзадачи"}
          aria-expanded={expanded}
          onClick={(e) => {
            e.stopPropagation();
            onFold();
          }}
        >
          {expanded ? "▾" : "▸"}
        </button>
      )}
      {/* Keeps the titles of all top-level rows in one column. */}
      {!nested && !hasSubtasks && <span className="chev" aria-hidden="true" />}
      <Checkbox
        checked={task.status === "done"}
        mixed={task.status === "doing"}
        label={`Выполнить «${task.title}»`}
        onChange={(checked) => quietly(() => api.taskSetStatus(task.id, checked ? "done" : "open"))}
      />
      <span className={`dot ${colorClass(task.color)}`} aria-hidden="true" />
      <span className="tr-name">{task.title}</span>
      <span className="spacer" />
      {progress && <span className="tr-prog"><IconTasks aria-hidden="true" /> {progress.done}/{progress.total}</span>}
      {task.importance > 0 && <ImportanceBars level={task.importance} bare />}
      {kind !== "none" && (
        <span className={`when${isDeadline && deadlineState(task.schedule) === "overdue" ? " over" : ""}`}>
          {isDeadline ? <IconDeadline aria-hidden="true" /> : <IconClock aria-hidden="true" />} {scheduleLabel(task.schedule)}
        </span>
      )}
      <button
        type="button"
        className="row-more"
        aria-label="Действия"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          onMenu(task, r.left, r.bottom + 4);
        }}
      >
        <IconMoreHorizontal />
      </button>
    </div>
  );
  if (!swipe || selected) return row;
  return (
    <SwipeRow
      enabled
      right={{ label: task.status === "done" ? "Вернуть" : "Выполнить", icon: <IconCheck />, run: toggleDone }}
      left={{ label: "Меню", icon: <IconMoreHorizontal />, run: () => onMenu(task, window.innerWidth / 2, window.innerHeight / 2) }}
    >
      {row}
    </SwipeRow>
  );
}

function BulkBar({
  count, onMove, onColor, onImportance, onDelete, onClear,
}: { count: number; onMove: () => void; onColor: (c: string) => void; onImportance: () => void; onDelete: () => void; onClear: () => void }) {
  return (
    <div className="bulk" role="toolbar" aria-label="Действия над выбранными">
      <span>{count} выбрано</span>
      <Button size="sm" onClick={onMove}><IconFolder aria-hidden="true" /> Переместить</Button>
      {PALETTE_ORDER.slice(0, 5).map((c) => <Swatch key={c} color={c} onSelect={() => onColor(c)} />)}
      <Button size="sm" onClick={onImportance}>
        <ImportanceBars level={3} bare /> Важность
      </Button>
      <Button size="sm" variant="danger" onClick={onDelete}>Удалить</Button>
      <Button size="sm" variant="ghost" icon aria-label="Снять выделение" onClick={onClear}><IconClose aria-hidden="true" /></Button>
    </div>
  );
}
