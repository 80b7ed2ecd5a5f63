// Home's focus pieces: the "Фокус" block (the running session, or today's total and the
// last ended session), the running session's pin in the narrow header, and the commands
// both send.

import { IconPause, IconPlay, IconStop } from "../../components/icons";
import { Button, colorClass } from "../../components/ui/kit";
import { type FocusSession, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { formatClock, formatDuration, isPaused, sessionElapsed, sessionLabel, sessionTimeRange } from "../../lib/focusTime";
import { useAppStore } from "../../lib/store";
import { type BlockFrame, HomeBlock, goTo } from "./HomeBlock";
import { type FocusFigures, endedSessionsText } from "./homeLogic";

export type FocusControls = ReturnType<typeof useFocusControls>;

// The running session as of `now`, and the commands that start, pause, resume and stop one.
export function useFocusControls(now: Date) {
  const running = useAppStore((s) => s.running);
  return {
    running,
    elapsed: running ? formatClock(sessionElapsed(running, now.getTime())) : "",
    start: () => reported(() => api.focusStart("focus", null)),
    stop: () => reported(() => api.focusStop()),
    pauseOrResume: () => reported(() => (running && isPaused(running) ? api.focusResume() : api.focusPause())),
  };
}

export function FocusPin({ focus }: { focus: FocusControls }) {
  const { running } = focus;
  if (!running) return null;
  return (
    <div className="fcpin" role="status">
      <b>{focus.elapsed}</b>
      <span>{sessionLabel(running).text}</span>
      <span className="spacer" />
      <Button variant="ghost" icon size="sm" aria-label={isPaused(running) ? "Продолжить" : "Пауза"} onClick={focus.pauseOrResume}>
        {isPaused(running) ? <IconPlay /> : <IconPause />}
      </Button>
      <Button size="sm" onClick={focus.stop}>Стоп</Button>
    </div>
  );
}

export function FocusBlock({
  figures, focus, now, ...frame
}: { figures: FocusFigures<FocusSession> | null; focus: FocusControls; now: Date } & BlockFrame) {
  const { running, elapsed } = focus;
  return (
    <HomeBlock
      title="Фокус"
      count={running ? `${isPaused(running) ? "пауза" : "идёт"} ${elapsed}` : formatDuration(figures?.totalMs ?? 0)}
      onHeader={() => goTo("focus")}
      {...frame}
    >
      {running ? (
        <div className={`fcbox running${isPaused(running) ? " paused" : ""}`}>
          <div className="big">{elapsed}</div>
          <div className="hint"><span className="dot" aria-hidden="true" /> {sessionLabel(running).text}</div>
          <div className="row">
            <Button onClick={focus.pauseOrResume}>{isPaused(running) ? "Продолжить" : "Пауза"}</Button>
            <Button onClick={focus.stop}><IconStop aria-hidden="true" /> Стоп</Button>
          </div>
        </div>
      ) : !figures || figures.ended === 0 ? (
        <div className="fcbox">
          <div className="empty">Сегодня ещё ничего не засекали</div>
          <Button variant="primary" onClick={focus.start}>Начать</Button>
        </div>
      ) : (
        <div className="fcbox">
          <div className="big">{formatDuration(figures.totalMs)}</div>
          <div className="hint">{endedSessionsText(figures.ended, figures.last?.endedAt ?? null)}</div>
          <Button onClick={focus.start}>Начать</Button>
        </div>
      )}
      {figures?.last && (
        <div className={`sess ${colorClass(figures.last.taskColor)}`}>
          <span className="sess-bar" aria-hidden="true" />
          {sessionTimeRange(figures.last)} · {sessionLabel(figures.last).text} · {formatDuration(sessionElapsed(figures.last, now.getTime()))}
        </div>
      )}
    </HomeBlock>
  );
}
