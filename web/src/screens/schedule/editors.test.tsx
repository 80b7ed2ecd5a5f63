import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RecurrenceEditor } from "./editors";

afterEach(cleanup);

const open = (rrule = "") => {
  const onSave = vi.fn();
  const onClose = vi.fn();
  render(<RecurrenceEditor rrule={rrule} anchor={{ x: 10, y: 10 }} onSave={onSave} onClear={vi.fn()} onClose={onClose} />);
  return { onSave, onClose };
};

describe("RecurrenceEditor", () => {
  it("saves the count typed in the input after switching the end kind back and forth", () => {
    const { onSave } = open();
    fireEvent.click(screen.getByRole("button", { name: "N раз" }));
    fireEvent.change(screen.getByLabelText("Сколько раз повторять"), { target: { value: "5" } });
    fireEvent.click(screen.getByRole("button", { name: "Без конца" }));
    fireEvent.click(screen.getByRole("button", { name: "N раз" }));
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    expect(onSave).toHaveBeenCalledWith("FREQ=WEEKLY;COUNT=5");
  });

  it("clamps the interval on leaving the input", () => {
    const { onSave } = open("FREQ=DAILY");
    const interval = screen.getByLabelText("Через сколько повторять") as HTMLInputElement;
    fireEvent.change(interval, { target: { value: "150" } });
    fireEvent.blur(interval);
    expect(interval.value).toBe("99");
    fireEvent.change(interval, { target: { value: "abc" } });
    fireEvent.blur(interval);
    expect(interval.value).toBe("1");
    fireEvent.change(interval, { target: { value: "3" } });
    fireEvent.click(screen.getByRole("button", { name: "Неделя" }));
    fireEvent.click(screen.getByRole("button", { name: "Ср" }));
    expect(screen.getByText("каждые 3 недели, по ср")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    expect(onSave).toHaveBeenCalledWith("FREQ=WEEKLY;INTERVAL=3;BYDAY=WE");
  });

  it("offers Не повторять only for a task that repeats", () => {
    open();
    expect(screen.queryByRole("button", { name: "Не повторять" })).toBeNull();
    cleanup();
    open("FREQ=DAILY");
    expect(screen.getByRole("button", { name: "Не повторять" })).toBeTruthy();
  });
});
