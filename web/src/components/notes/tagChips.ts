// The chips of the tag bar and what choosing one selects.

export type TagChip = { tag: string | null; label: string; count: number; active: boolean };

export function tagChips(tags: readonly { name: string; notes: number }[], total: number, current: string | null): TagChip[] {
  return [
    { tag: null, label: "Все", count: total, active: current === null },
    ...tags.map((t) => ({ tag: t.name, label: `#${t.name}`, count: t.notes, active: current === t.name })),
  ];
}

// Choosing the active chip again shows all notes.
export function pickedTag(current: string | null, chosen: string | null): string | null {
  return chosen === current ? null : chosen;
}
