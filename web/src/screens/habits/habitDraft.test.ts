// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DEFAULT_DRAFT, HABIT_PRESETS, canAdd, kindChange, newHabitInput, ruleChange, targetChange } from "./habitDraft";

describe("newHabitInput", () => {
  it.each([
    {
      name: "a yes/no habit has no target",
      draft: { ...DEFAULT_DRAFT, name: "  Зарядка ", target: "5", unit: " " },
      want: { name: "Зарядка", kind: "bool", target: null, unit: null },
    },
    {
      name: "a number habit reads a comma as the point",
      draft: { ...DEFAULT_DRAFT, name: "Бег", kind: "number" as const, target: "2,5", unit: " км " },
      want: { name: "Бег", kind: "number", target: 2.5, unit: "км" },
    },
    {
      name: "an unreadable target becomes 1",
      draft: { ...DEFAULT_DRAFT, name: "Вода", kind: "number" as const, target: "много" },
      want: { target: 1 },
    },
    {
      name: "a blank target becomes 1",
      draft: { ...DEFAULT_DRAFT, name: "Вода", kind: "number" as const, target: "" },
      want: { target: 1 },
    },
  ])("$name", ({ draft, want }) => {
    expect(newHabitInput(draft, "2025-03-05")).toMatchObject(want);
  });

  it("starts today, at the end, with the draft's rule, colour and direction", () => {
    const draft = { ...DEFAULT_DRAFT, name: "Кофе", kind: "number" as const, direction: "atMost" as const, target: "2", color: "clay", rrule: "FREQ=WEEKLY;BYDAY=MO" };
    expect(newHabitInput(draft, "2025-03-05")).toEqual({
      name: "Кофе", kind: "number", target: 2, direction: "atMost", unit: null, color: "clay",
      rrule: "FREQ=WEEKLY;BYDAY=MO", startedOn: "2025-03-05", position: null,
    });
  });

  it("offers the four ready-made habits as new daily ones", () => {
    expect(HABIT_PRESETS.map((p) => newHabitInput(p.draft, "2025-03-05"))).toMatchObject([
      { name: "Вода", kind: "number", target: 8, unit: "стаканов", color: "sky", rrule: "FREQ=DAILY" },
      { name: "Зарядка", kind: "bool", target: null, unit: null, color: "olive" },
      { name: "Чтение", kind: "number", target: 20, unit: "стр.", color: "honey" },
      { name: "Сон до 23:30", kind: "bool", target: null, unit: null, color: "indigo" },
    ]);
  });

  it.each([["", false], ["   ", false], [" Вода", true]])("a name %j can be added: %s", (name, want) => {
    expect(canAdd({ name })).toBe(want);
  });
});

describe("changes from the panel", () => {
  it.each([
    { name: "to a number habit with target 1", change: kindChange("number"), want: { kind: "number", target: 1 } },
    { name: "to a yes/no habit without a target", change: kindChange("bool"), want: { kind: "bool", target: null } },
    { name: "a saved rule", change: ruleChange("FREQ=WEEKLY;BYDAY=SA"), want: { rrule: "FREQ=WEEKLY;BYDAY=SA" } },
    { name: "a cleared rule goes back to daily", change: ruleChange(null), want: { rrule: "FREQ=DAILY" } },
  ])("$name", ({ change, want }) => {
    expect(change).toEqual(want);
  });

  it.each([
    { text: "12,5", current: 10, want: { target: 12.5 } },
    { text: "0", current: 10, want: { target: 0 } },
    { text: "10", current: 10, want: null },
    { text: "-2", current: 10, want: null },
    { text: "", current: 10, want: null },
    { text: "десять", current: 10, want: null },
  ])("target $text over $current", ({ text, current, want }) => {
    expect(targetChange(text, current)).toEqual(want);
  });
});
