// One note as a card: its text with tag and search marks and the footer; and the card of a
// note being edited in place, the editor with its bar of colours.
import { type KeyboardEvent, type MouseEvent, useRef, useState } from "react";
import type { Note } from "../../lib/api";
import { IconCheck, IconMoreVertical, IconPin, IconWind } from "../icons";
import { PALETTE_ORDER, Swatch, colorClass } from "../ui/kit";
import { NoteTextEditor } from "./NoteTextEditor";
import { isLongNote, noteTimeLabel, splitNoteText } from "./noteText";

// The editing bar offers the first five colours; the menu has all of them.
const EDIT_COLORS = PALETTE_ORDER.slice(0, 5);

export type NoteCardProps = {
  note: Note;
  query?: string;
  selected?: boolean;
  picking?: boolean;
  now?: Date;
  onOpen: (withCtrl: boolean) => void;
  onMenu: (point: { x: number; y: number }) => void;
  onToTask: () => void;
};

// The card of a note being edited in place.
export type NoteCardEditorProps = {
  note: Note;
  selected?: boolean;
  // What the editor shows first when it differs from the stored text: an edit the core refused.
  draft?: string;
  touch?: boolean;
  onEdit: (text: string) => void;
  onCancelEdit: () => void;
  onColor: (color: string | null) => void;
};

export function NoteText({ text, query }: { text: string; query: string }) {
  return (
    <>
      {splitNoteText(text, query).map((s, i) =>
        s.kind === "plain" ? <span key={i}>{s.text}</span> : s.kind === "tag" ? <span key={i} className="tag">{s.text}</span> : <mark key={i}>{s.text}</mark>,
      )}
    </>
  );
}

const stop = (e: MouseEvent) => e.stopPropagation();
// Presses on the editing bar must not blur the editor, which would end the edit.
const keepFocus = (e: MouseEvent | React.PointerEvent) => e.preventDefault();

export function NoteCardEditor({ note, selected = false, draft, touch = false, onEdit, onCancelEdit, onColor }: NoteCardEditorProps) {
  const card = useRef<HTMLDivElement>(null);
  return (
    // Still one of the feed's options while its text is edited.
    <div ref={card} className={`${cardClass(note, selected)} editing`} data-note={note.id} role="option" aria-selected={selected}>
      <NoteTextEditor value={note.text} draft={draft} enterSaves={!touch} frame={card} onDone={onEdit} onCancel={onCancelEdit} />
      <div className="nc-editbar" onPointerDown={keepFocus} onMouseDown={keepFocus}>
        <span className="hint">
          {touch ? "сохранится, когда коснёшься мимо" : <><IconCheck aria-hidden="true" /> сохраняется по Enter · Esc — отменить</>}
        </span>
        <span className="spacer" />
        <Swatch color={null} selected={!note.color} onSelect={() => onColor(null)} />
        {EDIT_COLORS.map((c) => <Swatch key={c} color={c} selected={note.color === c} onSelect={() => onColor(c)} />)}
      </div>
    </div>
  );
}

const cardClass = (note: Note, selected: boolean) => `nc ${colorClass(note.color)}${selected ? " sel" : ""}`;

export function NoteCard({
  note, query = "", selected = false, picking = false, now = new Date(), onOpen, onMenu, onToTask,
}: NoteCardProps) {
  const [expanded, setExpanded] = useState(false);
  const long = isLongNote(note.text);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    onOpen(false);
  };
  return (
    <div
      className={cardClass(note, selected)}
      role="option"
      aria-selected={selected}
      tabIndex={0}
      data-note={note.id}
      onClick={(e) => onOpen(e.ctrlKey || e.metaKey)}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <div className={`nc-text${long && !expanded ? " clamp" : ""}`}>
        <NoteText text={note.text} query={query} />
      </div>
      {long && (
        <button type="button" className="more-link" onClick={(e) => { stop(e); setExpanded(!expanded); }}>
          {expanded ? "свернуть" : "ещё"}
        </button>
      )}
      <div className="nc-foot">
        <span className="hint">{noteTimeLabel(note.createdAt, now)}</span>
        {note.tags.map((t) => <span key={t} className="tag">#{t}</span>)}
        <span className="spacer" />
        {note.taskId && (
          <button type="button" className="nc-task" title={note.taskTitle ?? undefined} onClick={(e) => { stop(e); onToTask(); }}>
            <IconWind aria-hidden="true" /> задача
          </button>
        )}
        {note.pinned && <span className="nc-pin" role="img" aria-label="Закреплена"><IconPin /></span>}
        {picking ? (
          <span className={selected ? "pick on" : "pick"} aria-hidden="true">{selected ? <IconCheck /> : null}</span>
        ) : (
          <button
            type="button"
            className="btn btn-ghost btn-icon btn-sm"
            aria-label="Действия"
            onClick={(e) => {
              stop(e);
              const r = e.currentTarget.getBoundingClientRect();
              onMenu({ x: r.left, y: r.bottom + 4 });
            }}
          >
            <IconMoreVertical />
          </button>
        )}
      </div>
    </div>
  );
}
