import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { HabitsPage } = await import("./HabitsPage");
const { habit, habitRow } = await import("../../test/records");
import type { Habit, HabitWindowRow } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
// Wednesday 5 March 2025: the shown week is 3–9 March.
const TODAY = "2025-03-05";
const WEEK = ["2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08", "2025-03-09"];

// What the core holds for one test: the window rows, the archived habits and their counts.
let rows: HabitWindowRow[] = [];
let archived: Habit[] = [];
let csvAnswer: () => unknown = () => null;

function answer(cmd: string, args: Record<string, unknown>): unknown {
  switch (cmd) {
    case "habit_window": return rows;
    case "habits": return [...rows.map((r) => r.habit), ...archived];
    case "habit_entry_count": return args.habitId === "old" ? 12 : 0;
    case "habit_stats": return { streak: 2, bestStreak: 5, bestStreakDay: "2025-02-20", weekPercent: 40, periodPercent: 25, days: [], entries: 9 };
    case "habits_csv_save": return csvAnswer();
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const cell = (name: string, day: string) => screen.getByRole("button", { name: `${name}, ${day}` });
const nameCell = (id: string) => document.querySelector<HTMLElement>(`.hn[data-habit="${id}"]`)!;
const shownNames = () => [...document.querySelectorAll(".hn b")].map((b) => b.textContent);

async function show() {
  render(<HabitsPage />);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2025, 2, 5, 10, 0));
  fake.reset();
  fake.answer = answer;
  rows = [];
  archived = [];
  csvAnswer = () => null;
});
afterEach(() => vi.useRealTimers());

describe("creating habits", () => {
  it("starts empty with ready-made habits, one of which is created at once", async () => {
    await show();
    expect(sent("habit_window")).toEqual([{ fromDay: "2025-03-03", toDay: "2025-03-09", today: TODAY, includeArchived: false }]);
    expect(sent("habits")).toEqual([{ includeArchived: true }]);
    expect(screen.getByText("Пока ни одной привычки")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Вода · 8 стаканов" }));
    await settle();
    expect(sent("habit_create")).toEqual([{
      habit: { name: "Вода", kind: "number", target: 8, direction: "atLeast", unit: "стаканов", color: "sky", rrule: "FREQ=DAILY", startedOn: TODAY, position: null },
    }]);
  });

  it("adds a yes/no habit from the form with Enter, never with a blank name", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Новая привычка" }));
    const name = screen.getByLabelText("Название привычки");
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.keyDown(name, { key: "Enter" });
    expect((screen.getByRole("button", { name: "Добавить" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Зарядка " } });
    fireEvent.click(screen.getByRole("button", { name: "Цвет: olive" }));
    fireEvent.keyDown(name, { key: "Enter" });
    await settle();
    expect(sent("habit_create")).toEqual([{
      habit: { name: "Зарядка", kind: "bool", target: null, direction: "atLeast", unit: null, color: "olive", rrule: "FREQ=DAILY", startedOn: TODAY, position: null },
    }]);
    expect(screen.queryByLabelText("Название привычки")).toBeNull();
  });

  it("adds a number habit with its direction, target, unit and a weekly rule", async () => {
    rows = [habitRow(habit("run", { name: "Бег" }), WEEK)];
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Новая привычка" }));
    expect(screen.queryByLabelText("Цель")).toBeNull();
    const form = screen.getByRole("group", { name: "Новая привычка" });
    fireEvent.click(within(form).getByRole("button", { name: "Число" }));
    fireEvent.change(screen.getByLabelText("Название привычки"), { target: { value: "Кофе" } });
    fireEvent.click(within(form).getByRole("button", { name: "не больше" }));
    fireEvent.change(screen.getByLabelText("Цель"), { target: { value: "2,5" } });
    fireEvent.change(screen.getByLabelText("Единица измерения"), { target: { value: "чашки" } });
    fireEvent.click(within(form).getByRole("button", { name: /каждый день/ }));
    fireEvent.click(within(screen.getByRole("group", { name: "Частота" })).getByRole("button", { name: "Неделя" }));
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    expect(within(form).getByRole("button", { name: /каждую неделю/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Добавить" }));
    await settle();
    expect(sent("habit_create")[0].habit).toEqual({
      name: "Кофе", kind: "number", target: 2.5, direction: "atMost", unit: "чашки", color: "sky", rrule: "FREQ=WEEKLY", startedOn: TODAY, position: null,
    });
  });
});

describe("the header", () => {
  it("shows the shown week in the kit's badge", async () => {
    await show();
    expect(document.querySelector(".head .badge")?.textContent).toBe("3 – 9 март");
  });
});

describe("marking days", () => {
  const stretch = habit("st", { name: "Зарядка" });
  const water = habit("w", { name: "Вода", kind: "number", target: 30, unit: "глотков" });

  it("toggles a yes/no day to 1 and a done day back to no entry, and re-reads on a change of marks", async () => {
    rows = [habitRow(stretch, WEEK, { "2025-03-04": 1 }, { percent: 50, streak: 1 })];
    await show();
    expect(nameCell("st").textContent).toContain("1 дн.");
    expect(document.querySelector(".hb-pct")!.textContent).toBe("50%дней");
    fireEvent.click(cell("Зарядка", "2025-03-03"));
    fireEvent.click(cell("Зарядка", "2025-03-04"));
    // A day after today is marked like any other.
    fireEvent.click(cell("Зарядка", "2025-03-08"));
    await settle();
    expect(sent("habit_set_entry")).toEqual([
      { habitId: "st", day: "2025-03-03", value: 1, today: TODAY },
      { habitId: "st", day: "2025-03-04", value: null, today: TODAY },
      { habitId: "st", day: "2025-03-08", value: 1, today: TODAY },
    ]);
    rows = [habitRow(stretch, WEEK, { "2025-03-03": 1, "2025-03-04": 1 }, { percent: 100, streak: 2 })];
    fake.emit("core-changed", { kinds: ["habitEntries"] });
    await settle();
    expect(sent("habit_window")).toHaveLength(2);
    expect([cell("Зарядка", "2025-03-03").className, nameCell("st").textContent]).toEqual(["cl yes", expect.stringContaining("2 дн.")]);
  });

  it("keeps the hover tip of a clicked cell in step with the day's new mark", async () => {
    rows = [habitRow(stretch, WEEK)];
    await show();
    const tip = () => screen.queryByRole("tooltip")?.textContent ?? null;
    fireEvent.pointerEnter(cell("Зарядка", "2025-03-04"));
    expect(tip()).toMatch(/· нет записи$/);
    // Drawn as the kit's tooltip.
    expect(screen.getByRole("tooltip").classList.contains("tip2")).toBe(true);
    fireEvent.click(cell("Зарядка", "2025-03-04"));
    rows = [habitRow(stretch, WEEK, { "2025-03-04": 1 })];
    fake.emit("core-changed", { kinds: ["habitEntries"] });
    await settle();
    expect(tip()).toMatch(/· сделано$/);
    fireEvent.pointerLeave(cell("Зарядка", "2025-03-04"));
    expect(tip()).toBeNull();
  });

  it("types, steps and clears a number day in the value pop-up", async () => {
    rows = [habitRow(water, WEEK, { "2025-03-04": 10 })];
    await show();
    fireEvent.click(cell("Вода", "2025-03-05"));
    const field = screen.getByLabelText("Значение: Вода") as HTMLInputElement;
    expect([field.value, document.querySelector(".hvp .cap")!.textContent]).toEqual(["", "из 30глотков"]);
    fireEvent.click(screen.getByRole("button", { name: "Больше" }));
    expect(field.value).toBe("5");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(field.value).toBe("0");
    fireEvent.change(field, { target: { value: "-4" } });
    expect((screen.getByRole("button", { name: "Готово" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "12,5" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByLabelText("Значение: Вода")).toBeNull();

    fireEvent.click(cell("Вода", "2025-03-04"));
    const again = screen.getByLabelText("Значение: Вода") as HTMLInputElement;
    expect(again.value).toBe("10");
    fireEvent.change(again, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));

    fireEvent.click(cell("Вода", "2025-03-06"));
    fireEvent.keyDown(screen.getByLabelText("Значение: Вода"), { key: "Escape" });
    expect(screen.queryByLabelText("Значение: Вода")).toBeNull();
    await settle();
    expect(sent("habit_set_entry")).toEqual([
      { habitId: "w", day: "2025-03-05", value: 12.5, today: TODAY },
      { habitId: "w", day: "2025-03-04", value: null, today: TODAY },
    ]);
  });

  it("shifts the week a day per Shift+wheel step and Сегодня brings it back", async () => {
    rows = [habitRow(stretch, WEEK)];
    await show();
    const body = document.querySelector(".hb-body")!;
    fireEvent.wheel(body, { deltaY: 200, shiftKey: true });
    fireEvent.wheel(body, { deltaY: 100 });
    await settle();
    expect(sent("habit_window").at(-1)).toMatchObject({ fromDay: "2025-03-05", toDay: "2025-03-11" });
    fireEvent.click(screen.getByRole("button", { name: "Сегодня" }));
    await settle();
    expect(sent("habit_window").at(-1)).toMatchObject({ fromDay: "2025-03-03", toDay: "2025-03-09" });
  });
});

describe("the table's order and selection", () => {
  const five = ["a", "b", "c", "d", "e"].map((id) => habitRow(habit(id), WEEK));

  it("drops the third of five habits 2.6 rows down after the fifth and shows the order at once", async () => {
    rows = five;
    await show();
    fireEvent.pointerDown(nameCell("c"), { button: 0, clientY: 100 });
    fireEvent.pointerMove(window, { clientY: 103 });
    fireEvent.pointerMove(window, { clientY: 100 + 2.6 * 64 });
    fireEvent.pointerUp(window, { clientY: 100 + 2.6 * 64 });
    fireEvent.click(nameCell("c"));
    await settle();
    expect(sent("habit_move")).toEqual([{ id: "c", position: { kind: "after", id: "e" } }]);
    expect(shownNames()).toEqual(["a", "b", "d", "e", "c"]);
    // The click that follows a drop opens nothing.
    expect(document.querySelector(".panel")).toBeNull();
  });

  it("takes a press that moves under 6 px for a click that opens and closes the panel", async () => {
    rows = five;
    await show();
    fireEvent.pointerDown(nameCell("b"), { button: 0, clientY: 100 });
    fireEvent.pointerMove(window, { clientY: 105 });
    fireEvent.pointerUp(window, { clientY: 105 });
    fireEvent.click(nameCell("b"));
    await settle();
    expect(sent("habit_move")).toEqual([]);
    expect(screen.getByRole("complementary", { name: "Привычка" })).toBeTruthy();
    expect(sent("habit_stats")).toEqual([{ habitId: "b", fromDay: "2025-03-01", toDay: "2025-03-31", today: TODAY }]);
    fireEvent.click(nameCell("b"));
    expect(document.querySelector(".panel")).toBeNull();
  });

  it("deletes the Ctrl-picked habits with one call on Delete", async () => {
    rows = five;
    await show();
    fireEvent.click(nameCell("a"));
    fireEvent.click(nameCell("d"), { ctrlKey: true });
    expect(screen.getByRole("toolbar", { name: "Выбранное" }).textContent).toContain("2 выбрано");
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(sent("habits_delete")).toEqual([{ ids: ["a", "d"] }]);
  });
});

describe("the panel and the archive", () => {
  const read = habit("read", { name: "Чтение", kind: "number", target: 20, unit: "стр.", description: "вечером" });
  const old = habit("old", { name: "Медитация", archived: true });

  it("saves edits as they are left, shows the statistics and archives from the panel", async () => {
    rows = [habitRow(read, WEEK)];
    await show();
    fireEvent.click(nameCell("read"));
    await settle();
    const panel = screen.getByRole("complementary", { name: "Привычка" });
    expect(within(panel).getByText("март 2025 г. · по дням")).toBeTruthy();
    expect(within(panel).getByRole("img", { name: "Чтение по дням, цель 20" })).toBeTruthy();
    expect([...panel.querySelectorAll(".h-tile")].map((t) => t.textContent)).toEqual([
      "2 дн.текущая серия", "5 дн.лучшая серия · февр", "40%за неделю", "25%за период",
    ]);
    const target = within(panel).getByLabelText("Цель");
    fireEvent.change(target, { target: { value: "20" } });
    fireEvent.blur(target);
    fireEvent.change(target, { target: { value: "25,5" } });
    fireEvent.blur(target);
    const about = within(panel).getByLabelText("Пояснение");
    fireEvent.change(about, { target: { value: "" } });
    fireEvent.blur(about);
    fireEvent.click(within(panel).getByRole("button", { name: "Да / нет" }));
    fireEvent.click(within(panel).getByRole("button", { name: "В архив" }));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "habit_update" || c.cmd === "habit_set_archived")).toEqual([
      { cmd: "habit_update", args: { id: "read", patch: { target: 25.5 } } },
      { cmd: "habit_update", args: { id: "read", patch: { description: null } } },
      { cmd: "habit_update", args: { id: "read", patch: { kind: "bool", target: null } } },
      { cmd: "habit_set_archived", args: { id: "read", archived: true } },
    ]);
  });

  it("lists archived habits with their entry counts and restores one", async () => {
    rows = [habitRow(read, WEEK)];
    archived = [old];
    await show();
    expect(sent("habit_entry_count")).toEqual([{ habitId: "old" }]);
    expect(screen.queryByText("Медитация")).toBeNull();
    const toggle = screen.getByRole("button", { name: /Архив/ });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    const row = document.querySelector<HTMLElement>('.hr.archived[data-habit="old"]')!;
    expect(row.textContent).toContain("история сохранена · 12 записей");
    fireEvent.click(within(row).getByRole("button", { name: "Вернуть" }));
    await settle();
    expect(sent("habit_set_archived")).toEqual([{ id: "old", archived: false }]);
  });

  it("archives, recolours and deletes from the habit's menu", async () => {
    rows = [habitRow(read, WEEK)];
    await show();
    const menuOf = () => {
      fireEvent.contextMenu(nameCell("read"), { clientX: 40, clientY: 90 });
      return screen.getByRole("menu", { name: "Привычка «Чтение»" });
    };
    fireEvent.click(within(menuOf()).getByRole("button", { name: "Цвет: plum" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("menu")).getByText("Архивировать"));
    fireEvent.click(within(menuOf()).getByText("Удалить с историей"));
    await settle();
    expect(fake.calls.filter((c) => ["habit_update", "habit_set_archived", "habit_delete"].includes(c.cmd))).toEqual([
      { cmd: "habit_update", args: { id: "read", patch: { color: "plum" } } },
      { cmd: "habit_set_archived", args: { id: "read", archived: true } },
      { cmd: "habit_delete", args: { id: "read" } },
    ]);
  });
});

describe("CSV export", () => {
  async function openAndSave() {
    rows = [habitRow(habit("st", { name: "Зарядка" }), WEEK)];
    await show();
    // The shifted week still exports the anchor's Monday-to-Sunday week.
    fireEvent.wheel(document.querySelector(".hb-body")!, { deltaY: 300, shiftKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Экспорт в CSV" }));
    const dialog = screen.getByRole("dialog", { name: "Экспорт в CSV" });
    expect(dialog.textContent).toContain("3 – 9 март");
    fireEvent.click(within(dialog).getByRole("button", { name: /Список записей/ }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Сохранить habits-2025-03-03.csv" }));
    await settle();
    return dialog;
  }
  const request = { fromDay: "2025-03-03", toDay: "2025-03-09", today: TODAY, shape: "entries", separator: "semicolon", suggestedName: "habits-2025-03-03.csv" };

  it.each([
    { name: "a cancelled save dialog", answer: () => null },
    { name: "a saved file", answer: () => "/home/me/habits-2025-03-03.csv" },
  ])("closes after $name", async ({ answer: csv }) => {
    csvAnswer = csv;
    await openAndSave();
    expect(sent("habits_csv_save")).toEqual([{ request }]);
    expect(screen.queryByRole("dialog", { name: "Экспорт в CSV" })).toBeNull();
  });

  it("stays open with its save spent when the save fails", async () => {
    csvAnswer = () => { throw { message: "файл не записался: нет места" }; };
    const dialog = await openAndSave();
    expect(screen.getByRole("dialog", { name: "Экспорт в CSV" })).toBe(dialog);
    expect((within(dialog).getByRole("button", { name: /Сохранить/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("exports a month from the month view with its own file name", async () => {
    rows = [habitRow(habit("st"), WEEK)];
    await show();
    fireEvent.click(within(screen.getByRole("group", { name: "Вид" })).getByRole("button", { name: "Месяц" }));
    await settle();
    expect(sent("habit_window").at(-1)).toMatchObject({ fromDay: "2025-03-01", toDay: "2025-03-31" });
    fireEvent.click(screen.getByRole("button", { name: "Экспорт в CSV" }));
    fireEvent.click(screen.getByRole("button", { name: "Сохранить habits-2025-03.csv" }));
    await settle();
    expect(sent("habits_csv_save")).toEqual([{ request: { ...request, toDay: "2025-03-31", fromDay: "2025-03-01", shape: "table", suggestedName: "habits-2025-03.csv" } }]);
  });
});

describe("the compact today list", () => {
  const original = window.matchMedia;
  beforeEach(() => {
    window.matchMedia = ((q: string) => ({ matches: q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
  });
  afterEach(() => {
    window.matchMedia = original;
  });

  it("counts today's planned habits and steps a number habit", async () => {
    const day = [TODAY];
    rows = [
      habitRow(habit("a", { name: "Зарядка" }), day, { [TODAY]: 1 }, { streak: 3 }),
      habitRow(habit("b", { name: "Сон" }), day, { [TODAY]: 1 }),
      habitRow(habit("w", { name: "Вода", kind: "number", target: 120 }), day),
      { ...habitRow(habit("r", { name: "Отчёт" }), day), days: [{ day: TODAY, planned: false, value: null, met: false }] },
    ];
    await show();
    expect(sent("habit_window")).toEqual([{ fromDay: TODAY, toDay: TODAY, today: TODAY, includeArchived: false }]);
    expect(screen.getByText("Сегодня 2 из 3")).toBeTruthy();
    expect(document.querySelector('[data-habit="r"]')!.textContent).toContain("да / нет · каждый день · сегодня не по плану");
    expect(document.querySelector('[data-habit="a"]')!.textContent).toContain(" · серия 3");
    const water = document.querySelector<HTMLElement>('[data-habit="w"]')!;
    expect((within(water).getByRole("button", { name: "Меньше" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(water).getByRole("button", { name: "Больше" }));
    fireEvent.click(screen.getByRole("button", { name: "Зарядка: сделано" }));
    await settle();
    expect(sent("habit_set_entry")).toEqual([
      { habitId: "w", day: TODAY, value: 10, today: TODAY },
      { habitId: "a", day: TODAY, value: null, today: TODAY },
    ]);
  });
});
