// The Notes screen: the note input, the tag bar and the notes as a feed of cards or a
// list, with the note menu, selection mode and the phone layout around them.
import "../../styles/notes.css";
import { useMemo, useRef, useState } from "react";
import { AttachTaskPicker } from "../../components/AttachTaskPicker";
import { QuickNoteInput } from "../../components/notes/QuickNoteInput";
import { TagBar } from "../../components/notes/TagBar";
import { groupNotesByDay } from "../../components/notes/noteText";
import { useAttachPicker } from "../../components/useAttachPicker";
import { type Note, quietly } from "../../lib/api";
import { useCoarsePointer, useNarrowScreen } from "../../lib/screen";
import { useNoteShortcuts } from "../../lib/shortcuts";
import { type Anchor, Button } from "../../components/ui/kit";
import { NoteMenu } from "./NoteMenu";
import { NotesEmpty } from "./NotesEmpty";
import { NotesFeed } from "./NotesFeed";
import { NotesHeader, type NotesView } from "./NotesHeader";
import { NotesSelectionBar } from "./NotesSelectionBar";
import { foundLine, noteClick, shownPicked, toTaskTargets } from "./notesLogic";
import { useFeedColumns, useNotesKeys, usePendingNote } from "./notesHooks";
import { useNotes } from "./useNotes";

type Point = { x: number; y: number };

// The clipboard is the browser's, not the core's: it refuses only a page without focus, which a click gives.
const copy = (text: string) => quietly(() => navigator.clipboard.writeText(text));

export function NotesPage() {
  const phone = useNarrowScreen();
  const coarse = useCoarsePointer();
  const [view, setView] = useState<NotesView>("feed");
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState<string | null>(null);
  const [current, setCurrent] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; draft?: string } | null>(null);
  const [picking, setPicking] = useState(false);
  const [picked, setPicked] = useState<string[]>([]);
  const [menu, setMenu] = useState<{ id: string; anchor: Point } | null>(null);
  const [attach, setAttach] = useState<{ id: string; anchor: Anchor } | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [more, setMore] = useState<Point | null>(null);
  const feed = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const columns = useFeedColumns(feed);

  const { notes, tags, total, reads, failure, actions } = useNotes(query, tag);
  const picker = useAttachPicker("note", attach?.id ?? null);
  const groups = useMemo(() => groupNotesByDay(notes, new Date()), [notes]);
  const tagNames = useMemo(() => tags.map((t) => t.name), [tags]);
  const byId = (id: string | null) => notes.find((n) => n.id === id) ?? null;
  const currentNote = byId(current);
  const menuNote = byId(menu?.id ?? null);

  const endPicking = () => {
    setPicking(false);
    setPicked([]);
  };
  const pickedShown = shownPicked(picked, notes);
  const removePicked = () => {
    actions.removeMany(pickedShown.map((n) => n.id));
    endPicking();
  };

  usePendingNote(reads, (id) => {
    setQuery("");
    setTag(null);
    setCurrent(id);
  });
  useNotesKeys(picking, () => pickedShown.length > 0 && removePicked(), endPicking, () => {
    if (phone) setSearchOpen(true);
    search.current?.focus();
  });
  useNoteShortcuts(
    !!currentNote && !editing && !picking,
    () => {
      if (currentNote) actions.remove(currentNote.id);
      setCurrent(null);
    },
    () => currentNote && actions.setPinned(currentNote.id, !currentNote.pinned),
    () => currentNote && copy(currentNote.text),
  );

  const open = (note: Note, withCtrl: boolean) => {
    const next = noteClick({ picking, picked, current }, note.id, withCtrl);
    setCurrent(next.current);
    setPicking(next.picking);
    setPicked(next.picked);
    // The list has no inline editor: there a click only makes the note current, so that
    // its keys (P, Del, Ctrl C) reach it.
    if (next.edit && view === "feed") setEditing({ id: note.id });
  };
  const edit = async (note: Note, text: string) => {
    setEditing(null);
    // A refused edit comes back into the editor instead of vanishing.
    if (!(await actions.edit(note.id, text))) setEditing({ id: note.id, draft: text });
  };
  const pickTag = (next: string | null) => {
    setTag(next);
    setQuery("");
  };

  const found = foundLine(query, notes.length);
  const input = (phoneForm: boolean) => (
    <QuickNoteInput phone={phoneForm} tags={tagNames} onSave={actions.create} />
  );

  return (
    <div className="screen notes">
      <NotesHeader
        phone={phone}
        total={total}
        query={query}
        onQuery={setQuery}
        view={view}
        onView={setView}
        onPickMany={() => setPicking(true)}
        searchRef={search}
        searchOpen={searchOpen}
        onSearchOpen={setSearchOpen}
        more={more}
        onMore={setMore}
      />
      <TagBar tags={tags} total={total} current={tag} found={found} onPick={pickTag} />
      <div ref={feed} className="notes-feed">
        {!phone && input(coarse)}
        {failure && (
          <p className="note6 bad notes-failure" role="alert">
            {failure} <Button variant="ghost" size="sm" onClick={actions.dismiss}>Понятно</Button>
          </p>
        )}
        {notes.length === 0 ? (
          <NotesEmpty
            query={query}
            phone={phone}
            onReset={() => pickTag(null)}
            onCreate={actions.createReported}
          />
        ) : (
          <NotesFeed
            groups={groups}
            view={view}
            columns={columns}
            query={query}
            picking={picking}
            picked={picked}
            current={current}
            editing={editing}
            touch={coarse}
            swipes={phone && !picking}
            on={{
              open,
              edit: (note, text) => void edit(note, text),
              cancelEdit: () => setEditing(null),
              color: (note, c) => actions.setColor(note.id, c),
              menu: (note, point) => {
                setCurrent(note.id);
                setMenu({ id: note.id, anchor: point });
              },
              toTask: (note) => void actions.toTask(note),
            }}
          />
        )}
        {picking ? (
          <NotesSelectionBar
            count={picked.length}
            onToTasks={() => {
              actions.toTaskMany(toTaskTargets(picked, notes));
              endPicking();
            }}
            onPin={() => {
              actions.pinMany(picked);
              setPicked([]);
            }}
            onDelete={removePicked}
            onDone={endPicking}
          />
        ) : (
          !phone && notes.length > 0 && (
            <div className="notes-pick"><Button variant="ghost" onClick={() => setPicking(true)}>Выбрать</Button></div>
          )
        )}
      </div>
      {phone && !picking && !searchOpen && <div className="notes-bottom">{input(true)}</div>}
      {menu && menuNote && (
        <NoteMenu
          note={menuNote}
          anchor={menu.anchor}
          onClose={() => setMenu(null)}
          onToTask={() => void actions.toTask(menuNote)}
          onAttach={() => setAttach({ id: menuNote.id, anchor: menu.anchor })}
          onEdit={() => setEditing({ id: menuNote.id })}
          onPin={(pinned) => actions.setPinned(menuNote.id, pinned)}
          onColor={(c) => actions.setColor(menuNote.id, c)}
          onCopy={() => copy(menuNote.text)}
          onDelete={() => actions.remove(menuNote.id)}
        />
      )}
      {attach && (
        <AttachTaskPicker
          kind="note"
          query={picker.query}
          onQuery={picker.setQuery}
          tasks={picker.tasks}
          folders={picker.folders}
          attached={picker.attached}
          onToggle={picker.toggle}
          onClose={() => setAttach(null)}
          anchor={attach.anchor}
          style={{ width: 380 }}
        />
      )}
    </div>
  );
}
