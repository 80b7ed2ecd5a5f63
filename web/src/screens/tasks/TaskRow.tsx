// A row of the Tasks list: tick, title, progress, importance and schedule; a click selects
// it (Ctrl toggles), a long press or the context menu opens its menu, and on a phone a
// swipe ticks it or opens the menu.

import { useDraggable, useDroppable } from "@dnd-kit/core";
import { useEffect, useRef } from "react";
import { SwipeRow } from "../../components/SwipeRow";
import { touchDragProps } from "../../components/dragSensors";
import { IconCheck, IconChevronDown, IconChevronRight, IconClock, IconDeadline, IconMoreHorizontal, IconTasks } from "../../components/icons";
import { deadlineState, scheduleLabel } from "../../components/schedule/scheduleFields";
import { type Anchor, Checkbox, ImportanceBars, colorClass } from "../../components/ui/kit";
import { type Task, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { isEditableTarget, isMenuKey } from "../../lib/keys";

export const LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP = 6;

export function TaskRow({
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
  // A point for a menu at the pointer, the «⋯» button for one beside it.
  onMenu: (task: Task, anchor: Anchor) => void;
}) {
  // A finger or pen held still on a row opens its menu.
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> } | null>(null);
  const longPressed = useRef(false);
  const endPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };
  useEffect(() => endPress, []);
  const toggleDone = () => reported(() => api.taskSetStatus(task.id, task.status === "done" ? "open" : "done"));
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
      data-task={task.id}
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
            onMenu(task, { x, y });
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
        } else if (isMenuKey(e)) {
          const r = e.currentTarget.getBoundingClientRect();
          onMenu(task, { x: r.left + 24, y: r.bottom });
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(task, { x: e.clientX, y: e.clientY });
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
          {expanded ? <IconChevronDown /> : <IconChevronRight />}
        </button>
      )}
      {/* Keeps the titles of all top-level rows in one column. */}
      {!nested && !hasSubtasks && <span className="chev" aria-hidden="true" />}
      <Checkbox
        checked={task.status === "done"}
        mixed={task.status === "doing"}
        label={`Выполнить «${task.title}»`}
        onChange={(checked) => reported(() => api.taskSetStatus(task.id, checked ? "done" : "open"))}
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
          onMenu(task, e.currentTarget);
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
      left={{ label: "Меню", icon: <IconMoreHorizontal />, run: () => onMenu(task, { x: window.innerWidth / 2, y: window.innerHeight / 2 }) }}
    >
      {row}
    </SwipeRow>
  );
}
