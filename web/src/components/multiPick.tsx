// Multi-selection of list entries, with its toolbar.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { isEditableTarget, isListDelete } from "../lib/keys";
import { IconClose, IconDelete } from "./icons";

// The next picked list after a toggle; a Ctrl/Cmd click beside a plainly selected entry
// (the anchor) starts from that entry.
export function togglePicked(picked: string[], universe: readonly string[], id: string, anchor?: string | null): string[] {
  let next = picked.filter((x) => universe.includes(x));
  if (next.length === 0 && anchor && anchor !== id && universe.includes(anchor)) next = [anchor];
  return next.includes(id) ? next.filter((x) => x !== id) : [...next, id];
}

export type MultiPick = {
  picked: string[];
  toggle: (id: string, anchor?: string | null) => void;
  clear: () => void;
  remove: () => void;
  setPicked: (ids: string[]) => void;
};

export function useMultiPick(universe: readonly string[], onRemove: (ids: string[]) => void, keysOn = true): MultiPick {
  const [raw, setPicked] = useState<string[]>([]);
  const picked = useMemo(() => raw.filter((id) => universe.includes(id)), [raw, universe]);
  const latest = useRef({ picked, onRemove, universe });
  latest.current = { picked, onRemove, universe };

  const toggle = useCallback((id: string, anchor?: string | null) => {
    setPicked((prev) => togglePicked(prev, latest.current.universe, id, anchor));
  }, []);
  const clear = useCallback(() => setPicked([]), []);
  const remove = useCallback(() => {
    const ids = latest.current.picked;
    if (ids.length === 0) return;
    latest.current.onRemove(ids);
    setPicked([]);
  }, []);

  const active = keysOn && picked.length > 0;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target)) return;
      if (isListDelete(e)) {
        e.preventDefault();
        remove();
      } else if (e.key === "Escape") {
        clear();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [active, remove, clear]);

  return { picked, toggle, clear, remove, setPicked };
}

export type SelectionBarProps = { count: number; onDelete: () => void; onClear: () => void; children?: ReactNode };

export function SelectionBar({ count, onDelete, onClear, children }: SelectionBarProps) {
  if (count === 0) return null;
  return (
    <div className="bulk flex items-center gap-2" role="toolbar" aria-label="Выбранное">
      <span className="font-semibold">{count} выбрано</span>
      {children}
      <button type="button" className="btn btn-danger btn-sm" onClick={onDelete}>
        <IconDelete />
        Удалить
      </button>
      <button type="button" className="btn btn-ghost btn-sm btn-icon" aria-label="Снять выделение · Esc" onClick={onClear}>
        <IconClose />
      </button>
    </div>
  );
}
