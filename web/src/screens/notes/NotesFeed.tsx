// The notes under the tag bar: groups by day, each as cards in columns (feed) or rows
// (list), every note in a swipe row for phones.
import type { ReactNode } from "react";
import { NoteCard, NoteCardEditor } from "../../components/notes/NoteCard";
import { NoteRow } from "../../components/notes/NoteRow";
import { type NoteGroup } from "../../components/notes/noteText";
import { SwipeRow } from "../../components/SwipeRow";
import type { Note } from "../../lib/api";
import type { Anchor } from "../../components/ui/kit";

export type NoteHandlers = {
  open: (note: Note, withCtrl: boolean) => void;
  edit: (note: Note, text: string) => void;
  cancelEdit: () => void;
  color: (note: Note, color: string | null) => void;
  menu: (note: Note, anchor: Anchor) => void;
  toTask: (note: Note) => void;
};

export type NotesFeedProps = {
  groups: NoteGroup<Note>[];
  view: "feed" | "list";
  columns: number;
  query: string;
  picking: boolean;
  picked: readonly string[];
  // Marked in the list, where a click only makes a note current.
  current: string | null;
  editing: { id: string; draft?: string } | null;
  touch: boolean;
  swipes: boolean;
  on: NoteHandlers;
};

export function NotesFeed({ groups, view, columns, query, picking, picked, current, editing, touch, swipes, on }: NotesFeedProps) {
  const centre = () => ({ x: window.innerWidth / 2, y: window.innerHeight / 2 });
  const swiped = (note: Note, child: ReactNode) => (
    <SwipeRow
      key={note.id}
      enabled={swipes && editing?.id !== note.id}
      right={{ label: note.taskId ? "К задаче" : "В задачу", run: () => on.toTask(note) }}
      left={{ label: "Меню", run: () => on.menu(note, centre()) }}
    >
      {child}
    </SwipeRow>
  );
  return (
    <>
      {groups.map((group) => (
        <section key={group.key} className="ngroup" aria-label={group.title}>
          <div className="day-h">
            <span className="h3">{group.title}</span>
            <span className="hint">{group.notes.length}</span>
          </div>
          {view === "list" ? (
            <div className="nlist">
              {group.notes.map((note) => swiped(note, (
                <NoteRow
                  note={note}
                  selected={picking ? picked.includes(note.id) : current === note.id}
                  onOpen={(ctrl) => on.open(note, ctrl)}
                  onMenu={(p) => on.menu(note, p)}
                />
              )))}
            </div>
          ) : (
            <div className={`ngrid c${columns}`} role="listbox" aria-multiselectable={picking || undefined} aria-label={group.title}>
              {group.notes.map((note) => swiped(note, (
                editing?.id === note.id ? (
                  <NoteCardEditor
                    note={note}
                    selected={picked.includes(note.id)}
                    draft={editing.draft}
                    touch={touch}
                    onEdit={(text) => on.edit(note, text)}
                    onCancelEdit={on.cancelEdit}
                    onColor={(c) => on.color(note, c)}
                  />
                ) : (
                  <NoteCard
                    note={note}
                    query={query}
                    selected={picked.includes(note.id)}
                    picking={picking}
                    onOpen={(ctrl) => on.open(note, ctrl)}
                    onMenu={(p) => on.menu(note, p)}
                    onToTask={() => on.toTask(note)}
                  />
                )
              )))}
            </div>
          )}
        </section>
      ))}
    </>
  );
}
