import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { TaskMenuLoader, TaskPanelLoader } = await import("./loaders");
const { task } = await import("../../test/tasks");

const settle = () => act(async () => { for (let i = 0; i < 8; i++) await Promise.resolve(); });
afterEach(cleanup);
beforeEach(() => fake.reset());

const report = task("t1", { title: "Отчёт", description: "итоги", folderId: "f1", importance: 2, color: "sky", showInCalendar: true });

function answerWith(t: ReturnType<typeof task> | null) {
  fake.answer = (cmd) => {
    if (cmd === "task") return t;
    if (cmd === "folders") return [{ id: "f1", name: "Работа", parentId: null }];
    if (cmd === "roadmap_targets") throw { message: "нет такой команды" };
    if (cmd === "subtasks" || cmd === "task_attachments") return [];
    if (cmd === "recurrence") return null;
    return null;
  };
}

describe("TaskMenuLoader", () => {
  it("closes at once when the task no longer exists", async () => {
    answerWith(null);
    const onClose = vi.fn();
    render(<TaskMenuLoader taskId="gone" anchor={{ x: 10, y: 10 }} onClose={onClose} />);
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("duplicates the task with its fields, top level and without a position", async () => {
    answerWith(report);
    const onClose = vi.fn();
    render(<TaskMenuLoader taskId="t1" anchor={{ x: 10, y: 10 }} onClose={onClose} />);
    await settle();
    fireEvent.click(screen.getByText("Дублировать"));
    await settle();
    const create = fake.calls.find((c) => c.cmd === "task_create")!;
    expect(create.args.task).toMatchObject({
      title: "Отчёт (копия)", description: "итоги", folderId: "f1", parentId: null, importance: 2, color: "sky",
      showInCalendar: true, showInTimeline: true, showInTasks: true, position: null,
    });
    expect(onClose).toHaveBeenCalled();
  });

  it("asks for a schedule before showing an unscheduled task in the calendar", async () => {
    answerWith(task("t2", { title: "Без срока" }));
    const onClose = vi.fn();
    render(<TaskMenuLoader taskId="t2" anchor={{ x: 10, y: 10 }} onClose={onClose} />);
    await settle();
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /В Календаре/ }));
    await settle();
    expect(fake.calls.some((c) => c.cmd === "task_set_shown")).toBe(false);
    expect(screen.getByRole("menu", { name: "Когда" })).toBeTruthy();
    // The loader stays while its schedule pop-up is open.
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Завтра"));
    await settle();
    const shown = fake.calls.find((c) => c.cmd === "task_set_shown")!;
    expect(shown.args).toMatchObject({ id: "t2", view: "calendar", show: true, schedule: { kind: "interval" } });
  });
});

describe("TaskPanelLoader", () => {
  it("closes when the open task is deleted elsewhere", async () => {
    answerWith(report);
    const onClose = vi.fn();
    render(<TaskPanelLoader taskId="t1" onClose={onClose} />);
    await settle();
    expect(screen.getByRole("complementary", { name: "Задача" })).toBeTruthy();
    answerWith(null);
    act(() => fake.emit("core-changed", { kinds: ["tasks"] }));
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
