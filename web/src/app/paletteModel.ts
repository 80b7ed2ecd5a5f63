// What the command palette lists for an input: the two creation entries, then the
// matching items grouped by their headings, best groups first.

import { foldSearch, searchParts } from "../lib/search";

export interface PaletteItem {
  id: string;
  title: string;
  group: string;
  hint?: string;
  onSelect: () => void;
}

export const NOTE_PREFIX = ">";

export interface PaletteQuery {
  noteMode: boolean;
  text: string;
}

export function readQuery(raw: string): PaletteQuery {
  const trimmed = raw.trim();
  if (trimmed.startsWith(NOTE_PREFIX)) return { noteMode: true, text: trimmed.slice(NOTE_PREFIX.length).trim() };
  return { noteMode: false, text: trimmed };
}


// Subsequence match: every query character in order. Earlier, word-start and consecutive
// hits score higher; null when the value does not contain the query's characters in order.
// The score is that of the best placement of the characters, not of the first one found,
// so "кот" finds the word in "накормить кота" rather than the letters scattered before it.
export function fuzzyScore(value: string, query: string): number | null {
  const v = foldSearch(value);
  const q = foldSearch(query);
  if (q === "") return 0;
  const hit = (at: number) => 1 + (at === 0 || /[\s\-_/.,«»()]/.test(v[at - 1]) ? 2 : 0) - at * 0.01;
  // best[j]: the best score of the query so far with its last character at j.
  let best: number[] = Array.from({ length: v.length }, (_, j) => (v[j] === q[0] ? hit(j) : -Infinity));
  for (let i = 1; i < q.length; i++) {
    const next: number[] = new Array(v.length).fill(-Infinity);
    let earlier = -Infinity; // the best of best[0 .. j - 2]
    for (let j = 1; j < v.length; j++) {
      if (j >= 2) earlier = Math.max(earlier, best[j - 2]);
      if (v[j] !== q[i]) continue;
      const from = Math.max(earlier, best[j - 1] + 3);
      if (from > -Infinity) next[j] = from + hit(j);
    }
    best = next;
  }
  const score = Math.max(...best);
  return score > -Infinity ? score : null;
}

export type PaletteEntry =
  | { kind: "create"; what: "task" | "note"; primary: boolean; text: string; value: string }
  | { kind: "item"; item: PaletteItem; value: string };

export interface PaletteGroup {
  heading: string;
  entries: PaletteEntry[];
}

export interface PaletteList {
  creations: PaletteEntry[];
  groups: PaletteGroup[];
  empty: boolean;
}

export function paletteList(items: readonly PaletteItem[], raw: string): PaletteList {
  const { noteMode, text } = readQuery(raw);
  const creations: PaletteEntry[] = [];
  if (text) {
    creations.push({
      kind: "create", what: noteMode ? "note" : "task", primary: true, text,
      value: `${noteMode ? "новая записка" : "новая задача"} ${text}`,
    });
    creations.push({
      kind: "create", what: noteMode ? "task" : "note", primary: false, text,
      value: `${noteMode ? "создать задачу" : "создать записку"} ${text}`,
    });
  }

  const order: string[] = [];
  const byGroup = new Map<string, { entry: PaletteEntry; score: number }[]>();
  for (const item of items) {
    const value = `${item.title} ${item.hint ?? ""}`;
    const score = fuzzyScore(value, text);
    if (!byGroup.has(item.group)) {
      byGroup.set(item.group, []);
      order.push(item.group);
    }
    if (score === null) continue;
    byGroup.get(item.group)!.push({ entry: { kind: "item", item, value }, score });
  }

  const groups = order
    .map((heading, index) => {
      const list = byGroup.get(heading)!;
      if (text) list.sort((a, b) => b.score - a.score);
      return { heading, index, best: list.length ? Math.max(...list.map((x) => x.score)) : -Infinity, list };
    })
    .filter((g) => g.list.length > 0);
  if (text) groups.sort((a, b) => b.best - a.best || a.index - b.index);

  const out = groups.map((g) => ({ heading: g.heading, entries: g.list.map((x) => x.entry) }));
  return { creations, groups: out, empty: creations.length === 0 && out.length === 0 };
}

// The first occurrence of the query inside the title, ignoring case and ё, for highlighting.
export function splitTitle(title: string, query: string): [string, string, string] {
  const parts = searchParts(title, query);
  const first = parts.findIndex((p) => p.hit);
  if (first < 0) return [title, "", ""];
  const text = (list: typeof parts) => list.map((p) => p.text).join("");
  return [text(parts.slice(0, first)), parts[first].text, text(parts.slice(first + 1))];
}

// The records the palette lists, as the four reads return them.
export interface PaletteSources {
  tasks: readonly { id: string; title: string; description?: string | null }[];
  notes: readonly { id: string; text: string; tags?: readonly string[] | null }[];
  templates: readonly { id: string; name: string; description?: string | null }[];
  sketches: readonly { id: string; name: string }[];
}

export const NO_SOURCES: PaletteSources = { tasks: [], notes: [], templates: [], sketches: [] };

export type SourceReads = { [K in keyof PaletteSources]: PromiseSettledResult<PaletteSources[K]> };

// Each group stands on its own read: a read that failed keeps what its group listed before,
// so one refused command never empties the other groups.
export function settleSources(previous: PaletteSources, reads: SourceReads): PaletteSources {
  const pick = <K extends keyof PaletteSources>(key: K): PaletteSources[K] => {
    const read = reads[key];
    return read.status === "fulfilled" ? read.value : previous[key];
  };
  return { tasks: pick("tasks"), notes: pick("notes"), templates: pick("templates"), sketches: pick("sketches") };
}

export interface PaletteActions {
  openSection(section: "notes" | "templates"): void;
  openTask(id: string): void;
  openSketch(id: string): void;
}

export function buildPaletteItems(src: PaletteSources, act: PaletteActions): PaletteItem[] {
  const hintOf = (text: string | null | undefined) => (text ? text : undefined);
  return [
    ...src.tasks.map((t) => ({
      id: t.id, title: t.title, group: "Задачи", hint: hintOf(t.description), onSelect: () => act.openTask(t.id),
    })),
    ...src.notes.map((n) => ({
      id: n.id,
      title: n.text.split("\n")[0],
      group: "Записки",
      hint: n.tags?.length ? n.tags.map((tag) => `#${tag}`).join(" ") : undefined,
      onSelect: () => act.openSection("notes"),
    })),
    ...src.templates.map((t) => ({
      id: t.id, title: t.name, group: "Шаблоны", hint: hintOf(t.description), onSelect: () => act.openSection("templates"),
    })),
    ...src.sketches.map((s) => ({ id: s.id, title: s.name, group: "Эскизы", onSelect: () => act.openSketch(s.id) })),
  ];
}
