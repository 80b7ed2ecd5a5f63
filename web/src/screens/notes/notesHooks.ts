// Small hooks of the Notes screen: the feed's column count, the note opened from elsewhere,
// and the keys of selection mode and of the search field.
import { type RefObject, useEffect, useRef, useState } from "react";
import { noteColumns } from "../../components/notes/noteText";
import { hasCtrl, isEditableTarget } from "../../lib/keys";
import { useAppStore } from "../../lib/store";

// Three columns until the feed has been measured.
export function useFeedColumns(feed: RefObject<HTMLElement | null>): number {
  const [columns, setColumns] = useState(3);
  useEffect(() => {
    const el = feed.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(([entry]) => setColumns(noteColumns(entry.contentRect.width)));
    watch.observe(el);
    return () => watch.disconnect();
  }, [feed]);
  return columns;
}

// A note opened from the palette or another screen: `onOpen` clears the filters and makes
// it current; after each list read the screen scrolls to it, until it has been found.
export function usePendingNote(reads: number, onOpen: (id: string) => void): void {
  const pending = useAppStore((s) => s.pendingOpen);
  const target = useRef<string | null>(null);
  const latest = useRef(onOpen);
  latest.current = onOpen;

  const scroll = () => {
    const id = target.current;
    const el = id ? [...document.querySelectorAll<HTMLElement>("[data-note]")].find((e) => e.dataset.note === id) : null;
    if (!el) return;
    target.current = null;
    el.scrollIntoView?.({ behavior: "smooth", block: "center" });
  };

  useEffect(() => {
    if (pending?.kind !== "note") return;
    const id = useAppStore.getState().takePending("note");
    if (!id) return;
    target.current = id;
    latest.current(id);
    // With no filter to clear no read follows, and the note may be on screen already.
    scroll();
  }, [pending]);

  useEffect(scroll, [reads]);
}

export function useNotesKeys(picking: boolean, onDelete: () => void, onEndPicking: () => void, onSearch: () => void): void {
  const latest = useRef({ picking, onDelete, onEndPicking, onSearch });
  latest.current = { picking, onDelete, onEndPicking, onSearch };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const h = latest.current;
      // The web view's own find bar would search the page text, not the notes.
      if (hasCtrl(e) && !e.altKey && e.code === "KeyF") {
        e.preventDefault();
        h.onSearch();
        return;
      }
      if (!h.picking || isEditableTarget(e.target)) return;
      if (e.key === "Delete") {
        e.preventDefault();
        h.onDelete();
      } else if (e.key === "Escape") {
        h.onEndPicking();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}
