// The inline row that composes a new habit, and the empty state that offers ready-made
// ones. Neither calls the core: the screen turns their callbacks into commands.

import type { KeyboardEvent } from "react";
import { IconHabits, IconPlus, IconRepeat } from "../../components/icons";
import { recurrenceLabel } from "../../components/schedule/rules";
import { Button, Segmented, SwatchRow } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { type HabitDraft, HABIT_PRESETS, canAdd } from "./habitDraft";
import { HABIT_DIRECTIONS, HABIT_KINDS } from "../../components/habits/habitRules";

export function HabitForm({
  draft, onChange, onRepeat, onAdd, onCancel,
}: {
  draft: HabitDraft;
  onChange: (draft: HabitDraft) => void;
  onRepeat: (el: HTMLElement) => void;
  onAdd: () => void;
  onCancel: () => void;
}) {
  const set = (fields: Partial<HabitDraft>) => onChange({ ...draft, ...fields });
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onCancel();
    } else if (e.key === "Enter" && !(e.target instanceof HTMLButtonElement)) {
      // A focused button answers Enter with its own click.
      e.preventDefault();
      if (canAdd(draft)) onAdd();
    }
  };
  return (
    <div className="h-new" role="group" aria-label="Новая привычка" onKeyDown={onKeyDown}>
      <TextField
        className="h-new-name"
        aria-label="Название привычки"
        placeholder="Название привычки"
        autoFocus
        value={draft.name}
        onChange={(e) => set({ name: e.target.value })}
      />
      <Segmented options={HABIT_KINDS} value={draft.kind} label="Вид привычки" onChange={(kind) => set({ kind })} />
      {draft.kind === "number" && (
        <>
          <Segmented options={HABIT_DIRECTIONS} value={draft.direction} label="Направление цели" onChange={(direction) => set({ direction })} />
          <TextField
            className="h-target"
            aria-label="Цель"
            inputMode="decimal"
            value={draft.target}
            onChange={(e) => set({ target: e.target.value })}
          />
          <TextField
            className="h-unit"
            aria-label="Единица измерения"
            placeholder="единица"
            value={draft.unit}
            onChange={(e) => set({ unit: e.target.value })}
          />
        </>
      )}
      <Button variant="ghost" size="sm" onClick={(e) => onRepeat(e.currentTarget)}>
        <IconRepeat aria-hidden="true" /> {recurrenceLabel(draft.rrule)}
      </Button>
      <SwatchRow value={draft.color} onSelect={(color) => set({ color })} />
      <span className="spacer" />
      <Button variant="ghost" onClick={onCancel}>Отмена</Button>
      <Button variant="primary" disabled={!canAdd(draft)} onClick={onAdd}>Добавить</Button>
    </div>
  );
}

export function HabitPresets({ onNew, onPreset }: { onNew: () => void; onPreset: (draft: HabitDraft) => void }) {
  return (
    <div className="empty h-presets">
      <IconHabits className="doodle" aria-hidden="true" />
      <h2 className="h-empty">Пока ни одной привычки</h2>
      <p>Начни с одной — отмечать её будешь одним кликом в день. Можно взять готовую:</p>
      <div className="srow">
        {HABIT_PRESETS.map((preset) => (
          <Button key={preset.label} onClick={() => onPreset(preset.draft)}>
            <IconPlus aria-hidden="true" /> {preset.label}
          </Button>
        ))}
      </div>
      <Button variant="primary" onClick={onNew}>Новая привычка</Button>
    </div>
  );
}
