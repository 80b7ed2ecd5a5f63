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
    { model: weekly({ interval: 2, weekdays: [4, 0], ends: { kind: "count", count: 3 } }), want: "каждые 2 недели, по пн, пт, 3 раза" },
    { model: weekly({ ends: { kind: "count", count: 1 } }), want: "каждую неделю, 1 раз" },
    { model: weekly({ ends: { kind: "count", count: 5 } }), want: "каждую неделю, 5 раз" },
    { model: weekly({ ends: { kind: "count", count: 12 } }), want: "каждую неделю, 12 раз" },
    { model: weekly({ ends: { kind: "count", count: 21 } }), want: "каждую неделю, 21 раз" },
    { model: weekly({ ends: { kind: "count", count: 22 } }), want: "каждую неделю, 22 раза" },
    { model: { freq: "daily", interval: 1, weekdays: [], ends: { kind: "count", count: 104 } }, want: "каждый день, 104 раза" },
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

describe("recurrenceLabel of stored rules", () => {
  it.each([
    ["the editor's own rule", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10", "каждые 2 недели, по пн, ср, 10 раз"],
    ["the last Friday", "FREQ=MONTHLY;BYDAY=-1FR", "каждый месяц, в последнюю пятницу"],
    ["the last weekday", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "каждый месяц, по пн, вт, ср, чт, пт, из них только последний"],
    ["the first and the third of a set", "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=1,3", "каждый месяц, по сб, вс, из них только первый и третий"],
    ["the second Tuesday", "FREQ=MONTHLY;BYDAY=2TU", "каждый месяц, во второй вторник"],
    ["the first Monday and the last Sunday", "FREQ=MONTHLY;BYDAY=1MO,-1SU", "каждый месяц, в первый понедельник и последнее воскресенье"],
    ["the third Wednesday from the end", "FREQ=MONTHLY;BYDAY=-3WE", "каждый месяц, в 3-ю с конца среду"],
    ["several month days", "FREQ=MONTHLY;BYMONTHDAY=1,15", "каждый месяц, 1 и 15 числа"],
    ["the last day of the month", "FREQ=MONTHLY;BYMONTHDAY=-1", "каждый месяц, последнего числа"],
    ["month days from both ends", "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=10,-2,-5;COUNT=4", "каждые 3 месяца, 10, предпоследнего и 5-го с конца числа, 4 раза"],
    ["a month of the year", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "каждый год, в марте, в последнее воскресенье"],
    ["weekdays on a daily rule", "FREQ=DAILY;BYDAY=MO,FR", "каждый день, по пн, пт"],
    ["weekdays on a monthly rule", "FREQ=MONTHLY;BYDAY=TH;UNTIL=20301231", "каждый месяц, по чт, до 2030-12-31"],
    ["a part with no words", "FREQ=YEARLY;BYWEEKNO=20", "каждый год, с условием BYWEEKNO=20"],
    ["parts with no words", "FREQ=DAILY;BYHOUR=9;BYMINUTE=30;COUNT=21", "каждый день, с условиями BYHOUR=9;BYMINUTE=30, 21 раз"],
    ["a week that starts on Sunday", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU", "каждые 2 недели, по пн, вс, с условием WKST=SU"],
    ["a week that starts on Monday", "FREQ=WEEKLY;BYDAY=TU;WKST=MO", "каждую неделю, по вт"],
    ["a frequency the editor has not", "FREQ=HOURLY;INTERVAL=5", "каждые 5 часов"],
    ["no frequency at all", "BYDAY=MO", "по правилу BYDAY=MO"],
    ["a month day out of range", "FREQ=MONTHLY;BYMONTHDAY=40", "каждый месяц, с условием BYMONTHDAY=40"],
    ["both ends", "FREQ=DAILY;COUNT=3;UNTIL=20301231", "каждый день, 3 раза, до 2030-12-31"],
  ])("%s", (_name, rule, want) => {
    expect(recurrenceLabel(rule)).toBe(want);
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
