// @vitest-environment node
import { describe, expect, it } from "vitest";
import { countText, dateRangeText, milestoneTasksLine, monthSpan, percentDone, roadmapSummary, roadmapsBadge } from "./roadmapText";

describe("counted nouns", () => {
  it.each([
    [0, "0 роадмэпов"], [1, "1 роадмэп"], [3, "3 роадмэпа"], [5, "5 роадмэпов"],
    [11, "11 роадмэпов"], [14, "14 роадмэпов"], [21, "21 роадмэп"], [112, "112 роадмэпов"], [122, "122 роадмэпа"],
  ])("badge for %i reads «%s»", (n, text) => expect(roadmapsBadge(n)).toBe(text));

  it.each([
    [0, "Задач внутри нет"], [1, "1 задача останутся в своих папках"], [2, "2 задачи останутся в своих папках"],
    [12, "12 задач останутся в своих папках"], [25, "25 задач останутся в своих папках"],
  ])("milestone menu line for %i tasks", (n, text) => expect(milestoneTasksLine(n)).toBe(text));
});

describe("progress of a roadmap", () => {
  it.each([
    { done: 0, total: 0, text: "нет задач", percent: 0 },
    { done: 5, total: 12, text: "5 из 12", percent: 42 },
    { done: 3, total: 3, text: "3 из 3", percent: 100 },
  ])("$done of $total", ({ done, total, text, percent }) => {
    expect(countText(done, total)).toBe(text);
    expect(percentDone(done, total)).toBe(percent);
  });

  it.each([
    { start: null, end: null, span: "" },
    { start: "2025-03-01", end: "2025-03-30", span: "мар" },
    { start: "2025-09-10", end: "2025-11-02", span: "сен – ноя" },
    { start: "2024-05-01", end: "2025-05-03", span: "мая – мая" },
  ])("month span $start … $end is «$span»", ({ start, end, span }) => expect(monthSpan(start, end)).toBe(span));

  it.each([
    ["the count and the span", { tasksDone: 5, tasksTotal: 12, startDate: "2025-09-01", endDate: "2025-11-30" }, "5 из 12 · сен – ноя"],
    ["the count alone without dated tasks", { tasksDone: 0, tasksTotal: 1, startDate: null, endDate: null }, "0 из 1"],
  ])("joins %s into the summary", (_, row, text) => {
    expect(roadmapSummary(row)).toBe(text);
  });
});

describe("date range of a milestone", () => {
  it.each([
    { start: "2025-03-03", end: "2025-03-03", text: "3 мар" },
    { start: "2025-03-03", end: "2025-03-09", text: "3–9 мар" },
    { start: "2025-02-28", end: "2025-03-02", text: "28 фев – 2 мар" },
    { start: "2024-12-30", end: "2025-12-30", text: "30 дек – 30 дек" },
    { start: null, end: "2025-03-02", text: "" },
    { start: "2025-3-1", end: "2025-03-02", text: "" },
  ])("$start … $end", ({ start, end, text }) => expect(dateRangeText(start, end)).toBe(text));
});
