import { describe, expect, it } from "vitest";
import { editableDate, parseTypedDate, shownDate } from "./typedDate";
import { setTestZone } from "../testZone";

setTestZone();

describe("parseTypedDate", () => {
  it.each([
    { text: "16.12.2026", date: "2026-12-16" },
    { text: "5.3.2026", date: "2026-03-05" },
    { text: " 16 . 12 . 2026 ", date: "2026-12-16" },
    { text: "16/12/2026", date: "2026-12-16" },
    { text: "12/16/2026", date: "2026-12-16" },
    { text: "05/06/2026", date: "2026-06-05" },
    { text: "16-12-2026", date: "2026-12-16" },
    { text: "16 12 2026", date: "2026-12-16" },
    { text: "2026-12-16", date: "2026-12-16" },
    { text: "29.02.2028", date: "2028-02-29" },
  ])("$text is $date", ({ text, date }) => {
    expect(parseTypedDate(text)).toEqual({ kind: "date", date });
  });

  it.each([
    { text: "31.02.2026", reason: "Такой даты нет" },
    { text: "29.02.2026", reason: "Такой даты нет" },
    { text: "16.13.2026", reason: "Такой даты нет" },
    { text: "00.12.2026", reason: "Такой даты нет" },
    { text: "12.16.2026", reason: "Такой даты нет" },
    { text: "2026-02-30", reason: "Такой даты нет" },
    { text: "16.12.26", reason: "Год — четыре цифры, например 2026" },
    { text: "16.12.0026", reason: "Год — четыре цифры, например 2026" },
    { text: "0002-12-16", reason: "Год — четыре цифры, например 2026" },
    { text: "16.12.20266", reason: "Год — четыре цифры, например 2026" },
    { text: "16.12", reason: "Введите дату как ДД.ММ.ГГГГ" },
    { text: "завтра", reason: "Введите дату как ДД.ММ.ГГГГ" },
    { text: "16122026", reason: "Введите дату как ДД.ММ.ГГГГ" },
    { text: "116.12.2026", reason: "Введите дату как ДД.ММ.ГГГГ" },
  ])("$text is refused: $reason", ({ text, reason }) => {
    expect(parseTypedDate(text)).toEqual({ kind: "invalid", reason });
  });

  it("refuses every unfinished prefix of a day-first date", () => {
    // What typing 16.12.2026 key by key passes through: no prefix short of the whole text
    // may be taken for a date.
    const typed = "16.12.2026";
    const taken = Array.from({ length: typed.length - 1 }, (_, i) => typed.slice(0, i + 1))
      .filter((prefix) => parseTypedDate(prefix).kind === "date");
    expect(taken).toEqual([]);
  });

  it.each(["", "   "])("%j is empty", (text) => {
    expect(parseTypedDate(text)).toEqual({ kind: "empty" });
  });
});

describe("field texts", () => {
  it.each([
    { value: "2026-12-16", shown: "16 дек. 2026 г.", editable: "16.12.2026" },
    { value: "2025-05-05", shown: "5 мая 2025 г.", editable: "05.05.2025" },
    { value: "", shown: "", editable: "" },
    { value: "2026-1-5", shown: "", editable: "" },
  ])("$value shows $shown and edits as $editable", ({ value, shown, editable }) => {
    expect(shownDate(value)).toBe(shown);
    expect(editableDate(value)).toBe(editable);
  });

  it("reads a year below 100 as that year", () => {
    expect(shownDate("0026-12-16")).toBe("16 дек. 26 г.");
  });
});
