import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { TimelinePage } = await import("./TimelinePage");
const { initialState, useAppStore } = await import("../../lib/store");
const { dayKey } = await import("../../lib/dates");
const { task } = await import("../../test/tasks");

// The grid reads whole local days; the first-use check reads around the current instant.
const isGridRead = (args: Record<string, unknown>) => new Date(args.fromMs as number).setHours(0, 0, 0, 0) === args.fromMs;
const settle = () => act(async () => { for (let i = 0; i < 8; i++) await Promise.resolve(); });
const shownDayNumbers = () => Array.from(document.querySelectorAll(".tv-dh .dn")).map((e) => Number(e.textContent));

afterEach(cleanup);
beforeEach(() => {
  fake.reset();
  const wednesday = new Date(2025, 2, 12).getTime();
  useAppStore.setState({ ...initialState(wednesday), anchor: wednesday, mode: 7 });
});

describe("TimelinePage paging", () => {
  it("pages by single days with Shift and the wheel, and by weeks with Вперёд", async () => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    render(<TimelinePage />);
    await settle();
    expect(shownDayNumbers()).toEqual([10, 11, 12, 13, 14, 15, 16]);
    const body = document.querySelector(".tv-body")!;
    fireEvent.wheel(body, { deltaY: 60, shiftKey: true });
    expect(shownDayNumbers()).toEqual([10, 11, 12, 13, 14, 15, 16]);
    fireEvent.wheel(body, { deltaY: 40, shiftKey: true });
    expect(shownDayNumbers()).toEqual([11, 12, 13, 14, 15, 16, 17]);
    fireEvent.click(screen.getByRole("button", { name: "Вперёд" }));
    expect(shownDayNumbers()).toEqual([17, 18, 19, 20, 21, 22, 23]);
    expect(dayKey(useAppStore.getState().anchor)).toBe("2025-03-18");
    await settle();
    // Each read covers exactly the shown days.
    const last = fake.calls.filter((c) => c.cmd === "window_items" && isGridRead(c.args)).at(-1)!;
    expect([dayKey(last.args.fromMs as number), dayKey(last.args.toMs as number)]).toEqual(["2025-03-17", "2025-03-23"]);
  });

  it("switches to one day from a day heading's double click", async () => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    render(<TimelinePage />);
    await settle();
    fireEvent.doubleClick(document.querySelectorAll(".tv-dh")[4]);
    expect(shownDayNumbers()).toEqual([14]);
    expect(useAppStore.getState().mode).toBe(1);
  });
});

describe("empty-timeline hint", () => {
  it("shows while nothing is timed and the feature was never used, and books 09:00 on the first day", async () => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    render(<TimelinePage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Новая задача" }));
    await settle();
    const create = fake.calls.find((c) => c.cmd === "task_create")!;
    expect(create.args.task).toMatchObject({
      title: "Новая задача",
      schedule: { kind: "interval", start_at: new Date(2025, 2, 10, 9).getTime(), end_at: new Date(2025, 2, 10, 10).getTime() },
    });
  });

  it("stays away once the feature was used", async () => {
    fake.answer = (cmd) => (cmd === "settings_get" ? "on" : cmd === "window_items" ? [] : null);
    render(<TimelinePage />);
    await settle();
    expect(screen.queryByText("Свободная неделя")).toBeNull();
  });
});

describe("narrow layout", () => {
  it("holds the neighbours of three shown days and reads all nine in one go", async () => {
    const original = window.matchMedia;
    window.matchMedia = ((query: string) => ({
      matches: query.includes("max-width: 760px"), media: query, addEventListener() {}, removeEventListener() {},
    })) as unknown as typeof window.matchMedia;
    try {
      useAppStore.setState({ mode: 3 });
      fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
      render(<TimelinePage />);
      await settle();
      expect(shownDayNumbers()).toEqual([9, 10, 11, 12, 13, 14, 15, 16, 17]);
      const reads = fake.calls.filter((c) => c.cmd === "window_items" && isGridRead(c.args));
      const ranges = reads.map((r) => `${dayKey(r.args.fromMs as number)}…${dayKey(r.args.toMs as number)}`);
      expect(ranges).toEqual(["2025-03-09…2025-03-17"]);
      expect(screen.getByText("нед. 11")).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Увеличить" })).toBeNull();
    } finally {
      window.matchMedia = original;
    }
  });
});

describe("a title the core refuses stays in the new block", () => {
  it.each([
    ["keeps a refused title open with the core's reason", "неверные данные: название задачи длиннее 500 символов"],
    ["closes once the core took the title", null],
  ])("the block's field %s", async (_name, reason) => {
    fake.answer = (cmd) => {
      if (cmd === "task_create") {
        if (reason) throw { message: reason };
        return { id: "t1" };
      }
      return cmd === "window_items" ? [] : null;
    };
    render(<TimelinePage />);
    await settle();
    fireEvent.doubleClick(document.querySelectorAll(".tv-col")[2]);
    const field = screen.getByLabelText("Название новой задачи") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Созвон" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "task_create").map((c) => (c.args.task as { title: string }).title))
      .toEqual(["Созвон"]);
    if (reason) {
      expect(field.isConnected).toBe(true);
      expect(field.value).toBe("Созвон");
      expect(screen.getByRole("alert").textContent).toBe(reason);
    } else {
      expect(screen.queryByLabelText("Название новой задачи")).toBeNull();
      expect(screen.queryByRole("alert")).toBeNull();
    }
  });
});

describe("a double click on a block", () => {
  const at = (h: number) => new Date(2025, 2, 12, h).getTime();
  it.each([
    { kind: "an occurrence", occurrenceDate: "2025-03-12" },
    { kind: "a task", occurrenceDate: null },
  ])("on $kind opens its task with the keyboard in its panel and drafts no new one under it", async ({ occurrenceDate }) => {
    fake.answer = (cmd, args) => {
      if (cmd === "window_items") {
        if (!isGridRead(args)) return [];
        return [{
          taskId: "series", occurrenceDate, title: "Планёрка", schedule: { kind: "interval", start_at: at(10), end_at: at(11) },
          status: "open", importance: 0, color: null, subtasksDone: 0, subtasksTotal: 0, overridden: false,
        }];
      }
      if (cmd === "task") return task("series", { title: "Планёрка" });
      if (cmd === "subtasks" || cmd === "folders" || cmd === "task_attachments") return [];
      return null;
    };
    render(<TimelinePage />);
    await settle();
    const block = screen.getByText("Планёрка").closest<HTMLElement>(".tv-b")!;
    fireEvent.pointerDown(block, { button: 0, pointerType: "mouse" });
    block.focus();
    fireEvent.doubleClick(block);
    await settle();
    expect(screen.queryByLabelText("Название новой задачи")).toBeNull();
    const panel = screen.getByRole("complementary", { name: "Задача" });
    expect((within(panel).getByLabelText("Название задачи") as HTMLInputElement).value).toBe("Планёрка");
    // The keys typed next go to the task just opened.
    expect(panel.contains(document.activeElement)).toBe(true);
  });
});

describe("a repeating block moved and then not changed", () => {
  const at = (h: number) => new Date(2025, 2, 12, h).getTime();
  // Closing the question by its button, by Escape or beside it leaves the series as it was:
  // the block stands where the series has it again at once, not only when the drop's
  // placeholder runs out, and a drag begun on it starts there.
  it.each([
    { how: "Отмена", close: () => fireEvent.click(screen.getByRole("button", { name: "Отмена" })) },
    { how: "Escape", close: () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" }) },
    { how: "a press beside it", close: () => fireEvent.pointerDown(document.querySelector(".scrim")!) },
  ])("by $how stands at its own time again", async ({ close }) => {
    useAppStore.setState({ mode: 1 });
    fake.answer = (cmd, args) => {
      if (cmd !== "window_items") return null;
      if (!isGridRead(args)) return [];
      return [{
        taskId: "series", occurrenceDate: "2025-03-12", title: "Зарядка", schedule: { kind: "interval", start_at: at(10), end_at: at(11) },
        status: "open", importance: 0, color: null, subtasksDone: 0, subtasksTotal: 0, overridden: false,
      }];
    };
    render(<TimelinePage />);
    await settle();
    const block = () => document.querySelector<HTMLElement>(".tv-col .tv-b.item")!;
    const H = parseFloat(block().style.height);
    const drag = (fromHour: number, toHour: number) => {
      fireEvent.pointerDown(block(), { button: 0, pointerType: "mouse", clientX: 10, clientY: fromHour * H });
      fireEvent.pointerMove(window, { clientX: 10, clientY: toHour * H });
      fireEvent.pointerUp(window, { clientX: 10, clientY: toHour * H });
    };
    const shownTime = () => block().querySelector(".tm")!.textContent;
    drag(10.5, 11.5);
    await settle();
    expect(screen.getByRole("dialog", { name: "Правка повторяющейся задачи" })).toBeTruthy();
    expect(shownTime()).toBe("11:00–12:00");
    close();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shownTime()).toBe("10:00–11:00");
    // Pressed at its own place, it is the series' 10:00 that moves an hour on.
    drag(10.5, 11.5);
    await settle();
    expect(shownTime()).toBe("11:00–12:00");
    expect(fake.calls.some((c) => c.cmd.startsWith("task_set") || c.cmd.startsWith("occurrence"))).toBe(false);
  });
});
