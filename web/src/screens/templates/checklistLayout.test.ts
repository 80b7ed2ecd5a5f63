// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { RunItem, TemplateItem, TemplateSection } from "../../lib/api";
import {
  applyItemMove, balanceColumns, groupRunItems, groupTemplateItems, itemDropMove, listDropPosition, parseAddEntry,
  placeInOrder, sectionDropId, sectionOfDropId,
} from "./checklistLayout";

const section = (id: string): TemplateSection => ({ id, title: id.toUpperCase(), sortKey: id });
const item = (id: string, sectionId: string | null): TemplateItem => ({ id, sectionId, text: id, sortKey: id });
const runItem = (id: string, sectionTitle: string | null): RunItem => ({
  id, sectionTitle, text: id, checked: false, isExtra: false, sortKey: id,
});
const ids = (list: { id: string }[]) => list.map((x) => x.id);

describe("grouping", () => {
  it("gives one group per section in section order, loose items last", () => {
    const groups = groupTemplateItems([section("b"), section("a")], [item("1", null), item("2", "a"), item("3", "b"), item("4", "a")]);
    expect(groups.map((g) => [g.key, ids(g.items)])).toEqual([["b", ["3"]], ["a", ["2", "4"]], ["loose", ["1"]]]);
  });

  it("keeps an empty section and has no loose group without loose items", () => {
    const groups = groupTemplateItems([section("a"), section("b")], [item("1", "a")]);
    expect(groups.map((g) => [g.key, ids(g.items)])).toEqual([["a", ["1"]], ["b", []]]);
  });

  it("shows an item of an unknown section among the loose ones", () => {
    expect(groupTemplateItems([], [item("1", "gone")]).map((g) => g.key)).toEqual(["loose"]);
  });

  it.each([
    ["by first appearance", [runItem("1", "Б"), runItem("2", "А"), runItem("3", "Б")], [["Б", ["1", "3"]], ["А", ["2"]]]],
    ["untitled items under the empty key", [runItem("1", null), runItem("2", "А"), runItem("3", null)], [["", ["1", "3"]], ["А", ["2"]]]],
    ["an empty title counts as untitled", [runItem("1", ""), runItem("2", null)], [["", ["1", "2"]]]],
    ["no items, no groups", [], []],
  ])("run items %s", (_name, items, want) => {
    expect(groupRunItems(items).map((g) => [g.key, ids(g.items)])).toEqual(want);
  });
});

describe("balanced columns", () => {
  type G = { key: string; titled: boolean; items: number[] };
  const g = (key: string, n: number, titled = true): G => ({ key, titled, items: Array.from({ length: n }, (_, i) => i) });
  it.each([
    ["5 and 1 items and 3 loose", [g("a", 5), g("b", 1), g("loose", 3, false)], [["a"], ["b", "loose"]]],
    ["equal weights alternate", [g("a", 2), g("b", 2), g("c", 2)], [["a", "c"], ["b"]]],
    ["one group stays left", [g("a", 9)], [["a"], []]],
    ["nothing", [], [[], []]],
  ])("%s", (_name, groups, want) => {
    const [left, right] = balanceColumns(groups, (x) => x.titled);
    expect([left.map((x) => x.key), right.map((x) => x.key)]).toEqual(want);
  });
});

describe("the add row", () => {
  it.each([
    ["a section", "#Покупки", { kind: "section", title: "Покупки" }],
    ["a section with spaces", "  #  Документы  ", { kind: "section", title: "Документы" }],
    ["# alone", "#", null],
    ["# and spaces", "#   ", null],
    ["an item", "  Паспорт ", { kind: "item", text: "Паспорт" }],
    ["a # later in the text", "Билет #2", { kind: "item", text: "Билет #2" }],
    ["spaces", "   ", null],
  ])("%s", (_name, text, want) => {
    expect(parseAddEntry(text)).toEqual(want);
  });
});

describe("reordering", () => {
  it.each([
    ["down past a row", "a", "c", { kind: "after", id: "c" }],
    ["up past a row", "c", "a", { kind: "before", id: "a" }],
    ["onto itself", "b", "b", null],
    ["an unknown row", "a", "z", null],
  ])("template list: %s", (_name, dragged, target, want) => {
    expect(listDropPosition(["a", "b", "c"], dragged, target)).toEqual(want);
  });

  it.each([
    ["after", { kind: "after", id: "c" } as const, ["b", "c", "a"]],
    ["before", { kind: "before", id: "b" } as const, ["a", "b", "c"]],
    ["first", { kind: "first" } as const, ["a", "b", "c"]],
    ["last", { kind: "last" } as const, ["b", "c", "a"]],
  ])("shown order, %s", (_name, position, want) => {
    expect(placeInOrder(["a", "b", "c"], "a", position)).toEqual(want);
  });

  // Section s holds 1, 2, 3; section t holds 4; 5 is loose.
  const items = [item("1", "s"), item("2", "s"), item("3", "s"), item("4", "t"), item("5", null)];
  it.each([
    ["down in its section", "1", { kind: "item", id: "3" }, { id: "1", sectionId: "s", position: { kind: "after", id: "3" } }, ["2", "3", "1", "4", "5"]],
    ["up in its section", "3", { kind: "item", id: "1" }, { id: "3", sectionId: "s", position: { kind: "before", id: "1" } }, ["3", "1", "2", "4", "5"]],
    ["onto an item of another section", "1", { kind: "item", id: "4" }, { id: "1", sectionId: "t", position: { kind: "before", id: "4" } }, ["2", "3", "1", "4", "5"]],
    ["onto another section", "5", { kind: "section", sectionId: "s" }, { id: "5", sectionId: "s", position: { kind: "last" } }, ["1", "2", "3", "5", "4"]],
    ["out of sections", "2", { kind: "section", sectionId: null }, { id: "2", sectionId: null, position: { kind: "last" } }, ["1", "3", "4", "5", "2"]],
    ["onto its own section", "2", { kind: "section", sectionId: "s" }, null, null],
    ["onto itself", "2", { kind: "item", id: "2" }, null, null],
  ] as const)("items: %s", (_name, dragged, target, move, shown) => {
    const got = itemDropMove(items, dragged, target);
    expect(got).toEqual(move);
    if (got) {
      const after = applyItemMove(items, got);
      expect(ids(after)).toEqual(shown);
      expect(after.find((i) => i.id === dragged)!.sectionId).toBe(got.sectionId);
    }
  });

  it("puts an item dropped on an empty section at the end", () => {
    const after = applyItemMove(items, { id: "1", sectionId: "empty", position: { kind: "last" } });
    expect(ids(after)).toEqual(["2", "3", "4", "5", "1"]);
  });

  it.each([
    ["a section", "s1", "section:s1"],
    ["the loose group", null, "section:loose"],
  ])("drop id of %s reads back", (_name, sectionId, id) => {
    expect(sectionDropId(sectionId)).toBe(id);
    expect(sectionOfDropId(id)).toBe(sectionId);
  });
});
