// The inline editor of a note's text. It ends on blur, on Enter when Enter saves, or on
// Escape; an unchanged or emptied text is a cancel, not a save.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { TextArea } from "../ui/fields";
import { useGrowingArea } from "./useGrowingArea";

export type NoteTextEditorProps = {
  value: string;
  // What the box shows first when it differs from the stored text: an edit the core refused.
  draft?: string;
  enterSaves: boolean;
  onDone: (text: string) => void;
  onCancel: () => void;
};

export function NoteTextEditor({ value, draft, enterSaves, onDone, onCancel }: NoteTextEditorProps) {
  const [text, setText] = useState(draft ?? value);
  const area = useRef<HTMLTextAreaElement>(null);
  // Set once the edit has ended, so the blur that follows Escape or Enter does nothing.
  const ended = useRef(false);
  useGrowingArea(area, text);
  // The area grows with its text and may open at the feed's lower edge: the scrolling
  // feed brings it into sight, so the caret stays where the user can see it.
  useLayoutEffect(() => {
    const el = area.current;
    if (el && document.activeElement === el) el.scrollIntoView?.({ block: "nearest" });
  }, [text]);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    el.scrollIntoView?.({ block: "nearest" });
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
