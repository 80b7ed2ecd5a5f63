// @vitest-environment node
import { describe, expect, it } from "vitest";
import { foldSearch, matchesSearch, searchParts } from "./search";

describe("matchesSearch", () => {
  it.each([
    ["е finds ё", "Квартальный отчёт", "отчет", true],
    ["ё finds е", "Купить елку", "ёлку", true],
    ["capital Ё", "Ёлка", "елк", true],
    ["case and blanks", "Позвонить Маме", "  мАМ ", true],
    ["final sigma", "ΣΊΣΥΦΟΣ", "σίσυφος", true],
    ["blank query", "что угодно", "   ", true],
    ["no match", "Купить молоко", "хлеб", false],
  ])("%s", (_name, text, query, expected) => {
    expect(matchesSearch(text, query)).toBe(expected);
  });
});

describe("searchParts", () => {
  const hits = (text: string, query: string) => searchParts(text, query).filter((p) => p.hit).map((p) => p.text);
  it.each([
    ["marks ё for е in the text's own letters", "Отчёт и отчет", "ОТЧЕТ", ["Отчёт", "отчет"]],
    ["marks е for ё", "Ёлка", "ёл", ["Ёл"]],
    ["a letter that lowers to two keeps later offsets", "İstanbul ёлка", "елк", ["ёлк"]],
    ["nothing to mark", "Ёлка", "сосна", []],
  ])("%s", (_name, text, query, expected) => {
    expect(hits(text, query)).toEqual(expected);
  });

  it("gives back the whole text in order", () => {
    const text = "ёлка, Ёлка и ель";
    expect(searchParts(text, "ел").map((p) => p.text).join("")).toBe(text);
    expect(searchParts(text, "").map((p) => p.text).join("")).toBe(text);
  });

  it("folds like the core: ё as е after the lower case", () => {
    expect(foldSearch("ЁЖИК Ёж")).toBe("ежик еж");
  });
});
