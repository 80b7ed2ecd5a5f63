import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { task } from "../../test/tasks";
import { type DetailActions, TaskDetail } from "./TaskPanel";

afterEach(cleanup);

function actions(): DetailActions {
  return {
    onTitle: vi.fn(), onDescription: vi.fn(), onStatus: vi.fn(), onImportance: vi.fn(), onColor: vi.fn(),
    onSchedule: vi.fn(), onShowIn: vi.fn(), onFolder: vi.fn(), onRepeat: vi.fn(), onSubtaskStatus: vi.fn(),
    onAddSubtask: vi.fn(), onDelete: vi.fn(), onClose: vi.fn(),
  };
}

const show = (a: DetailActions, t = task("t", { title: "Отчёт", importance: 2 })) =>
  render(<TaskDetail task={t} subtasks={[task("s1", { parentId: "t", status: "done" }), task("s2", { parentId: "t" })]} folders={[]} recurrenceLabel="не повторяется" actions={a} />);

describe("TaskDetail", () => {
  it("sends a changed trimmed title and never a blank one", () => {
    const a = actions();
    show(a);
    const title = screen.getByLabelText("Название задачи");
    fireEvent.change(title, { target: { value: "   " } });
    fireEvent.blur(title);
    fireEvent.change(title, { target: { value: "Отчёт" } });
    fireEvent.blur(title);
    expect(a.onTitle).not.toHaveBeenCalled();
    fireEvent.change(title, { target: { value: "  Итоги " } });
    fireEvent.blur(title);
    expect(a.onTitle).toHaveBeenCalledWith("Итоги");
  });

  it("sends the description only when it changed", () => {
    const a = actions();
    show(a);
    const area = screen.getByLabelText("Описание задачи");
    fireEvent.blur(area);
    expect(a.onDescription).not.toHaveBeenCalled();
    fireEvent.change(area, { target: { value: "текст" } });
    fireEvent.blur(area);
    expect(a.onDescription).toHaveBeenCalledWith("текст");
  });

  it.each([
    { label: "Папка", shown: "Без папки", action: "onFolder" as const },
    { label: "Повторение", shown: " не повторяется", action: "onRepeat" as const },
  ])("$label is a 220 px select button showing $shown, handing itself to the action", ({ label, shown, action }) => {
    const a = actions();
    show(a);
    const button = screen.getByRole("button", { name: label });
    expect(button.className).toBe("select");
    expect(button.style.width).toBe("220px");
    expect(button.querySelector(".select-v")!.textContent).toBe(shown);
    // The value's own mark (the repeat icon) and the chevron after it.
    expect(button.lastElementChild!.tagName.toLowerCase()).toBe("svg");
    fireEvent.click(button);
    expect(a[action]).toHaveBeenCalledWith(button);
  });

  it("clears the importance when the chosen level is chosen again", () => {
    const a = actions();
    show(a);
    fireEvent.click(screen.getByLabelText("Важность 2"));
    fireEvent.click(screen.getByLabelText("Важность 4"));
    expect(a.onImportance).toHaveBeenNthCalledWith(1, 0);
    expect(a.onImportance).toHaveBeenNthCalledWith(2, 4);
  });

  it("shows the subtask progress and adds subtasks on Enter", async () => {
    const a = actions();
    show(a);
    expect(screen.getByText("Подзадачи · 1/2")).toBeTruthy();
    const input = screen.getByLabelText("Новая подзадача");
    fireEvent.change(input, { target: { value: "  шаг " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(a.onAddSubtask).toHaveBeenCalledWith("шаг");
    await act(async () => {});
    expect((input as HTMLInputElement).value).toBe("");
  });

  it("keeps the new-subtask field in view while added subtasks push it down, and leaves the scroll alone otherwise", () => {
    const scrolled = vi.fn();
    const original = HTMLElement.prototype.scrollIntoView;
    HTMLElement.prototype.scrollIntoView = scrolled;
    try {
      const a = actions();
      const t = task("t", { title: "Отчёт" });
      const subs = [task("s1", { parentId: "t" })];
      const view = render(<TaskDetail task={t} subtasks={subs} folders={[]} recurrenceLabel="не повторяется" actions={a} />);
      const input = screen.getByLabelText("Новая подзадача");
      const rerender = (list: typeof subs) =>
        view.rerender(<TaskDetail task={t} subtasks={list} folders={[]} recurrenceLabel="не повторяется" actions={a} />);
      // Away from the field a change of the list does not move the panel.
      rerender([...subs, task("s2", { parentId: "t" })]);
      expect(scrolled).not.toHaveBeenCalled();
      input.focus();
      rerender([...subs, task("s2", { parentId: "t" }), task("s3", { parentId: "t" })]);
      expect(scrolled).toHaveBeenCalledTimes(1);
      expect(scrolled.mock.contexts[0]).toBe(input);
      expect(scrolled).toHaveBeenCalledWith({ block: "nearest" });
    } finally {
      HTMLElement.prototype.scrollIntoView = original;
    }
  });

  it.each([
    { field: "Название задачи", action: "onTitle", commit: (el: HTMLElement) => fireEvent.blur(el) },
    { field: "Новая подзадача", action: "onAddSubtask", commit: (el: HTMLElement) => fireEvent.keyDown(el, { key: "Enter" }) },
  ] as const)("$field keeps a refused text and shows the core's reason", async ({ field, action, commit }) => {
    const a = actions();
    vi.mocked(a[action]).mockRejectedValue(new Error("название задачи длиннее 500 символов"));
    show(a);
    const input = screen.getByLabelText(field) as HTMLInputElement;
    const long = "ё".repeat(501);
    fireEvent.change(input, { target: { value: long } });
    await act(async () => commit(input));
    expect(a[action]).toHaveBeenCalledWith(long);
    expect(input.value).toBe(long);
    expect(screen.getByRole("alert").textContent).toBe("название задачи длиннее 500 символов");
    fireEvent.change(input, { target: { value: "короче" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the only view of a top-level task switched on", () => {
    const a = actions();
    show(a);
    expect((screen.getByRole("switch", { name: "В Задачах" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("switch", { name: "На Timeline" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("does nothing with the all-day switch on an unscheduled task", () => {
    const a = actions();
    show(a);
    fireEvent.click(screen.getByRole("switch", { name: "Весь день" }));
    expect(a.onSchedule).not.toHaveBeenCalled();
  });
});
