// The opened template: title, description and counts, its sections and items in two
// balanced columns, inline edits, the add rows and item drags. It sends no command itself:
// every change goes out through its callbacks.

import {
  type CollisionDetection, DndContext, type DragEndEvent, type DragOverEvent, DragOverlay, type DragStartEvent,
  pointerWithin, rectIntersection, useDraggable, useDroppable,
} from "@dnd-kit/core";
import { useEffect, useMemo, useState } from "react";
import { touchDragProps, useDragSensors } from "../../components/dragSensors";
import { IconGrip, IconMoreHorizontal, IconUse } from "../../components/icons";
import type { Position, TemplateItem, TemplateView } from "../../lib/api";
import { type Anchor, Button, Kbd, colorClass } from "../../components/ui/kit";
import {
  type TemplateGroup, applyItemMove, balanceColumns, groupTemplateItems, itemDropMove, parseAddEntry, sectionDropId,
  sectionOfDropId,
} from "./checklistLayout";
import { AddItemRow, InlineNameInput, RENAME_TIP, SectionHeader } from "./editorParts";
import { itemsSectionsLabel, usedTimesLabel } from "./templateText";

type Done = void | Promise<unknown>;

export type TemplateEditorProps = {
  view: TemplateView;
  // Counts the view reads: the order shown after a drop lasts until the next one.
  reads: number;
  folded: ReadonlySet<string>;
  onToggleSection(id: string): void;
  onUse(): void;
  onMenu(anchor: HTMLElement): void;
  onRename(name: string): Done;
  onDescription(text: string): Done;
  onSectionRename(id: string, title: string): Done;
  onItemRename(id: string, text: string): Done;
  onItemMenu(item: TemplateItem, anchor: Anchor): void;
  onAddItem(sectionId: string | null, text: string): Done;
  onAddSection(title: string): Done;
  onMoveItem(id: string, sectionId: string | null, position: Position): void;
};

// Of the targets under the pointer an item wins, then a section; else the nearest by overlap.
export const itemCollision: CollisionDetection = (args) => {
  const under = pointerWithin(args);
  const item = under.find((c) => sectionOfDropId(String(c.id)) === undefined);
  if (item) return [item];
  if (under.length > 0) return under;
  return rectIntersection(args);
};

const afterDone = (answer: Done, then: () => void): Done => (answer ? answer.then(then) : then());

export function TemplateEditor(p: TemplateEditorProps) {
  const t = p.view.template;
  const [editingTitle, setEditingTitle] = useState(false);
  const [editingDescription, setEditingDescription] = useState(false);
  const [tailOpen, setTailOpen] = useState(false);
  const [order, setOrder] = useState<{ reads: number; items: TemplateItem[] } | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [overSection, setOverSection] = useState<string | null | undefined>(undefined);
  // The sections there were when a "#" line was sent: the one that appears after them opens
  // its add row with the focus, so the lines typed next go into that section.
  const [sectionsBefore, setSectionsBefore] = useState<ReadonlySet<string> | null>(null);
  const sensors = useDragSensors();

  useEffect(() => {
    setTailOpen(false);
    setEditingTitle(false);
    setEditingDescription(false);
    setSectionsBefore(null);
  }, [t.id]);

  const freshSection = sectionsBefore ? p.view.sections.find((s) => !sectionsBefore.has(s.id))?.id ?? null : null;
  useEffect(() => {
    if (freshSection) setSectionsBefore(null);
  }, [freshSection]);

  const items = order && order.reads === p.reads ? order.items : p.view.items;
  const groups = useMemo(() => groupTemplateItems(p.view.sections, items), [p.view.sections, items]);
  const [left, right] = balanceColumns(groups, (g) => g.section !== null);
  const draggedItem = dragged ? items.find((i) => i.id === dragged) ?? null : null;

  // "#Name" in any add row makes a section; other text an item of that row's section.
  const add = (sectionId: string | null, text: string): Done => {
    const entry = parseAddEntry(text);
    if (!entry) return;
    if (entry.kind === "item") return p.onAddItem(sectionId, entry.text);
    setSectionsBefore(new Set(p.view.sections.map((s) => s.id)));
    const answer = p.onAddSection(entry.title);
    // A refused section must not hand the focus to one that arrives later from elsewhere.
    if (answer) answer.then(undefined, () => setSectionsBefore(null));
    return answer;
  };

  const sectionOfTarget = (id: string): string | null | undefined => {
    const section = sectionOfDropId(id);
    if (section !== undefined) return section;
    return items.find((i) => i.id === id)?.sectionId;
  };
  const onDragStart = (e: DragStartEvent) => setDragged(String(e.active.id));
  const onDragOver = (e: DragOverEvent) => setOverSection(e.over ? sectionOfTarget(String(e.over.id)) : undefined);
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    setDragged(null);
    setOverSection(undefined);
    if (!over) return;
    const overId = String(over.id);
    const section = sectionOfDropId(overId);
    const target = section === undefined ? { kind: "item" as const, id: overId } : { kind: "section" as const, sectionId: section };
    const move = itemDropMove(items, String(active.id), target);
    if (!move) return;
    setOrder({ reads: p.reads, items: applyItemMove(items, move) });
    p.onMoveItem(move.id, move.sectionId, move.position);
  };

  const column = (list: TemplateGroup[], tail: boolean) => (
    <SectionColumn
      groups={list}
      folded={p.folded}
      dropSection={draggedItem && overSection !== undefined && overSection !== draggedItem.sectionId ? overSection : undefined}
      freshSection={freshSection}
      onToggleSection={p.onToggleSection}
      onSectionRename={p.onSectionRename}
      onItemRename={p.onItemRename}
      onItemMenu={p.onItemMenu}
      onAdd={add}
      tail={tail ? <AddItemRow key={`tail-${t.id}`} openAtFirst={tailOpen} onAdd={(text) => add(null, text)} /> : null}
    />
  );

  return (
    <article className={`tp-detail ${colorClass(t.color)}`} aria-label={`Шаблон «${t.name}»`}>
      <div className="tp-top">
        <span className="badge kind-pill">Шаблон</span>
        <Button variant="ghost" icon aria-label="Действия с шаблоном" onClick={(e) => p.onMenu(e.currentTarget)}>
          <IconMoreHorizontal />
        </Button>
        <span className="spacer" />
        <Button variant="primary" disabled={p.view.items.length === 0} onClick={p.onUse}>
          <IconUse /> Использовать
        </Button>
      </div>
      {editingTitle ? (
        <InlineNameInput
          value={t.name}
          placeholder="Название шаблона"
          onDone={(name) => afterDone(p.onRename(name), () => setEditingTitle(false))}
          onCancel={() => setEditingTitle(false)}
        />
      ) : (
        <h2 className="tp-title h-title" title={RENAME_TIP} onDoubleClick={() => setEditingTitle(true)}>{t.name}</h2>
      )}
      {editingDescription ? (
        <InlineNameInput
          value={t.description ?? ""}
          placeholder="Когда и зачем этот чек-лист"
          onDone={(text) => afterDone(p.onDescription(text), () => setEditingDescription(false))}
          onCancel={() => setEditingDescription(false)}
        />
      ) : (
        <p className={`tp-desc${t.description ? "" : " hint"}`} onClick={() => setEditingDescription(true)}>
          {t.description || "Добавить описание"}
        </p>
      )}
      <p className="hint tp-meta">
        {p.view.items.length === 0 ? "пока ни одного пункта" : itemsSectionsLabel(p.view.items.length, p.view.sections.length)}
        {p.view.runs.length > 0 && ` · ${usedTimesLabel(p.view.runs.length)}`}
      </p>
      {p.view.items.length === 0 && p.view.sections.length === 0 ? (
        <div className="body2 one">
          <div className="tp-col">
            <p>Пока ни одного пункта</p>
            <AddItemRow
              key={`first-${t.id}`}
              openAtFirst
              onAdd={(text) => {
                // A first item keeps the add row outside sections open once the columns
                // appear; after a first section its own add row takes the next lines.
                if (parseAddEntry(text)?.kind === "item") setTailOpen(true);
                return add(null, text);
              }}
            />
            <p className="hint"><Kbd>Enter</Kbd> следующий пункт</p>
            <p className="hint"><Kbd>#</Kbd> в начале строки — новая секция</p>
          </div>
        </div>
      ) : (
        <DndContext sensors={sensors} collisionDetection={itemCollision} onDragStart={onDragStart} onDragOver={onDragOver} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
          <div className="body2">
            {column(left, false)}
            {column(right, true)}
          </div>
          <DragOverlay dropAnimation={null}>
            {draggedItem ? <div className="it is-dragging"><IconGrip /> {draggedItem.text}</div> : null}
          </DragOverlay>
        </DndContext>
      )}
    </article>
  );
}

type SectionColumnProps = {
  groups: TemplateGroup[];
  folded: ReadonlySet<string>;
  // The section marked as the drop target (null: outside sections), or none.
  dropSection: string | null | undefined;
  // The section just made from an add row, whose own add row opens with the focus.
  freshSection: string | null;
  onToggleSection(id: string): void;
  onSectionRename(id: string, title: string): Done;
  onItemRename(id: string, text: string): Done;
  onItemMenu(item: TemplateItem, anchor: Anchor): void;
  onAdd(sectionId: string | null, text: string): Done;
  tail: React.ReactNode;
};

function SectionColumn(p: SectionColumnProps) {
  return (
    <div className="tp-col">
      {p.groups.map((g) => <SectionGroup key={g.key} group={g} {...p} />)}
      {p.tail}
    </div>
  );
}

function SectionGroup({
  group, folded, dropSection, freshSection, onToggleSection, onSectionRename, onItemRename, onItemMenu, onAdd,
}: SectionColumnProps & { group: TemplateGroup }) {
  const section = group.section;
  const drop = useDroppable({ id: sectionDropId(section?.id ?? null) });
  const open = !section || !folded.has(section.id);
  return (
    <section ref={drop.setNodeRef} className={section ? "tp-group" : "tp-group loose"} aria-label={section?.title ?? "Без секции"}>
      {section && (
        <SectionHeader
          title={section.title}
          count={group.items.length}
          open={open}
          onToggle={() => onToggleSection(section.id)}
          onRename={(title) => onSectionRename(section.id, title)}
          dropMark={dropSection === section.id}
        />
      )}
      {open && group.items.map((item) => (
        <TemplateItemRow key={item.id} item={item} onRename={(text) => onItemRename(item.id, text)} onMenu={(anchor) => onItemMenu(item, anchor)} />
      ))}
      {section && open && <AddItemRow openAtFirst={section.id === freshSection} onAdd={(text) => onAdd(section.id, text)} />}
    </section>
  );
}

function TemplateItemRow({ item, onRename, onMenu }: { item: TemplateItem; onRename(text: string): Done; onMenu(anchor: Anchor): void }) {
  const [renaming, setRenaming] = useState(false);
  const drag = useDraggable({ id: item.id, disabled: renaming });
  const drop = useDroppable({ id: item.id });
  return (
    <div
      ref={(el) => {
        drag.setNodeRef(el);
        drop.setNodeRef(el);
      }}
      className="it tp-item"
      style={drag.isDragging ? { opacity: 0.4 } : undefined}
      {...(renaming ? {} : drag.listeners)}
      onDoubleClick={() => setRenaming(true)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className="tp-grip" aria-hidden="true" {...touchDragProps(true)}><IconGrip /></span>
      <span className="chk" aria-hidden="true" />
      {renaming ? (
        <InlineNameInput
          value={item.text}
          placeholder="Пункт"
          onDone={(text) => afterDone(onRename(text), () => setRenaming(false))}
          onCancel={() => setRenaming(false)}
        />
      ) : (
        <span className="tp-text" title={RENAME_TIP}>{item.text}</span>
      )}
      <button
        type="button"
        className="btn btn-ghost btn-icon btn-sm"
        aria-label="Действия"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          onMenu(e.currentTarget);
        }}
      >
        <IconMoreHorizontal />
      </button>
    </div>
  );
}
