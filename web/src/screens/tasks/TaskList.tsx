// The list of the Tasks screen: the folder's title and open count, the quick add field, the
// open rows (rendered a page at a time), and the finished ones under their fold.

import { useState } from "react";
import { IconCheck, IconChevronDown, IconChevronRight, IconPlus } from "../../components/icons";
import { RefusalLine, useSentText } from "../../components/sentText";
import { type TaskListView, openCountText } from "../../components/task/taskList";
import { useRenderLimit } from "../../components/ui/useRenderLimit";
import { type Task, api } from "../../lib/api";
import type { Anchor } from "../../components/ui/kit";
import { LIST_END_ID } from "./dragDrop";
import { DropZone, type Dragging } from "./taskDrag";
import { TaskRow } from "./TaskRow";

export interface RowActions {
  onSelect: (id: string, toggle: boolean) => void;
  onFold: (id: string) => void;
  onMenu: (task: Task, anchor: Anchor) => void;
}

export function TaskList({
  narrow, swipe, folderId, title, openCount, view, empty, selection, folded, finishedOpen, onFinishedOpen, dragging, overId, actions,
}: {
  narrow: boolean;
  swipe: boolean;
  folderId: string | null;
  title: string;
  openCount: number;
  view: TaskListView;
  // The folder's tasks are read and there are none.
  empty: boolean;
  selection: string[];
  folded: ReadonlySet<string>;
  finishedOpen: boolean;
  onFinishedOpen: (open: boolean) => void;
  dragging: Dragging;
  overId: string | null;
  actions: RowActions;
}) {
  const renderLimit = useRenderLimit(folderId);
  const mainRows = view.main.slice(0, renderLimit.limit);
  const rows = (list: TaskListView["main"]) =>
    list.map((row) => (
      <TaskRow
        key={row.task.id}
        task={row.task}
        nested={row.nested}
        selected={selection.includes(row.task.id)}
        progress={view.progress.get(row.task.id) ?? null}
        expanded={!folded.has(row.task.id)}
        hasSubtasks={view.progress.has(row.task.id)}
        ghost={dragging?.id === row.task.id}
        onSelect={actions.onSelect}
        swipe={swipe}
        onFold={() => actions.onFold(row.task.id)}
        onMenu={actions.onMenu}
      />
    ));
  return (
    <section className="list">
      {!narrow && (
        <div className="head-row">
          <h2 className="list-title">{title}</h2>
          <span className="head-sub">{openCountText(openCount)}</span>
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
        {rows(mainRows)}
      </div>
      {mainRows.length < view.main.length && <renderLimit.Sentinel />}
      <DropZone id={LIST_END_ID} visible={overId === LIST_END_ID} />
      {empty && (
        <div className="empty">
          <div className="h3">Здесь пока пусто</div>
          <div className="hint">Напишите задачу в поле выше или перетащите сюда из другой папки.</div>
        </div>
      )}
      {view.finishedCount > 0 && (
        <button type="button" className="done-h" aria-expanded={finishedOpen} onClick={() => onFinishedOpen(!finishedOpen)}>
          Выполнено {view.finishedCount} {finishedOpen ? <IconChevronDown /> : <IconChevronRight />}
          <span className="done-line" aria-hidden="true" />
        </button>
      )}
      {finishedOpen && (
        <div role="listbox" aria-label="Выполненные задачи" aria-multiselectable="true">
          {rows(view.finished)}
        </div>
      )}
    </section>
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
