// @vitest-environment node
import { describe, expect, it } from "vitest";
import { foundLine, noteClick, shownPicked, toTaskTargets } from "./notesLogic";

describe("found line", () => {
  it.each([
    ["no search", "", 3, null],
    ["blanks only", "   ", 3, null],
    ["nothing found", "  Кот ", 0, "Ничего по «Кот»"],
    ["one note", "Кот", 1, "1 записка по «Кот» · ищу в тексте и тегах"],
    ["a few", "кот", 3, "3 записки по «кот» · ищу в тексте и тегах"],
    ["many", "кот", 12, "12 записок по «кот» · ищу в тексте и тегах"],
  ])("%s", (_name, query, found, want) => {
    expect(foundLine(query, found)).toBe(want);
  });
});

describe("clicks on notes", () => {
  const idle = { picking: false, picked: [], current: null };

  it.each([
    ["a plain click edits and makes current", idle, "b", false, { picking: false, picked: [], current: "b", edit: true }],
    ["Ctrl beside another current note picks both", { ...idle, current: "a" }, "b", true, { picking: true, picked: ["a", "b"], current: "b", edit: false }],
    ["Ctrl on the current note picks it alone", { ...idle, current: "b" }, "b", true, { picking: true, picked: ["b"], current: "b", edit: false }],
    ["Ctrl with nothing current picks the note", idle, "b", true, { picking: true, picked: ["b"], current: "b", edit: false }],
    ["in selection mode a click adds", { picking: true, picked: ["a"], current: "a" }, "b", false, { picking: true, picked: ["a", "b"], current: "b", edit: false }],
    ["in selection mode a click removes", { picking: true, picked: ["a", "b"], current: "a" }, "a", false, { picking: true, picked: ["b"], current: "a", edit: false }],
    ["in selection mode Ctrl only toggles", { picking: true, picked: ["a"], current: "a" }, "b", true, { picking: true, picked: ["a", "b"], current: "b", edit: false }],
  ])("%s", (_name, state, id, ctrl, want) => {
    expect(noteClick(state, id, ctrl)).toEqual(want);
  });
});

describe("bulk targets", () => {
  const notes = [{ id: "a", taskId: null }, { id: "b", taskId: "t1" }, { id: "c", taskId: null }];

  it("reaches only the picked notes still shown, and «В задачи» skips those with a task", () => {
    expect(shownPicked(["c", "gone", "b"], notes).map((n) => n.id)).toEqual(["b", "c"]);
    expect(toTaskTargets(["a", "b", "c", "gone"], notes)).toEqual(["a", "c"]);
    expect(toTaskTargets(["b"], notes)).toEqual([]);
  });
});
