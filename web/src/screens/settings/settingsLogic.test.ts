// @vitest-environment node
import { describe, expect, it } from "vitest";
import { NOTIFY_DEFAULTS, developerRows, notifyFrom, notifyText, recordsWord, type StoredNotify } from "./settingsLogic";

const absent: StoredNotify = { focus: null, starts: null, lead: null, summary: null, summaryAt: null, background: null };

describe("notifyFrom", () => {
  it("reads nothing stored as the defaults", () => {
    expect(notifyFrom(absent)).toEqual(NOTIFY_DEFAULTS);
  });

  it.each<[string, Partial<StoredNotify>, Partial<typeof NOTIFY_DEFAULTS>]>([
    ["switches off only for the exact text", { focus: "off", starts: "OFF", summary: "no" }, { focus: false, starts: true, summary: true }],
    ["switches on for any other text", { focus: "on", starts: "", summary: "off" }, { focus: true, starts: true, summary: false }],
    ["a lead that is an option", { lead: "0" }, { lead: "0" }],
    ["a lead of 7 falls back to 5", { lead: "7" }, { lead: "5" }],
    ["a lead with spaces falls back", { lead: " 10" }, { lead: "5" }],
    ["a time of day of the right form", { summaryAt: "21:45" }, { summaryAt: "21:45" }],
    ["a time without its leading zero falls back", { summaryAt: "9:00" }, { summaryAt: "09:00" }],
    ["an empty time falls back", { summaryAt: "" }, { summaryAt: "09:00" }],
    ["a background choice", { background: "off" }, { background: "off" }],
    ["an unknown background falls back to 30", { background: "45" }, { background: "30" }],
  ])("%s", (_, stored, expected) => {
    expect(notifyFrom({ ...absent, ...stored })).toEqual({ ...NOTIFY_DEFAULTS, ...expected });
  });
});

describe("notifyText", () => {
  it.each([
    [true, "on"],
    [false, "off"],
    ["15", "15"],
    ["07:30", "07:30"],
  ])("%s is stored as %s", (value, text) => {
    expect(notifyText(value)).toBe(text);
  });
});

describe("recordsWord", () => {
  it.each([
    [0, "записей"], [1, "запись"], [3, "записи"], [5, "записей"], [11, "записей"], [14, "записей"],
    [21, "запись"], [22, "записи"], [101, "запись"], [112, "записей"],
  ])("%i %s", (n, word) => {
    expect(recordsWord(n)).toBe(word);
  });
});

describe("developerRows", () => {
  const info = { schemaVersion: 12, dbPath: "/home/u/.local/share/plavo/plavo.db", dbBytes: 1_572_864, records: 12_345, deviceNode: "a1b2c3" };

  it("gives the four rows with their copy names", () => {
    const rows = developerRows(info);
    expect(rows.map((r) => [r.label, r.copyName])).toEqual([
      ["Версия схемы базы", "Версия схемы"],
      ["Файл базы", "Путь к базе"],
      ["Размер базы", null],
      ["Идентификатор устройства", "Идентификатор устройства"],
    ]);
    expect(rows.map((r) => r.value)).toEqual([
      "v12", info.dbPath, `1,5 МБ · ${(12_345).toLocaleString("ru-RU")} записей`, "a1b2c3",
    ]);
    expect(rows[2].value).toMatch(/^1,5 МБ · 12\s345 записей$/);
  });

  it("counts a missing size as zero", () => {
    const rows = developerRows({ ...info, dbBytes: undefined as unknown as number, records: 1 });
    expect(rows[2].value).toBe("0 КБ · 1 запись");
  });
});
