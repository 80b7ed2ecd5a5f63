// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  finishedLabel, hiddenItemsLabel, itemsSectionsLabel, progressPercent, runDateLabel, runDateLong, runDay,
  runStateBadge, suggestionText, templateSummaryLine, templatesBadge, usedTimesLabel,
} from "./templateText";

const NOW = new Date(2025, 8, 22, 10, 0);

describe("run dates", () => {
  it.each([
    ["this year", "2025-09-22", "22 сен"],
    ["another year", "2024-01-05", "5 янв 2024"],
    ["May in the genitive", "2025-05-01", "1 мая"],
    ["not a day", "когда-нибудь", "когда-нибудь"],
    ["month out of range", "2025-13-01", "2025-13-01"],
  ])("short label: %s", (_name, day, want) => {
    expect(runDateLabel(day, NOW)).toBe(want);
  });

  it.each([
    ["a Monday", "2025-09-22", "пн 22 сен 2025"],
    ["a Sunday", "2025-03-09", "вс 9 мар 2025"],
    ["a leap day", "2024-02-29", "чт 29 фев 2024"],
    ["not a day", "", ""],
  ])("long label: %s", (_name, day, want) => {
    expect(runDateLong(day)).toBe(want);
  });

  it.each([
    ["an instant", new Date(2025, 8, 22, 9, 5).getTime(), "Завершён 22 сен, 09:05"],
    ["null", null, ""],
    ["not finite", Number.NaN, ""],
  ])("finished stamp: %s", (_name, at, want) => {
    expect(finishedLabel(at)).toBe(want);
  });
});

describe("today for a new run", () => {
  // 23:30 UTC on 21 September is already the 22nd in Moscow and still the 21st in New York.
  const late = new Date(Date.UTC(2025, 8, 21, 23, 30));
  it.each([
    ["Moscow", "Europe/Moscow", "2025-09-22"],
    ["UTC", "UTC", "2025-09-21"],
    ["New York", "America/New_York", "2025-09-21"],
    ["Auckland, across the date line", "Pacific/Auckland", "2025-09-22"],
  ])("%s", (_name, zone, want) => {
    expect(runDay(late, zone)).toBe(want);
  });

  it("falls back to the page's own day for a zone the browser does not know", () => {
    const d = new Date(2025, 0, 31, 12, 0);
    expect(runDay(d, "Mars/Olympus")).toBe("2025-01-31");
  });
});

describe("counts and lines", () => {
  it.each([
    ["unused", { items: 0, runs: 0, lastRunDate: null }, "0 пунктов"],
    ["one item, one run", { items: 1, runs: 1, lastRunDate: "2025-09-20" }, "1 пункт · 1 прогон · 20 сен"],
    ["few", { items: 3, runs: 22, lastRunDate: "2024-12-31" }, "3 пункта · 22 прогона · 31 дек 2024"],
    ["teens are many", { items: 12, runs: 11, lastRunDate: null }, "12 пунктов · 11 прогонов"],
  ])("summary line: %s", (_name, summary, want) => {
    expect(templateSummaryLine(summary, NOW)).toBe(want);
  });

  it.each([
    [1, 0, "1 пункт"],
    [5, 1, "5 пунктов · 1 секция"],
    [2, 3, "2 пункта · 3 секции"],
    [21, 5, "21 пункт · 5 секций"],
  ])("%i items, %i sections", (items, sections, want) => {
    expect(itemsSectionsLabel(items, sections)).toBe(want);
  });

  it.each([
    [1, "использован 1 раз"],
    [3, "использован 3 раза"],
    [5, "использован 5 раз"],
    [12, "использован 12 раз"],
    [14, "использован 14 раз"],
    [21, "использован 21 раз"],
    [22, "использован 22 раза"],
    [25, "использован 25 раз"],
    [111, "использован 111 раз"],
  ])("used %i times", (runs, want) => {
    expect(usedTimesLabel(runs)).toBe(want);
  });

  it.each([
    [1, "1 пункт скрыт"],
    [2, "2 пункта скрыто"],
    [5, "5 пунктов скрыто"],
    [11, "11 пунктов скрыто"],
    [21, "21 пункт скрыт"],
    [24, "24 пункта скрыто"],
  ])("%i hidden items", (n, want) => {
    expect(hiddenItemsLabel(n)).toBe(want);
  });

  it.each([
    [0, 0, "0 шаблонов"],
    [1, 0, "1 шаблон"],
    [4, 2, "4 шаблона · 2 в работе"],
  ])("badge of %i templates, %i running", (count, running, want) => {
    expect(templatesBadge(count, running)).toBe(want);
  });

  it.each([
    ["nothing to do", 0, 0, 0],
    ["a third", 1, 3, 33],
    ["two thirds", 2, 3, 67],
    ["all", 4, 4, 100],
  ])("progress: %s", (_name, done, total, want) => {
    expect(progressPercent(done, total)).toBe(want);
  });

  it.each([
    ["finished wins over complete", 3, 3, 1, "завершён"],
    ["all ticked", 3, 3, null, "всё отмечено"],
    ["empty run is not complete", 0, 0, null, "в процессе"],
    ["half way", 1, 3, null, "в процессе"],
  ])("history badge: %s", (_name, done, total, finishedAt, want) => {
    expect(runStateBadge({ done, total, run: { finishedAt } })).toBe(want);
  });

  it.each([
    ["in a section", "Документы", "Пункт только в этом прогоне. Добавить в шаблон, в «Документы»?"],
    ["outside sections", null, "Пункт только в этом прогоне. Добавить в шаблон?"],
  ])("suggestion %s", (_name, title, want) => {
    expect(suggestionText(title)).toBe(want);
  });
});
