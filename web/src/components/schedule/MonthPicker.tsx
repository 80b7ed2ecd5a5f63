// The month sheet a date field opens: six weeks from Monday, the picked day, today and
// "Сегодня". It lives in the page body, over the panel or pop-up that holds the field.

import { useEffect, useState } from "react";
import { useDialogFocus } from "../../lib/dialogFocus";
import { createPortal } from "react-dom";
import { IconChevronLeft, IconChevronRight } from "../icons";
import { useOverlayClose } from "../../lib/overlay";
import { MONTHS, WEEKDAY_SHORT, addMonths, dayKey, dayLabel, isWellFormedDateKey, miniMonthDays, parseDateKey, startOfMonth } from "../../lib/dates";
import { Button } from "../ui/kit";
import { useFloating } from "../useFloating";

const PICKER_WIDTH = 260;

export function MonthPicker({
  anchor, picked, label, onPick, onClose, now = new Date(),
}: {
  anchor: HTMLElement;
  picked: string;
  label: string;
  onPick: (date: string) => void;
  onClose: () => void;
  now?: Date;
}) {
  const [month, setMonth] = useState(() => startOfMonth(isWellFormedDateKey(picked) ? parseDateKey(picked) : now));
  // On the overlay stack, so Escape closes the picker and not the panel or pop-up under it.
  useOverlayClose(onClose);
  // Under the field, or over it where the window has no room below.
  const ref = useFloating(anchor, { placement: "bottom-start", gap: 6, margin: 6 }, onClose);
  // The keys start on the picked day, or on today in a field without one.
  useDialogFocus(ref);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (ref.current?.contains(target) || anchor.contains(target))) return;
      onClose();
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [anchor, onClose]);

  const today = dayKey(now);
  return createPortal(
    <div
      ref={ref}
      className="datepop"
      role="dialog"
      aria-label={label}
      style={{ width: PICKER_WIDTH }}
      // The field keeps the focus, so a pick does not first commit what was being typed.
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="dp-head">
        <span className="dp-title">{MONTHS[month.getMonth()]}</span>
        <span className="spacer" />
        <Button variant="ghost" size="sm" icon aria-label="Предыдущий месяц" onClick={() => setMonth(addMonths(month, -1))}>
          <IconChevronLeft />
        </Button>
        <Button variant="ghost" size="sm" icon aria-label="Следующий месяц" onClick={() => setMonth(addMonths(month, 1))}>
          <IconChevronRight />
        </Button>
      </div>
      <div className="dp-grid">
        {WEEKDAY_SHORT.map((d) => <span key={d} className="dp-wd">{d}</span>)}
        {miniMonthDays(month).map((day) => {
          const key = dayKey(day);
          const cls = ["dp-day"];
          if (day.getMonth() !== month.getMonth()) cls.push("out");
          if (key === today) cls.push("today");
          if (key === picked) cls.push("sel");
          return (
            <button
              key={key}
              type="button"
              className={cls.join(" ")}
              aria-label={dayLabel(day)}
              aria-pressed={key === picked}
              data-autofocus={key === (isWellFormedDateKey(picked) ? picked : today) || undefined}
              onClick={() => onPick(key)}
            >
              {day.getDate()}
            </button>
          );
        })}
      </div>
      <div className="dp-foot">
        <Button size="sm" onClick={() => onPick(today)}>Сегодня</Button>
      </div>
    </div>,
    document.body,
  );
}
