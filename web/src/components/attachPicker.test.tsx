import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AttachTaskPicker } from "./AttachTaskPicker";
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
      <AttachTaskPicker kind="note" query="" onQuery={vi.fn()} tasks={tasks} folders={folders} attached={["a"]} onToggle={onToggle} onClose={vi.fn()} anchor={{ x: 40, y: 40 }} />,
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
    render(<AttachTaskPicker kind="sketch" query="  хлеб " onQuery={vi.fn()} tasks={[]} folders={[]} attached={[]} onToggle={vi.fn()} onClose={vi.fn()} anchor={{ x: 40, y: 40 }} />);
    expect(screen.getByText("Задачи «хлеб» нет")).toBeTruthy();
  });
});
