// A finished session of today entered by hand: its start and end, a note and the task. A
// session the core refuses stays in the form with the core's reason above its buttons, as
// the other forms keep a refused text, until the next «Добавить» or a change of a field.

import { useState } from "react";
import type { Task } from "../../lib/api";
import { formatDuration } from "../../lib/focusTime";
import { parseDayKey } from "../../lib/dates";
import { errorText } from "../../lib/texts";
import { RefusalLine } from "../../components/sentText";
import { Button } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { manualSession, manualSpan } from "./focusLogic";
import { SessionTaskChip } from "./SessionTaskPicker";

export type ManualSessionFormProps = {
  day: string;
  task: Task | null;
  onPickTask(anchor: HTMLElement): void;
  // Resolves once the core took the session; rejects with its refusal.
  onSubmit(start: string, end: string, note: string): Promise<unknown>;
  onCancel(): void;
};

export function ManualSessionForm({ day, task, onPickTask, onSubmit, onCancel }: ManualSessionFormProps) {
  // The clock as the form opens, not the page's, which ticks once a second: opened at
  // 18:05:00.4 the form offered a span ending at 18:00.
  const [offered] = useState(() => manualSpan(new Date()));
  const [start, setStart] = useState(offered.start);
  const [end, setEnd] = useState(offered.end);
  const [note, setNote] = useState("");
  const [refusal, setRefusal] = useState<string | null>(null);
  const edit = (set: (value: string) => void) => (e: { target: { value: string } }) => {
    set(e.target.value);
    setRefusal(null);
  };
  const submit = () => {
    setRefusal(null);
    onSubmit(start, end, note).catch((e: unknown) => setRefusal(errorText(e)));
  };
  const span = manualSession(day, start, end);
  const minutes = span && "minutes" in span ? span.minutes : null;
  const date = parseDayKey(day).toLocaleDateString("ru-RU", { weekday: "short", day: "2-digit", month: "2-digit" });
  return (
    <section className="fs-add fs-box" aria-label="Сессия задним числом">
      <p className="h3">Новая сессия задним числом</p>
      <p className="hint">
        {date} · <b>{minutes === null ? "—" : formatDuration(minutes * 60_000)}</b>
      </p>
      <div className="srow">
        <span>с</span>
        <TextField className="fs-time" type="time" aria-label="Начало" value={start} onChange={edit(setStart)} />
        <span>до</span>
        <TextField className="fs-time" type="time" aria-label="Конец" value={end} onChange={edit(setEnd)} />
      </div>
      <TextField
        placeholder="Пометка — по желанию"
        aria-label="Пометка"
        value={note}
        onChange={edit(setNote)}
      />
      <SessionTaskChip taskId={task?.id ?? null} taskTitle={task?.title ?? null} taskColor={task?.color ?? null} onOpen={onPickTask} wide />
      <RefusalLine text={span && "refusal" in span ? span.refusal : refusal} />
      <div className="acts">
        <Button onClick={onCancel}>Отмена</Button>
        <Button variant="primary" disabled={minutes === null} onClick={submit}>Добавить</Button>
      </div>
    </section>
  );
}
