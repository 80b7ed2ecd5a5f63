// The compact "Сегодня" list: today's mark of every habit, a tap or a stepper away.

import type { Habit, HabitWindowRow } from "../../lib/api";
import { IconMinus, IconPlus } from "../../components/icons";
import { Button, colorClass } from "../../components/ui/kit";
import { CellMark } from "../../components/habits/CellMark";
import { habitCellClass, habitNumber, habitStep, todayCaption, todayProgress, toggledValue } from "../../components/habits/habitRules";

export interface HabitsTodayProps {
  rows: readonly HabitWindowRow[];
  today: string;
  selectedId: string | null;
  onOpen(habit: Habit): void;
  onMenu(habit: Habit, point: { x: number; y: number }): void;
  onValue(habit: Habit, value: number | null): void;
  onExact(row: HabitWindowRow, anchor: HTMLElement): void;
  onNew(): void;
}

export function HabitsToday({ rows, today, selectedId, onOpen, onMenu, onValue, onExact, onNew }: HabitsTodayProps) {
  const progress = todayProgress(rows);
  return (
    <div className="h-today-list">
      {progress.planned > 0 && (
        <div className="h-progress">
          <span>Сегодня {progress.done} из {progress.planned}</span>
          <span className="h-bar" aria-hidden="true">
            <i style={{ width: `${progress.percent}%` }} />
          </span>
        </div>
      )}
      {rows.map((row) => {
        const day = row.days[0];
        if (!day) return null;
        const { habit } = row;
        const value = day.value;
        return (
          <div
            key={habit.id}
            data-habit={habit.id}
            className={`h-today ${colorClass(habit.color)}${day.planned ? "" : " off"}${selectedId === habit.id ? " sel" : ""}`}
          >
            <button
              type="button"
              className="h-today-name"
              onClick={() => onOpen(habit)}
              onContextMenu={(e) => {
                e.preventDefault();
                onMenu(habit, { x: e.clientX, y: e.clientY });
              }}
            >
              <b>{habit.name}</b>
              <span className="hint">{todayCaption(habit, row.streak, day.planned)}</span>
            </button>
            {habit.kind === "bool" ? (
              <button
                type="button"
                className={`cl ${habitCellClass(habit, day, today)}`}
                aria-pressed={(value ?? 0) >= 1}
                aria-label={`${habit.name}: ${(value ?? 0) >= 1 ? "сделано" : "отметить"}`}
                onClick={() => onValue(habit, toggledValue(value))}
              >
                <CellMark habit={habit} value={value} />
              </button>
            ) : (
              <span className="stp">
                <Button
                  variant="ghost"
                  icon
                  aria-label="Меньше"
                  disabled={value === null}
                  onClick={() => value !== null && onValue(habit, Math.max(0, value - habitStep(habit)))}
                >
                  <IconMinus />
                </Button>
                <button
                  type="button"
                  className={`cl ${habitCellClass(habit, day, today)}`}
                  aria-label={`${habit.name}: ${value === null ? "нет записи" : habitNumber(value)}`}
                  onClick={(e) => onExact(row, e.currentTarget)}
                >
                  <CellMark habit={habit} value={value} />
                </button>
                <Button variant="ghost" icon aria-label="Больше" onClick={() => onValue(habit, (value ?? 0) + habitStep(habit))}>
                  <IconPlus />
                </Button>
              </span>
            )}
          </div>
        );
      })}
      <Button variant="ghost" className="h-add" onClick={onNew}>
        <IconPlus aria-hidden="true" /> Новая привычка
      </Button>
    </div>
  );
}
