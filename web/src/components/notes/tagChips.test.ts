// @vitest-environment node
import { describe, expect, it } from "vitest";
import { pickedTag, tagChips } from "./tagChips";

describe("tag bar", () => {
  const tags = [{ name: "работа", notes: 4 }, { name: "дом", notes: 1 }];

  it("starts with «Все» and the total, then the tags in the core's order, one of them active", () => {
    expect(tagChips(tags, 9, null).map((c) => [c.label, c.count, c.active])).toEqual([
      ["Все", 9, true], ["#работа", 4, false], ["#дом", 1, false],
    ]);
    expect(tagChips(tags, 9, "дом").filter((c) => c.active).map((c) => c.tag)).toEqual(["дом"]);
  });

  it.each([
    ["a tag from all notes", null, "дом", "дом"],
    ["another tag", "работа", "дом", "дом"],
    ["the active tag again shows all", "дом", "дом", null],
    ["«Все» clears the filter", "дом", null, null],
    ["«Все» while all are shown", null, null, null],
  ])("%s", (_name, current, chosen, want) => {
    expect(pickedTag(current, chosen)).toBe(want);
  });
});
