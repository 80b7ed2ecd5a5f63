import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { TasksPage } = await import("./TasksPage");
const { writeViewMemory } = await import("../../lib/viewMemory");
const { useAppStore } = await import("../../lib/store");
const { task } = await import("../../test/tasks");
const { drawsIcon } = await import("../../test/icons");
const { expectMenuFollowsButton } = await import("../../test/menuAnchor");

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const LONG = "д".repeat(501);
const folder = { id: "f1", name: "Работа", parentId: null, sortKey: "a" };
// Commands refused the way the core refuses an over-long name.
let refused = new Set<string>();

afterEach(cleanup);
beforeEach(() => {
  fake.reset();
  refused = new Set();
  writeViewMemory("tasks.folder", null);
  fake.answer = (cmd) => {
    if (refused.has(cmd)) throw { message: "название длиннее 500 символов" };
    if (cmd === "folders") return [folder];
    if (cmd === "folder_tasks") {
      return [task("t1", { title: "С подзадачей" }), task("s1", { parentId: "t1" }), task("t2", { title: "Одна" })];
    }
    if (cmd === "folder_open_task_count") return 0;
    if (cmd === "task_create") return task("new");
    return null;
  };
});

async function typeAndEnter(label: string, text: string) {
  const input = screen.getByLabelText(label) as HTMLInputElement;
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: "Enter" });
  // Enter leaves a folder name field, which is what sends it.
  fireEvent.blur(input);
  await settle();
  return input;
}

describe("names the core refuses stay where they were typed", () => {
  it.each([
    { field: "new task", command: "task_create", open: null, label: "Новая задача" },
    { field: "new folder", command: "folder_create", open: "Новая папка", label: "Название новой папки" },
  ])("$field", async ({ command, open, label }) => {
    render(<TasksPage />);
    await settle();
    refused.add(command);
    if (open) fireEvent.click(screen.getByRole("button", { name: open }));
    const input = await typeAndEnter(label, LONG);
    expect(fake.calls.filter((c) => c.cmd === command)).toHaveLength(1);
    expect(input.isConnected).toBe(true);
    expect(input.value).toBe(LONG);
    expect(screen.getByRole("alert").textContent).toBe("название длиннее 500 символов");

    refused.clear();
    fireEvent.change(input, { target: { value: "Короче" } });
    expect(screen.queryByRole("alert")).toBeNull();
    await typeAndEnter(label, "Короче");
    expect(screen.queryByRole("alert")).toBeNull();
    if (open) expect(screen.queryByLabelText(label)).toBeNull();
    else expect(input.value).toBe("");
  });

  it("a refused rename keeps the field open with the typed name", async () => {
    render(<TasksPage />);
    await settle();
    refused.add("folder_rename");
    fireEvent.doubleClick(screen.getByText("Работа"));
    const input = await typeAndEnter("Название папки «Работа»", LONG);
    expect(input.isConnected).toBe(true);
    expect(input.value).toBe(LONG);
    expect(screen.getByRole("alert").textContent).toBe("название длиннее 500 символов");
  });
});

describe("task rows", () => {
  it("fold only a task with subtasks; a row without them keeps an inert placeholder", async () => {
    render(<TasksPage />);
    await settle();
    const rows = Array.from(document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr:not(.sub)'));
    const chevrons = rows.map((row) => {
      const chev = row.querySelector(".chev")!;
      return [row.querySelector(".tr-name")!.textContent, chev.tagName, chev.getAttribute("aria-label")];
    });
    expect(chevrons).toEqual([
      ["С подзадачей", "BUTTON", "Свернуть подзадачи"],
      ["Одна", "SPAN", null],
    ]);
  });
});

describe("the screen's pictograms are icons of the set", () => {
  const finished = () => [task("t1", { title: "Открытая" }), task("s1", { parentId: "t1" }), task("d1", { title: "Готовая", status: "done" })];
  it.each<[string, () => Element, string]>([
    ["the new folder button", () => screen.getByRole("button", { name: "Новая папка" }), "IconFolderAdd"],
    ["an unfolded task's chevron", () => screen.getByRole("button", { name: "Свернуть подзадачи" }), "IconChevronDown"],
    ["a folded task's chevron", () => {
      fireEvent.click(screen.getByRole("button", { name: "Свернуть подзадачи" }));
      return screen.getByRole("button", { name: "Развернуть подзадачи" });
    }, "IconChevronRight"],
    ["the closed finished section", () => screen.getByRole("button", { name: /^Выполнено 1/ }), "IconChevronRight"],
    ["the open finished section", () => {
      fireEvent.click(screen.getByRole("button", { name: /^Выполнено 1/ }));
      return screen.getByRole("button", { name: /^Выполнено 1/ });
    }, "IconChevronDown"],
  ])("%s draws its icon", async (_name, control, icon) => {
    const answer = fake.answer;
    fake.answer = (cmd, args) => (cmd === "folder_tasks" ? finished() : answer(cmd, args));
    render(<TasksPage />);
    await settle();
    const el = control();
    expect(el.textContent).not.toMatch(/[+▸▾]/);
    expect(drawsIcon(el, icon)).toBe(true);
  });
});

describe("the task panel's choice buttons", () => {
  it.each(["Папка", "Повторение"])("%s shows itself open while its pop-up is open", async (label) => {
    const answer = fake.answer;
    fake.answer = (cmd, args) => {
      if (cmd === "task") return task("t2", { title: "Одна" });
      if (cmd === "subtasks" || cmd === "task_attachments") return [];
      return answer(cmd, args);
    };
    render(<TasksPage />);
    await settle();
    fireEvent.click(screen.getByRole("option", { name: /Одна/ }));
    await settle();
    const button = screen.getByRole("button", { name: label });
    expect([button.className, button.getAttribute("aria-expanded")]).toEqual(["select", "false"]);
    fireEvent.click(button);
    await settle();
    expect([button.className, button.getAttribute("aria-expanded")]).toEqual(["select is-open", "true"]);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await settle();
    expect([button.className, button.getAttribute("aria-expanded")]).toEqual(["select", "false"]);
  });
});

describe("a task row's menu", () => {
  it("stays under its «Действия» as the window grows", async () => {
    const answer = fake.answer;
    fake.answer = (cmd, args) => (cmd === "task" ? task("t2", { title: "Одна" }) : answer(cmd, args));
    render(<TasksPage />);
    await settle();
    const row = screen.getAllByRole("option").find((o) => o.textContent?.includes("Одна"))!;
    const button = within(row).getByRole("button", { name: "Действия" });
    await expectMenuFollowsButton(button, async () => {
      fireEvent.click(button);
      await settle();
      return screen.getByRole("menu", { name: "Задача «Одна»" });
    });
  });
});

describe("a task opened from another screen", () => {
  const cable = task("cable", { title: "Купить кабель", folderId: null });
  const report = task("report", { title: "Отчёт", folderId: "f1", status: "done" });

  it.each([
    { name: "one without a folder, while Tasks remembers another", remembered: "f1", target: cable, list: "Без папки", finished: false },
    { name: "a finished one in a folder", remembered: null, target: report, list: "Работа", finished: true },
  ])("shows $name selected in its folder", async ({ remembered, target, list, finished }) => {
    writeViewMemory("tasks.folder", remembered);
    const answer = fake.answer;
    fake.answer = (cmd, args) => {
      const { folderId } = (args ?? {}) as { folderId?: string | null };
      if (cmd === "task") return (args as { id: string }).id === target.id ? target : null;
      if (cmd === "folder_tasks") return folderId === target.folderId ? [task("other", { folderId }), target] : [task("elsewhere", { folderId })];
      if (cmd === "subtasks" || cmd === "task_attachments") return [];
      return answer(cmd, args);
    };
    useAppStore.getState().openTarget({ kind: "task", id: target.id });
    render(<TasksPage />);
    await settle();
    await settle();
    expect(useAppStore.getState().pendingOpen).toBeNull();
    expect(document.querySelector(".list-title")?.textContent).toBe(list);
    const selected = screen.getAllByRole("option").filter((o) => o.getAttribute("aria-selected") === "true");
    expect(selected.map((o) => o.querySelector(".tr-name")?.textContent)).toEqual([target.title]);
    // The finished section opens when the task is among the finished ones.
    expect(screen.queryByRole("button", { name: /^Выполнено/ })?.getAttribute("aria-expanded") ?? "false").toBe(String(finished));
  });
});
