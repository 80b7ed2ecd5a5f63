import type { Habit } from "../../lib/api";
import { IconCheck } from "../icons";
import { habitFillPercent, habitNumber } from "./habitRules";

// A tick for a done yes/no day; the value over its share of the target for a number day.
export function CellMark({ habit, value }: { habit: Habit; value: number | null }) {
  if (habit.kind === "bool") return (value ?? 0) >= 1 ? <IconCheck aria-hidden="true" /> : null;
  if (value === null) return null;
  return (
    <>
      <i className="fill" style={{ height: `${habitFillPercent(habit, value)}%` }} aria-hidden="true" />
      <span>{habitNumber(value)}</span>
    </>
  );
}
