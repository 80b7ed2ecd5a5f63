// The timer: the task of the session to come or of the running one, the state line, the
// clock and the start, pause and stop buttons, with Space and Escape as their keys.

import { useEffect, useRef } from "react";
import type { FocusSession, Task } from "../../lib/api";
import { formatClock, isPaused, pausedFor, sessionElapsed } from "../../lib/focusTime";
import { formatTimeOfDay } from "../../lib/dates";
import { SessionTaskChip } from "./SessionTaskPicker";

export type FocusTimerProps = {
  showKeyHint: boolean;
  running: FocusSession | null;
  now: number;
  preTask: Task | null;
  // Off while something above the timer (the meditation overlay) takes the keys.
  keysOn: boolean;
  onPickTask(anchor: HTMLElement): void;
  onClearTask(): void;
  onStart(): void;
  onPause(): void;
  onResume(): void;
  onStop(): void;
};

function stateLine(running: FocusSession | null, now: number): string {
  if (!running) return "готов";
  if (isPaused(running)) return `пауза · ${formatClock(pausedFor(running, now))}`;
  return `идёт с ${formatTimeOfDay(running.startedAt)}`;
}

export function FocusTimer(p: FocusTimerProps) {
  const { running, now } = p;
  const paused = isPaused(running);
  const latest = useRef(p);
  latest.current = p;

  const active = p.keysOn && running !== null;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
      const current = latest.current;
      if (e.code === "Space") {
        e.preventDefault();
        if (isPaused(current.running)) current.onResume();
        else current.onPause();
      } else if (e.key === "Escape") {
        e.preventDefault();
        current.onStop();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);

  const task = running
    ? { taskId: running.taskId, taskTitle: running.taskTitle, taskColor: running.taskColor }
    : { taskId: p.preTask?.id ?? null, taskTitle: p.preTask?.title ?? null, taskColor: p.preTask?.color ?? null };
  const clockState = !running ? "idle" : paused ? "paused" : "running";
  return (
    <section className="fs-timer" aria-label="Таймер">
      <SessionTaskChip {...task} onOpen={p.onPickTask} onClear={task.taskId !== null ? p.onClearTask : undefined} />
      <div className={`fs-state ${clockState}`}>
        {running && <span className="dot" aria-hidden="true" />}
        {stateLine(running, now)}
      </div>
      <div className={`fs-clock ${clockState}`} role="timer" aria-label="Время сессии">
        {formatClock(running ? sessionElapsed(running, now) : 0)}
      </div>
      <div className="fs-btns">
        {running ? (
          <>
            <button type="button" className="btn btn-primary btn-big" onClick={paused ? p.onResume : p.onPause}>
              {paused ? "Продолжить" : "Пауза"}
            </button>
            <button type="button" className="btn btn-big" onClick={p.onStop}>Стоп</button>
          </>
        ) : (
          <button type="button" className="btn btn-primary btn-big" onClick={p.onStart}>Старт</button>
        )}
      </div>
      {p.showKeyHint && <p className="hint">Пробел — пауза · Esc — стоп</p>}
    </section>
  );
}
