import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { CalendarPage } = await import("./CalendarPage");
const { initialState, useAppStore } = await import("../../lib/store");
const { dayKey } = await import("../../lib/dates");
const { windowItem } = await import("../../test/records");
const { task } = await import("../../test/tasks");
const { drawsIcon } = await import("../../test/icons");

// The grid reads whole local days; the first-use check reads around the current instant.
const isGridRead = (args: Record<string, unknown>) => new Date(args.fromMs as number).setHours(0, 0, 0, 0) === args.fromMs;
const settle = () => act(async () => { for (let i = 0; i < 8; i++) await Promise.resolve(); });
const firstCell = () => document.querySelector(".mcl")!.getAttribute("data-day");
const title = () => document.querySelector(".h-title")!.textContent;

afterEach(cleanup);
beforeEach(() => {
  fake.reset();
  const march = new Date(2025, 2, 1).getTime();
  useAppStore.setState({ ...initialState(new Date(2025, 2, 12).getTime()), month: march });
});

describe("CalendarPage weeks", () => {
  it("steps a week per wheel step, follows the middle Thursday, and Вперёд shows the next month's own weeks", async () => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    render(<CalendarPage />);
    await settle();
    expect([firstCell(), title()]).toEqual(["2025-02-24", "Март 2025"]);
    const body = document.querySelector(".cal-body")!;
    for (let i = 0; i < 3; i++) fireEvent.wheel(body, { deltaY: 100 });
    // Three weeks on the grid starts 17 March; its middle week holds Thursday 3 April.
    expect([firstCell(), title()]).toEqual(["2025-03-17", "Апрель 2025"]);
    fireEvent.click(screen.getByRole("button", { name: "Вперёд" }));
    expect([firstCell(), title()]).toEqual(["2025-04-28", "Май 2025"]);
    await settle();
    const last = fake.calls.filter((c) => c.cmd === "window_items" && isGridRead(c.args)).at(-1)!;
    expect([dayKey(last.args.fromMs as number), dayKey(last.args.toMs as number)]).toEqual(["2025-04-28", "2025-06-01"]);
  });

  it.each([
    // Past May's own five weeks (26 April to 30 May): the five weeks ending with today's.
    { now: new Date(2027, 4, 31, 9), first: "2027-05-03", title: "Май 2027" },
    { now: new Date(2027, 4, 30, 9), first: "2027-04-26", title: "Май 2027" },
  ])("opens on $now with today in sight", async ({ now, first, title: name }) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(now);
    try {
      useAppStore.setState({ ...initialState(now.getTime()) });
      fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
      render(<CalendarPage />);
      await settle();
      expect([firstCell(), title()]).toEqual([first, name]);
      expect(document.querySelector(`[data-day="${dayKey(now)}"]`)).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("creates an all-day task shown in the calendar from the day pane", async () => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    render(<CalendarPage />);
    await settle();
    fireEvent.click(document.querySelector('[data-day="2025-03-20"]')!);
    const add = screen.getByLabelText("Новая задача на этот день");
    fireEvent.change(add, { target: { value: " Купить краску " } });
    fireEvent.keyDown(add, { key: "Enter" });
    await settle();
    const create = fake.calls.find((c) => c.cmd === "task_create")!;
    expect(create.args.task).toMatchObject({
      title: "Купить краску", showInCalendar: true, schedule: { kind: "allDay", start_date: "2025-03-20", end_date: "2025-03-20" },
    });
  });
});

describe("the day pane's controls", () => {
  it.each([
    ["the quick-add field", () => screen.getByLabelText("Новая задача на этот день").closest("label")!, "IconPlus"],
    ["the jump to the Timeline", () => screen.getByRole("button", { name: "Открыть день в Timeline" }), "IconTimeline"],
  ])("%s draws its icon", async (_name, control, icon) => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    render(<CalendarPage />);
    await settle();
    expect(drawsIcon(control(), icon)).toBe(true);
  });
});

describe("moving an occurrence of a repeating task", () => {
  // A weekly all-day series from Wednesday 5 March; its occurrence of 12 March (drawn as a bar)
  // is dragged to Friday 14 March.
  const occurrence = windowItem("t", { kind: "allDay", start_date: "2025-03-12", end_date: "2025-03-12" }, { occurrenceDate: "2025-03-12", title: "Планёрка" });
  const series = { kind: "allDay", start_date: "2025-03-05", end_date: "2025-03-05" } as const;

  async function dragTwoDaysAndAnswer(answer: string) {
    // Five weeks of seven 100 px cells: 12 March sits in row 2, column 2.
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 700, height: 500, right: 700, bottom: 500, x: 0, y: 0, toJSON: () => ({}) } as DOMRect);
    // Pressing the bar also opens its task in the day pane, which reads the task's parts.
    const answers: Record<string, unknown> = {
      window_items: [occurrence], task: task("t", { title: "Планёрка", schedule: series }), folders: [], subtasks: [], task_attachments: [],
    };
    fake.answer = (cmd) => answers[cmd] ?? null;
    render(<CalendarPage />);
    await settle();
    fireEvent.pointerDown(screen.getByRole("button", { name: /Планёрка/ }), { clientX: 250, clientY: 250 });
    fireEvent.pointerMove(window, { clientX: 450, clientY: 250 });
    fireEvent.pointerUp(window, { clientX: 450, clientY: 250 });
    await settle();
    fake.calls = [];
    fireEvent.click(screen.getByRole("button", { name: answer }));
    await settle();
    // The view memory's debounced save may land meanwhile on a slow run; it is not part
    // of the answer.
    return fake.calls.filter((c) => !(c.cmd === "settings_set" && c.args.key === "view.memory"));
  }

  it("shifts the whole series by the same two days on Все", async () => {
    expect(await dragTwoDaysAndAnswer("Все")).toEqual([
      { cmd: "task", args: { id: "t" } },
      { cmd: "task_set_schedule", args: { id: "t", schedule: { kind: "allDay", start_date: "2025-03-07", end_date: "2025-03-07" } } },
    ]);
  });

  it("edits only that date on Только это", async () => {
    expect(await dragTwoDaysAndAnswer("Только это")).toEqual([
      { cmd: "occurrence_edit", args: { taskId: "t", date: "2025-03-12", patch: { title: null, startAt: null, endAt: null, startDate: "2025-03-14", endDate: "2025-03-14" } } },
    ]);
  });
});

describe("a chip pressed and dropped on another day", () => {
  // A timed task on Wednesday 12 March (row 2, column 2 of five weeks of 100 px cells) is
  // dragged to Friday 14 March; the core answers only when the test says.
  const meeting = windowItem("m", { kind: "interval", start_at: new Date(2025, 2, 12, 9).getTime(), end_at: new Date(2025, 2, 12, 10).getTime() }, { title: "Созвон" });
  const dayOf = () =>
    [...document.querySelectorAll(".mcl[data-day]")].filter((cell) => cell.querySelector(".mc")?.textContent?.includes("Созвон")).map((cell) => cell.getAttribute("data-day")).join();

  // The day pane's day and the title of the task open in it.
  const paneDay = () => {
    const pane = screen.getByRole("complementary", { name: "День" });
    return [pane.querySelector("h2")?.textContent, (pane.querySelector(".dp-detail input, .dp-detail textarea") as HTMLInputElement | null)?.value];
  };

  async function dropOnFriday() {
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 700, height: 500, right: 700, bottom: 500, x: 0, y: 0, toJSON: () => ({}) } as DOMRect);
    let answer!: (made: boolean) => void;
    const answers: Record<string, unknown> = {
      window_items: [meeting] as unknown[], task: task("m", { title: "Созвон", schedule: meeting.schedule }), folders: [], subtasks: [], task_attachments: [],
    };
    fake.answer = (cmd) => {
      if (cmd !== "task_set_schedule") return answers[cmd] ?? null;
      return new Promise((done, refuse) => (answer = (made) => (made ? done(null) : refuse({ message: "неверные данные: нет" }))));
    };
    const moved = { ...meeting, schedule: { kind: "interval", start_at: new Date(2025, 2, 14, 9).getTime(), end_at: new Date(2025, 2, 14, 10).getTime() } };
    render(<CalendarPage />);
    await settle();
    expect(dayOf()).toBe("2025-03-12");
    vi.useFakeTimers();
    fireEvent.pointerDown(screen.getAllByRole("button", { name: /Созвон/ })[0], { clientX: 250, clientY: 250 });
    fireEvent.pointerMove(window, { clientX: 450, clientY: 250 });
    fireEvent.pointerUp(window, { clientX: 450, clientY: 250 });
    // Long past any placeholder's time.
    act(() => vi.advanceTimersByTime(5000));
    vi.useRealTimers();
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "task_set_schedule")).toHaveLength(1);
    expect(dayOf()).toBe("2025-03-14");
    return async (made: boolean) => {
      // A change made is read back after the core says so.
      if (made) answers.window_items = [moved];
      await act(async () => answer(made));
      await settle();
      if (made) act(() => fake.emit("core-changed", { kinds: ["tasks"] }));
      await settle();
    };
  }

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("opens its task, which widens the day pane, only once the press ends", async () => {
    fake.answer = (cmd) => ({ window_items: [meeting], task: task("m", { title: "Созвон", schedule: meeting.schedule }), folders: [], subtasks: [], task_attachments: [] })[cmd] ?? null;
    render(<CalendarPage />);
    await settle();
    fireEvent.pointerDown(screen.getAllByRole("button", { name: /Созвон/ })[0], { clientX: 250, clientY: 250 });
    await settle();
    const read = () => fake.calls.filter((c) => c.cmd === "task").length;
    expect([read(), document.querySelector(".dpanel.editing")]).toEqual([0, null]);
    fireEvent.pointerUp(window, { clientX: 250, clientY: 250 });
    await settle();
    expect(read()).toBe(1);
    expect(document.querySelector(".dpanel.editing")).not.toBeNull();
  });

  it("waits for the core's answer and goes back, with the reason shown, when the change is refused", async () => {
    const answer = await dropOnFriday();
    await answer(false);
    expect([dayOf(), useAppStore.getState().refusal]).toEqual(["2025-03-12", "неверные данные: нет"]);
    expect(paneDay()).toEqual(["Среда, 12", "Созвон"]);
  });

  it("waits for the core's answer and stays on the day it was dropped on when the change is made", async () => {
    const answer = await dropOnFriday();
    await answer(true);
    expect(dayOf()).toBe("2025-03-14");
    // The day pane follows it, with its task open under its row.
    expect(paneDay()).toEqual(["Пятница, 14", "Созвон"]);
  });
});

describe("a title the core refuses stays where it was typed", () => {
  const REASON = "неверные данные: название задачи длиннее 500 символов";
  const openers: Array<[string, () => HTMLInputElement]> = [
    ["the day pane", () => {
      fireEvent.click(document.querySelector('[data-day="2025-03-20"]')!);
      return screen.getByLabelText("Новая задача на этот день") as HTMLInputElement;
    }],
    ["the cell editor", () => {
      fireEvent.doubleClick(document.querySelector('[data-day="2025-03-20"]')!);
      return screen.getByLabelText("Название новой задачи") as HTMLInputElement;
    }],
  ];

  it.each(openers)("%s keeps a refused title with the core's reason", async (_name, open) => {
    fake.answer = (cmd) => {
      if (cmd === "task_create") throw { message: REASON };
      return cmd === "window_items" ? [] : null;
    };
    render(<CalendarPage />);
    await settle();
    const field = open();
    fireEvent.change(field, { target: { value: "Очень длинное название" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "task_create")).toHaveLength(1);
    expect(field.isConnected).toBe(true);
    expect(field.value).toBe("Очень длинное название");
    expect(screen.getByRole("alert").textContent).toBe(REASON);
    // Typing again clears the reason.
    fireEvent.change(field, { target: { value: "Короче" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each(openers)("%s lets go of a title the core took", async (name, open) => {
    fake.answer = (cmd) => (cmd === "task_create" ? task("t1") : cmd === "window_items" ? [] : null);
    render(<CalendarPage />);
    await settle();
    const field = open();
    fireEvent.change(field, { target: { value: "Купить краску" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(fake.calls.find((c) => c.cmd === "task_create")!.args.task).toMatchObject({ title: "Купить краску" });
    expect(screen.queryByRole("alert")).toBeNull();
    // The day pane's field empties for the next task; the cell editor closes.
    if (name === "the day pane") expect(field.value).toBe("");
    else expect(screen.queryByLabelText("Название новой задачи")).toBeNull();
  });
});

describe("CalendarPage bars", () => {
  it("names a multi-day task's days on a piece of several days, not on a piece of one", async () => {
    const trip = windowItem("trip", { kind: "allDay", start_date: "2025-03-16", end_date: "2025-03-18" }, { title: "Поездка на дачу" });
    fake.answer = (cmd) => (cmd === "window_items" ? [trip] : null);
    render(<CalendarPage />);
    await settle();
    const pieces = [...document.querySelectorAll(".mb")].map((b) => [b.querySelector(".nm")?.textContent, b.querySelector(".n")?.textContent ?? null]);
    expect(pieces).toEqual([["Поездка на дачу", null], ["Поездка на дачу", "3 дн."]]);
  });
});
