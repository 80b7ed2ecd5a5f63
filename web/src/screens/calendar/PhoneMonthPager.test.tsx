import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dayKey } from "../../lib/dates";
import type { WindowItem } from "../../lib/api";
import { windowItem } from "../../test/records";
import { setTestZone } from "../../test/testZone";
import { drawsIcon } from "../../test/icons";
import { chipFor } from "./monthLayout";
import { PhoneMonthPager, pagerCaption, pagerTimeText } from "./PhoneMonthPager";
import { pagerWeeks } from "./pagerLogic";

setTestZone();
afterEach(cleanup);

const item = (id: string, schedule: WindowItem["schedule"]) => windowItem(id, schedule);

function renderPager(items: WindowItem[] = []) {
  const props = {
    month: new Date(2025, 4, 1).getTime(),
    now: new Date(2025, 4, 15, 12),
    held: pagerWeeks(new Date(2025, 3, 28)),
    items,
    selected: null,
    openId: null,
    onMonth: vi.fn(),
    onBase: vi.fn(),
    onCreate: vi.fn(),
    onOpen: vi.fn(),
    onMenu: vi.fn(),
    onTick: vi.fn(),
    onOpenDay: vi.fn(),
  };
  render(<PhoneMonthPager {...props} />);
  return props;
}

describe("PhoneMonthPager", () => {
  it.each([
    ["the quick-add field", () => screen.getByLabelText("Новая задача на этот день").closest("label")!, "IconPlus"],
    ["the jump to the Timeline", () => screen.getByRole("button", { name: "Открыть день в Timeline" }), "IconTimeline"],
  ])("%s draws its icon", (_name, control, icon) => {
    renderPager();
    expect(drawsIcon(control(), icon)).toBe(true);
  });

  it.each([
    ["keeps a refused title with the core's reason", "название задачи длиннее 500 символов", "Очень длинное", true],
    ["empties once the core took the title", null, "", false],
  ])("the day's field %s", async (_name, reason, left, alert) => {
    const p = renderPager();
    p.onCreate.mockImplementation(() => (reason ? Promise.reject(new Error(reason)) : Promise.resolve({})));
    const add = screen.getByLabelText("Новая задача на этот день") as HTMLInputElement;
    fireEvent.change(add, { target: { value: "Очень длинное" } });
    fireEvent.keyDown(add, { key: "Enter" });
    await act(async () => { for (let i = 0; i < 4; i++) await Promise.resolve(); });
    expect(p.onCreate).toHaveBeenCalledWith("2025-05-15", "Очень длинное");
    expect(add.value).toBe(left);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert ? reason : null);
  });

  it("folds to the picked day's week and unfolds to its month", () => {
    const p = renderPager();
    const handle = screen.getByRole("button", { name: "Свернуть сетку до недели" });
    fireEvent.pointerDown(handle, { clientY: 300 });
    fireEvent.pointerUp(handle, { clientY: 280 });
    expect(dayKey(p.onBase.mock.calls.at(-1)![0])).toBe("2025-05-12");
    const unfold = screen.getByRole("button", { name: "Развернуть сетку до месяца" });
    // Folded, picking a day of another month moves the month with it.
    fireEvent.click(screen.getByRole("button", { name: /^Понедельник, 2 июня/ }));
    expect(dayKey(p.onMonth.mock.calls.at(-1)![0])).toBe("2025-06-01");
    fireEvent.keyDown(unfold, { key: "Enter" });
    expect(dayKey(p.onMonth.mock.calls.at(-1)![0])).toBe("2025-06-01");
    expect(dayKey(p.onBase.mock.calls.at(-1)![0])).toBe("2025-05-26");
  });

  it("lists the picked day and creates on it", () => {
    const p = renderPager([item("Отчёт", { kind: "allDayDeadline", end_date: "2025-05-15" })]);
    expect(screen.getByRole("button", { name: "Четверг, 15 мая: 1 задача" })).toBeTruthy();
    expect(screen.getByText(/Отчёт/, { selector: ".tr-name" })).toBeTruthy();
    const add = screen.getByLabelText("Новая задача на этот день");
    fireEvent.change(add, { target: { value: "  Купить хлеб " } });
    fireEvent.keyDown(add, { key: "Enter" });
    expect(p.onCreate).toHaveBeenCalledWith("2025-05-15", "Купить хлеб");
    fireEvent.click(screen.getByRole("checkbox", { name: "Готово: Отчёт" }));
    expect(p.onTick).toHaveBeenCalledWith(expect.objectContaining({ taskId: "Отчёт" }), true);
  });
});

describe("day list texts", () => {
  const now = new Date(2025, 4, 15, 12);
  it.each([
    { name: "timed deadline", it: item("a", { kind: "deadline", end_at: new Date(2025, 4, 17, 18, 0).getTime() }), time: "до", caption: "через 2 дня, 17 мая до 18:00" },
    { name: "all-day span", it: item("b", { kind: "allDay", start_date: "2025-05-14", end_date: "2025-05-16" }), time: "весь день", caption: "14 – 16 мая · 3 дня" },
    { name: "interval", it: item("c", { kind: "interval", start_at: new Date(2025, 4, 15, 9, 30).getTime(), end_at: new Date(2025, 4, 15, 10).getTime() }), time: "09:30", caption: null },
  ])("$name", ({ it: i, time, caption }) => {
    const chip = chipFor(i);
    expect(pagerTimeText(chip)).toBe(time);
    expect(pagerCaption(chip, now)).toBe(caption);
  });
});
