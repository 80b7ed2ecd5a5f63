// The small pop-up in which the value of a number habit's day is typed or stepped. An
// empty field is no entry, which is not the same as 0.

import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import type { Habit } from "../../lib/api";
import { IconCheck, IconMinus, IconPlus } from "../icons";
import { useOverlayClose } from "../../lib/overlay";
import { useDialogFocus } from "../../lib/dialogFocus";
import { Button, colorClass } from "../ui/kit";
import { TextField } from "../ui/fields";
import { habitNumber, habitStep, readValue, steppedValue } from "./habitRules";
import { useFloating } from "../useFloating";

export function HabitValuePopover({
  habit, value, anchor, onApply, onClose,
}: {
  habit: Habit;
  value: number | null;
  // The day cell or stepper button it opens from.
  anchor: HTMLElement;
  onApply: (value: number | null) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(value === null ? "" : habitNumber(value));
  // Under its cell, starting 40 px left of it; over it where the window has no room below.
  const box = useFloating(anchor, { placement: "bottom-start", gap: 8, along: -40 }, onClose);
  const field = useRef<HTMLInputElement>(null);
  const reading = readValue(text);
  const step = habitStep(habit);
  useOverlayClose(onClose);
  useDialogFocus(box);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  // A press anywhere else closes it too: a click on a spot that takes no focus would
  // otherwise leave it open.
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [onClose]);

  const apply = () => {
    if (reading.valid) onApply(reading.value);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      apply();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      setText(steppedValue(text, step, e.key === "ArrowUp" ? 1 : -1));
    }
  };
  const target = habitNumber(habit.target ?? 0);
  return (
    <div
      ref={box}
      className={`pop3 hvp ${colorClass(habit.color)}`}
      role="dialog"
      aria-label={habit.name}
      onBlur={(e) => {
        const next = e.relatedTarget as Node | null;
        if (next && !e.currentTarget.contains(next)) onClose();
      }}
    >
      <div className="stp">
        <Button variant="ghost" icon aria-label="Меньше" onClick={() => setText(steppedValue(text, step, -1))}>
          <IconMinus />
        </Button>
        <TextField
          ref={field}
          className="val"
          invalid={!reading.valid}
          inputMode="decimal"
          aria-label={`Значение: ${habit.name}`}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <Button variant="ghost" icon aria-label="Больше" onClick={() => setText(steppedValue(text, step, 1))}>
          <IconPlus />
        </Button>
        <span className="cap">
          {habit.direction === "atMost" ? `не больше ${target}` : `из ${target}`}
          {habit.unit && (
            <>
              <br />
              {habit.unit}
            </>
          )}
        </span>
        <Button variant="primary" size="sm" icon aria-label="Готово" disabled={!reading.valid} onClick={apply}>
          <IconCheck />
        </Button>
      </div>
    </div>
  );
}
