// The one-line note input of the Notes screen and of the quick-note pop-up.
// The text leaves the box only when the save went through: a refused note stays in the
// box with the core's reason under it, so nothing typed is lost.
import "../../styles/notes.css";
import { useRef, useState } from "react";
import { errorText } from "../../lib/texts";
import { IconCheck } from "../icons";
import { Kbd } from "../ui/kit";
import { missingTags, withTag } from "./noteText";
import { useGrowingArea } from "./useGrowingArea";

export type QuickNoteInputProps = {
  placeholder?: string;
  autoFocus?: boolean;
  hint?: boolean;
  phone?: boolean;
  tags?: readonly string[];
  // May answer with a promise: the box clears when it resolves and keeps the text when it rejects.
  onSave: (text: string) => unknown;
  onCancel?: () => void;
};

export function QuickNoteInput({
  placeholder = "Запиши мысль…", autoFocus = false, hint = true, phone = false, tags = [], onSave, onCancel,
}: QuickNoteInputProps) {
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // One save at a time: a second Enter during the round trip would store the note twice.
  const saving = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  useGrowingArea(area, text);

  const save = async () => {
    const trimmed = text.trim();
    if (!trimmed || saving.current) return;
    saving.current = true;
    setError(null);
    try {
      await onSave(trimmed);
      // What was typed during the round trip stays.
      setText((now) => (now === text ? "" : now));
    } catch (e) {
      setError(errorText(e));
    } finally {
      saving.current = false;
    }
  };

  const suggestions = phone && focused ? missingTags(tags, text) : [];
  const keepFocus = (e: React.PointerEvent | React.MouseEvent) => e.preventDefault();

  return (
    <div className={`qn${focused ? " focus" : ""}${phone ? " phone" : ""}`}>
      <div className="qn-row">
        <textarea
          ref={area}
          className="qn-area"
          aria-label="Новая записка"
          rows={1}
          placeholder={placeholder}
          autoFocus={autoFocus}
          value={text}
          aria-invalid={error ? true : undefined}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              onCancel?.();
            } else if (e.key === "Enter" && !e.shiftKey && !phone) {
              e.preventDefault();
              void save();
            }
          }}
        />
        {phone && (
          <button
            type="button"
            className="btn btn-primary btn-icon send"
            aria-label="Сохранить"
            disabled={!text.trim()}
            onPointerDown={keepFocus}
            onMouseDown={keepFocus}
            onClick={() => void save()}
          >
            <IconCheck />
          </button>
        )}
      </div>
      {error && <p className="qn-error" role="alert">{error}</p>}
      {hint && !phone && (
        <div className="qn-hint hint" aria-hidden="true">
          <Kbd>Enter</Kbd> сохранить <Kbd>Shift Enter</Kbd> строка
        </div>
      )}
      {suggestions.length > 0 && (
        <div className="qn-tags" role="group" aria-label="Теги">
          {suggestions.map((name) => (
            <button
              key={name}
              type="button"
              className="tg"
              onPointerDown={keepFocus}
              onMouseDown={keepFocus}
              onClick={() => {
                setText((t) => withTag(t, name));
                area.current?.focus();
              }}
            >
              #{name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
