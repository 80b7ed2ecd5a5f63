// The Notes screen's data: the shown list (search and tag filter applied), the tag counts
// and the total, read together and re-read on every change of notes or tasks. The
// commands the screen sends are here too. A refused command leaves its reason in
// `failure`, and the next read shows the true state.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type Note, type NotePatch, type TagCount, api } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { useAppStore } from "../../lib/store";
import { errorText } from "../../lib/texts";

export type NotesData = { notes: Note[]; tags: TagCount[]; total: number; reads: number };

// The core reads a left-out key as "keep" and a null colour as "clear": only the keys
// that change travel.
type NoteChange = { text: string } | { pinned: boolean } | { color: string | null };
const patch = (change: NoteChange): NotePatch => change;

export function useNotes(query: string, tag: string | null) {
  const [data, setData] = useState<NotesData>({ notes: [], tags: [], total: 0, reads: 0 });
  const [failure, setFailure] = useState<string | null>(null);
  // Typing sends a read per letter; an answer to an older letter must not replace a newer one.
  const asked = useRef(0);
  const latest = useRef({ query, tag });
  latest.current = { query, tag };

  const read = useCallback(async () => {
    if (!isNative) return;
    const ticket = ++asked.current;
    const { query: q, tag: t } = latest.current;
    try {
      const [notes, tags, all] = await Promise.all([api.notes(q === "" ? null : q, t), api.noteTags(), api.notes()]);
      if (ticket !== asked.current) return;
      setData((d) => ({ notes, tags, total: all.length, reads: d.reads + 1 }));
    } catch (e) {
      if (ticket === asked.current) setFailure(errorText(e));
    }
  }, []);
  useEffect(() => void read(), [query, tag, read]);
  useCoreChanged(["notes", "tasks"], () => void read());

  const actions = useMemo(() => {
    // Every command but create reports its refusal here; create's caller keeps the text.
    const tell = (call: () => Promise<unknown>) => async () => {
      setFailure(null);
      try {
        await call();
        return true;
      } catch (e) {
        setFailure(errorText(e));
        return false;
      }
    };
    return {
      // Rejects on refusal: the note input keeps the text and shows why.
      create: (text: string) => api.noteCreate(text),
      // The empty search's "Записать": its text is still in the search field, so the reason is told here.
      createReported: (text: string) => void tell(() => api.noteCreate(text))(),
      edit: (id: string, text: string) => tell(() => api.noteUpdate(id, patch({ text })))(),
      setPinned: (id: string, pinned: boolean) => void tell(() => api.noteUpdate(id, patch({ pinned })))(),
      setColor: (id: string, color: string | null) => void tell(() => api.noteUpdate(id, patch({ color })))(),
      pinMany: (ids: string[]) => void tell(() => Promise.all(ids.map((id) => api.noteUpdate(id, patch({ pinned: true })))))(),
      remove: (id: string) => void tell(() => api.noteDelete(id))(),
      removeMany: (ids: string[]) => void (ids.length > 0 && tell(() => api.notesDelete(ids))()),
      // Tasks opens on the task only once it exists; a refusal keeps the screen in place.
      toTask: async (note: Note) => {
        let id = note.taskId;
        if (!id && !(await tell(async () => { id = (await api.noteToTask(note.id)).id; })())) return;
        if (id) useAppStore.getState().openTarget({ kind: "task", id });
      },
      toTaskMany: (ids: string[]) => void tell(() => Promise.all(ids.map((id) => api.noteToTask(id))))(),
      dismiss: () => setFailure(null),
    };
  }, []);

  return { ...data, failure, actions };
}

export type NoteActions = ReturnType<typeof useNotes>["actions"];
