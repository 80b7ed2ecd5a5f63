// One note in the compact list: time, colour stripe, first line, tags and marks.
import type { Note } from "../../lib/api";
import { IconMoreHorizontal, IconPin, IconWind } from "../icons";
import { type Anchor, colorClass } from "../ui/kit";
import { noteTimeLabel } from "./noteText";

export type NoteRowProps = {
  note: Note;
  selected: boolean;
  now?: Date;
  onOpen: (withCtrl: boolean) => void;
  // A point for a menu at the pointer, the «⋯» element for one beside it.
  onMenu: (anchor: Anchor) => void;
};

export function NoteRow({ note, selected, now = new Date(), onOpen, onMenu }: NoteRowProps) {
  const firstLine = note.text.split("\n", 1)[0];
  return (
    <button
      type="button"
      className={`nr ${colorClass(note.color)}${selected ? " sel" : ""}`}
      aria-pressed={selected}
      data-note={note.id}
      onClick={(e) => onOpen(e.ctrlKey || e.metaKey)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className="hint">{noteTimeLabel(note.createdAt, now)}</span>
      <span className="stripe" aria-hidden="true" />
      <span className="nr-text truncate">{firstLine}</span>
      <span className="nr-tags">{note.tags.map((t) => <span key={t} className="tag">#{t}</span>)}</span>
      {note.taskId && <IconWind aria-label="задача" />}
      {note.pinned && <IconPin aria-label="Закреплена" />}
      <span
        className="nr-more"
        aria-hidden="true"
        onClick={(e) => {
          e.stopPropagation();
          onMenu(e.currentTarget);
        }}
      >
        <IconMoreHorizontal />
      </span>
    </button>
  );
}
