// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { api, commands, quietly, unwrap } = await import("./api");

beforeEach(() => fake.reset());

describe("envelope and unwrap", () => {
  it.each([
    ["a value", () => "dark", { status: "ok", data: "dark" }],
    ["no value", () => null, { status: "ok", data: null }],
    ["a command error", () => { throw { message: "неверные данные: key" }; }, { status: "error", error: { message: "неверные данные: key" } }],
  ])("resolves with %s", async (_name, answer, result) => {
    fake.answer = answer;
    await expect(commands.settingsGet("appearance.theme")).resolves.toEqual(result);
  });

  it("rethrows a failure of the bridge itself", async () => {
    const broken = new TypeError("bridge gone");
    fake.answer = () => { throw broken; };
    await expect(commands.settingsGet("x")).rejects.toBe(broken);
    await expect(api.folders()).rejects.toBe(broken);
  });

  it("unwrap gives data or throws the CommandError message", async () => {
    await expect(unwrap(Promise.resolve({ status: "ok" as const, data: 5 }))).resolves.toBe(5);
    const refused = unwrap(Promise.resolve({ status: "error" as const, error: { message: "задачи t нет" } }));
    await expect(refused).rejects.toThrow(new Error("задачи t нет"));
  });

  it("keeps the text of a refusal the shell gives before any command runs", async () => {
    fake.answer = () => { throw "Command sync_now not found"; };
    await expect(api.syncNow()).rejects.toThrow(new Error("Command sync_now not found"));
    await expect(api.folders()).rejects.toThrow(new Error("Command sync_now not found"));
  });

  it("sends commands without arguments with an empty object", async () => {
    await commands.coreInfo();
    expect(fake.calls).toEqual([{ cmd: "core_info", args: {} }]);
  });
});

const newTask = {
  title: "Молоко", description: null, folderId: null, parentId: null, schedule: null,
  importance: null, color: null, showInCalendar: null, position: null,
};

describe("api arguments", () => {
  it.each([
    ["folderCreate without a position goes last", () => api.folderCreate("Дом", null), { cmd: "folder_create", args: { name: "Дом", parentId: null, position: { kind: "last" } } }],
    ["folderCreate keeps a given position", () => api.folderCreate("Дом", "p", { kind: "first" }), { cmd: "folder_create", args: { name: "Дом", parentId: "p", position: { kind: "first" } } }],
    ["taskMove without a position goes last", () => api.taskMove("t", "f", null), { cmd: "task_move", args: { id: "t", folderId: "f", parentId: null, position: { kind: "last" } } }],
    ["taskMove with an explicit undefined position goes last", () => api.taskMove("t", null, null, undefined), { cmd: "task_move", args: { id: "t", folderId: null, parentId: null, position: { kind: "last" } } }],
    ["taskSetShown without a schedule", () => api.taskSetShown("t", "timeline", true), { cmd: "task_set_shown", args: { id: "t", view: "timeline", show: true, schedule: null } }],
    ["windowItems without a view", () => api.windowItems(1, 2, "UTC"), { cmd: "window_items", args: { fromMs: 1, toMs: 2, timezone: "UTC", view: null } }],
    ["windowItems keeps a given view", () => api.windowItems(1, 2, "UTC", "calendar"), { cmd: "window_items", args: { fromMs: 1, toMs: 2, timezone: "UTC", view: "calendar" } }],
    ["tasksSearch without a limit", () => api.tasksSearch("отчёт"), { cmd: "tasks_search", args: { query: "отчёт", limit: 50 } }],
    ["habits without includeArchived leaves the archive out", () => api.habits(), { cmd: "habits", args: { includeArchived: false } }],
    ["habitWindow without includeArchived leaves the archive out", () => api.habitWindow("2025-03-03", "2025-03-09", "2025-03-05"), { cmd: "habit_window", args: { fromDay: "2025-03-03", toDay: "2025-03-09", today: "2025-03-05", includeArchived: false } }],
    ["milestoneAddTask without a position goes last", () => api.milestoneAddTask("m", "t"), { cmd: "milestone_add_task", args: { milestoneId: "m", taskId: "t", position: { kind: "last" } } }],
    ["templateCreate without a position goes last", () => api.templateCreate("Сборы"), { cmd: "template_create", args: { name: "Сборы", position: { kind: "last" } } }],
    ["itemCreate without a position goes last", () => api.itemCreate("tp", null, "Паспорт"), { cmd: "item_create", args: { templateId: "tp", sectionId: null, text: "Паспорт", position: { kind: "last" } } }],
    ["focusStart without a target is open-ended", () => api.focusStart("focus", null), { cmd: "focus_start", args: { kind: "focus", taskId: null, targetMs: null } }],
    ["runStart without a name", () => api.runStart("tp", "2025-03-05"), { cmd: "run_start", args: { templateId: "tp", runDate: "2025-03-05", name: null } }],
    ["notes without a query or a tag", () => api.notes(), { cmd: "notes", args: { query: null, tag: null } }],
    ["noteToTask without a folder", () => api.noteToTask("n"), { cmd: "note_to_task", args: { id: "n", folderId: null } }],
    ["sketchCreate without a name", () => api.sketchCreate(), { cmd: "sketch_create", args: { name: null } }],
    ["tasksSearch keeps a given limit", () => api.tasksSearch(null, 5), { cmd: "tasks_search", args: { query: null, limit: 5 } }],
    ["taskCreate fills the left-out visibility flags", () => api.taskCreate(newTask), { cmd: "task_create", args: { task: { ...newTask, showInTimeline: null, showInTasks: null } } }],
    ["taskCreate keeps given flags", () => api.taskCreate({ ...newTask, showInTasks: false }), { cmd: "task_create", args: { task: { ...newTask, showInTimeline: null, showInTasks: false } } }],
  ])("%s", async (_name, call, sent) => {
    await call();
    expect(fake.calls).toEqual([sent]);
  });

  it("returns the command's data", async () => {
    const folder = { id: "f", name: "Дом", parentId: null, sortKey: "a" };
    fake.answer = () => folder;
    await expect(api.folderCreate("Дом", null)).resolves.toEqual(folder);
  });
});

describe("the sync commands", () => {
  it("throw the command's error, the plain nudge resolving as is", async () => {
    fake.answer = (cmd) => {
      if (cmd === "sync_nudge") return null;
      throw { message: "устройство не вошло в аккаунт" };
    };
    await expect(api.syncStatus()).rejects.toThrow("устройство не вошло в аккаунт");
    await expect(api.syncUsage()).rejects.toThrow("устройство не вошло в аккаунт");
    await expect(api.syncNow()).rejects.toThrow("устройство не вошло в аккаунт");
    await expect(api.syncNudge()).resolves.toBeNull();
    expect(fake.calls).toEqual([
      { cmd: "sync_status", args: {} },
      { cmd: "sync_usage", args: {} },
      { cmd: "sync_now", args: {} },
      { cmd: "sync_nudge", args: {} },
    ]);
  });
});

describe("api surface", () => {
  it("leaves the raw commands out", () => {
    expect("settingsGet" in api).toBe(false);
    expect("trayMenu" in api).toBe(false);
    expect("coreInfo" in api).toBe(false);
  });

  it("quietly swallows a refusal and a call that throws before it returns", async () => {
    const refused = vi.fn(() => Promise.reject(new Error("нет")));
    quietly(refused);
    expect(() => quietly(() => { throw new TypeError("not a function"); })).not.toThrow();
    await Promise.resolve();
    expect(refused).toHaveBeenCalledOnce();
  });
});
