// The inline editor of a note's text. It ends on blur, on Enter when Enter saves, or on
// Escape; an unchanged or emptied text is a cancel, not a save.
import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import { TextArea } from "../ui/fields";
import { useGrowingArea } from "./useGrowingArea";

export type NoteTextEditorProps = {
  value: string;
  // What the box shows first when it differs from the stored text: an edit the core refused.
  draft?: string;
  enterSaves: boolean;
  // The box kept in sight while the text is edited (the card with its bar of controls),
  // when the scrolling feed has room for it whole.
  frame?: RefObject<HTMLElement | null>;
  onDone: (text: string) => void;
  onCancel: () => void;
};

// The nearest box that scrolls what holds `el`.
function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

// What a person needs to finish the edit, the field and its controls under it, stays in
// sight; a frame taller than the feed gives way to the field, where the caret is.
function keepInSight(area: HTMLTextAreaElement, frame: HTMLElement | null | undefined) {
  const room = frame ? (scrollerOf(frame)?.clientHeight ?? window.innerHeight) : 0;
  const target = frame && frame.getBoundingClientRect().height <= room ? frame : area;
  target.scrollIntoView?.({ block: "nearest" });
}

export function NoteTextEditor({ value, draft, enterSaves, frame, onDone, onCancel }: NoteTextEditorProps) {
  const [text, setText] = useState(draft ?? value);
  const area = useRef<HTMLTextAreaElement>(null);
  // Set once the edit has ended, so the blur that follows Escape or Enter does nothing.
  const ended = useRef(false);
  useGrowingArea(area, text);
  // The area grows with its text and may open at the feed's lower edge: the scrolling
  // feed brings it into sight, with the controls under it, so the caret stays where the
  // user can see it.
  useLayoutEffect(() => {
    const el = area.current;
    if (el && document.activeElement === el) keepInSight(el, frame?.current);
  }, [text]);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    keepInSight(el, frame?.current);
  }, []);

  const finish = () => {
    if (ended.current) return;
    ended.current = true;
    const trimmed = text.trim();
    if (trimmed && trimmed !== value.trim()) onDone(trimmed);
    else onCancel();
  };

  return (
    <TextArea
      ref={area}
      className="nc-edit"
      aria-label="Текст записки"
      rows={1}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={finish}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") {
          e.preventDefault();
          ended.current = true;
          onCancel();
        } else if (e.key === "Enter" && !e.shiftKey && enterSaves) {
          e.preventDefault();
          finish();
        }
      }}
    />
  );
}
