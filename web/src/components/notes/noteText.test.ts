// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  groupNotesByDay, isLongNote, missingTags, noteColumns, noteDayLabel, noteTimeLabel, notesWord, splitNoteText, textTags, withTag,
} from "./noteText";

// Thursday 15 May 2025, 10:30 local time.
const NOW = new Date(2025, 4, 15, 10, 30);
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("tags and search marks", () => {
  const seg = (text: string, query = "") => splitNoteText(text, query).map((s) => `${s.kind}:${s.text}`);

  it.each([
    ["plain text", "купить хлеб", "", ["plain:купить хлеб"]],
    ["a tag among words", "идея #Работа на завтра", "", ["plain:идея ", "tag:#Работа", "plain: на завтра"]],
    ["tags at both ends", "#план и #q3", "", ["tag:#план", "plain: и ", "tag:#q3"]],
    ["a hit inside a tag keeps the rest tagged", "про #котики", "кот", ["plain:про ", "tag:#", "hit:кот", "tag:ики"]],
    ["a hit keeps the letters as written", "Кот и КОТ", "кот", ["hit:Кот", "plain: и ", "hit:КОТ"]],
    ["the query is trimmed", "мой кот", "  Кот ", ["plain:мой ", "hit:кот"]],
    ["е marks ё and ё marks е", "Ёлку и елку", "ёлку", ["hit:Ёлку", "plain: и ", "hit:елку"]],
    ["regex signs are plain letters", "цена (1+1)", "(1+1)", ["plain:цена ", "hit:(1+1)"]],
    ["no tag glued to a word", "C# и a#b", "", ["plain:C# и a#b"]],
    ["digits alone are no tag", "#2024 и #2024год", "", ["plain:#2024 и ", "tag:#2024год"]],
    ["a second # right after a tag is plain", "#a#b", "", ["tag:#a", "plain:#b"]],
    ["a double # gives the tag to the second", "##план", "", ["plain:#", "tag:#план"]],
  ])("%s", (_name, text, query, want) => {
    expect(seg(text, query)).toEqual(want);
  });

  it("reads the tags once each, lower case, in order, skipping bodies over 64 letters", () => {
    expect(textTags("Купить #Молоко и #молоко, (#идея) #мама-папа_2.")).toEqual(["молоко", "идея", "мама-папа_2"]);
    expect(textTags(`#${"я".repeat(64)} #${"ж".repeat(65)}`)).toEqual(["я".repeat(64)]);
  });

  it("suggests only the known tags the text lacks, and appends a chosen one with the right blanks", () => {
    expect(missingTags(["дом", "работа", "идеи"], "план #Работа")).toEqual(["дом", "идеи"]);
    expect(withTag("", "дом")).toBe("#дом ");
    expect(withTag("купить", "дом")).toBe("купить #дом ");
    expect(withTag("купить ", "дом")).toBe("купить #дом ");
    expect(withTag("купить\n", "дом")).toBe("купить\n#дом ");
  });
});

describe("day and time labels", () => {
  it.each([
    ["today", at(2025, 5, 15, 0, 1), "Сегодня"],
    ["yesterday at 23:59", at(2025, 5, 14, 23, 59), "Вчера"],
    ["earlier this year", at(2025, 5, 12), "пн 12 мая"],
    ["a Sunday", at(2025, 3, 9), "вс 9 мар"],
    ["the same date a year ago", at(2024, 5, 15), "ср 15 мая 2024"],
    ["not a number", Number.NaN, "чт 1 янв 1970"],
  ])("day: %s", (_name, ms, want) => {
    expect(noteDayLabel(ms, NOW)).toBe(want);
  });

  it("says yesterday across a month and a year boundary", () => {
    expect(noteDayLabel(at(2024, 12, 31, 22), new Date(2025, 0, 1, 8))).toBe("Вчера");
    expect(noteDayLabel(at(2025, 2, 28, 22), new Date(2025, 2, 1, 8))).toBe("Вчера");
  });

  it.each([
    ["today: hours and minutes", at(2025, 5, 15, 9, 5), "09:05"],
    ["another day", at(2025, 5, 14, 23, 59), "14 мая"],
    ["another year", at(2024, 12, 31), "31 дек 2024"],
  ])("time: %s", (_name, ms, want) => {
    expect(noteTimeLabel(ms, NOW)).toBe(want);
  });
});

describe("grouping by day", () => {
  const n = (id: string, createdAt: number, pinned = false) => ({ id, createdAt, pinned });
  const shape = (notes: ReturnType<typeof n>[]) =>
    groupNotesByDay(notes, NOW).map((g) => [g.key, g.title, g.notes.map((x) => x.id).join(",")]);

  it("puts all pinned notes first, whatever their days, then one group per day", () => {
    expect(shape([
      n("p1", at(2025, 5, 1), true), n("p2", at(2025, 5, 15), true),
      n("a", at(2025, 5, 15, 9)), n("b", at(2025, 5, 15, 8)), n("c", at(2025, 5, 14)),
    ])).toEqual([
      ["pinned", "Закреплено", "p1,p2"],
      ["2025-05-15", "Сегодня", "a,b"],
      ["2025-05-14", "Вчера", "c"],
    ]);
  });

  it("groups runs, not days: a day that comes back opens a group with a key of its own", () => {
    expect(shape([n("a", at(2025, 5, 15)), n("b", at(2025, 5, 14)), n("c", at(2025, 5, 15))])).toEqual([
      ["2025-05-15", "Сегодня", "a"],
      ["2025-05-14", "Вчера", "b"],
      ["2025-05-15.1", "Сегодня", "c"],
    ]);
  });

  it("has no pinned group without pinned notes, and no groups without notes", () => {
    expect(shape([n("a", at(2025, 5, 15))])[0][0]).toBe("2025-05-15");
    expect(shape([])).toEqual([]);
  });
});

describe("long notes, columns and the count word", () => {
  const lines = (count: number, width: number) => Array.from({ length: count }, () => "x".repeat(width)).join("\n");

  it.each([
    // 5 × 48 letters and 4 line breaks are 244 characters; 16 more make 260.
    ["260 characters on 5 lines", lines(5, 48) + "x".repeat(16), false],
    ["261 characters", "я".repeat(261), true],
    ["a sixth line", lines(6, 1), true],
    ["letters outside the basic plane count once", "😀".repeat(200), false],
  ])("%s", (_name, text, long) => {
    expect(isLongNote(text)).toBe(long);
  });

  it.each([[0, 1], [719, 1], [720, 2], [1079, 2], [1080, 3], [4000, 3]])("width %i gives %i columns", (width, cols) => {
    expect(noteColumns(width)).toBe(cols);
  });

  it.each([
    [1, "записка"], [3, "записки"], [5, "записок"], [11, "записок"], [14, "записок"],
    [21, "записка"], [22, "записки"], [112, "записок"], [0, "записок"],
  ])("%i %s", (count, word) => {
    expect(notesWord(count)).toBe(word);
  });
});
