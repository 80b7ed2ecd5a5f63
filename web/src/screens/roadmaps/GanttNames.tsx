// The name column of the timeline: milestone rows, task rows and the row that adds a milestone.

import { type PointerEvent as ReactPointerEvent, useState } from "react";
import type { MilestoneTask, MilestoneView } from "../../lib/api";
import { IconChevronDown, IconChevronRight, IconPlus } from "../../components/icons";
import { Checkbox, colorClass } from "../../components/ui/kit";

export const MILESTONE_ROW = 48;
export const TASK_ROW = 36;

export function MilestoneNameRow({ view, expanded, selected, onToggle, onClick, onMenu, onRename }: {
  view: MilestoneView;
  expanded: boolean;
  selected: boolean;
  onToggle(): void;
  onClick(e: { ctrlKey: boolean; metaKey: boolean }): void;
  onMenu(p: { x: number; y: number }): void;
  onRename(title: string): void;
}) {
  const m = view.milestone;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(m.title);
  const finish = () => {
    const t = text.trim();
    setEditing(false);
    if (t !== "" && t !== m.title) onRename(t);
  };
  return (
    <div
      className={`rg-name rg-mname${selected ? " sel" : ""}`}
      style={{ height: MILESTONE_ROW }}
      onClick={onClick}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <button
        type="button"
        className="btn btn-ghost btn-icon"
        aria-label={expanded ? "Свернуть" : "Развернуть"}
        aria-expanded={expanded}
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        {expanded ? <IconChevronDown /> : <IconChevronRight />}
      </button>
      <i className={`sq ${colorClass(m.color)}`} />
      {editing ? (
        <input
          aria-label="Название этапа"
          value={text}
          autoFocus
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => setText(e.target.value)}
          onBlur={finish}
          onKeyDown={(e) => {
            if (e.key === "Enter") finish();
            else if (e.key === "Escape") setEditing(false);
          }}
        />
      ) : (
        <span className="rg-mtitle" title="Двойной щелчок — переименовать" onDoubleClick={() => { setText(m.title); setEditing(true); }}>
          {m.title}
        </span>
      )}
      <span className="rg-count">{view.total === 0 ? "пусто" : `${view.done}/${view.total}`}</span>
    </div>
  );
}

export function TaskNameRow({ item, selected, onSelect, onStatus, onMenu, onUndatedPress }: {
  item: MilestoneTask;
  selected: boolean;
  onSelect(): void;
  onStatus(done: boolean): void;
  onMenu(p: { x: number; y: number }): void;
  onUndatedPress?(e: ReactPointerEvent): void;
}) {
  const t = item.task;
  return (
    <div
      className={`rg-name rg-tname${selected ? " sel" : ""}`}
      style={{ height: TASK_ROW }}
      title={item.startDate ? undefined : "Без даты — тяни на шкалу"}
      onClick={onSelect}
      onPointerDown={onUndatedPress}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span onPointerDown={(e) => e.stopPropagation()}>
        <Checkbox checked={t.status === "done"} mixed={t.status === "doing"} label={`Выполнить «${t.title}»`} onChange={onStatus} />
      </span>
      <i className={`dot ${colorClass(t.color)}`} />
      <span className={`rg-ttitle${t.status === "done" ? " struck" : ""}`}>{t.title}</span>
    </div>
  );
}

export function NewMilestoneRow({ onCreate }: { onCreate(title: string): void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const finish = () => {
    if (text.trim() !== "") onCreate(text.trim());
    setText("");
    setOpen(false);
  };
  return (
    <div className="rg-name rg-new" style={{ height: MILESTONE_ROW }}>
      {open ? (
        <input
          aria-label="Название нового этапа"
          placeholder="Новый этап"
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={finish}
          onKeyDown={(e) => {
            if (e.key === "Enter") finish();
            else if (e.key === "Escape") {
              setText("");
              setOpen(false);
            }
          }}
        />
      ) : (
        <button type="button" className="btn btn-ghost" onClick={() => setOpen(true)}><IconPlus /> Этап</button>
      )}
    </div>
  );
}
