// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Schedule } from "../../lib/api";
import { task } from "../../test/tasks";
import { buildTaskList, chooseSort, isLastView, isShownIn, isSortChoice, openCountText, toggleShownIn, viewFits } from "./taskList";

describe("buildTaskList", () => {
  const list = [
    task("a"), task("a1", { parentId: "a", status: "done" }), task("a2", { parentId: "a" }),
    task("b", { status: "done" }), task("b1", { parentId: "b", status: "done" }),
    task("c"),
  ];

  it("nests subtasks under their parents and splits off finished tasks", () => {
    const view = buildTaskList(list, new Set(), false);
    expect(view.main.map((r) => [r.task.id, r.nested])).toEqual([["a", false], ["a1", true], ["a2", true], ["c", false]]);
    expect(view.finished).toEqual([]);
    expect(view.finishedCount).toBe(1);
    expect(view.progress.get("a")).toEqual({ done: 1, total: 2 });
    expect(view.progress.has("c")).toBe(false);
  });

  it("folds subtasks and opens the finished section", () => {
    const view = buildTaskList(list, new Set(["a"]), true);
    expect(view.main.map((r) => r.task.id)).toEqual(["a", "c"]);
    expect(view.finished.map((r) => r.task.id)).toEqual(["b", "b1"]);
  });

  it("is not empty when only finished tasks are there", () => {
    const view = buildTaskList([task("x", { status: "done" })], new Set(), false);
    expect([view.empty, view.finishedCount, view.main.length]).toEqual([false, 1, 0]);
    expect(buildTaskList([], new Set(), false).empty).toBe(true);
  });
});

describe("sort choice", () => {
  it.each([
    { cur: { sort: "manual", descending: false }, pick: "importance", want: { sort: "importance", descending: true } },
    { cur: { sort: "title", descending: true }, pick: "title", want: { sort: "title", descending: true } },
    { cur: { sort: "importance", descending: true }, pick: "due", want: { sort: "due", descending: false } },
  ] as const)("$cur.sort → $pick", ({ cur, pick, want }) => {
    expect(chooseSort(cur, pick)).toEqual(want);
  });

  it.each([
    [{ sort: "title", descending: false }, true], [{ sort: "alpha", descending: false }, false],
    [{ sort: "due", descending: "yes" }, false], [null, false], ["manual", false],
  ])("validates %j", (v, ok) => {
    expect(isSortChoice(v)).toBe(ok);
  });
});

describe("views", () => {
  const iv: Schedule = { kind: "interval", start_at: 1, end_at: 2 };
  it.each([
    { s: { kind: "none" }, timeline: false, calendar: false, tasks: true },
    { s: iv, timeline: true, calendar: true, tasks: true },
    { s: { kind: "allDay", start_date: "2025-01-01", end_date: "2025-01-01" }, timeline: false, calendar: true, tasks: true },
  ] as const)("$s.kind fits", ({ s, timeline, calendar, tasks }) => {
    expect([viewFits(s as Schedule, "timeline"), viewFits(s as Schedule, "calendar"), viewFits(s as Schedule, "tasks")]).toEqual([timeline, calendar, tasks]);
  });

  it("keeps a top-level task in its last view", () => {
    const onlyTasks = task("t");
    expect(isShownIn(onlyTasks, "timeline")).toBe(false);
    expect(isLastView(onlyTasks, "tasks")).toBe(true);
    expect(toggleShownIn(onlyTasks, "tasks", false)).toEqual({ kind: "nothing" });
    expect(isLastView(task("s", { parentId: "t" }), "tasks")).toBe(false);
    expect(isLastView(task("t", { schedule: iv }), "tasks")).toBe(false);
  });

  it("asks for a schedule before showing where the schedule does not fit", () => {
    const allDay = task("t", { schedule: { kind: "allDay", start_date: "2025-01-01", end_date: "2025-01-01" } });
    expect(toggleShownIn(allDay, "timeline", true)).toEqual({ kind: "askSchedule", view: "timeline" });
    expect(toggleShownIn(task("u"), "calendar", true)).toEqual({ kind: "askSchedule", view: "calendar" });
    expect(toggleShownIn(allDay, "calendar", true)).toEqual({ kind: "send", view: "calendar", show: true });
  });

  it.each([[1, "1 открытая"], [3, "3 открытые"], [5, "5 открытых"], [11, "11 открытых"], [21, "21 открытая"], [0, "0 открытых"]] as const)(
    "%i open", (n, want) => expect(openCountText(n)).toBe(want),
  );
});
