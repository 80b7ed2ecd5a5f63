// @vitest-environment node
import { describe, expect, it } from "vitest";
import { WORD_COUNT, emptyWords, splitPastedWords, spreadPasted, wordsPhrase } from "./wordsLogic";

describe("splitPastedWords", () => {
  it.each([
    ["a numbered list", "1. Берёза\n2. ключ\n3. лампа", ["берёза", "ключ", "лампа"]],
    ["commas and extra spaces", "  sun,  moon ,star  ", ["sun", "moon", "star"]],
    ["numbers stuck to words stay in them", "a1 2b 34", ["a1", "2b"]],
    ["parenthesised numbers and dashes", "1) море — 2) гора", ["море", "гора"]],
    ["letters of other scripts", "Ωμέγα 日本", ["ωμέγα", "日本"]],
    ["one word", "слово", ["слово"]],
    ["only separators and digits", " 1. 2. , ", []],
  ])("%s", (_, text, words) => {
    expect(splitPastedWords(text)).toEqual(words);
  });
});

describe("spreadPasted", () => {
  const start = emptyWords().map((_, i) => `w${i + 1}`);
  it.each([
    ["from the first input", 1, ["a", "b", "c"], ["a", "b", "c", ...start.slice(3)]],
    ["into the middle, earlier inputs kept", 5, ["a", "b"], [...start.slice(0, 4), "a", "b", ...start.slice(6)]],
    ["near the end, the overflow dropped", 11, ["a", "b", "c"], [...start.slice(0, 10), "a", "b"]],
    ["into the last input", 12, ["a", "b"], [...start.slice(0, 11), "a"]],
  ])("%s", (_, position, words, expected) => {
    const next = spreadPasted(start, position, words);
    expect(next).toEqual(expected);
    expect(next).toHaveLength(WORD_COUNT);
  });

  it("leaves the given list untouched", () => {
    const values = emptyWords();
    spreadPasted(values, 1, ["a", "b"]);
    expect(values).toEqual(emptyWords());
  });
});

describe("wordsPhrase", () => {
  it("joins the entries as typed, empty ones included", () => {
    const values = emptyWords();
    values[0] = "Берёза";
    values[2] = " ключ";
    expect(wordsPhrase(values)).toBe(`Берёза   ключ${" ".repeat(9)}`);
  });
});
