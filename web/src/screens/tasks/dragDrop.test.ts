// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Folder } from "../../lib/api";
import { folder } from "../../test/records";
import {
  applyLocally, canNestFolder, folderDrop, folderDropZone, overlayShift, parseDropId, shouldSendTaskMove, taskDrop,
} from "./dragDrop";
import { task } from "../../test/tasks";

const tasks = [
  task("a", { folderId: "f1" }),
  task("a1", { folderId: "f1", parentId: "a" }),
  task("b", { folderId: "f1" }),
  task("c", { folderId: "f1" }),
];
const rowIds = ["a", "a1", "b", "c"];
const drop = (draggedId: string, over: string | null, shiftX = 0) =>
  taskDrop({ draggedId, over: parseDropId(over), shiftX, tasks, rowIds, currentFolder: "f1" });

describe("taskDrop", () => {
  it.each([
    { name: "nothing under it", dragged: "b", over: null, shift: 0, want: null },
    { name: "list end", dragged: "a", over: "list-end", shift: 0, want: { taskId: "a", folderId: "f1", parentId: null, position: { kind: "last" } } },
    { name: "own folder", dragged: "b", over: "folder:f1", shift: 0, want: null },
    { name: "no folder", dragged: "b", over: "folder:none", shift: 0, want: { taskId: "b", folderId: null, parentId: null, position: { kind: "last" } } },
    { name: "a subtask onto another folder", dragged: "a1", over: "folder:f2", shift: 0, want: { taskId: "a1", folderId: "f2", parentId: null, position: { kind: "last" } } },
    { name: "indent under the top-level row above", dragged: "b", over: "b", shift: 60, want: { taskId: "b", folderId: "f1", parentId: "a", position: { kind: "last" } } },
    { name: "indent the first row", dragged: "a", over: "a", shift: 60, want: null },
    { name: "indent a task with subtasks", dragged: "a", over: "a", shift: 60, want: null },
    { name: "outdent a subtask", dragged: "a1", over: "a1", shift: -60, want: { taskId: "a1", folderId: "f1", parentId: null, position: { kind: "after", id: "a" } } },
    { name: "small shift", dragged: "b", over: "b", shift: 30, want: null },
    { name: "down past a row", dragged: "b", over: "c", shift: 0, want: { taskId: "b", folderId: "f1", parentId: null, position: { kind: "after", id: "c" } } },
    { name: "up past a row", dragged: "c", over: "b", shift: 0, want: { taskId: "c", folderId: "f1", parentId: null, position: { kind: "before", id: "b" } } },
    { name: "onto a subtask joins its siblings", dragged: "c", over: "a1", shift: 0, want: { taskId: "c", folderId: "f1", parentId: "a", position: { kind: "before", id: "a1" } } },
    { name: "shifted right onto a row", dragged: "c", over: "b", shift: 60, want: { taskId: "c", folderId: "f1", parentId: "b", position: { kind: "last" } } },
    { name: "a task with subtasks shifted right only reorders", dragged: "a", over: "c", shift: 60, want: { taskId: "a", folderId: "f1", parentId: null, position: { kind: "after", id: "c" } } },
  ])("$name", ({ dragged, over, shift, want }) => {
    expect(drop(dragged, over, shift)).toEqual(want);
  });

  it("keeps a task with subtasks at the top level next to a subtask's parent", () => {
    const list = [task("p"), task("p1", { parentId: "p" }), task("q"), task("q1", { parentId: "q" })];
    const move = taskDrop({ draggedId: "q", over: { kind: "task", id: "p1" }, shiftX: 0, tasks: list, rowIds: ["p", "p1", "q", "q1"], currentFolder: null });
    expect(move).toEqual({ taskId: "q", folderId: null, parentId: null, position: { kind: "before", id: "p" } });
  });

  it("a task without a folder dropped on Без папки does nothing", () => {
    const list = [task("x")];
    expect(taskDrop({ draggedId: "x", over: { kind: "folder", folderId: null }, shiftX: 0, tasks: list, rowIds: ["x"], currentFolder: null })).toBeNull();
  });

  it("sends moves inside the folder only in the manual order", () => {
    const inside = drop("b", "c")!;
    const away = drop("b", "folder:f2")!;
    expect(shouldSendTaskMove(inside, "manual", "f1")).toBe(true);
    expect(shouldSendTaskMove(inside, "importance", "f1")).toBe(false);
    expect(shouldSendTaskMove(away, "importance", "f1")).toBe(true);
  });

  it("moves the row locally right away", () => {
    expect(applyLocally(tasks, drop("b", "c")!, "f1").map((t) => t.id)).toEqual(["a", "a1", "c", "b"]);
    expect(applyLocally(tasks, drop("a", "folder:f2")!, "f1").map((t) => t.id)).toEqual(["b", "c"]);
  });
});

const folders: Folder[] = [folder("work", "Работа"), folder("work-a", "A", "work"), folder("home", "Дом"), folder("misc", "Разное")];

describe("folder drops", () => {
  it("nests only a folder without subfolders into a top-level folder", () => {
    expect(canNestFolder(folders, "home", "misc")).toBe(true);
    expect(canNestFolder(folders, "work", "misc")).toBe(false);
    expect(canNestFolder(folders, "home", "work-a")).toBe(false);
    expect(canNestFolder(folders, "home", "home")).toBe(false);
  });

  it.each([
    { name: "into the middle", dragged: "home", over: { kind: "folder", id: "misc", fraction: 0.5 }, hint: { target: "misc", zone: "into" }, move: { folderId: "home", parentId: "misc", position: { kind: "last" } } },
    { name: "top 30 %", dragged: "home", over: { kind: "folder", id: "misc", fraction: 0.2 }, hint: { target: "misc", zone: "before" }, move: { folderId: "home", parentId: null, position: { kind: "before", id: "misc" } } },
    { name: "after a folder with subfolders goes first inside", dragged: "home", over: { kind: "folder", id: "work", fraction: 0.8 }, hint: { target: "work", zone: "after" }, move: { folderId: "home", parentId: "work", position: { kind: "first" } } },
    { name: "a folder with subfolders: upper half", dragged: "work", over: { kind: "folder", id: "misc", fraction: 0.45 }, hint: { target: "misc", zone: "before" }, move: { folderId: "work", parentId: null, position: { kind: "before", id: "misc" } } },
    { name: "a folder with subfolders: lower half", dragged: "work", over: { kind: "folder", id: "home", fraction: 0.55 }, hint: { target: "home", zone: "after" }, move: { folderId: "work", parentId: null, position: { kind: "after", id: "home" } } },
    { name: "a folder with subfolders after one with subfolders", dragged: "work", over: { kind: "folder", id: "work", fraction: 0.9 }, hint: null, move: null },
    { name: "a folder with subfolders next to a subfolder", dragged: "work", over: { kind: "folder", id: "work-a", fraction: 0.2 }, hint: null, move: null },
    { name: "next to a subfolder", dragged: "misc", over: { kind: "folder", id: "work-a", fraction: 0.9 }, hint: { target: "work-a", zone: "after" }, move: { folderId: "misc", parentId: "work", position: { kind: "after", id: "work-a" } } },
    { name: "the end zone", dragged: "work-a", over: { kind: "end" }, hint: { target: "end", zone: "after" }, move: { folderId: "work-a", parentId: null, position: { kind: "last" } } },
    { name: "over itself", dragged: "home", over: { kind: "folder", id: "home", fraction: 0.5 }, hint: null, move: null },
    { name: "over nothing", dragged: "home", over: null, hint: null, move: null },
  ] as const)("$name", ({ dragged, over, hint, move }) => {
    const h = folderDropZone(folders, dragged, over as never);
    expect(h).toEqual(hint);
    expect(folderDrop(folders, dragged, h)).toEqual(move);
  });

  it("refuses a stale hint whose target is gone", () => {
    expect(folderDrop(folders, "home", { target: "gone", zone: "before" })).toBeNull();
  });
});

describe("overlayShift", () => {
  const pointer = { x: 300, y: 200 };
  const row = { left: 260, top: 190 };
  it.each([
    { name: "over a folder the copy sits left of and under the pointer", over: "folder:f1", transform: { x: -150, y: 40 }, want: { x: -122, y: 68 } },
    { name: "over Без папки as well", over: "folder:none", transform: { x: 0, y: 0 }, want: { x: 28, y: 28 } },
    { name: "over a task row it follows the row", over: "t2", transform: { x: 5, y: 40 }, want: { x: 5, y: 40 } },
    { name: "over nothing it follows the row", over: null, transform: { x: 5, y: 40 }, want: { x: 5, y: 40 } },
  ])("$name", ({ over, transform, want }) => {
    expect(overlayShift(transform, pointer, row, over)).toEqual(want);
  });
});
