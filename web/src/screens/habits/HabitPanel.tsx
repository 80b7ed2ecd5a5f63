// The side panel of one habit: its fields, saved as they are left, and its month's
// statistics with the chart.

import { type CSSProperties, type KeyboardEvent, useEffect, useState } from "react";
import type { Habit, HabitStats } from "../../lib/api";
import { IconArchive, IconClose, IconRepeat } from "../../components/icons";
import { useNarrowScreen } from "../../lib/screen";
import { recurrenceLabel } from "../../components/schedule/rules";
import { usePanelClosing } from "../../components/task/TaskPanel";
import { BottomSheet, Button, Segmented, SwatchRow, colorClass } from "../../components/ui/kit";
import { TextArea, TextField } from "../../components/ui/fields";
import { chartBarWidth, habitChartGeometry } from "./habitChart";
import { type HabitChange, descriptionChange, kindChange, targetChange, unitChange } from "./habitDraft";
import { HABIT_DIRECTIONS, HABIT_KINDS, bestStreakCaption, chartLabel, habitNumber } from "../../components/habits/habitRules";

export interface HabitPanelActions {
  onChange(change: HabitChange): void;
  onArchive(): void;
  onRepeat(el: HTMLElement): void;
  onClose(): void;
}

const PANEL_STYLE = { "--panel-w": "400px" } as CSSProperties;

export function HabitPanel({
  habit, stats, periodCaption, actions,
}: { habit: Habit; stats: HabitStats | null; periodCaption: string; actions: HabitPanelActions }) {
  const narrow = useNarrowScreen();
  const { closing, requestClose } = usePanelClosing(actions.onClose, habit.id, !narrow);
  const head = (
    <div className="pn-head">
      <span>Привычка</span>
      <span className="spacer" />
      <Button
        variant="ghost"
        icon
        aria-label="В архив"
        title="В архив: история останется"
        onClick={() => {
          actions.onArchive();
          requestClose();
        }}
      >
        <IconArchive aria-hidden="true" />
      </Button>
      <Button variant="ghost" icon aria-label="Закрыть" onClick={requestClose}><IconClose aria-hidden="true" /></Button>
    </div>
  );
  const body = <HabitDetail habit={habit} stats={stats} periodCaption={periodCaption} actions={actions} />;
  if (narrow) {
    return (
      <BottomSheet label="Привычка" onClose={actions.onClose}>
        {head}
        {body}
      </BottomSheet>
    );
  }
  return (
    <aside className={`panel ${colorClass(habit.color)}${closing ? " closing" : ""}`} aria-label="Привычка" style={PANEL_STYLE}>
      {head}
      {body}
    </aside>
  );
}

function HabitDetail({
  habit, stats, periodCaption, actions,
}: { habit: Habit; stats: HabitStats | null; periodCaption: string; actions: HabitPanelActions }) {
  const [name, setName] = useState(habit.name);
  const [description, setDescription] = useState(habit.description ?? "");
  const [target, setTarget] = useState(habitNumber(habit.target ?? 0));
  const [unit, setUnit] = useState(habit.unit ?? "");
  // A fresh record from the core replaces whatever the fields hold.
  useEffect(() => {
    setName(habit.name);
    setDescription(habit.description ?? "");
    setTarget(habitNumber(habit.target ?? 0));
    setUnit(habit.unit ?? "");
  }, [habit]);

  const blurOnEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.currentTarget.blur();
  };
  return (
    <div className="pn-body">
      <input
        className="pn-title"
        aria-label="Название привычки"
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={blurOnEnter}
        onBlur={() => {
          const trimmed = name.trim();
          if (trimmed && trimmed !== habit.name) actions.onChange({ name: trimmed });
        }}
      />
      <TextArea
        className="pn-desc"
        aria-label="Пояснение"
        placeholder="Пояснение: что считаем"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
        onBlur={() => {
          if (description !== (habit.description ?? "")) actions.onChange(descriptionChange(description));
        }}
      />
      <div className="pn-sec">
        <div className="pn-row">
          <span className="label">Тип</span>
          <Segmented options={HABIT_KINDS} value={habit.kind} label="Вид привычки" onChange={(kind) => kind !== habit.kind && actions.onChange(kindChange(kind))} />
        </div>
        {habit.kind === "number" && (
          <>
            <div className="pn-row">
              <span className="label">Направление</span>
              <Segmented
                options={HABIT_DIRECTIONS}
                value={habit.direction}
                label="Направление цели"
                onChange={(direction) => direction !== habit.direction && actions.onChange({ direction })}
              />
            </div>
            <div className="pn-row">
              <span className="label">Цель</span>
              <span className="srow">
                <TextField
                  style={{ width: 80 }}
                  inputMode="decimal"
                  aria-label="Цель"
                  value={target}
                  onChange={(e) => setTarget(e.target.value)}
                  onKeyDown={blurOnEnter}
                  onBlur={() => {
                    const change = targetChange(target, habit.target);
                    if (change) actions.onChange(change);
                  }}
                />
                <TextField
                  aria-label="Единица измерения"
                  placeholder="единица"
                  value={unit}
                  onChange={(e) => setUnit(e.target.value)}
                  onKeyDown={blurOnEnter}
                  onBlur={() => {
                    if (unit !== (habit.unit ?? "")) actions.onChange(unitChange(unit));
                  }}
                />
              </span>
            </div>
          </>
        )}
        <div className="pn-row">
          <span className="label">Повтор</span>
          <Button variant="ghost" size="sm" className="h-rule" onClick={(e) => actions.onRepeat(e.currentTarget)}>
            <IconRepeat aria-hidden="true" /> {recurrenceLabel(habit.rrule)}
          </Button>
        </div>
        <div className="pn-row">
          <span className="label">Цвет</span>
          <SwatchRow value={habit.color} onSelect={(color) => actions.onChange({ color })} />
        </div>
      </div>
      {stats && (
        <div className="pn-sec">
          <div className="sec-h">{periodCaption} · по дням</div>
          <HabitChart habit={habit} stats={stats} />
          <div className="h-tiles">
            <StatTile figure={`${stats.streak} дн.`} caption="текущая серия" />
            <StatTile figure={`${stats.bestStreak} дн.`} caption={bestStreakCaption(stats.bestStreakDay)} />
            <StatTile figure={`${stats.weekPercent}%`} caption="за неделю" bar={stats.weekPercent} />
            <StatTile figure={`${stats.periodPercent}%`} caption="за период" bar={stats.periodPercent} />
          </div>
        </div>
      )}
    </div>
  );
}

function StatTile({ figure, caption, bar }: { figure: string; caption: string; bar?: number }) {
  return (
    <div className="h-tile">
      <b>{figure}</b>
      <span className="hint">{caption}</span>
      {bar !== undefined && (
        <span className="h-bar" aria-hidden="true">
          <i style={{ width: `${bar}%` }} />
        </span>
      )}
    </div>
  );
}

export function HabitChart({ habit, stats }: { habit: Habit; stats: HabitStats }) {
  const g = habitChartGeometry(habit, stats.days);
  return (
    <svg className="hch" role="img" aria-label={chartLabel(habit)} viewBox={`0 0 ${g.width} ${g.height}`} width="100%">
      <line className="zero" x1={22} x2={g.width} y1={g.zeroY} y2={g.zeroY} />
      <text x={16} y={g.zeroY} textAnchor="end" dominantBaseline="middle">0</text>
      {g.targetY !== null && (
        <>
          <line className="goal" x1={22} x2={g.width} y1={g.targetY} y2={g.targetY} />
          <text x={16} y={g.targetY} textAnchor="end" dominantBaseline="middle">
            {habit.kind === "number" ? habitNumber(habit.target ?? 0) : "1"}
          </text>
        </>
      )}
      {g.bars.map((b) => (
        <rect key={b.day} className={b.met ? "bar met" : "bar"} x={b.x} y={b.y} width={chartBarWidth(g.bars.length)} height={b.height} rx={2} />
      ))}
      {g.ticks.map((t) => (
        <text key={t.x} x={t.x} y={g.height - 4}>{t.label}</text>
      ))}
    </svg>
  );
}
