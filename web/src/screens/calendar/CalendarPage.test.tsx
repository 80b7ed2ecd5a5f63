import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { CalendarPage } = await import("./CalendarPage");
const { initialState, useAppStore } = await import("../../lib/store");
const { dayKey } = await import("../../lib/dates");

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
