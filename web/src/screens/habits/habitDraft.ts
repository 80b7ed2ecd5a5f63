// A new habit as it is typed, the ready-made ones, and the arguments the screen sends
// when a habit is created or changed.

import type { HabitDirection, HabitKind, HabitPatch, NewHabitInput } from "../../lib/api";
import { readDecimal } from "../../components/habits/habitRules";

// Every field as typed; the target and unit are read only when the habit is added.
export interface HabitDraft {
  name: string;
  kind: HabitKind;
  direction: HabitDirection;
  target: string;
  unit: string;
  color: string;
  rrule: string;
}

export const DEFAULT_RULE = "FREQ=DAILY";

export const DEFAULT_DRAFT: HabitDraft = {
  name: "", kind: "bool", direction: "atLeast", target: "1", unit: "", color: "sky", rrule: DEFAULT_RULE,
};

export const HABIT_PRESETS: { label: string; draft: HabitDraft }[] = [
  { label: "Вода · 8 стаканов", draft: { ...DEFAULT_DRAFT, name: "Вода", kind: "number", target: "8", unit: "стаканов", color: "sky" } },
  { label: "Зарядка", draft: { ...DEFAULT_DRAFT, name: "Зарядка", kind: "bool", target: "1", unit: "", color: "olive" } },
  { label: "Чтение · 20 стр.", draft: { ...DEFAULT_DRAFT, name: "Чтение", kind: "number", target: "20", unit: "стр.", color: "honey" } },
  { label: "Сон до 23:30", draft: { ...DEFAULT_DRAFT, name: "Сон до 23:30", kind: "bool", target: "1", unit: "", color: "indigo" } },
];

export function canAdd(draft: Pick<HabitDraft, "name">): boolean {
  return draft.name.trim() !== "";
}

// A yes/no habit has no target; a number habit whose target can not be read gets 1.
export function newHabitInput(draft: HabitDraft, today: string): NewHabitInput {
  const typed = readDecimal(draft.target);
  const unit = draft.unit.trim();
  return {
    name: draft.name.trim(),
    kind: draft.kind,
    target: draft.kind === "number" ? (Number.isFinite(typed) ? typed : 1) : null,
    direction: draft.direction,
    unit: unit === "" ? null : unit,
    color: draft.color,
    rrule: draft.rrule,
    startedOn: today,
    position: null,
  };
}

// The core keeps every field a patch leaves out, and removes the description, target,
// unit or colour given as null: a change names only the fields it changes.
export type HabitChange = Partial<HabitPatch>;

export const kindChange = (kind: HabitKind): HabitChange => ({ kind, target: kind === "number" ? 1 : null });
export const descriptionChange = (text: string): HabitChange => ({ description: text === "" ? null : text });
export const unitChange = (text: string): HabitChange => ({ unit: text === "" ? null : text });
// Clearing the rule in the editor makes the habit daily again: a habit always has a schedule.
export const ruleChange = (rule: string | null): HabitChange => ({ rrule: rule ?? DEFAULT_RULE });

// A target typed in the panel is kept when it reads as a number of at least 0 that
// differs from the current one; null means nothing to send.
export function targetChange(text: string, current: number | null): HabitChange | null {
  const n = readDecimal(text);
  return Number.isFinite(n) && n >= 0 && n !== current ? { target: n } : null;
}
