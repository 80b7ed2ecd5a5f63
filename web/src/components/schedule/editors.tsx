// The pop-ups with which a user says when a task happens and how it repeats, and the
// question asked before one occurrence of a repeating task is changed.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { localTimeZone } from "../../lib/timezone";
import { useOverlayClose } from "../../lib/overlay";
import { useDialogFocus } from "../../lib/dialogFocus";
import { IconClock } from "../icons";
import { dayKey } from "../../lib/dates";
import { type Schedule, type Task, api } from "../../lib/api";
import { type Anchor, Button, MenuGroupLabel, MenuSeparator, PopoverMenu, Segmented, Switch } from "../ui/kit";
import {
  type Freq, type RecurrenceModel, buildRule, clampWhole, defaultRecurrence, describeRule, parseRule, ruleFitsEditor, ruleLabel,
} from "./rules";
import type { RecurringAnswer } from "./recurringEdit";
import { TextField } from "../ui/fields";
import { DateField } from "./DateField";
import { focusSelectingAll } from "./fieldFocus";
import {
  type Side, type TimeOfDay, committedTime, dayAtNine, inAnHour, instantAt, scheduleFields, scheduleWithAllDay,
  scheduleWithDate, scheduleWithTime,
} from "./scheduleFields";
import { type TimeBox, type TimeTyping, pressTab, typeTime } from "./timeTyping";

export function DateTimeRow({
  caption, date, time, allDay, onDate, onTime,
}: {
  caption: string;
  date: string;
  time: TimeOfDay | null;
  allDay: boolean;
  // With the time the row holds for the day: one typed before the row had a date is kept.
  onDate: (date: string, time: TimeOfDay | null) => void;
  // A promise is the save under way: it resolves false when the save was refused.
  onTime: (time: TimeOfDay) => Promise<boolean> | void;
}) {
  const [hours, setHours] = useState(time?.hours ?? "");
  const [minutes, setMinutes] = useState(time?.minutes ?? "");
  const [editing, setEditing] = useState(false);
  // `editing` as it is at this moment, for the effects of a render made before it changed.
  const typingNow = useRef(false);
  // The time handed to a save under way, with the stored time it replaces. The stored time
  // changes only once the saved task is read back, after the save: until then the boxes
  // show what was saved, not the time before it. A row without a date has nowhere to store
  // a typed time: it holds it, `undated`, until a date comes, whichever way it comes.
  const [saving, setSaving] = useState<{ sent: TimeOfDay; over: TimeOfDay | null; undated?: true } | null>(null);
  // The box that has just refused a key shows it until the next key is taken.
  const [refused, setRefused] = useState<TimeBox | null>(null);
  const boxes = { hours: useRef<HTMLInputElement>(null), minutes: useRef<HTMLInputElement>(null) };
  const handedOver = useRef(false);
  // No key typed since the typing came into the pair. The text the press selected may still
  // change under it, the stored time drawn just after the press: it is selected whole again,
  // so that the first key replaces it rather than landing after it.
  const untouched = useRef(false);
  // A press has come into the pair since the focus came to it.
  const pressed = useRef(false);
  useLayoutEffect(() => {
    if (!untouched.current) return;
    for (const el of [boxes.hours.current, boxes.minutes.current]) if (el && document.activeElement === el) el.select();
  }, [hours, minutes]);
  const waiting = saving !== null && (saving.undated || sameTime(saving.over, time));
  useEffect(() => {
    // Once the stored time has changed, it is the one to show, even should it come back.
    if (saving && !waiting) setSaving(null);
    // Typing is read as it is now, not as this render saw it: a press that came between the
    // drawing of a read-back and this effect has begun the typing, and writing the boxes
    // under it put the caret after their text (0930 typed was saved as 09:09).
    if (editing || typingNow.current) return;
    const shown = waiting ? saving.sent : time;
    setHours(shown?.hours ?? "");
    setMinutes(shown?.minutes ?? "");
  }, [time?.hours, time?.minutes, editing, waiting]);

  const send = (next: TimeOfDay) => {
    const save = onTime(next);
    if (!save) {
      setSaving(null);
      return;
    }
    const mine = { sent: next, over: time };
    setSaving(mine);
    // A refused save leaves the stored time, which the boxes show again.
    const backToStored = () => setSaving((now) => (now === mine ? null : now));
    save.then((took) => !took && backToStored(), backToStored);
  };
  useEffect(() => {
    // A date has come to a row holding a typed time: the pick took it, or (the date picked
    // just before the time was typed, and read back only after) it is saved now.
    if (!saving?.undated || !date) return;
    if (sameTime(saving.sent, time)) setSaving(null);
    else send(saving.sent);
  }, [date]);

  const commit = () => {
    // Left without a key typed: the boxes say nothing new, whatever they held as they were
    // entered (an empty pair whose stored time came in meanwhile would read as 00:00).
    const typed = !untouched.current;
    typingNow.current = false;
    untouched.current = false;
    setEditing(false);
    setRefused(null);
    const next = typed ? committedTime(hours, minutes, time) : null;
    if (next && !date) {
      setSaving({ sent: next, over: time, undated: true });
      return;
    }
    if (next) {
      send(next);
      return;
    }
    const shown = typed || !waiting ? time : saving.sent;
    if (typed) setSaving(null);
    setHours(shown?.hours ?? "");
    setMinutes(shown?.minutes ?? "");
  };
  // The time the boxes show: being typed, or sent and not yet read back, or the stored one.
  const held = (): TimeOfDay | null => {
    if (editing) return committedTime(hours, minutes, time) ?? time;
    return waiting ? saving.sent : time;
  };
  const typing = (box: TimeBox, el: HTMLInputElement): TimeTyping => {
    const selection = [el.selectionStart ?? el.value.length, el.selectionEnd ?? el.value.length] as const;
    return { hours, minutes, box, selection, handedOver: handedOver.current };
  };
  const type = (box: TimeBox, el: HTMLInputElement, text: string) => {
    untouched.current = false;
    const typed = typeTime(typing(box, el), text);
    if (typed.refused) {
      setRefused(box);
      return;
    }
    const next = typed.state;
    // Written at once, so the caret and the hand-over below land on the new text.
    flushSync(() => {
      setRefused(null);
      setHours(next.hours);
      setMinutes(next.minutes);
    });
    const target = boxes[next.box].current;
    if (!target) return;
    if (next.box !== box) target.focus();
    target.setSelectionRange(...next.selection);
    handedOver.current = next.handedOver;
  };
  const input = (box: TimeBox, value: string, set: (v: string) => void, label: string) => (
    <input
      ref={boxes[box]}
      className={`timein${allDay || !time ? " is-off" : ""}${refused === box ? " is-refused" : ""}`}
      inputMode="numeric"
      placeholder="––"
      aria-label={label}
      aria-invalid={refused === box ? true : undefined}
      disabled={allDay}
      value={value}
      onMouseDown={(e) => {
        // Focused by the pop-up that opened and not yet typed in: a press selects it whole,
        // as it does for a box it puts the focus in.
        focusSelectingAll(e, e.currentTarget, untouched.current && !pressed.current);
        pressed.current = true;
      }}
      onFocus={(e) => {
        if (!(e.relatedTarget && e.currentTarget.parentElement?.contains(e.relatedTarget as Node))) {
          untouched.current = true;
          pressed.current = false;
        }
        typingNow.current = true;
        setEditing(true);
        handedOver.current = false;
        e.currentTarget.select();
      }}
      // Keys and pastes go through the typing rules; this sees only what they leave alone,
      // such as a deletion, and keeps a box to two digits.
      onChange={(e) => {
        untouched.current = false;
        const digits = e.target.value.replace(/\D/g, "");
        if (digits.length > 2 || digits !== e.target.value) setRefused(box);
        else set(digits);
      }}
      onPaste={(e) => {
        e.preventDefault();
        type(box, e.currentTarget, e.clipboardData.getData("text").trim());
      }}
      onBlur={(e) => {
        // Moving between the two inputs of the row keeps the pair open.
        if (e.relatedTarget && e.currentTarget.parentElement?.contains(e.relatedTarget as Node)) return;
        commit();
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key === "Tab" && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
          const next = pressTab(typing(box, e.currentTarget));
          if (next === "leaves" || next.box !== box) return;
          e.preventDefault();
          handedOver.current = next.handedOver;
          return;
        }
        if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey) return;
        e.preventDefault();
        type(box, e.currentTarget, e.key);
      }}
    />
  );
  return (
    <div className="dt-row">
      <span className="cap">{caption}</span>
      <DateField value={date} label={`Дата «${caption}»`} onChange={(d) => onDate(d, held())} />
      {/* A press on the pair's frame or its colon, which no box covers, starts in the hours. */}
      <span
        className="time"
        onMouseDown={(e) => {
          if (e.target === e.currentTarget) focusSelectingAll(e, boxes.hours.current);
        }}
      >
        {input("hours", hours, setHours, `Часы «${caption}»`)}:{input("minutes", minutes, setMinutes, `Минуты «${caption}»`)}
      </span>
    </div>
  );
}

const sameTime = (a: TimeOfDay | null, b: TimeOfDay | null) =>
  a === b || (a !== null && b !== null && a.hours === b.hours && a.minutes === b.minutes);

export function ScheduleEditor({
  schedule, anchor, onChange, onUnschedule, onClose,
}: { schedule: Schedule; anchor: Anchor; onChange: (s: Schedule) => void; onUnschedule: () => void; onClose: () => void }) {
  const f = scheduleFields(schedule);
  const allDay = schedule.kind === "allDay" || schedule.kind === "allDayDeadline";
  const row = (side: Side, caption: string) => (
    <DateTimeRow
      caption={caption}
      date={side === "start" ? f.startDate : f.endDate}
      time={side === "start" ? f.startTime : f.endTime}
      allDay={allDay}
      onDate={(d, t) => onChange(scheduleWithDate(schedule, side, d, t))}
      onTime={(t) => onChange(scheduleWithTime(schedule, side, t))}
    />
  );
  return (
    <PopoverMenu anchor={anchor} label="Когда" wide onClose={onClose}>
      <MenuGroupLabel>Быстро</MenuGroupLabel>
      <div className="srow">
        <Button size="sm" onClick={() => onChange(inAnHour())}>Через час</Button>
        <Button size="sm" onClick={() => onChange(dayAtNine(0))}>Сегодня</Button>
        <Button size="sm" onClick={() => onChange(dayAtNine(1))}>Завтра</Button>
      </div>
      <MenuSeparator />
      <MenuGroupLabel>Точно</MenuGroupLabel>
      {row("start", "с")}
      {row("end", "до")}
      <Switch on={allDay} label="Весь день" caption="Весь день" onChange={(on) => onChange(scheduleWithAllDay(schedule, on))} />
      {schedule.kind !== "none" && (
        <>
          <MenuSeparator />
          <Button
            variant="ghost"
            onClick={() => {
              onUnschedule();
              onClose();
            }}
          >
            <IconClock aria-hidden="true" /> Убрать из расписания
          </Button>
        </>
      )}
    </PopoverMenu>
  );
}

const FREQS: { value: Freq; label: string }[] = [
  { value: "daily", label: "День" },
  { value: "weekly", label: "Неделя" },
  { value: "monthly", label: "Месяц" },
  { value: "yearly", label: "Год" },
];
const WEEKDAY_BUTTONS = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"];

// The editor keeps the tallest height it has reached while open: when rows go away (the
// days of a weekly rule), «Готово» stays where it was, under the pointer, instead of moving
// up and leaving a press there outside the editor, which would close it without saving.
function useSteadyHeight() {
  const ref = useRef<HTMLDivElement>(null);
  const tallest = useRef(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const height = el.getBoundingClientRect().height;
    if (height <= tallest.current) return;
    tallest.current = height;
    el.style.minHeight = `${height}px`;
  });
  return ref;
}

// Enter saves from anywhere in the editor (a day toggle keeps Space); only a plain button,
// such as «Не повторять» or the date field, keeps Enter for its own action.
function enterSaves(target: EventTarget): boolean {
  return !(target instanceof HTMLButtonElement && !target.hasAttribute("aria-pressed"));
}

export function RecurrenceEditor({
  rrule, anchor, onSave, onClear, onClose,
}: { rrule: string; anchor: Anchor; onSave: (rule: string) => void; onClear: () => void; onClose: () => void }) {
  const [model, setModel] = useState<RecurrenceModel>(() => (rrule ? parseRule(rrule) : defaultRecurrence()));
  const [intervalText, setIntervalText] = useState(String(model.interval));
  const [countText, setCountText] = useState(model.ends.kind === "count" ? String(model.ends.count) : "10");
  const box = useSteadyHeight();

  const typedWhole = (text: string, max: number) => {
    const n = Math.round(Number(text));
    return Number.isFinite(n) && n >= 1 && n <= max ? n : null;
  };

  // The rule «Готово» would save now. A stored rule that says more than the editor can
  // show stays whole until something is changed: its summary is its own, and «Готово» keeps it.
  const shown: RecurrenceModel = {
    ...model,
    interval: clampWhole(intervalText, 99),
    ends: model.ends.kind === "count" ? { kind: "count", count: clampWhole(countText, 999) } : model.ends,
  };
  const [untouched] = useState(() => (rrule && !ruleFitsEditor(rrule) ? buildRule(parseRule(rrule)) : null));
  const keepsStored = untouched !== null && buildRule(shown) === untouched;

  const save = () => {
    onSave(keepsStored ? rrule : buildRule(shown));
    onClose();
  };

  return (
    <PopoverMenu anchor={anchor} label="Повторение" wide onClose={onClose}>
      <div
        ref={box}
        className="rec"
        onKeyDown={(e) => {
          // The month sheet of the date field lives in the page body: its keys are its own.
          if (e.key !== "Enter" || !e.currentTarget.contains(e.target as Node) || !enterSaves(e.target)) return;
          e.preventDefault();
          save();
        }}
      >
        <div className="rec-body">
          <MenuGroupLabel>Повторять каждые</MenuGroupLabel>
          <div className="srow">
            <TextField
              style={{ width: 72 }}
              inputMode="numeric"
              aria-label="Через сколько повторять"
              value={intervalText}
              onChange={(e) => {
                setIntervalText(e.target.value);
                const n = typedWhole(e.target.value, 99);
                if (n !== null) setModel((m) => ({ ...m, interval: n }));
              }}
              onBlur={() => {
                const n = clampWhole(intervalText, 99);
                setIntervalText(String(n));
                setModel((m) => ({ ...m, interval: n }));
              }}
            />
            <Segmented options={FREQS} value={model.freq} label="Частота" onChange={(freq) => setModel((m) => ({ ...m, freq }))} />
          </div>
          {model.freq === "weekly" && (
            <>
              <MenuGroupLabel>По дням</MenuGroupLabel>
              <div role="group" aria-label="Дни недели" className="srow">
                {WEEKDAY_BUTTONS.map((label, day) => {
                  const on = model.weekdays.includes(day);
                  return (
                    <Button
                      key={label}
                      size="sm"
                      aria-pressed={on}
                      className={on ? "wd on" : "wd"}
                      onClick={() =>
                        setModel((m) => ({
                          ...m,
                          weekdays: on ? m.weekdays.filter((d) => d !== day) : [...m.weekdays, day].sort((a, b) => a - b),
                        }))
                      }
                    >
                      {label}
                    </Button>
                  );
                })}
              </div>
            </>
          )}
          <MenuGroupLabel>Сколько повторять</MenuGroupLabel>
          <Segmented
            options={[
              { value: "never", label: "Без конца" },
              { value: "count", label: "N раз" },
              { value: "until", label: "До даты" },
            ]}
            value={model.ends.kind}
            label="Сколько повторять"
            onChange={(kind) =>
              setModel((m) => ({
                ...m,
                ends:
                  kind === "count" ? { kind: "count", count: 10 }
                  : kind === "until" ? { kind: "until", date: `${new Date().getFullYear()}-12-31` }
                  : { kind: "never" },
              }))
            }
          />
          {model.ends.kind === "count" && (
            <div className="srow">
              <TextField
                style={{ width: 90 }}
                inputMode="numeric"
                aria-label="Сколько раз повторять"
                value={countText}
                onChange={(e) => {
                  setCountText(e.target.value);
                  const n = typedWhole(e.target.value, 999);
                  if (n !== null) setModel((m) => ({ ...m, ends: { kind: "count", count: n } }));
                }}
                onBlur={() => {
                  const n = clampWhole(countText, 999);
                  setCountText(String(n));
                  setModel((m) => ({ ...m, ends: { kind: "count", count: n } }));
                }}
              />
              <span className="cap">всего повторений</span>
            </div>
          )}
          {model.ends.kind === "until" && (
            <div className="srow">
              <DateField
                value={model.ends.date}
                label="Последний день повторений"
                onChange={(date) => setModel((m) => ({ ...m, ends: { kind: "until", date } }))}
              />
              <span className="cap">последний день</span>
            </div>
          )}
        </div>
        {/* Outside the scrolling body: the summary and the buttons always show. */}
        <div className="rec-foot">
          <MenuSeparator />
          <div className="hint">{keepsStored ? describeRule(rrule) : ruleLabel({ ...model, ends: shown.ends })}</div>
          <div className="srow">
            {rrule && (
              <Button
                variant="ghost"
                onClick={() => {
                  onClear();
                  onClose();
                }}
              >
                Не повторять
              </Button>
            )}
            <Button variant="primary" onClick={save}>Готово</Button>
          </div>
        </div>
      </div>
    </PopoverMenu>
  );
}

// A repeating task needs a start, so a rule on an untimed task first gets 09:00–10:00 today.
export async function saveRecurrence(task: Pick<Task, "id" | "schedule">, rule: string): Promise<void> {
  const kind = task.schedule.kind;
  if (kind === "none" || kind === "deadline" || kind === "allDayDeadline") {
    const today = dayKey(new Date());
    await api.taskSetSchedule(task.id, { kind: "interval", start_at: instantAt(today, 9, 0), end_at: instantAt(today, 10, 0) });
  }
  await api.taskSetRecurrence(task.id, rule, localTimeZone());
}

export function RecurringEditDialog({
  title, what, onPick, onCancel,
}: { title: string; what: string; onPick: (a: RecurringAnswer) => void; onCancel: () => void }) {
  useOverlayClose(onCancel);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  return (
    <div className="scrim" onPointerDown={onCancel}>
      <div
        ref={box}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-label="Правка повторяющейся задачи"
        onPointerDown={(e) => e.stopPropagation()}
      >
        <h2 className="dlg-h">{title}</h2>
        <p className="dlg-b">{what} Задача повторяется — что изменить?</p>
        <div className="dlg-f">
          <Button variant="ghost" onClick={onCancel}>Отмена</Button>
          <Button onClick={() => onPick("all")}>Все</Button>
          <Button onClick={() => onPick("following")}>Это и следующие</Button>
          <Button variant="primary" onClick={() => onPick("one")}>Только это</Button>
        </div>
      </div>
    </div>
  );
}
