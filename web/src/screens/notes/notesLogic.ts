// The Notes screen's rules that need no page: the found line, what a click on a note
// does, and which notes a bulk action reaches.

import { notesWord } from "../../components/notes/noteText";

// The tag bar's caption while a search runs, or null when there is no search.
export function foundLine(query: string, found: number): string | null {
  const q = query.trim();
  if (!q) return null;
  if (found === 0) return `Ничего по «${q}»`;
  return `${found} ${notesWord(found)} по «${q}» · ищу в тексте и тегах`;
}

export type Pick = { picking: boolean; picked: string[]; current: string | null };
export type ClickResult = Pick & { edit: boolean };

const toggled = (ids: readonly string[], id: string) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]);

// A click on a note: it always becomes current; in selection mode it is toggled; a Ctrl or
// Cmd click starts selection with the note that was current beside it; a plain click asks
// for the inline editor.
export function noteClick(state: Pick, id: string, ctrl: boolean): ClickResult {
  if (state.picking) return { picking: true, picked: toggled(state.picked, id), current: id, edit: false };
  if (ctrl) {
    const picked = state.current && state.current !== id ? [state.current, id] : [id];
    return { picking: true, picked, current: id, edit: false };
  }
  return { ...state, current: id, edit: true };
}

type Listed = { id: string; taskId: string | null };

// The picked notes that are still shown; a note deleted meanwhile is no longer a target.
export function shownPicked<T extends Listed>(picked: readonly string[], notes: readonly T[]): T[] {
  return notes.filter((n) => picked.includes(n.id));
}

// "В задачи" leaves out the notes that already have a task, so none gets a second one.
export function toTaskTargets(picked: readonly string[], notes: readonly Listed[]): string[] {
  return shownPicked(picked, notes).filter((n) => !n.taskId).map((n) => n.id);
}
