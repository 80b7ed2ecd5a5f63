// Today's sessions: the history switch, the day's finished total, the rows in their own
// order (drag to reorder, the running one stays put) and the button for a past session.

import { DndContext, type DragEndEvent, useDraggable, useDroppable } from "@dnd-kit/core";
import type { CSSProperties } from "react";
import { touchDragProps, useDragSensors } from "../../components/dragSensors";
import { IconHistory, IconPlus } from "../../components/icons";
import type { FocusSession, Position } from "../../lib/api";
import { formatHms } from "../../lib/focusTime";
import { Button } from "../../components/ui/kit";
import { rowDropPosition } from "./focusLogic";
import { SessionRow } from "./SessionRow";

export type TodaySessionsProps = {
  sessions: FocusSession[];
  now: number;
  finishedTotal: number;
  selectedId: string | null;
  pickedIds: readonly string[];
  onSelect(session: FocusSession, withCtrl: boolean): void;
  onMenu(session: FocusSession, point: { x: number; y: number }): void;
  onAdd(): void;
  onHistory(): void;
  historyOpen: boolean;
  onMove(id: string, position: Position): void;
};

export function TodaySessions(p: TodaySessionsProps) {
  const sensors = useDragSensors();
  const ids = p.sessions.map((s) => s.id);
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const id = String(active.id);
    const position = rowDropPosition(ids, id, over ? String(over.id) : null);
    if (position) p.onMove(id, position);
  };
  return (
    <section className="fs-today" aria-label="Сегодня">
      <Button className="fs-hist" aria-pressed={p.historyOpen} onClick={p.onHistory}>
        <IconHistory aria-hidden="true" /> История и статистика
      </Button>
      <div className="fs-head">
        <span className="h3">Сегодня</span>
        <span className="fs-total">{formatHms(p.finishedTotal)}</span>
      </div>
      {p.sessions.length === 0 ? (
        <p className="empty">Сегодня ещё ничего не засекали.</p>
      ) : (
        <DndContext sensors={sensors} onDragEnd={onDragEnd}>
          <div role="listbox" aria-label="Сессии за сегодня" aria-multiselectable="true" className="fs-list">
            {p.sessions.map((s) => (
              <SortableRow key={s.id} {...p} session={s} />
            ))}
          </div>
        </DndContext>
      )}
      <Button variant="ghost" className="fs-add-btn" onClick={p.onAdd}>
        <IconPlus aria-hidden="true" /> Добавить сессию
      </Button>
    </section>
  );
}

function SortableRow({ session, now, selectedId, pickedIds, onSelect, onMenu }: TodaySessionsProps & { session: FocusSession }) {
  const running = session.endedAt === null;
  const selected = selectedId === session.id;
  const drag = useDraggable({ id: session.id, disabled: running });
  const drop = useDroppable({ id: session.id });
  const t = drag.transform;
  const style: CSSProperties | undefined = t ? { transform: `translate3d(${t.x}px, ${t.y}px, 0)`, zIndex: 2 } : undefined;
  return (
    <SessionRow
      session={session}
      now={now}
      selected={selected}
      picked={pickedIds.includes(session.id)}
      onSelect={(withCtrl) => onSelect(session, withCtrl)}
      onMenu={(point) => onMenu(session, point)}
      dragRef={(el) => {
        drag.setNodeRef(el);
        drop.setNodeRef(el);
      }}
      dragProps={{
        ...drag.listeners,
        ...drag.attributes,
        ...touchDragProps(selected && !running),
        style,
      }}
      dragging={drag.isDragging}
    />
  );
}
