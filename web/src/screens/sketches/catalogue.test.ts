// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  INITIAL_LOOK, chooseSort, clickItem, countBadge, dragEnabled, dropMove, nameParts, pressColumn, renamedTo, sketchTimeLabel, stillListed,
} from "./catalogue";

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const NOW = at(2026, 3, 30, 15, 0); // the day after the spring clock change in Berlin

describe("countBadge", () => {
  it.each([
    { name: "unknown before the first load", total: null, query: "", found: 0, want: null },
    { name: "no sketches", total: 0, query: "", found: 0, want: "пусто" },
    { name: "one", total: 1, query: "", found: 1, want: "1 эскиз" },
    { name: "three", total: 3, query: "", found: 3, want: "3 эскиза" },
    { name: "five", total: 5, query: "", found: 5, want: "5 эскизов" },
    { name: "eleven", total: 11, query: "", found: 11, want: "11 эскизов" },
    { name: "twenty-one", total: 21, query: "", found: 21, want: "21 эскиз" },
    { name: "a search finds two", total: 9, query: " схема ", found: 2, want: "найдено 2" },
    { name: "a blank search counts as none", total: 4, query: "   ", found: 4, want: "4 эскиза" },
    { name: "nothing at all, even while searching", total: 0, query: "план", found: 0, want: "пусто" },
  ])("$name", ({ total, query, found, want }) => {
    expect(countBadge(total, query, found)).toBe(want);
  });
});

describe("sketchTimeLabel", () => {
  it.each([
    { name: "today", ms: at(2026, 3, 30, 8, 7), want: "сегодня, 08:07" },
    { name: "yesterday at 09:05, across the clock change", ms: at(2026, 3, 29, 9, 5), want: "вчера, 09:05" },
    { name: "earlier this year", ms: at(2026, 1, 3), want: "3 янв" },
    { name: "another year", ms: at(2025, 12, 31), want: "31 дек 2025" },
    { name: "a value that is not a number counts as 0", ms: Number.NaN, want: "1 янв 1970" },
  ])("$name", ({ ms, want }) => {
    expect(sketchTimeLabel(ms, NOW)).toBe(want);
  });
});

describe("sort choice", () => {
  it.each([
    { name: "updated to name takes ascending", from: INITIAL_LOOK, to: "name" as const, want: { sort: "name", descending: false } },
    { name: "name again from the menu keeps the direction", from: { ...INITIAL_LOOK, sort: "name" as const, descending: true }, to: "name" as const, want: { sort: "name", descending: true } },
    { name: "created takes descending", from: { ...INITIAL_LOOK, sort: "manual" as const, descending: false }, to: "created" as const, want: { sort: "created", descending: true } },
    { name: "manual takes ascending", from: INITIAL_LOOK, to: "manual" as const, want: { sort: "manual", descending: false } },
  ])("menu: $name", ({ from, to, want }) => {
    expect(chooseSort(from, to)).toEqual(want);
  });

  it.each([
    { name: "the current column flips", from: INITIAL_LOOK, to: "updated" as const, want: { sort: "updated", descending: false } },
    { name: "another column takes its default", from: INITIAL_LOOK, to: "name" as const, want: { sort: "name", descending: false } },
  ])("column: $name", ({ from, to, want }) => {
    expect(pressColumn(from, to)).toEqual(want);
  });
});

describe("nameParts", () => {
  const marked = (name: string, q: string) => nameParts(name, q).map((p) => (p.marked ? `[${p.text}]` : p.text)).join("");
  it.each([
    { name: "no query", text: "План кухни", q: "", want: "План кухни" },
    { name: "every occurrence, any case", text: "Схема и схема", q: "СХЕМ", want: "[Схем]а и [схем]а" },
    { name: "trimmed query", text: "План кухни", q: "  кух ", want: "План [кух]ни" },
    { name: "at both ends", text: "абаб", q: "аб", want: "[аб][аб]" },
    { name: "no match", text: "План", q: "схема", want: "План" },
    { name: "е marks ё", text: "Котёл", q: "котел", want: "[Котёл]" },
  ])("$name", ({ text, q, want }) => {
    expect(marked(text, q)).toBe(want);
  });
});

describe("clickItem", () => {
  const plain = { picking: false, picked: [], current: null };
  it.each([
    { name: "a plain click opens", state: plain, id: "b", ctrl: false, want: { picks: plain, open: "b" } },
    { name: "Ctrl on B with A current picks both", state: { ...plain, current: "a" }, id: "b", ctrl: true, want: { picks: { picking: true, picked: ["a", "b"], current: "b" }, open: null } },
    { name: "Ctrl on the current one picks it alone", state: { ...plain, current: "a" }, id: "a", ctrl: true, want: { picks: { picking: true, picked: ["a"], current: "a" }, open: null } },
    { name: "in pick mode a click toggles in", state: { picking: true, picked: ["a"], current: "a" }, id: "c", ctrl: false, want: { picks: { picking: true, picked: ["a", "c"], current: "c" }, open: null } },
    { name: "in pick mode a click toggles out", state: { picking: true, picked: ["a", "c"], current: "a" }, id: "a", ctrl: false, want: { picks: { picking: true, picked: ["c"], current: "a" }, open: null } },
  ])("$name", ({ state, id, ctrl, want }) => {
    expect(clickItem(state, id, ctrl)).toEqual(want);
  });
});

describe("manual order", () => {
  const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
  it.each([
    { name: "the third onto the first moves before it", moved: "c", target: "a", order: ["c", "a", "b"], position: { kind: "before", id: "a" } },
    { name: "the first onto the third moves after it", moved: "a", target: "c", order: ["b", "c", "a"], position: { kind: "after", id: "c" } },
  ])("$name", ({ moved, target, order, position }) => {
    const result = dropMove(list, moved, target)!;
    expect(result.list.map((s) => s.id)).toEqual(order);
    expect(result.position).toEqual(position);
  });

  it("ignores a drop onto itself or an unknown item", () => {
    expect(dropMove(list, "a", "a")).toBeNull();
    expect(dropMove(list, "x", "a")).toBeNull();
  });

  it.each([
    { name: "manual, nothing else", look: { ...INITIAL_LOOK, sort: "manual" as const }, picking: false, renaming: false, want: true },
    { name: "manual with a search", look: { ...INITIAL_LOOK, sort: "manual" as const, query: "пл" }, picking: false, renaming: false, want: false },
    { name: "manual in pick mode", look: { ...INITIAL_LOOK, sort: "manual" as const }, picking: true, renaming: false, want: false },
    { name: "manual while renaming", look: { ...INITIAL_LOOK, sort: "manual" as const }, picking: false, renaming: true, want: false },
    { name: "another sort", look: INITIAL_LOOK, picking: false, renaming: false, want: false },
  ])("dragging: $name", ({ look, picking, renaming, want }) => {
    expect(dragEnabled(look, picking, renaming)).toBe(want);
  });
});

describe("picks and names", () => {
  it("sends only the picked ids still in the list, in list order", () => {
    expect(stillListed(["c", "gone", "a"], [{ id: "a" }, { id: "b" }, { id: "c" }])).toEqual(["a", "c"]);
  });

  it.each([
    { name: "a changed name, trimmed", before: "План", typed: "  План кухни ", want: "План кухни" },
    { name: "the same name", before: "План", typed: " План ", want: null },
    { name: "a blank name", before: "План", typed: "   ", want: null },
  ])("rename: $name", ({ before, typed, want }) => {
    expect(renamedTo(before, typed)).toBe(want);
  });
});
