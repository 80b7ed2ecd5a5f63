// Home's "Записки" block: the newest note, read-only, and the quick note input.

import { NoteCard } from "../../components/notes/NoteCard";
import { QuickNoteInput } from "../../components/notes/QuickNoteInput";
import { type Note, api } from "../../lib/api";
import { dayKey } from "../../lib/dates";
import { useCoarsePointer } from "../../lib/screen";
import { useAppStore } from "../../lib/store";
import { type BlockFrame, HomeBlock, goTo } from "./HomeBlock";

export function NotesBlock({ notes, now, ...frame }: { notes: Note[]; now: Date } & BlockFrame) {
  const coarse = useCoarsePointer();
  const today = dayKey(now);
  const newest = [...notes].sort((a, b) => b.createdAt - a.createdAt)[0];
  const openNewest = () => newest && useAppStore.getState().openTarget({ kind: "note", id: newest.id });
  const notesToday = notes.filter((n) => dayKey(n.createdAt) === today).length;
  return (
    <HomeBlock
      title="Записки"
      count={notesToday > 0 ? `${notes.length} · ${notesToday} сегодня` : String(notes.length)}
      onHeader={() => goTo("notes")}
      {...frame}
    >
      {newest ? (
        // Read-only here: opening the card, its menu and its task mark all lead to the
        // note in the notes section, where it can be edited.
        <div role="listbox" aria-label="Последняя записка">
          <NoteCard note={newest} now={now} onOpen={openNewest} onMenu={openNewest} onToTask={openNewest} />
        </div>
      ) : (
        <div className="empty">Записок пока нет</div>
      )}
      <QuickNoteInput hint={false} phone={coarse} onSave={(text) => api.noteCreate(text)} />
    </HomeBlock>
  );
}
