// One note in the compact list: time, colour stripe, first line, tags and marks.
import type { Note } from "../../lib/api";
import { IconMoreHorizontal, IconPin, IconWind } from "../icons";
import { type Anchor, colorClass } from "../ui/kit";
import { noteTimeLabel } from "./noteText";
import { isMenuKey } from "../../lib/keys";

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
  // A row, not a button: its «⋯» is a button of its own, which a button could not hold.
  return (
    <div
      role="button"
      tabIndex={0}
      className={`nr ${colorClass(note.color)}${selected ? " sel" : ""}`}
      aria-pressed={selected}
      data-note={note.id}
      onClick={(e) => onOpen(e.ctrlKey || e.metaKey)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen(e.ctrlKey || e.metaKey);
        } else if (isMenuKey(e)) {
          onMenu(e.currentTarget.querySelector<HTMLElement>(".nr-more") ?? e.currentTarget);
        }
      }}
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
      <button
        type="button"
        className="nr-more"
        aria-label="Действия"
        onClick={(e) => {
          e.stopPropagation();
          onMenu(e.currentTarget);
        }}
        onKeyDown={(e) => e.stopPropagation()}
      >
        <IconMoreHorizontal />
      </button>
    </div>
  );
}
