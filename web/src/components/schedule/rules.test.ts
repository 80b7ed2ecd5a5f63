// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  type RecurrenceModel, buildRule, clampWhole, parseRule, pluralRu, recurrenceLabel, ruleLabel, untilDate, untilValue,
} from "./rules";
import { setTestZone } from "../../test/testZone";

setTestZone();

const weekly = (over: Partial<RecurrenceModel> = {}): RecurrenceModel => ({
  freq: "weekly", interval: 1, weekdays: [], ends: { kind: "never" }, ...over,
});

describe("parseRule", () => {
  it.each([
    { text: "FREQ=MONTHLY;INTERVAL=0", want: { freq: "monthly", interval: 1, weekdays: [], ends: { kind: "never" } } },
    { text: "FREQ=WEEKLY;BYDAY=SU,MO;COUNT=3;UNTIL=20301231", want: weekly({ weekdays: [0, 6], ends: { kind: "count", count: 3 } }) },
    { text: "freq = daily ; interval=3", want: { freq: "daily", interval: 3, weekdays: [], ends: { kind: "never" } } },
    { text: "FREQ=HOURLY", want: weekly() },
    { text: "", want: weekly() },
    { text: "FREQ=MONTHLY;BYDAY=2MO,-1FR,XX", want: { freq: "monthly", interval: 1, weekdays: [0, 4], ends: { kind: "never" } } },
    { text: "FREQ=YEARLY;COUNT=abc", want: { freq: "yearly", interval: 1, weekdays: [], ends: { kind: "count", count: 1 } } },
    { text: "FREQ=DAILY;UNTIL=20250315", want: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "until", date: "2025-03-15" } } },
    { text: "FREQ=DAILY;UNTIL=20250315T225959Z", want: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "until", date: "2025-03-15" } } },
    { text: "FREQ=DAILY;UNTIL=20250315T230000Z", want: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "until", date: "2025-03-16" } } },
    { text: "FREQ=DAILY;UNTIL=2025", want: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "until", date: "" } } },
    { text: "FREQ=DAILY=x;INTERVAL=;=4", want: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "never" } } },
  ])("$text", ({ text, want }) => {
    expect(parseRule(text)).toEqual(want);
  });
});

describe("buildRule", () => {
  it.each([
    { model: weekly({ weekdays: [6, 0] }), want: "FREQ=WEEKLY;BYDAY=MO,SU" },
    { model: weekly({ interval: 2, weekdays: [0, 2], ends: { kind: "count", count: 10 } }), want: "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10" },
    { model: { freq: "daily", interval: 1, weekdays: [1], ends: { kind: "never" } }, want: "FREQ=DAILY" },
    { model: { freq: "monthly", interval: 1, weekdays: [], ends: { kind: "until", date: "2025-07-01" } }, want: "FREQ=MONTHLY;UNTIL=20250701T215959Z" },
    { model: { freq: "yearly", interval: 1, weekdays: [], ends: { kind: "until", date: "2025-01-10" } }, want: "FREQ=YEARLY;UNTIL=20250110T225959Z" },
  ] as const)("$want", ({ model, want }) => {
    expect(buildRule(model as RecurrenceModel)).toBe(want);
  });

  it("round-trips through parseRule", () => {
    for (const text of ["FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,FR;COUNT=7", "FREQ=DAILY;UNTIL=20251231T225959Z", "FREQ=YEARLY"]) {
      expect(buildRule(parseRule(text))).toBe(text);
    }
    expect(untilDate(untilValue("2025-06-30"))).toBe("2025-06-30");
  });
});

describe("ruleLabel", () => {
  it.each([
    { model: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "never" } }, want: "каждый день" },
    { model: { freq: "monthly", interval: 11, weekdays: [], ends: { kind: "never" } }, want: "каждые 11 месяцев" },
    { model: { freq: "yearly", interval: 22, weekdays: [], ends: { kind: "never" } }, want: "каждые 22 года" },
    { model: { freq: "daily", interval: 21, weekdays: [], ends: { kind: "never" } }, want: "каждые 21 день" },
    { model: { freq: "yearly", interval: 5, weekdays: [], ends: { kind: "never" } }, want: "каждые 5 лет" },
    { model: weekly(), want: "каждую неделю" },
    { model: weekly({ interval: 2, weekdays: [4, 0], ends: { kind: "count", count: 3 } }), want: "каждые 2 недели, по пн, пт, 3 раз" },
    { model: weekly({ ends: { kind: "count", count: 5 } }), want: "каждую неделю, 5 раз" },
    { model: weekly({ ends: { kind: "count", count: 22 } }), want: "каждую неделю, 22 раз" },
    { model: { freq: "monthly", interval: 1, weekdays: [2], ends: { kind: "until", date: "2030-12-31" } }, want: "каждый месяц, до 2030-12-31" },
  ] as const)("$want", ({ model, want }) => {
    expect(ruleLabel(model as RecurrenceModel)).toBe(want);
  });

  it("labels a task without a rule", () => {
    expect(ruleLabel(null)).toBe("не повторяется");
    expect(recurrenceLabel(null)).toBe("не повторяется");
    expect(recurrenceLabel("FREQ=WEEKLY;BYDAY=WE")).toBe("каждую неделю, по ср");
  });
});

describe("numbers", () => {
  it.each([
    [1, "one"], [3, "few"], [5, "many"], [11, "many"], [12, "many"], [21, "one"], [34, "few"], [111, "many"],
  ] as const)("pluralRu %i → %s", (n, form) => {
    expect(pluralRu(n, "one", "few", "many")).toBe(form);
  });

  it.each([
    ["150", 99, 99], ["abc", 99, 1], ["0", 99, 1], ["-4", 999, 1], ["7.6", 99, 8], ["", 99, 1], ["42", 999, 42],
  ] as const)("clampWhole(%s, %i) = %i", (text, max, want) => {
    expect(clampWhole(text, max)).toBe(want);
  });
});
