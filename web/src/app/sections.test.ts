// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  SECTIONS, displayedIds, fallbackSection, isDefaultOrder, moveEntry, newSeparatorId,
  sectionLayout, stepSection, toggleHidden, visibleSections, withSeparatorAfter,
} from "./sections";

const ALL = SECTIONS.map((s) => s.id as string);

describe("sectionLayout", () => {
  it.each([
    { name: "empty order", order: [], hidden: [], want: ALL },
    {
      name: "two separators then tasks",
      order: ["sep:a", "sep:b", "tasks"],
      hidden: [],
      want: ["sep:a", "home", "timeline", "calendar", "tasks", ...ALL.slice(4)],
    },
    {
      name: "unknown ids and duplicates are dropped",
      order: ["notes", "bogus", "notes", "home"],
      hidden: [],
      want: ["timeline", "calendar", "tasks", "roadmaps", "habits", "focus", "templates", "notes", "home", "sketches"],
    },
    {
      name: "hidden sections leave their separators, runs collapse",
      order: ["home", "sep:1", "timeline", "sep:2", "calendar"],
      hidden: ["timeline"],
      want: ["home", "sep:1", "calendar", ...ALL.slice(3)],
    },
    {
      name: "separators at both ends stay",
      order: ["sep:1", ...ALL, "sep:2"],
      hidden: [],
      want: ["sep:1", ...ALL, "sep:2"],
    },
    {
      name: "missing sections go before the first later section present",
      order: ["sketches", "home", "calendar"],
      hidden: [],
      want: ["timeline", "tasks", "roadmaps", "habits", "focus", "templates", "notes", "sketches", "home", "calendar"],
    },
  ])("$name", ({ order, hidden, want }) => {
    expect(sectionLayout(order, hidden).map((e) => e.id)).toEqual(want);
  });

  it("marks separators and carries section records", () => {
    const layout = sectionLayout(["sep:x", "home"], []);
    expect(layout[0]).toEqual({ kind: "separator", id: "sep:x" });
    expect(layout[1]).toMatchObject({ kind: "section", id: "home", section: { title: "Дом" } });
  });
});

describe("sidebar changes", () => {
  it.each([
    { order: [], want: true },
    { order: ["sep:1"], want: false },
    { order: ["timeline", "home"], want: false },
    { order: ["home", "timeline"], want: true },
    { order: ALL, want: true },
  ])("default order of $order is $want", ({ order, want }) => {
    expect(isDefaultOrder(order)).toBe(want);
  });

  it("reorders the displayed entries", () => {
    const ids = displayedIds([], []);
    expect(moveEntry(ids, "notes", "home").slice(0, 2)).toEqual(["notes", "home"]);
    expect(moveEntry(ids, "home", "calendar").slice(0, 3)).toEqual(["timeline", "calendar", "home"]);
  });

  it("inserts a separator after a section or at the end", () => {
    expect(withSeparatorAfter(["home", "tasks"], "home", "sep:n")).toEqual(["home", "sep:n", "tasks"]);
    expect(withSeparatorAfter(["home"], "missing", "sep:n")).toEqual(["home", "sep:n"]);
  });

  it("never hides the last visible section", () => {
    const nine = ALL.slice(1);
    expect(toggleHidden([], nine, "home")).toEqual(nine);
    expect(toggleHidden([], nine, "notes")).toEqual(ALL.slice(1).filter((x) => x !== "notes"));
    expect(toggleHidden([], [], "home")).toEqual(["home"]);
  });

  it("falls back to the first visible section, then to settings", () => {
    expect(fallbackSection([], ["home"])).toBe("timeline");
    expect(fallbackSection([], ALL)).toBe("settings");
  });

  it("makes separator ids from the time and a random part", () => {
    expect(newSeparatorId(36 ** 3, 0.5)).toBe("sep:1000" + (0.5).toString(36).slice(2, 6));
    expect(newSeparatorId()).toMatch(/^sep:[0-9a-z]+$/);
  });
});

describe("stepSection", () => {
  const visible = visibleSections([], ["calendar", "tasks", "roadmaps", "habits", "focus", "templates", "notes"]);
  it.each([
    { current: "home", delta: 1, want: "timeline" },
    { current: "sketches", delta: 1, want: "home" },
    { current: "home", delta: -1, want: "sketches" },
    { current: "settings", delta: 1, want: "home" },
    { current: "settings", delta: -1, want: "sketches" },
  ] as const)("$current by $delta", ({ current, delta, want }) => {
    expect(stepSection(visible, current, delta)).toBe(want);
  });
});
