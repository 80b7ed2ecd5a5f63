// The sketch catalogue's pure rules: sorts and their directions, the header badge, time
// labels, search marks, picks and the position a drag sends. The screen only calls these.
import { pluralRu } from "../../lib/plural";
import type { Position, SketchSort } from "../../lib/api";
import { hhmm, isSameDay, addDays, MONTHS_SHORT } from "../../lib/dates";
import { searchParts } from "../../lib/search";

export type SortOption = {
  sort: SketchSort;
  label: string;
  short: string;
  descendingByDefault: boolean;
  directions: { descending: string; ascending: string } | null;
};

const NEWEST = { descending: "Сначала новые", ascending: "Сначала старые" };

export const SKETCH_SORTS: readonly SortOption[] = [
  { sort: "updated", label: "По изменению", short: "по изменению", descendingByDefault: true, directions: NEWEST },
  { sort: "created", label: "По созданию", short: "по созданию", descendingByDefault: true, directions: NEWEST },
  { sort: "name", label: "По названию", short: "по названию", descendingByDefault: false, directions: { descending: "От Я до А", ascending: "От А до Я" } },
  { sort: "manual", label: "Вручную", short: "вручную", descendingByDefault: false, directions: null },
];

export type CatalogueLook = { view: "grid" | "list"; query: string; sort: SketchSort; descending: boolean };

export const INITIAL_LOOK: CatalogueLook = { view: "grid", query: "", sort: "updated", descending: true };

function optionOf(sort: SketchSort): SortOption {
  return SKETCH_SORTS.find((o) => o.sort === sort) ?? SKETCH_SORTS[0];
}

// The sort menu: the current sort keeps its direction, another one takes its default.
export function chooseSort(look: CatalogueLook, sort: SketchSort): Pick<CatalogueLook, "sort" | "descending"> {
  if (sort === look.sort) return { sort, descending: look.descending };
  return { sort, descending: optionOf(sort).descendingByDefault };
}

// The list's column buttons: the current sort flips, another one takes its default.
export function pressColumn(look: CatalogueLook, sort: SketchSort): Pick<CatalogueLook, "sort" | "descending"> {
  if (sort === look.sort) return { sort, descending: !look.descending };
  return { sort, descending: optionOf(sort).descendingByDefault };
}

export function sortShortLabel(sort: SketchSort): string {
  return optionOf(sort).short;
}

export function sketchNoun(n: number): string {
  return pluralRu(n, "эскиз", "эскиза", "эскизов");
}

export function tasksLabel(n: number): string {
  return n > 0 ? `${n} ${pluralRu(n, "задача", "задачи", "задач")}` : "—";
}

// total is null until the first load.
export function countBadge(total: number | null, query: string, found: number): string | null {
  if (total === null) return null;
  if (total === 0) return "пусто";
  if (query.trim()) return `найдено ${found}`;
  return `${total} ${sketchNoun(total)}`;
}

const asMs = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function sketchTimeLabel(value: number, now: number = Date.now()): string {
  const ms = asMs(value);
  const at = new Date(ms);
  if (isSameDay(at, now)) return `сегодня, ${hhmm(ms)}`;
  if (isSameDay(at, addDays(now, -1))) return `вчера, ${hhmm(ms)}`;
  const day = `${at.getDate()} ${MONTHS_SHORT[at.getMonth()]}`;
  return at.getFullYear() === new Date(now).getFullYear() ? day : `${day} ${at.getFullYear()}`;
}

export type NamePart = { text: string; marked: boolean };

// Every case-insensitive occurrence of the trimmed query is marked.
export function nameParts(name: string, query: string): NamePart[] {
  return searchParts(name, query)
    .filter((p) => p.text !== "" || !name)
    .map((p) => ({ text: p.text, marked: p.hit }));
}

export type Picks = { picking: boolean; picked: readonly string[]; current: string | null };

export type ClickResult = { picks: Picks; open: string | null };

// A click on an item: pick mode or Ctrl toggles and picks, a plain click opens.
export function clickItem(state: Picks, id: string, ctrl: boolean): ClickResult {
  if (state.picking) {
    const picked = state.picked.includes(id) ? state.picked.filter((p) => p !== id) : [...state.picked, id];
    return { picks: { picking: true, picked, current: id }, open: null };
  }
  if (ctrl) {
    const picked = state.current && state.current !== id ? [state.current, id] : [id];
    return { picks: { picking: true, picked, current: id }, open: null };
  }
  return { picks: state, open: id };
}

// Ids of the pick still in the list, in list order: another device may have deleted some.
export function stillListed(ids: readonly string[], list: readonly { id: string }[]): string[] {
  const wanted = new Set(ids);
  return list.filter((s) => wanted.has(s.id)).map((s) => s.id);
}

export function dragEnabled(look: CatalogueLook, picking: boolean, renaming: boolean): boolean {
  return look.sort === "manual" && !look.query && !picking && !renaming;
}

// A drop of `moved` onto `target`: the new order and the position the core is told.
export function dropMove<T extends { id: string }>(
  list: readonly T[], moved: string, target: string,
): { list: T[]; position: Position } | null {
  const from = list.findIndex((s) => s.id === moved);
  const to = list.findIndex((s) => s.id === target);
  if (from < 0 || to < 0 || from === to) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  const position: Position = from < to ? { kind: "after", id: target } : { kind: "before", id: target };
  return { list: next, position };
}

// A rename commits a trimmed, non-blank, changed name; anything else cancels.
export function renamedTo(before: string, typed: string): string | null {
  const name = typed.trim();
  return name && name !== before ? name : null;
}
