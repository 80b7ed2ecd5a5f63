// A side column whose width the user drags; the width is kept in local storage per panel.
import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";

export const SIDE_PANEL_STEP = 16;
const storageKey = (id: string) => `side-panel:${id}`;

export function clampWidth(width: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, width));
}

export function readPanelWidth(id: string, fallback: number, min: number, max: number): number {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(storageKey(id));
  } catch {
    return fallback;
  }
  const n = stored === null || stored.trim() === "" ? NaN : Number(stored);
  return Number.isFinite(n) && n > 0 ? clampWidth(n, min, max) : fallback;
}

export function storePanelWidth(id: string, width: number): void {
  try {
    window.localStorage.setItem(storageKey(id), String(Math.round(width)));
  } catch {
    // The width then starts from the default next time.
  }
}

export type SidePanelProps = {
  id: string;
  defaultWidth: number;
  min?: number;
  max?: number;
  className?: string;
  children?: ReactNode;
};

export function SidePanel({ id, defaultWidth, min = 200, max = 480, className, children }: SidePanelProps) {
  const [width, setWidth] = useState(() => readPanelWidth(id, defaultWidth, min, max));
  const panel = useRef<HTMLDivElement>(null);
  const drag = useRef<{ pointer: number; x: number; width: number; last: number } | null>(null);
  const [active, setActive] = useState(false);

  const keep = (w: number) => {
    const clamped = clampWidth(w, min, max);
    setWidth(clamped);
    storePanelWidth(id, clamped);
  };
  const endDrag = (commit: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    setActive(false);
    document.body.classList.remove("is-resizing");
    if (commit) keep(d.last);
    else if (panel.current) panel.current.style.width = `${d.width}px`;
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    drag.current = { pointer: e.pointerId, x: e.clientX, width, last: width };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.classList.add("is-resizing");
    setActive(true);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    d.last = clampWidth(d.width + (e.clientX - d.x), min, max);
    // Written straight to the element; stored only on release.
    if (panel.current) panel.current.style.width = `${d.last}px`;
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "ArrowLeft") keep(width - SIDE_PANEL_STEP);
    else if (e.key === "ArrowRight") keep(width + SIDE_PANEL_STEP);
    else return;
    e.preventDefault();
  };

  return (
    <div ref={panel} className={className ? `side-panel ${className}` : "side-panel"} style={{ width }}>
      {children}
      <div
        className={active ? "side-resizer is-active" : "side-resizer"}
        role="separator"
        aria-orientation="vertical"
        aria-label="Ширина панели"
        aria-valuenow={Math.round(width)}
        aria-valuemin={min}
        aria-valuemax={max}
        tabIndex={0}
        onDoubleClick={() => keep(defaultWidth)}
        onKeyDown={onKeyDown}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => endDrag(true)}
        onPointerCancel={() => endDrag(false)}
      />
    </div>
  );
}
