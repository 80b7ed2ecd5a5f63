// Home's "Привычки" block: today's planned habits, each marked in place, a number habit
// through the same value pop-up as on the Habits screen.

import { useState } from "react";
import { type Habit, type HabitWindowRow, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { CellMark } from "../../components/habits/CellMark";
import { HabitValuePopover } from "../../components/habits/HabitValuePopover";
import { habitCellClass, habitNumber, habitTargetCaption, toggledValue } from "../../components/habits/habitRules";
import { Button, colorClass } from "../../components/ui/kit";
import { type BlockFrame, HomeBlock, goTo } from "./HomeBlock";
import { limitRows, moreButtonText } from "./homeLogic";

type Popup = { habit: Habit; value: number | null; anchor: HTMLElement };

export function HabitsBlock({
  planned, met, today, expanded, onExpand, ...frame
}: { planned: HabitWindowRow[]; met: number; today: string; expanded: boolean; onExpand: () => void } & BlockFrame) {
  const rows = limitRows(planned, 4, expanded);
  return (
    <HomeBlock
      title="Привычки"
      count={planned.length ? `${met} из ${planned.length} отмечено` : "—"}
      onHeader={() => goTo("habits")}
      {...frame}
    >
      <HomeHabits
        shown={rows.shown}
        hidden={rows.hidden}
        planned={planned.length}
        allMet={planned.length > 0 && met === planned.length}
        today={today}
        onMore={onExpand}
      />
    </HomeBlock>
  );
}

export function HomeHabits({
  shown, hidden, allMet, planned, today, onMore,
}: {
  shown: readonly HabitWindowRow[];
  hidden: readonly HabitWindowRow[];
  allMet: boolean;
  planned: number;
  today: string;
  onMore: () => void;
}) {
  const [popup, setPopup] = useState<Popup | null>(null);
  const mark = (habit: Habit, value: number | null) => reported(() => api.habitSetEntry(habit.id, today, value, today));
  return (
    <>
      {planned === 0 && <div className="empty">На сегодня привычек нет</div>}
      {allMet && (
        <div className="empty">
          <div>Все привычки отмечены</div>
          <div className="hint">Всё, что было на сегодня, сделано. Завтра начнём заново.</div>
        </div>
      )}
      {shown.map(({ habit, days, streak }) => {
        const day = days.find((d) => d.day === today);
        if (!day) return null;
        const value = day.value;
        const done = (value ?? 0) >= 1;
        return (
          <div key={habit.id} className="hrow">
            <span className={`dot ${colorClass(habit.color)}`} aria-hidden="true" />
            <span className="hrow-name">
              <b>{habit.name}</b>
              <span className="hint">{habitTargetCaption(habit)}</span>
            </span>
            {streak > 0 && <span className="streak" aria-label={`Серия ${streak}`}>{streak}</span>}
            <span className="spacer" />
            {habit.kind === "bool" ? (
              <button
                type="button"
                className={`cl ${colorClass(habit.color)} ${habitCellClass(habit, day, today)}`}
                aria-pressed={done}
                aria-label={`${habit.name}: ${done ? "сделано" : "отметить"}`}
                onClick={() => mark(habit, toggledValue(value))}
              >
                <CellMark habit={habit} value={value} />
              </button>
            ) : (
              <button
                type="button"
                className={`cl ${colorClass(habit.color)} ${habitCellClass(habit, day, today)}`}
                aria-label={`${habit.name}: ${value === null ? "нет записи" : habitNumber(value)}`}
                onClick={(e) => setPopup({ habit, value, anchor: e.currentTarget })}
              >
                <CellMark habit={habit} value={value} />
              </button>
            )}
          </div>
        );
      })}
      {hidden.length > 0 && (
        <Button variant="ghost" size="sm" onClick={onMore}>
          {moreButtonText(hidden.map((h) => ({ title: h.habit.name })))}
        </Button>
      )}
      {popup && (
        <HabitValuePopover
          habit={popup.habit}
          value={popup.value}
          anchor={popup.anchor}
          onApply={(value) => {
            mark(popup.habit, value);
            setPopup(null);
          }}
          onClose={() => setPopup(null)}
        />
      )}
    </>
  );
}
