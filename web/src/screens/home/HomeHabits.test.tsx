import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { HomeHabits } = await import("./HomeHabits");
const { habit, habitRow } = await import("../../test/records");

const TODAY = "2025-03-05";
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
const stretch = habitRow(habit("st", { name: "Зарядка", rrule: "FREQ=WEEKLY;BYDAY=WE" }), [TODAY], { [TODAY]: 1 }, { streak: 4 });
const water = habitRow(habit("w", { name: "Вода", kind: "number", target: 8, unit: "стаканов" }), [TODAY], { [TODAY]: 12.345 });
const tea = habitRow(habit("t", { name: "Чай", kind: "number", target: 3, direction: "atMost" }), [TODAY]);

function show(rows = [stretch, water, tea]) {
  render(<HomeHabits shown={rows} hidden={[]} planned={rows.length} allMet={false} today={TODAY} onMore={() => {}} />);
}

beforeEach(() => fake.reset());

describe("Home's habits block", () => {
  it("captions each row and labels its cell by the day's state", () => {
    show();
    expect([...document.querySelectorAll(".hrow .hint")].map((e) => e.textContent)).toEqual([
      "да / нет · каждую неделю, по ср", "≥ 8 стаканов", "≤ 3",
    ]);
    expect(screen.getByLabelText("Серия 4").textContent).toBe("4");
    expect(screen.getByRole("button", { name: "Зарядка: сделано" }).getAttribute("aria-pressed")).toBe("true");
    const cup = screen.getByRole("button", { name: "Вода: 12.35" });
    expect([cup.textContent, cup.querySelector<HTMLElement>(".fill")!.style.height]).toEqual(["12.35", "100%"]);
    expect(screen.getByRole("button", { name: "Чай: нет записи" }).className).toContain("none");
  });

  it("clears a done yes/no habit instead of writing 0", async () => {
    show();
    fireEvent.click(screen.getByRole("button", { name: "Зарядка: сделано" }));
    await settle();
    expect(fake.calls).toEqual([{ cmd: "habit_set_entry", args: { habitId: "st", day: TODAY, value: null, today: TODAY } }]);
  });

  it("opens the value pop-up under a number cell and writes the applied value for today", async () => {
    show();
    const cell = screen.getByRole("button", { name: "Чай: нет записи" });
    vi.spyOn(cell, "getBoundingClientRect").mockReturnValue({ left: 500, top: 270, right: 530, bottom: 300, width: 30, height: 30, x: 500, y: 270 } as DOMRect);
    fireEvent.click(cell);
    await settle();
    const popup = screen.getByRole("dialog", { name: "Чай" });
    expect([popup.style.left, popup.style.top, popup.textContent]).toEqual(["460px", "308px", "не больше 3"]);
    fireEvent.change(screen.getByLabelText("Значение: Чай"), { target: { value: "2" } });
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.calls).toEqual([{ cmd: "habit_set_entry", args: { habitId: "t", day: TODAY, value: 2, today: TODAY } }]);
  });
});
