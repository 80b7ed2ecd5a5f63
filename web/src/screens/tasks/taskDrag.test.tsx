import type { DragEndEvent, DragMoveEvent, DragStartEvent } from "@dnd-kit/core";
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { useTaskDrag } = await import("./taskDrag");
const { folderDragId, folderTargetId } = await import("./dragDrop");
const { task } = await import("../../test/tasks");

const folders = [
  { id: "f1", name: "Работа", parentId: null, sortKey: "a" },
  { id: "f2", name: "Дом", parentId: null, sortKey: "b" },
];
const tasks = [task("t1", { title: "Арбуз" }), task("t2", { title: "Купить хлеб" })];
const rect = { top: 100, bottom: 132, left: 0, right: 200, width: 200, height: 32 };
const pointer = { clientX: 50, clientY: 10 } as PointerEvent;

const start = (id: string) => ({ active: { id } }) as unknown as DragStartEvent;
const over = (activeId: string, overId: string, dy: number) =>
  ({ active: { id: activeId }, over: { id: overId, rect }, delta: { x: 0, y: dy }, activatorEvent: pointer }) as unknown as DragMoveEvent & DragEndEvent;

const moves = () => fake.calls.filter((c) => c.cmd === "task_move" || c.cmd === "folder_move");

beforeEach(() => fake.reset());

// On a busy page a quick drag can start, move and end before the page renders again: the
// handlers then all belong to the render from before the drag began, and must still see it.
describe("a drag that ends before the page renders its start", () => {
  it.each([
    {
      what: "a task dropped on another folder",
      drag: (c: ReturnType<typeof useTaskDrag>["context"]) => {
        c.onDragStart(start("t1"));
        c.onDragMove(over("t1", folderTargetId("f1"), 100));
        c.onDragEnd(over("t1", folderTargetId("f1"), 100));
      },
      sent: { cmd: "task_move", args: { id: "t1", folderId: "f1", parentId: null, position: { kind: "last" } } },
    },
    {
      what: "a folder dropped into another",
      drag: (c: ReturnType<typeof useTaskDrag>["context"]) => {
        c.onDragStart(start(folderDragId("f2")));
        // The middle of the row: into it.
        c.onDragMove(over(folderDragId("f2"), folderDragId("f1"), 106));
        c.onDragEnd(over(folderDragId("f2"), folderDragId("f1"), 106));
      },
      sent: { cmd: "folder_move", args: { id: "f2", parentId: "f1", position: { kind: "last" } } },
    },
  ])("$what is sent", async ({ drag, sent }) => {
    const { result } = renderHook(() => useTaskDrag({
      folders, tasks, loaded: tasks, folderId: null, sort: "title", folded: new Set(), finishedOpen: false,
    }));
    const before = result.current.context;
    act(() => drag(before));
    await act(async () => { await Promise.resolve(); });
    expect(moves()).toEqual([sent]);
    expect(result.current.dragging).toBeNull();
  });
});
