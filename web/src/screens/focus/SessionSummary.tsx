// After a session: how long it was, what the time went to (a task or a note of one's own),
// and for a task its time so far against the plan.

import { useEffect, useState } from "react";
import type { FocusSession } from "../../lib/api";
import { formatDuration, sessionTimeRange } from "../../lib/focusTime";
import { Button } from "../../components/ui/kit";
import { TextArea } from "../../components/ui/fields";
import { type SessionPlan, noteValue, planBar } from "./focusLogic";
import { SessionTaskChip } from "./SessionTaskPicker";

export type SessionSummaryProps = {
  session: FocusSession;
  plan: SessionPlan | null;
  onNote(note: string | null): void;
  onPickTask(anchor: HTMLElement): void;
  onClearTask(): void;
  onSave(note: string | null): void;
  onSkip(): void;
};

export function SessionSummary({ session, plan, onNote, onPickTask, onClearTask, onSave, onSkip }: SessionSummaryProps) {
  // The text follows every new answer for the session (a task chosen empties the note);
  // a note saved on leaving the field is not answered, so the typed text stays.
  const [note, setNote] = useState(session.note ?? "");
  useEffect(() => setNote(session.note ?? ""), [session]);
  const duration = session.durationMs ?? 0;
  const hasTask = session.taskId !== null;
  const chip = { taskId: session.taskId, taskTitle: session.taskTitle, taskColor: session.taskColor, onOpen: onPickTask, wide: true };
  return (
    <section className="fs-sum fs-box" aria-label="Итог сессии">
      <div className="fs-sum-h">
        <b className="fs-sum-ms">{formatDuration(duration)}</b>
        <span className="hint">
          {sessionTimeRange(session)}
          {session.pausedMs > 0 && ` · пауза ${formatDuration(session.pausedMs)} не считается`}
        </span>
      </div>
      <p className="h3">На что ушло время?</p>
      {hasTask ? (
        <SessionTaskChip {...chip} onClear={onClearTask} />
      ) : (
        <>
          <TextArea
            placeholder="Своя пометка"
            aria-label="Пометка"
            value={note}
            onChange={(e) => setNote(e.target.value)}
            onBlur={() => onNote(noteValue(note))}
          />
          <span className="hint">или выбрать задачу</span>
          <SessionTaskChip {...chip} />
        </>
      )}
      {hasTask && plan && <PlanBlock plan={plan} durationMs={duration} />}
      <div className="acts">
        <Button onClick={onSkip}>Пропустить</Button>
        <Button variant="primary" onClick={() => onSave(noteValue(note))}>Сохранить</Button>
      </div>
    </section>
  );
}

function PlanBlock({ plan, durationMs }: { plan: SessionPlan; durationMs: number }) {
  const bar = planBar(plan, durationMs);
  return (
    <div className="fs-plan">
      <div className="srow">
        <span>Всего на задачу</span>
        <b>{formatDuration(plan.totalMs)}</b>
      </div>
      <div className="plan-bar" aria-hidden="true">
        <i className="now" style={{ left: `${bar.nowLeft}%`, width: `${bar.nowWidth}%` }} />
        {bar.marker !== null && <span className="mark" style={{ left: `${bar.marker}%` }} />}
      </div>
      <div className="srow hint">
        <span>{plan.label}</span>
        {bar.overMs > 0 && <span className="over">+{formatDuration(bar.overMs)} сверх</span>}
      </div>
    </div>
  );
}
