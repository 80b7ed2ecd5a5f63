// A custom scroll strip over a range in any unit (days, weeks).
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";

export type StripGeometry = { span: number; f: number; room: number; p: number };

export function stripGeometry(start: number, total: number, visible: number, value: number): StripGeometry {
  const span = Math.max(total, visible, 1);
  const f = Math.min(1, visible / span);
  const room = Math.max(0, span - visible);
  const p = room === 0 ? 0 : Math.min(1, Math.max(0, (value - start) / room));
  return { span, f, room, p };
}

export function clampToStrip(value: number, start: number, room: number): number {
  return Math.min(start + room, Math.max(start, value));
}

export function stripKeyDelta(key: string, orientation: "horizontal" | "vertical", visible: number): number | null {
  if (key === "PageUp") return -visible;
  if (key === "PageDown") return visible;
  const back = orientation === "horizontal" ? "ArrowLeft" : "ArrowUp";
  const forward = orientation === "horizontal" ? "ArrowRight" : "ArrowDown";
  if (key === back) return -visible / 10;
  if (key === forward) return visible / 10;
  return null;
}

export type ScrollStripProps = {
  start: number;
  total: number;
  visible: number;
  value: number;
  onScroll: (value: number) => void;
  label: string;
  className?: string;
  orientation?: "horizontal" | "vertical";
};

export function ScrollStrip({ start, total, visible, value, onScroll, label, className, orientation = "horizontal" }: ScrollStripProps) {
  const track = useRef<HTMLDivElement>(null);
  const drag = useRef<{ pointer: number; startValue: number; startPos: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const { f, room, p } = stripGeometry(start, total, visible, value);
  if (f >= 0.999) return null;

  const horizontal = orientation === "horizontal";
  const length = () => {
    const r = track.current?.getBoundingClientRect();
    return r ? (horizontal ? r.width : r.height) : 0;
  };
  const pos = (e: PointerEvent) => (horizontal ? e.clientX : e.clientY);

  const onThumbDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    drag.current = { pointer: e.pointerId, startValue: value, startPos: pos(e) };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragging(true);
  };
  const onThumbMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    const usable = length() * (1 - f);
    if (!(usable > 0)) return;
    onScroll(clampToStrip(d.startValue + ((pos(e) - d.startPos) / usable) * room, start, room));
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const onTrackDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !track.current) return;
    const r = track.current.getBoundingClientRect();
    const at = (pos(e) - (horizontal ? r.left : r.top)) / (horizontal ? r.width : r.height);
    const delta = at < p * (1 - f) ? -visible : visible;
    onScroll(clampToStrip(value + delta, start, room));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const delta = stripKeyDelta(e.key, orientation, visible);
    if (delta === null) return;
    e.preventDefault();
    onScroll(clampToStrip(value + delta, start, room));
  };

  const thumbStyle = horizontal
    ? { left: `${p * (1 - f) * 100}%`, width: `${f * 100}%` }
    : { top: `${p * (1 - f) * 100}%`, height: `${f * 100}%` };
  return (
    <div
      ref={track}
      className={[horizontal ? "hscroll" : "vscroll", dragging ? "drag" : "", className ?? ""].filter(Boolean).join(" ")}
      role="scrollbar"
      aria-label={label}
      aria-orientation={orientation}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(p * 100)}
      tabIndex={0}
      onPointerDown={onTrackDown}
      onKeyDown={onKeyDown}
    >
      <div
        className={dragging ? "thumb drag" : "thumb"}
        style={thumbStyle}
        onPointerDown={onThumbDown}
        onPointerMove={onThumbMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      />
    </div>
  );
}
