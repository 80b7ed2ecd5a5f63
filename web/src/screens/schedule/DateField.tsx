// A date that can be typed (16.12.2026) or picked from a month sheet. What is typed is
// read only when the field is left or Enter is pressed, and only a whole, real date is
// handed on; anything else stays in the field with the reason under it.

import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { IconCalendar } from "../../components/icons";
import { focusSelectingAll } from "./fieldFocus";
import { MonthPicker } from "./MonthPicker";
import { TYPED_DATE_FORMAT, editableDate, parseTypedDate, shownDate } from "./typedDate";

export function DateField({ value, label, onChange }: { value: string; label: string; onChange: (date: string) => void }) {
  const box = useRef<HTMLSpanElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const [open, setOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  // The text being typed; null while the field shows the stored day.
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const errorId = useId();

  useEffect(() => {
    setDraft(null);
    setError(null);
  }, [value]);

  // Focus swaps the shown text for the typed form, so the selection is made after that render.
  useLayoutEffect(() => {
    if (focused) input.current?.select();
  }, [focused]);

  // False when the text is no date: it stays, with the reason shown.
  const commit = (): boolean => {
    if (draft === null) return true;
    const typed = parseTypedDate(draft);
    if (typed.kind === "invalid") {
      setError(typed.reason);
      return false;
    }
    setDraft(null);
    setError(null);
    if (typed.kind === "date" && typed.date !== value) onChange(typed.date);
    return true;
  };

  const pick = (date: string) => {
    setDraft(null);
    setError(null);
    setOpen(false);
    onChange(date);
  };
  const close = useCallback(() => setOpen(false), []);

  return (
    <span className="datefield">
      <span
        ref={box}
        className={`datebtn${error ? " is-invalid" : ""}`}
        onMouseDown={(e) => focusSelectingAll(e, input.current)}
        onClick={() => setOpen((o) => !o)}
      >
        <IconCalendar aria-hidden="true" />
        <input
          ref={input}
          className="datein"
          aria-label={label}
          aria-haspopup="dialog"
          aria-expanded={open}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? errorId : undefined}
          autoComplete="off"
          spellCheck={false}
          placeholder={focused ? TYPED_DATE_FORMAT : "дата"}
          value={draft ?? (focused ? editableDate(value) : shownDate(value))}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            commit();
          }}
          onChange={(e) => {
            setDraft(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            if (draft === null) {
              setOpen((o) => !o);
              return;
            }
            // Closed either way: a refused text's reason shows under the field, where the sheet may lie.
            commit();
            setOpen(false);
          }}
        />
      </span>
      {error && <span id={errorId} className="date-err" role="alert">{error}</span>}
      {open && box.current && <MonthPicker anchor={box.current} picked={value} label={label} onPick={pick} onClose={close} />}
    </span>
  );
}
