// What the timeline draws on its plot: bars, drag ghosts and the draft of a new task.

import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { useLayoutEffect, useRef, useState } from "react";
import { colorClass } from "../../components/ui/kit";
import { daysBetween, dragLabelLeft, plusDays, spanGeometry } from "./ganttMath";
import { dateRangeText } from "./roadmapText";

export type Span = { start: string; end: string };
export type Draft = { milestoneId: string; start: string; end: string };

// The text beside a dragged or drawn span, kept whole inside the plot (`room` px wide):
// after the span, or before it where the plot's edge would cut it. Placed once its own
// width is known, before it is painted.
export function DragLabel({ left, right, room, children }: { left: number; right: number; room: number; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) el.style.left = `${dragLabelLeft(left, right, el.offsetWidth, room)}px`;
  });
  return <div ref={ref} className="rg-drag-label" role="status" style={{ left: right + 8 }}>{children}</div>;
}

export function DraftBar({ span, origin, k, room, color, label }: { span: Span; origin: string; k: number; room: number; color: string | null; label: string }) {
  const g = spanGeometry(origin, span.start, span.end, k);
  return (
    <>
      <div className={`rg-draft ${colorClass(color)}`} style={{ left: g.left, width: g.width }} />
      <DragLabel left={g.left} right={g.left + g.width} room={room}>{label}</DragLabel>
    </>
  );
}

export function DraftField({ draft, origin, k, color, onDone }: {
  draft: Draft;
  origin: string;
  k: number;
  color: string | null;
  onDone(title: string | null): void;
}) {
  const [text, setText] = useState("");
  const g = spanGeometry(origin, draft.start, draft.end, k);
  return (
    <>
      <div className={`rg-draft ${colorClass(color)}`} style={{ left: g.left, width: g.width }} />
      <input
        className="rg-draft-field"
        aria-label="Название новой задачи"
        placeholder={`Задача · ${dateRangeText(draft.start, draft.end)}`}
        autoFocus
        style={{ left: g.left, top: 22 }}
        value={text}
        onPointerDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => onDone(text.trim() || null)}
        onKeyDown={(e) => {
          if (e.key === "Enter") onDone(text.trim() || null);
          else if (e.key === "Escape") onDone(null);
        }}
      />
    </>
  );
}

export function Bar({ className, label, geometry, fill, text, onPress, onMenu, children }: {
  children?: ReactNode;
  className: string;
  label: string;
  geometry: { left: number; width: number };
  fill?: number;
  text?: string;
  onPress(e: ReactPointerEvent): void;
  onMenu(p: { x: number; y: number }): void;
}) {
  return (
    <div
      role="button"
      aria-label={label}
      className={`rg-bar ${className}`}
      style={{ left: geometry.left, width: geometry.width }}
      onPointerDown={onPress}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      {fill !== undefined && <i className="rg-fill" style={{ width: `${fill * 100}%` }} />}
      {text && geometry.width > 60 && <span className="rg-bar-text">{text}</span>}
      {children}
    </div>
  );
}

export function Ghost({ span, days, origin, k, room, label, diamond = false }: {
  span: Span; days: number; origin: string; k: number; room: number; label: string; diamond?: boolean;
}) {
  const g = spanGeometry(origin, plusDays(span.start, days), plusDays(span.end, days), k);
  return (
    <>
      {diamond ? (
        // A deadline's ghost sits at the centre of its shifted end day.
        <div className="rg-diamond rg-diamond-ghost" style={{ left: (daysBetween(origin, plusDays(span.end, days)) + 0.5) * k }} />
      ) : (
        <div className="rg-ghost" style={{ left: g.left, width: g.width }} />
      )}
      <div className="rg-guide" style={{ left: g.left }} />
      <DragLabel left={g.left} right={g.left + g.width} room={room}>{label}</DragLabel>
    </>
  );
}
