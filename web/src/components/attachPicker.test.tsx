import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AttachTaskPicker } from "./AttachTaskPicker";
import { pickerPosition } from "./useAttachPicker";
import { folderPath, taskSubtitle, type PickerFolder } from "./taskSubtitle";

const folders: PickerFolder[] = [
  { id: "home", name: "Дом", parentId: null },
  { id: "kitchen", name: "Кухня", parentId: "home" },
  { id: "loop", name: "Петля", parentId: "loop" },
];
const none = { kind: "none" } as const;

describe("task subtitle", () => {
  it.each([
    ["kitchen", "Дом / Кухня"],
    [null, null],
    ["missing", null],
  ])("folder path of %s", (id, path) => {
    expect(folderPath(id, folders)).toBe(path);
  });

  it("stops after eight levels of a looping parent chain", () => {
    expect(folderPath("loop", folders)).toBe(Array(8).fill("Петля").join(" / "));
  });

  it("falls back to Без папки", () => {
    expect(taskSubtitle({ id: "t", title: "x", color: null, folderId: null, schedule: none }, folders)).toBe("Без папки");
  });
});

describe("AttachTaskPicker", () => {
  const tasks = [
    { id: "a", title: "Купить хлеб", color: "rose", folderId: "kitchen", schedule: none },
    { id: "b", title: "Позвонить", color: null, folderId: null, schedule: none },
  ];

  it("lists the tasks, ticks the attached ones and toggles on click", () => {
    const onToggle = vi.fn();
    render(
      <AttachTaskPicker kind="note" query="" onQuery={vi.fn()} tasks={tasks} folders={folders} attached={["a"]} onToggle={onToggle} onClose={vi.fn()} />,
    );
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["true", "false"]);
    expect(options[0].textContent).toContain("Дом / Кухня");
    fireEvent.click(options[0]);
    fireEvent.click(options[1]);
    expect(onToggle.mock.calls).toEqual([["a", false], ["b", true]]);
    expect(screen.getByText("Записка появится во вложениях задачи. Сама записка остаётся в ленте.")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("searchbox", { name: "Найти задачу" }));
  });

  it("names the search when nothing is found", () => {
    render(<AttachTaskPicker kind="sketch" query="  хлеб " onQuery={vi.fn()} tasks={[]} folders={[]} attached={[]} onToggle={vi.fn()} onClose={vi.fn()} />);
    expect(screen.getByText("Задачи «хлеб» нет")).toBeTruthy();
  });
});

describe("picker position", () => {
  const win = { w: 1200, h: 800 };
  it.each([
    ["at the point", { x: 300, y: 200 }, { left: 300, top: 200 }],
    ["kept off the right edge", { x: 1100, y: 200 }, { left: 1200 - 396, top: 200 }],
    ["kept off the bottom", { x: 300, y: 700 }, { left: 300, top: 800 - 420 }],
    ["never above or left of the margin", { x: -20, y: 2 }, { left: 8, top: 8 }],
  ])("%s", (_name, point, want) => {
    expect(pickerPosition(point, win)).toEqual(want);
  });

  it("opens 4 px below an anchor element's left edge", () => {
    const button = document.createElement("button");
    button.getBoundingClientRect = () => ({ left: 40, bottom: 100, top: 80, right: 90, width: 50, height: 20, x: 40, y: 80, toJSON: () => ({}) });
    expect(pickerPosition(button, win)).toEqual({ left: 40, top: 104 });
  });
});
