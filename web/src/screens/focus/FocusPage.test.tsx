import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { FocusPage } = await import("./FocusPage");
const { useAppStore } = await import("../../lib/store");
const { focusSession } = await import("../../test/records");
const { task } = await import("../../test/tasks");
import type { FocusPatch, FocusSession, FocusSummary, FocusTaskTotal, Task } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const M = 60_000;
const H = 60 * M;
// Wednesday 5 March 2025, 10:00 in Berlin; the shown week is 3–9 March.
const at = (h: number, m = 0, day = 5) => new Date(2025, 2, day, h, m).getTime();
const NOW = at(10);
const DAY = { fromMs: at(0), toMs: at(0, 0, 6) - 1, timezone: "Europe/Berlin" };

const report = task("rep", { title: "Отчёт", color: "plum", schedule: { kind: "interval", start_at: at(10), end_at: at(11, 30) } });
const mail = task("mail", { title: "Почта" });

// What the core holds for one test.
let today: FocusSession[] = [];
let tasks: Task[] = [];
let periodSessions: FocusSession[] = [];
let summaries: Record<string, Partial<FocusSummary>> = {};
let stopped: FocusSession | null = null;
let refuse: string[] = [];
let taskTotals: FocusTaskTotal[] = [];

const summary = (s: Partial<FocusSummary> = {}): FocusSummary => ({
  totalMs: 0, sessions: 0, longestMs: 0, meditationMs: 0, meditationCount: 0, days: 0, ...s,
});
const known = () => [...today, ...periodSessions, ...(stopped ? [stopped] : [])];

function answer(cmd: string, args: Record<string, unknown>): unknown {
  if (refuse.includes(cmd)) throw { message: "сейчас ничего не идёт" };
  switch (cmd) {
    case "focus_sessions": return args.fromMs === DAY.fromMs && args.toMs === DAY.toMs ? today : periodSessions;
    case "tasks_in_folder": return tasks;
    case "task": return tasks.find((t) => t.id === args.id) ?? null;
    case "focus_summary": return summary(summaries[`${args.fromMs}`]);
    case "focus_day_totals": return [];
    case "focus_task_totals": return taskTotals;
    case "focus_stop": return stopped;
    case "focus_start": return focusSession("new", NOW, null, { kind: args.kind as "focus" });
    case "focus_session_update": {
      const s = known().find((x) => x.id === args.id)!;
      const patch = args.patch as Partial<FocusPatch>;
      const t = tasks.find((x) => x.id === patch.taskId);
      const withTask = "taskId" in patch ? { taskId: patch.taskId ?? null, taskTitle: t?.title ?? null, taskColor: t?.color ?? null } : {};
      const next = { ...s, ...withTask, ...("note" in patch ? { note: patch.note ?? null } : {}) };
      // The core keeps the change: the next answer for the session starts from it.
      if (stopped?.id === next.id) stopped = next;
      today = today.map((x) => (x.id === next.id ? next : x));
      return next;
    }
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const row = (id: string) => document.querySelector<HTMLElement>(`.fs[data-session="${id}"]`)!;
const shownRows = () => [...document.querySelectorAll<HTMLElement>(".fs-today .fs")].map((r) => r.dataset.session);
const badge = () => document.querySelector(".head .badge")!.textContent;
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const setRunning = (running: FocusSession | null) => act(() => useAppStore.setState({ running }));

async function show() {
  render(<FocusPage />);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  fake.reset();
  fake.answer = answer;
  today = [];
  tasks = [report, mail];
  periodSessions = [];
  summaries = {};
  stopped = null;
  refuse = [];
  taskTotals = [{ taskId: "rep", title: "Отчёт", color: "plum", kind: "focus", ms: 2 * H }];
  useAppStore.setState({ running: null, refusal: null });
});
afterEach(() => vi.useRealTimers());

describe("today's sessions", () => {
  const a = focusSession("a", at(9), at(9, 25), {
    sortKey: "b", taskId: "mail", taskTitle: "Почта", taskColor: "sky", days: [{ day: "2025-03-05", ms: 25 * M }],
  });
  const night = focusSession("night", at(23, 30, 4), at(0, 30), {
    sortKey: "a", note: "чтение", days: [{ day: "2025-03-04", ms: 30 * M }, { day: "2025-03-05", ms: 30 * M }],
  });

  it("reads the local day and the tasks, and lists the running session first in the badge's total", async () => {
    today = [a, night];
    useAppStore.setState({ running: focusSession("run", at(9, 30), null, { sortKey: "0" }) });
    await show();
    expect(sent("focus_sessions")).toEqual([DAY]);
    expect(sent("tasks_in_folder")).toEqual([{ folderId: null }]);
    expect(shownRows()).toEqual(["run", "night", "a"]);
    // 25 min and the half hour after midnight of the session across it ended today, as
    // the Home screen and the history count them; the running half hour counts too.
    expect(badge()).toBe("сегодня 1 ч 25 мин");
    expect(document.querySelector(".fs-total")!.textContent).toBe("00:55:00");
    expect(row("run").className).toContain("live");
    expect(row("night").textContent).toBe("чтение23:30 – 00:30 · 30 мин в вт · 30 мин в ср01:00:00");
    expect(row("a").textContent).toContain("Почта");
  });

  it("says so when nothing was timed, and re-reads when sessions or tasks change", async () => {
    await show();
    expect(screen.getByText("Сегодня ещё ничего не засекали.")).toBeTruthy();
    expect(badge()).toBe("сегодня 0 мин");
    today = [a];
    fake.emit("core-changed", { kinds: ["tasks"] });
    await settle();
    fake.emit("core-changed", { kinds: ["habits"] });
    await settle();
    expect(sent("focus_sessions")).toHaveLength(2);
    expect(shownRows()).toEqual(["a"]);
  });

  it("picks finished rows with Ctrl and deletes them with one command; the running row is never picked", async () => {
    today = [a, night];
    useAppStore.setState({ running: focusSession("run", at(9, 30), null, { sortKey: "0" }) });
    await show();
    fireEvent.click(row("run"));
    fireEvent.click(row("night"), { ctrlKey: true });
    fireEvent.click(row("run"), { metaKey: true });
    fireEvent.click(row("a"), { metaKey: true });
    expect(screen.getByRole("toolbar", { name: "Выбранное" }).textContent).toContain("2 выбрано");
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(sent("focus_sessions_delete")).toEqual([{ ids: ["night", "a"] }]);
  });

  it("edits, duplicates and deletes from a session's menu", async () => {
    today = [a];
    useAppStore.setState({ running: focusSession("run", at(9, 30), null, { sortKey: "0" }) });
    await show();
    const menuOf = (id: string) => {
      fireEvent.contextMenu(row(id), { clientX: 40, clientY: 90 });
      return screen.getByRole("menu", { name: "Сессия" });
    };
    expect(menuOf("a").textContent).toContain("Сессия 09:00 – 09:25");
    fireEvent.click(within(screen.getByRole("menu")).getByText("Дублировать"));
    // A running session has no end: its copy goes with end 0, which the core refuses.
    fireEvent.click(within(menuOf("run")).getByText("Дублировать"));
    fireEvent.click(within(menuOf("a")).getByText("Удалить сессию"));
    await settle();
    expect(sent("focus_session_add")).toEqual([
      { kind: "focus", startedAt: at(9), endedAt: at(9, 25), taskId: "mail", note: null },
      { kind: "focus", startedAt: at(9, 30), endedAt: 0, taskId: null, note: null },
    ]);
    expect(sent("focus_session_delete")).toEqual([{ id: "a" }]);
    fireEvent.click(within(menuOf("a")).getByText("Изменить"));
    expect(screen.getByText("На что ушло время?")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Итог сессии" }).textContent).toContain("25 мин09:00 – 09:25");
  });
});

describe("the timer", () => {
  it("starts with the task chosen beforehand and forgets it", async () => {
    await show();
    fireEvent.click(button("Без задачи · можно выбрать"));
    const picker = screen.getByRole("dialog", { name: "Задача для сессии" });
    expect(within(picker).getByRole("group", { name: "Сегодня по плану" }).textContent).toBe("Сегодня по плануОтчёт");
    expect(within(picker).getByRole("group", { name: "Недавние" }).textContent).toBe("НедавниеПочта");
    fireEvent.change(within(picker).getByLabelText("Поиск задачи"), { target: { value: "поч" } });
    expect(within(picker).queryByRole("group", { name: "Сегодня по плану" })).toBeNull();
    fireEvent.click(within(picker).getByRole("button", { name: "Почта" }));
    expect(screen.queryByRole("dialog", { name: "Задача для сессии" })).toBeNull();
    expect(document.querySelector(".fs-timer .fs-pick")!.textContent).toBe("Почта");
    expect(document.querySelector(".fs-state")!.textContent).toBe("готов");
    fireEvent.click(button("Старт"));
    await settle();
    expect(sent("focus_start")).toEqual([{ kind: "focus", taskId: "mail", targetMs: null }]);
    expect(document.querySelector(".fs-timer .fs-pick")!.textContent).toBe("Без задачи · можно выбрать");
  });

  it("pauses and resumes with the buttons and Space, stops with Escape and asks what the time went to", async () => {
    const running = focusSession("run", at(9, 30), null, { pausedMs: 5 * M });
    stopped = { ...running, endedAt: NOW, durationMs: 25 * M };
    useAppStore.setState({ running });
    await show();
    expect(document.querySelector(".fs-state")!.textContent).toBe("идёт с 09:30");
    expect(screen.getByRole("timer", { name: "Время сессии" }).textContent).toBe("25:00");
    fireEvent.click(button("Пауза"));
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    setRunning({ ...running, pausedAt: at(9, 58) });
    expect(document.querySelector(".fs-state")!.textContent).toBe("пауза · 02:00");
    expect(screen.getByRole("timer").textContent).toBe("23:00");
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    fireEvent.click(button("Продолжить"));
    // Keys typed into a field are the field's.
    fireEvent.click(button("Без задачи · можно выбрать"));
    fireEvent.keyDown(screen.getByLabelText("Поиск задачи"), { key: " ", code: "Space" });
    fireEvent.click(within(screen.getByRole("dialog", { name: "Задача для сессии" })).getByText("Без задачи — просто время"));
    await settle();
    expect(fake.calls.map((c) => c.cmd).filter((c) => c.startsWith("focus_") && c !== "focus_sessions")).toEqual([
      "focus_pause", "focus_pause", "focus_resume", "focus_resume", "focus_session_update",
    ]);
    // Choosing "no task" for the running session takes its task away.
    expect(sent("focus_session_update")).toEqual([{ id: "run", patch: { taskId: null } }]);
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await settle();
    expect(sent("focus_stop")).toEqual([{}]);
    expect(screen.getByText("На что ушло время?")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Итог сессии" }).textContent).toContain("25 мин09:30 – 10:00 · пауза 5 мин не считается");
  });

  it("stays on the timer when the stop is refused", async () => {
    useAppStore.setState({ running: focusSession("run", at(9, 30), null) });
    refuse = ["focus_stop"];
    await show();
    fireEvent.click(button("Стоп"));
    await settle();
    expect(screen.getByRole("timer")).toBeTruthy();
    expect(screen.queryByText("На что ушло время?")).toBeNull();
  });

  it("comes back to the timer when a session starts elsewhere", async () => {
    await show();
    fireEvent.click(button("История и статистика"));
    await settle();
    expect(screen.getByRole("region", { name: "История" })).toBeTruthy();
    setRunning(focusSession("mini", at(9, 59), null));
    expect(screen.queryByRole("region", { name: "История" })).toBeNull();
    expect(screen.getByRole("timer").textContent).toBe("01:00");
  });
});

describe("the summary after a stop", () => {
  async function stopSession(session: FocusSession) {
    useAppStore.setState({ running: { ...session, endedAt: null, durationMs: null } });
    stopped = session;
    await show();
    fireEvent.click(button("Стоп"));
    await settle();
    setRunning(null);
    return screen.getByRole("region", { name: "Итог сессии" });
  }
  const updates = () => sent("focus_session_update");

  it("saves a note on leaving the field; a chosen task empties it, no task keeps it", async () => {
    const card = await stopSession(focusSession("s", at(9, 15), NOW));
    const note = within(card).getByLabelText("Пометка");
    fireEvent.change(note, { target: { value: "чтение" } });
    fireEvent.blur(note);
    await settle();
    fireEvent.click(within(card).getByRole("button", { name: "Без задачи · можно выбрать" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Задача для сессии" })).getByRole("button", { name: "Отчёт" }));
    await settle();
    expect(within(card).queryByLabelText("Пометка")).toBeNull();
    expect(within(card).getByRole("button", { name: "Отчёт" })).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Убрать задачу" }));
    await settle();
    expect((within(card).getByLabelText("Пометка") as HTMLTextAreaElement).value).toBe("");
    expect(updates()).toEqual([
      { id: "s", patch: { note: "чтение" } },
      { id: "s", patch: { taskId: "rep", note: null } },
      { id: "s", patch: { taskId: null } },
    ]);
  });

  it("keeps the note when no task is chosen, and Сохранить sends the note and returns to the timer", async () => {
    const card = await stopSession(focusSession("s", at(9, 15), NOW, { note: "письма" }));
    fireEvent.click(within(card).getByRole("button", { name: "Без задачи · можно выбрать" }));
    fireEvent.click(screen.getByText("Без задачи — просто время"));
    await settle();
    const note = within(card).getByLabelText("Пометка") as HTMLTextAreaElement;
    expect(note.value).toBe("письма");
    fireEvent.change(note, { target: { value: "" } });
    fireEvent.click(within(card).getByRole("button", { name: "Сохранить" }));
    await settle();
    expect(updates()).toEqual([{ id: "s", patch: { taskId: null } }, { id: "s", patch: { note: null } }]);
    expect(screen.getByRole("timer")).toBeTruthy();
  });

  it("shows the task's year against its planned interval", async () => {
    const card = await stopSession(focusSession("s", at(9), NOW, { taskId: "rep", taskTitle: "Отчёт", taskColor: "plum" }));
    expect(sent("focus_task_totals")).toEqual([{ fromMs: NOW - 365 * 24 * H, toMs: NOW, timezone: "Europe/Berlin" }]);
    expect(sent("task")).toEqual([{ id: "rep" }]);
    const plan = card.querySelector(".fs-plan")!;
    expect(plan.textContent).toBe("Всего на задачу2 чПлан 10:00–11:30 · 1 ч 30 мин+30 мин сверх");
    expect((plan.querySelector(".now") as HTMLElement).style.cssText).toBe("left: 50%; width: 50%;");
    expect((plan.querySelector(".mark") as HTMLElement).style.left).toBe("75%");
  });

  it("gives a task chosen for a session opened from the menu to that session, not to the running one", async () => {
    const a = focusSession("a", at(8), at(8, 40));
    today = [a];
    useAppStore.setState({ running: focusSession("run", at(9, 30), null) });
    await show();
    fireEvent.contextMenu(row("a"));
    fireEvent.click(screen.getByText("Привязать к задаче…"));
    const card = screen.getByRole("region", { name: "Итог сессии" });
    fireEvent.click(within(card).getByRole("button", { name: "Без задачи · можно выбрать" }));
    fireEvent.click(screen.getByRole("button", { name: "Почта" }));
    await settle();
    expect(updates()).toEqual([{ id: "a", patch: { taskId: "mail", note: null } }]);
    fireEvent.click(within(card).getByRole("button", { name: "Пропустить" }));
    expect(screen.getByRole("timer")).toBeTruthy();
  });
});

describe("a session added by hand", () => {
  it("adds today's session with the chosen task and note, and refuses a span over midnight", async () => {
    await show();
    fireEvent.click(button("Добавить сессию"));
    const form = screen.getByRole("region", { name: "Сессия задним числом" });
    expect(form.textContent).toContain("ср, 05.03 · 45 мин");
    fireEvent.change(within(form).getByLabelText("Конец"), { target: { value: "09:00" } });
    expect(form.textContent).toContain("ср, 05.03 · —");
    expect((within(form).getByRole("button", { name: "Добавить" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(form).getByLabelText("Начало"), { target: { value: "08:05" } });
    fireEvent.change(within(form).getByLabelText("Пометка"), { target: { value: "созвон" } });
    fireEvent.click(within(form).getByRole("button", { name: "Без задачи · можно выбрать" }));
    fireEvent.click(screen.getByRole("button", { name: "Отчёт" }));
    fireEvent.click(within(form).getByRole("button", { name: "Добавить" }));
    await settle();
    expect(sent("focus_session_add")).toEqual([{ kind: "focus", startedAt: at(8, 5), endedAt: at(9), taskId: "rep", note: "созвон" }]);
    expect(screen.queryByRole("region", { name: "Сессия задним числом" })).toBeNull();
    expect(document.querySelector(".fs-timer .fs-pick")!.textContent).toBe("Без задачи · можно выбрать");
  });

  it("offers the 45 minutes up to now while 18:30 is still ahead, and adds them as offered", async () => {
    vi.setSystemTime(at(10, 7));
    await show();
    fireEvent.click(button("Добавить сессию"));
    const form = screen.getByRole("region", { name: "Сессия задним числом" });
    const times = ["Начало", "Конец"].map((name) => (within(form).getByLabelText(name) as HTMLInputElement).value);
    expect(times).toEqual(["09:20", "10:05"]);
    fireEvent.click(within(form).getByRole("button", { name: "Добавить" }));
    await settle();
    expect(sent("focus_session_add")).toEqual([{ kind: "focus", startedAt: at(9, 20), endedAt: at(10, 5), taskId: null, note: null }]);
  });

  it("offers the span of the moment it opens, not of the page's last tick of the clock", async () => {
    vi.setSystemTime(at(10, 4) + 59_600);
    await show();
    // Past 10:05 between two of the page's ticks, a second apart.
    vi.setSystemTime(at(10, 5) + 200);
    fireEvent.click(button("Добавить сессию"));
    const form = screen.getByRole("region", { name: "Сессия задним числом" });
    expect(["Начало", "Конец"].map((name) => (within(form).getByLabelText(name) as HTMLInputElement).value)).toEqual(["09:20", "10:05"]);
  });

  it("keeps the form when the core refuses the session, with the core's reason in it until a field changes", async () => {
    refuse = ["focus_session_add"];
    await show();
    fireEvent.click(button("Добавить сессию"));
    const form = screen.getByRole("region", { name: "Сессия задним числом" });
    expect(within(form).queryByRole("alert")).toBeNull();
    fireEvent.click(button("Добавить"));
    await settle();
    expect(screen.getByRole("region", { name: "Сессия задним числом" })).toBe(form);
    expect(within(form).getByRole("alert").textContent).toBe("сейчас ничего не идёт");
    // Shown in the form only, not again in the window's notice.
    expect(useAppStore.getState().refusal).toBeNull();

    fireEvent.click(button("Добавить"));
    await settle();
    expect(within(form).getAllByRole("alert").map((a) => a.textContent)).toEqual(["сейчас ничего не идёт"]);
    fireEvent.change(within(form).getByLabelText("Пометка"), { target: { value: "созвон" } });
    expect(within(form).queryByRole("alert")).toBeNull();
  });
});

describe("the history", () => {
  const week = { from: at(0, 0, 3), to: at(0, 0, 10) - 1 };

  async function openHistory() {
    await show();
    fireEvent.click(button("История и статистика"));
    await settle();
    return screen.getByRole("region", { name: "История" });
  }

  it("reads the week, the week before and the month, and shows their figures", async () => {
    summaries = {
      [week.from]: { totalMs: 90 * M, days: 3, meditationMs: 20 * M, meditationCount: 2 },
      [new Date(2025, 1, 24).getTime()]: { totalMs: 2 * H },
      [new Date(2025, 2, 1).getTime()]: { totalMs: 5 * H, sessions: 7, longestMs: 75 * M },
    };
    const late = focusSession("late", at(23, 30, 3), at(0, 30, 4), {
      days: [{ day: "2025-03-03", ms: 30 * M }, { day: "2025-03-04", ms: 30 * M }],
    });
    periodSessions = [late];
    fake.answer = (cmd, args) =>
      cmd === "focus_day_totals"
        ? ["2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08", "2025-03-09"].map((day, i) => ({ day, ms: i < 2 ? 30 * M : 0 }))
        : answer(cmd, args);
    const history = await openHistory();
    expect(sent("focus_summary")).toEqual([
      { fromMs: week.from, toMs: week.to, timezone: "Europe/Berlin" },
      { fromMs: new Date(2025, 1, 24).getTime(), toMs: week.from - 1, timezone: "Europe/Berlin" },
      { fromMs: new Date(2025, 2, 1).getTime(), toMs: new Date(2025, 3, 1).getTime() - 1, timezone: "Europe/Berlin" },
    ]);
    expect(sent("focus_day_totals")).toEqual([{ fromDay: "2025-03-03", toDay: "2025-03-09", timezone: "Europe/Berlin" }]);
    expect(sent("focus_task_totals")).toEqual([{ fromMs: week.from, toMs: week.to, timezone: "Europe/Berlin" }]);
    expect(sent("focus_sessions").at(-1)).toEqual({ fromMs: week.from, toMs: week.to, timezone: "Europe/Berlin" });
    expect(badge()).toBe("период 1 ч 30 мин");
    const card = (name: string) => within(history).getByLabelText(name).textContent;
    expect(card("Эта неделя")).toBe("Эта неделя1 ч 30в среднем 30 мин в день · \u221230 мин к прошлому периоду");
    expect(card("Месяц")).toBe("Месяц5 ч7 сессий · самая длинная 1 ч 15");
    expect(card("Медитация")).toBe("Медитация20 мин2 раза за период");
    expect(card("По задачам")).toBe("По задачамОтчёт2 ч");
    expect(within(history).getByRole("img", { name: "Время по дням периода" }).querySelectorAll("rect")).toHaveLength(7);
    // The session over midnight is listed under both of its days, latest first.
    const days = within(history).getAllByRole("listbox").map((l) => [l.getAttribute("aria-label"), l.querySelectorAll(".fs").length]);
    expect(days).toEqual([["ВТ, 4 МАРТА", 1], ["ПН, 3 МАРТА", 1]]);
  });

  it("steps back a week and a month, and comes back to today's period", async () => {
    taskTotals = [];
    const history = await openHistory();
    expect(within(history).getByText("В этом периоде сессий нет.")).toBeTruthy();
    expect(within(history).getByText("За период ещё ничего не засекали.")).toBeTruthy();
    const firstDays = () => sent("focus_day_totals").map((a) => `${a.fromDay}…${a.toDay}`);
    fireEvent.click(button("Назад"));
    await settle();
    fireEvent.click(within(within(history).getByRole("group", { name: "Период истории" })).getByRole("button", { name: "Месяц" }));
    await settle();
    fireEvent.click(button("Назад"));
    await settle();
    fireEvent.click(button("Вперёд"));
    await settle();
    fireEvent.click(button("Сегодня"));
    await settle();
    // The period switch keeps the anchor: the week of 24 February becomes February.
    expect(firstDays()).toEqual([
      "2025-03-03…2025-03-09", "2025-02-24…2025-03-02", "2025-02-01…2025-02-28", "2025-01-01…2025-01-31",
      "2025-02-01…2025-02-28", "2025-03-01…2025-03-31",
    ]);
    expect(within(history).getByText("март 2025 г.")).toBeTruthy();
  });

  it("re-reads on a change while open and not after it is closed", async () => {
    await openHistory();
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    expect(sent("focus_day_totals")).toHaveLength(2);
    fireEvent.click(button("История и статистика"));
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    expect(sent("focus_day_totals")).toHaveLength(2);
  });

  it.each([
    { name: "a saved file", csv: () => "/home/me/focus-2025-03-03.csv", open: false },
    { name: "a cancelled dialog", csv: () => null, open: false },
    { name: "a failed save", csv: () => { throw { message: "нет места" }; }, open: true },
  ])("exports the week after $name", async ({ csv, open }) => {
    fake.answer = (cmd, args) => (cmd === "focus_csv_save" ? csv() : answer(cmd, args));
    await show();
    fireEvent.click(button("Экспорт в CSV"));
    const dialog = screen.getByRole("dialog", { name: "Экспорт в CSV" });
    expect(dialog.textContent).toContain("3 – 9 март");
    expect(dialog.textContent).toContain("Одна строка — одна сессия: начало, конец, минуты, задача, пометка и вид. Идущая сессия в файл не попадает.");
    expect(within(dialog).queryByText("Формат")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Запятая ," }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Сохранить focus-2025-03-03.csv" }));
    await settle();
    expect(sent("focus_csv_save")).toEqual([
      { fromMs: week.from, toMs: week.to, timezone: "Europe/Berlin", separator: "comma", suggestedName: "focus-2025-03-03.csv" },
    ]);
    expect(screen.queryByRole("dialog", { name: "Экспорт в CSV" }) !== null).toBe(open);
    if (open) expect((within(dialog).getByRole("button", { name: /Сохранить/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("exports the month chosen in the dialog under the month's first day", async () => {
    await show();
    fireEvent.click(button("Экспорт в CSV"));
    const dialog = screen.getByRole("dialog", { name: "Экспорт в CSV" });
    fireEvent.click(within(within(dialog).getByRole("group", { name: "Период" })).getByRole("button", { name: "Месяц" }));
    expect(dialog.textContent).toContain("март 2025 г.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Сохранить focus-2025-03-01.csv" }));
    await settle();
    expect(sent("focus_csv_save")).toMatchObject([{ fromMs: at(0, 0, 1), toMs: new Date(2025, 3, 1).getTime() - 1, separator: "semicolon" }]);
  });
});

describe("the compact layout", () => {
  const original = window.matchMedia;
  beforeEach(() => {
    window.matchMedia = ((q: string) => ({ matches: q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
  });
  afterEach(() => {
    window.matchMedia = original;
  });

  it("shows the timer over today's list and opens the history and the form from its menu", async () => {
    await show();
    expect(screen.getByRole("timer")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Сегодня" })).toBeTruthy();
    expect(screen.queryByText("Пробел — пауза · Esc — стоп")).toBeNull();
    fireEvent.click(button("Экспорт и ещё"));
    fireEvent.click(within(screen.getByRole("menu", { name: "Фокус" })).getByText("История и статистика"));
    await settle();
    expect(screen.getByRole("heading", { name: "История" })).toBeTruthy();
    expect(badge()).toBe("3 – 9 март");
    expect(screen.queryByRole("region", { name: "Сегодня" })).toBeNull();
    fireEvent.click(within(screen.getByRole("group", { name: "Период" })).getByRole("button", { name: "Месяц" }));
    await settle();
    expect(badge()).toBe("март 2025 г.");
    // Escape leaves the history for the timer.
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.getByRole("timer")).toBeTruthy();
    fireEvent.click(button("Экспорт и ещё"));
    fireEvent.click(within(screen.getByRole("menu", { name: "Фокус" })).getByText("Сессия задним числом"));
    expect(screen.getByRole("dialog", { name: "Сессия задним числом" })).toBeTruthy();
    fireEvent.click(button("Отмена"));
    expect(screen.queryByRole("region", { name: "Сессия задним числом" })).toBeNull();
  });
});
