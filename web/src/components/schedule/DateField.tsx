// A date as a button: a calendar mark and the day in words. A press opens the month sheet
// under it and a second press closes it; the date changes only by a pick, so there is no
// half-typed or cleared date to read.

import { useCallback, useRef, useState } from "react";
import { IconCalendar } from "../icons";
import { NO_DATE_TEXT, dateFieldText } from "./fieldDate";
import { MonthPicker } from "./MonthPicker";

export function DateField({ value, label, onChange }: { value: string; label: string; onChange: (date: string) => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const text = dateFieldText(value);
  const pick = (date: string) => {
    setOpen(false);
    onChange(date);
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        className={text === NO_DATE_TEXT ? "datebtn is-empty" : "datebtn"}
        aria-label={label}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <IconCalendar aria-hidden="true" />
        <span className="date-v">{text}</span>
      </button>
      {open && button.current && <MonthPicker anchor={button.current} picked={value} label={label} onPick={pick} onClose={close} />}
    </>
  );
}
