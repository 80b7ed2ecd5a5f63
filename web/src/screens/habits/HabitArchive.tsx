// The archived habits under the table: their history stays, and "Вернуть" brings one back.

import type { Habit } from "../../lib/api";
import { IconArchive, IconChevronDown, IconChevronRight } from "../../components/icons";
import { recurrenceLabel } from "../../components/schedule/rules";
import { Button, Swatch } from "../../components/ui/kit";
import { archiveEntriesText } from "../../components/habits/habitRules";

export function HabitArchive({
  archived, counts, open, onToggle, onRestore,
}: {
  archived: readonly Habit[];
  counts: ReadonlyMap<string, number>;
  open: boolean;
  onToggle: () => void;
  onRestore: (habit: Habit) => void;
}) {
  if (archived.length === 0) return null;
  return (
    <section className="h-archive" aria-label="Архив">
      <Button variant="ghost" size="sm" aria-expanded={open} onClick={onToggle}>
        {open ? <IconChevronDown aria-hidden="true" /> : <IconChevronRight aria-hidden="true" />}
        <IconArchive aria-hidden="true" /> Архив <span className="badge">{archived.length}</span>
      </Button>
      {open &&
        archived.map((habit) => (
          <div key={habit.id} className="hr archived" data-habit={habit.id}>
            <Swatch color={habit.color} />
            <div className="hn-text">
              <b>{habit.name}</b>
              <span className="hint">{recurrenceLabel(habit.rrule)}</span>
            </div>
            <span className="hint">{archiveEntriesText(counts.get(habit.id))}</span>
            <span className="spacer" />
            <Button variant="ghost" size="sm" onClick={() => onRestore(habit)}>Вернуть</Button>
          </div>
        ))}
    </section>
  );
}
