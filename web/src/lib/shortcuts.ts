// Document-level shortcut hooks shared by the list screens.
import { useEffect, useRef } from "react";
import { hasCtrl, isEditableTarget, isListDelete, keyIs } from "./keys";

function useDocumentKeys(enabled: boolean, handle: (e: KeyboardEvent) => void): void {
  const latest = useRef(handle);
  latest.current = handle;
  useEffect(() => {
    if (!enabled) return;
    const listener = (e: KeyboardEvent) => latest.current(e);
    document.addEventListener("keydown", listener);
    return () => document.removeEventListener("keydown", listener);
  }, [enabled]);
}

export type NoteShortcuts = { onDelete(): void; onPin(): void; onCopy(): void };

export function noteShortcutAction(e: KeyboardEvent, h: NoteShortcuts): (() => void) | null {
  if (isEditableTarget(e.target) || e.altKey) return null;
  if (hasCtrl(e)) return keyIs(e, "c") ? h.onCopy : null;
  if (e.key === "Delete") return isListDelete(e) ? h.onDelete : null;
  if (keyIs(e, "p")) return h.onPin;
  return null;
}

export function useNoteShortcuts(enabled: boolean, onDelete: () => void, onPin: () => void, onCopy: () => void): void {
  useDocumentKeys(enabled, (e) => {
    const action = noteShortcutAction(e, { onDelete, onPin, onCopy });
    if (!action) return;
    e.preventDefault();
    action();
  });
}

export type TaskShortcuts = { onDelete(): void; onSchedule?: () => void };

export function taskShortcutAction(e: KeyboardEvent, h: TaskShortcuts): (() => void) | null {
  if (isEditableTarget(e.target) || hasCtrl(e) || e.altKey) return null;
  if (e.key === "Delete") return isListDelete(e) ? h.onDelete : null;
  if (keyIs(e, "s") && h.onSchedule) return h.onSchedule;
  return null;
}

export function useTaskShortcuts(enabled: boolean, onDelete: () => void, onSchedule?: () => void): void {
  useDocumentKeys(enabled, (e) => {
    const action = taskShortcutAction(e, { onDelete, onSchedule });
    if (!action) return;
    e.preventDefault();
    action();
  });
}

export type ListShortcuts = {
  hasSelection: boolean;
  picking: boolean;
  onNew(): void;
  onSearch(): void;
  onRename(): void;
  onDuplicate(): void;
  onDelete(): void;
};

export function listShortcutAction(e: KeyboardEvent, h: ListShortcuts): (() => void) | null {
  if (e.altKey) return null;
  const ctrl = hasCtrl(e);
  if (ctrl && keyIs(e, "f")) return h.onSearch;
  if (isEditableTarget(e.target)) return null;
  if (ctrl) return keyIs(e, "d") && h.hasSelection && !h.picking ? h.onDuplicate : null;
  if (keyIs(e, "n") && !e.shiftKey) return h.onNew;
  if (!h.hasSelection) return null;
  if (e.key === "F2") return h.picking ? null : h.onRename;
  if (e.key === "Delete") return isListDelete(e) ? h.onDelete : null;
  return null;
}

export function useListShortcuts(
  enabled: boolean,
  hasSelection: boolean,
  picking: boolean,
  onNew: () => void,
  onSearch: () => void,
  onRename: () => void,
  onDuplicate: () => void,
  onDelete: () => void,
): void {
  useDocumentKeys(enabled, (e) => {
    const action = listShortcutAction(e, { hasSelection, picking, onNew, onSearch, onRename, onDuplicate, onDelete });
    if (!action) return;
    e.preventDefault();
    action();
  });
}
