// The list beside the detail: search, the new-template field, the running runs, and the
// templates as sortable rows.

import { DndContext, type DragEndEvent, DragOverlay, type DragStartEvent, useDraggable, useDroppable } from "@dnd-kit/core";
import { useState } from "react";
import { touchDragProps, useDragSensors } from "../../components/dragSensors";
import { IconMoreHorizontal, IconPlus, IconRun } from "../../components/icons";
import type { Position, TemplateSummary } from "../../lib/api";
import { SearchField } from "../../components/ui/fields";
import { colorClass } from "../../components/ui/kit";
import { listDropPosition, placeInOrder } from "./checklistLayout";
import { InlineNameInput } from "./editorParts";
import type { Opened } from "./useTemplates";
import { templateSummaryLine } from "./templateText";
import { matchesSearch } from "../../lib/search";

type Point = { x: number; y: number };
type Anchor = Point | HTMLElement;

export type TemplateListProps = {
  templates: TemplateSummary[];
  // Counts the list reads: the order shown after a drop lasts until the next one.
  reads: number;
  opened: Opened | null;
  pickedTemplates: readonly string[];
  pickedRuns: readonly string[];
  creating: boolean;
  renamingId: string | null;
  onStartCreate(): void;
  onCreate(name: string): void | Promise<unknown>;
  onCancelCreate(): void;
  onRename(id: string, name: string): void | Promise<unknown>;
  onCancelRename(): void;
  onOpen(entry: Opened): void;
  onPickTemplate(id: string): void;
  onPickRun(id: string): void;
  onMenu(id: string, anchor: Anchor): void;
  onMove(id: string, position: Position): void;
};


export function TemplateList(p: TemplateListProps) {
  const [query, setQuery] = useState("");
  const [order, setOrder] = useState<{ reads: number; ids: string[] } | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const sensors = useDragSensors();

  const byId = new Map(p.templates.map((t) => [t.template.id, t]));
  const ids = order && order.reads === p.reads ? order.ids.filter((id) => byId.has(id)) : p.templates.map((t) => t.template.id);
  const shown = ids.map((id) => byId.get(id)!).filter((t) => matchesSearch(t.template.name, query));
  const running = shown.filter((t) => t.runningRunId);
  const sorting = query.trim() === "";

  const onDragStart = (e: DragStartEvent) => setDragged(String(e.active.id));
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    setDragged(null);
    if (!over) return;
    const id = String(active.id);
    const position = listDropPosition(ids, id, String(over.id));
    if (!position) return;
    setOrder({ reads: p.reads, ids: placeInOrder(ids, id, position) });
    p.onMove(id, position);
  };
  const draggedRow = dragged ? byId.get(dragged) : undefined;

  return (
    <nav className="tp2" aria-label="Шаблоны">
      <SearchField className="tp-search" placeholder="Найти шаблон" aria-label="Найти шаблон" value={query} onChange={(e) => setQuery(e.target.value)} />
      {p.creating ? (
        <InlineNameInput value="" placeholder="Название шаблона" onDone={p.onCreate} onCancel={p.onCancelCreate} />
      ) : (
        <button type="button" className="btn tp-new" onClick={p.onStartCreate}>
          <IconPlus /> Новый шаблон
        </button>
      )}
      {running.length > 0 && (
        <>
          <h3 className="sec-h hint">В работе</h3>
          {running.map((t) => {
            const runId = t.runningRunId!;
            const on = (p.opened?.kind === "run" && p.opened.id === runId) || p.pickedRuns.includes(runId);
            return (
              <button
                key={runId}
                type="button"
                className={`li${on ? " sel" : ""}`}
                aria-current={p.opened?.id === runId ? "true" : undefined}
                onClick={(e) => (e.ctrlKey || e.metaKey ? p.onPickRun(runId) : p.onOpen({ kind: "run", id: runId }))}
              >
                <IconRun aria-hidden="true" />
                <span className="tp-row-text"><b>{t.template.name}</b><small className="hint">прогон идёт</small></span>
              </button>
            );
          })}
        </>
      )}
      <h3 className="sec-h hint">Шаблоны <span>{p.templates.length}</span></h3>
      <DndContext sensors={sensors} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
        <ul className="tp-list">
          {shown.map((t) => (
            <li key={t.template.id}>
              {p.renamingId === t.template.id ? (
                <InlineNameInput
                  value={t.template.name}
                  placeholder="Название шаблона"
                  onDone={(name) => p.onRename(t.template.id, name)}
                  onCancel={p.onCancelRename}
                />
              ) : (
                <TemplateRow
                  summary={t}
                  sorting={sorting}
                  opened={p.opened?.kind === "template" && p.opened.id === t.template.id}
                  picked={p.pickedTemplates.includes(t.template.id)}
                  onOpen={() => p.onOpen({ kind: "template", id: t.template.id })}
                  onPick={() => p.onPickTemplate(t.template.id)}
                  onMenu={(anchor) => p.onMenu(t.template.id, anchor)}
                />
              )}
            </li>
          ))}
        </ul>
        <DragOverlay dropAnimation={null}>
          {draggedRow ? <div className="li is-dragging"><b>{draggedRow.template.name}</b></div> : null}
        </DragOverlay>
      </DndContext>
    </nav>
  );
}

type RowProps = {
  summary: TemplateSummary;
  sorting: boolean;
  opened: boolean;
  picked: boolean;
  onOpen(): void;
  onPick(): void;
  onMenu(anchor: Anchor): void;
};

function TemplateRow({ summary, sorting, opened, picked, onOpen, onPick, onMenu }: RowProps) {
  const t = summary.template;
  const drag = useDraggable({ id: t.id, disabled: !sorting });
  const drop = useDroppable({ id: t.id, disabled: !sorting });
  return (
    <div
      ref={(el) => {
        drag.setNodeRef(el);
        drop.setNodeRef(el);
      }}
      role="button"
      tabIndex={0}
      className={`li tp-row ${colorClass(t.color)}${opened || picked ? " sel" : ""}`}
      aria-current={opened ? "true" : undefined}
      aria-pressed={picked || undefined}
      style={drag.isDragging ? { opacity: 0.4 } : undefined}
      {...drag.listeners}
      {...touchDragProps(opened)}
      onClick={(e) => (e.ctrlKey || e.metaKey ? onPick() : onOpen())}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen();
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className="dot" aria-hidden="true" />
      <span className="tp-row-text">
        <b>{t.name}</b>
        <small className="hint">{templateSummaryLine(summary)}</small>
      </span>
      <button
        type="button"
        className="btn btn-ghost btn-icon btn-sm"
        aria-label="Действия"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onMenu(e.currentTarget);
        }}
      >
        <IconMoreHorizontal />
      </button>
    </div>
  );
}
