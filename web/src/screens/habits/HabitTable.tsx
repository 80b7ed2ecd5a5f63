// The table of habits by day: a pinned name column, one column per shown day and, for a
// week, the week's percentage. Rows keep the core's order unless a drop just changed it.

import { type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject, useLayoutEffect, useRef } from "react";
import type { Habit, HabitDay, HabitWindowRow } from "../../lib/api";
import { touchDragProps } from "../../components/dragSensors";
import { revealedScroll, useScrollEdges } from "../../components/useScrollEdges";
import { IconStreak } from "../../components/icons";
import { CellMark } from "../../components/habits/CellMark";
import { WEEKDAY_SHORT, dayKey, isWeekend, parseDayKey } from "../../lib/dates";
import { Swatch, colorClass } from "../../components/ui/kit";
import { type HabitPeriod, habitCellClass, habitSumUnit, habitTargetCaption, streakBadge } from "../../components/habits/habitRules";
import { type RowDrag, rowShift } from "./rowDrag";
import { DRAG_VAR } from "./useRowDrag";

// How far the faded edge of the scrolled days reaches in (the mask of .hb-days).
const FADED_EDGE = 56;

export const rowHeight = (period: HabitPeriod): number => (period === "week" ? 64 : 56);

export interface HabitTableProps {
  rows: readonly HabitWindowRow[];
  days: readonly Date[];
  period: HabitPeriod;
  today: string;
  selectedId: string | null;
  picked: readonly string[];
  drag: RowDrag | null;
  rootRef: RefObject<HTMLDivElement | null>;
  activeCell: { habitId: string; day: string } | null;
  onSelect(habit: Habit, withCtrl: boolean): void;
  onMenu(habit: Habit, point: { x: number; y: number }): void;
  onCell(row: HabitWindowRow, day: HabitDay, cell: HTMLElement): void;
  // The pointer is over a day cell; the tip's text is read from the newest data, so a
  // click that changes the day changes the tip too.
  onCellHover(cell: { habitId: string; day: string }, element: HTMLElement): void;
  onCellLeave(): void;
  onGrip(habit: Habit, e: ReactPointerEvent): void;
}

export function HabitTable(props: HabitTableProps) {
  const { rows, days, period, today, drag, rootRef } = props;
  const step = rowHeight(period);
  // The lifted row follows the pointer in all three column groups; the rows it passes make way.
  const rowStyle = (index: number, id: string): CSSProperties => {
    if (!drag) return {};
    if (drag.id === id) return { transform: `translateY(var(${DRAG_VAR}, 0px))`, zIndex: 5 };
    const shift = rowShift(index, drag, step);
    return shift ? { transform: `translateY(${shift}px)` } : {};
  };
  const rowClass = (id: string) => (drag?.id === id ? " is-dragging" : "");
  // Days scrolled out of sight fade the edge they lie beyond.
  const daysRef = useRef<HTMLDivElement>(null);
  const edges = useScrollEdges(daysRef);
  const fade = `${edges.before ? " more-before" : ""}${edges.after ? " more-after" : ""}`;
  // A narrow table opens its days with today in sight, clear of the faded edges, whichever
  // day of the week or month it is; the user's own scrolling stands until the days change.
  const shown = `${days.length ? dayKey(days[0]) : ""}:${days.length}:${today}`;
  useLayoutEffect(() => {
    const box = daysRef.current;
    const cell = box?.querySelector<HTMLElement>(".hd-day.today");
    if (!box || !cell) return;
    const start = cell.getBoundingClientRect().left - box.getBoundingClientRect().left + box.scrollLeft;
    box.scrollLeft = revealedScroll(box, start, cell.offsetWidth, FADED_EDGE);
  }, [shown]);
  return (
    <div ref={rootRef} className={`hbt ${period}`} style={{ "--row-h": `${step}px` } as CSSProperties} aria-label="Привычки по дням">
      <div className="hb-col hb-names">
        <div className="hd">Привычка</div>
        {rows.map((row, i) => (
          <HabitNameCell
            key={row.habit.id}
            row={row}
            open={props.selectedId === row.habit.id}
            picked={props.picked.includes(row.habit.id)}
            className={rowClass(row.habit.id)}
            style={rowStyle(i, row.habit.id)}
            onSelect={props.onSelect}
            onMenu={props.onMenu}
            onGrip={props.onGrip}
          />
        ))}
      </div>
      <div ref={daysRef} className={`hb-col hb-days${fade}`} style={{ "--n": days.length } as CSSProperties}>
        <div className="hd hb-dayrow">
          {days.map((d) => <HabitDayHeader key={dayKey(d)} date={d} today={today} />)}
        </div>
        {rows.map((row, i) => (
          <div key={row.habit.id} className={`hb-dayrow hb-row${rowClass(row.habit.id)}`} style={rowStyle(i, row.habit.id)}>
            {row.days.map((day) => (
              <HabitCell
                key={day.day}
                habit={row.habit}
                day={day}
                today={today}
                active={props.activeCell?.habitId === row.habit.id && props.activeCell.day === day.day}
                onPress={(cell) => props.onCell(row, day, cell)}
                onHover={(el) => props.onCellHover({ habitId: row.habit.id, day: day.day }, el)}
                onLeave={props.onCellLeave}
              />
            ))}
          </div>
        ))}
      </div>
      {period === "week" && (
        <div className="hb-col hb-sum">
          <div className="hd">неделя</div>
          {rows.map((row, i) => (
            <div key={row.habit.id} className={`hb-row hb-pct${rowClass(row.habit.id)}`} style={rowStyle(i, row.habit.id)}>
              <b>{row.percent}%</b>
              <span className="hint">{habitSumUnit(row.habit)}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function HabitNameCell({
  row, open, picked, className, style, onSelect, onMenu, onGrip,
}: {
  row: HabitWindowRow;
  open: boolean;
  picked: boolean;
  className: string;
  style: CSSProperties;
  onSelect: HabitTableProps["onSelect"];
  onMenu: HabitTableProps["onMenu"];
  onGrip: HabitTableProps["onGrip"];
}) {
  const { habit } = row;
  const badge = streakBadge(row.streak);
  return (
    <div
      role="button"
      tabIndex={0}
      data-habit={habit.id}
      className={`hr hb-row hn ${colorClass(habit.color)}${open ? " sel" : ""}${picked ? " picked" : ""}${className}`}
      style={style}
      aria-pressed={open}
      {...touchDragProps(open)}
      onPointerDown={(e) => {
        // A finger on a row that is not open scrolls the table instead.
        if (e.pointerType === "touch" && !open) return;
        onGrip(habit, e);
      }}
      onClick={(e) => onSelect(habit, e.ctrlKey || e.metaKey)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect(habit, e.ctrlKey || e.metaKey);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(habit, { x: e.clientX, y: e.clientY });
      }}
    >
      <Swatch color={habit.color} />
      <span className="hn-text">
        <b>{habit.name}</b>
        <span className="hint">{habitTargetCaption(habit)}</span>
      </span>
      <span className="spacer" />
      <span className={`streak${badge.flame ? " on" : ""}`} title={badge.tip}>
        {badge.flame && <IconStreak aria-hidden="true" />}
        {badge.text}
      </span>
    </div>
  );
}

function HabitDayHeader({ date, today }: { date: Date; today: string }) {
  const key = dayKey(date);
  const marks = `${isWeekend(date) ? " we" : ""}${key === today ? " today" : ""}${key > today ? " ahead" : ""}`;
  return (
    <div className={`hd-day${marks}`}>
      <span className="wd">{WEEKDAY_SHORT[(date.getDay() + 6) % 7].toLowerCase()}</span>
      <span className="dn">{date.getDate()}</span>
    </div>
  );
}

export function HabitCell({
  habit, day, today, active, onPress, onHover, onLeave,
}: {
  habit: Habit;
  day: HabitDay;
  today: string;
  active: boolean;
  onPress: (cell: HTMLElement) => void;
  onHover: (cell: HTMLElement) => void;
  onLeave: () => void;
}) {
  const date = parseDayKey(day.day);
  const frame = `hc ${colorClass(habit.color)}${isWeekend(date) ? " we" : ""}${day.day === today ? " today" : ""}`;
  return (
    <div className={frame}>
      <button
        type="button"
        className={`cl ${habitCellClass(habit, day, today)}${active ? " active" : ""}`}
        aria-label={`${habit.name}, ${day.day}`}
        aria-pressed={habit.kind === "bool" ? (day.value ?? 0) >= 1 : undefined}
        onClick={(e) => onPress(e.currentTarget)}
        onPointerEnter={(e) => onHover(e.currentTarget)}
        onPointerLeave={onLeave}
      >
        <CellMark habit={habit} value={day.value} />
      </button>
    </div>
  );
}
