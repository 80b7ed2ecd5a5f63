import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { commands } = await import("./client");
const { api, unwrap } = await import("./api");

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
  });

  it("unwrap gives data or throws the CommandError message", async () => {
    await expect(unwrap(Promise.resolve({ status: "ok" as const, data: 5 }))).resolves.toBe(5);
    const refused = unwrap(Promise.resolve({ status: "error" as const, error: { message: "задачи t нет" } }));
    await expect(refused).rejects.toThrow(new Error("задачи t нет"));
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

describe("api defaults", () => {
  it.each([
    ["folderCreate", () => api.folderCreate("Дом", null), { cmd: "folder_create", args: { name: "Дом", parentId: null, position: { kind: "last" } } }],
    ["folderCreate keeps a given position", () => api.folderCreate("Дом", "p", { kind: "first" }), { cmd: "folder_create", args: { name: "Дом", parentId: "p", position: { kind: "first" } } }],
    ["tasksSearch", () => api.tasksSearch("отчёт"), { cmd: "tasks_search", args: { query: "отчёт", limit: 50 } }],
    ["windowItems", () => api.windowItems(1, 2, "UTC"), { cmd: "window_items", args: { fromMs: 1, toMs: 2, timezone: "UTC", view: null } }],
    ["taskCreate", () => api.taskCreate(newTask), { cmd: "task_create", args: { task: { ...newTask, showInTimeline: null, showInTasks: null } } }],
    ["taskCreate keeps given flags", () => api.taskCreate({ ...newTask, showInTasks: false }), { cmd: "task_create", args: { task: { ...newTask, showInTimeline: null, showInTasks: false } } }],
  ])("%s", async (_name, call, sent) => {
    await call();
    expect(fake.calls).toEqual([sent]);
  });

  it("throws the refusal and returns plain commands unwrapped", async () => {
    fake.answer = (cmd) => {
      if (cmd === "sync_nudge") return null;
      throw { message: "сессия уже идёт" };
    };
    await expect(api.focusRunning()).rejects.toThrow("сессия уже идёт");
    await expect(api.syncNudge()).resolves.toBeNull();
  });

  it("leaves the raw commands out", () => {
    expect("settingsGet" in api).toBe(false);
    expect("trayMenu" in api).toBe(false);
    expect("coreInfo" in api).toBe(false);
  });
});
