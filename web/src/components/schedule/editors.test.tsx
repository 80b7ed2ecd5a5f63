import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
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

  // A rule that arrived by sync or from a backup may say more than the editor shows: it is
  // described whole and kept whole until something in the editor is changed.
  it.each([
    { change: "nothing", rrule: "FREQ=MONTHLY;BYDAY=-1FR", act: () => {}, saved: "FREQ=MONTHLY;BYDAY=-1FR",
      summary: "каждый месяц, в последнюю пятницу" },
    { change: "the frequency, and back", rrule: "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=1;COUNT=4", act: () => {
      fireEvent.click(screen.getByRole("button", { name: "Неделя" }));
      fireEvent.click(screen.getByRole("button", { name: "Год" }));
    }, saved: "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=1;COUNT=4", summary: "каждый год, в марте, 1 числа, 4 раза" },
    { change: "the interval", rrule: "FREQ=MONTHLY;BYDAY=-1FR", act: () => {
      fireEvent.change(screen.getByLabelText("Через сколько повторять"), { target: { value: "2" } });
    }, saved: "FREQ=MONTHLY;INTERVAL=2", summary: "каждые 2 месяца" },
  ])("a stored rule the editor cannot show, $change changed, saves $saved", ({ rrule, act, saved, summary }) => {
    const { onSave } = open(rrule);
    act();
    expect(document.querySelector(".rec-foot .hint")!.textContent).toBe(summary);
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    expect(onSave).toHaveBeenCalledWith(saved);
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

  it("takes the last day from the month picker, and a press in the picker keeps the editor open", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 15, 12));
    try {
      const { onSave, onClose } = open("FREQ=DAILY");
      fireEvent.click(screen.getByRole("button", { name: "До даты" }));
      fireEvent.click(screen.getByRole("button", { name: "Последний день повторений" }));
      const sheet = screen.getByRole("dialog", { name: "Последний день повторений" });
      expect(within(sheet).getByRole("button", { name: "31 декабря" }).getAttribute("aria-pressed")).toBe("true");
      const day = within(sheet).getByRole("button", { name: "20 декабря" });
      fireEvent.pointerDown(day);
      fireEvent.click(day);
      expect(onClose).not.toHaveBeenCalled();
      expect(screen.getByText("каждый день, до 2026-12-20")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Готово" }));
      expect(onSave.mock.calls[0][0]).toMatch(/^FREQ=DAILY;UNTIL=20261220T\d{6}Z$/);
    } finally {
      vi.useRealTimers();
    }
  });

  // Enter saves as «Готово» does wherever the focus is, a pressed-state toggle included;
  // a plain button keeps Enter for its own action.
  it.each([
    { place: "a day toggle, left as it was", rrule: "FREQ=WEEKLY;BYDAY=MO", focus: () => screen.getByRole("button", { name: "Пт" }), saved: "FREQ=WEEKLY;BYDAY=MO" },
    { place: "a frequency option", rrule: "FREQ=WEEKLY;BYDAY=MO", focus: () => screen.getByRole("button", { name: "Месяц" }), saved: "FREQ=WEEKLY;BYDAY=MO" },
    { place: "the interval field, clamped", rrule: "FREQ=DAILY", focus: () => {
      const interval = screen.getByLabelText("Через сколько повторять");
      fireEvent.change(interval, { target: { value: "150" } });
      return interval;
    }, saved: "FREQ=DAILY;INTERVAL=99" },
    { place: "«Не повторять»", rrule: "FREQ=DAILY", focus: () => screen.getByRole("button", { name: "Не повторять" }), saved: null },
  ])("Enter in $place saves $saved", ({ rrule, focus, saved }) => {
    const { onSave, onClose } = open(rrule);
    const target = focus();
    const pressedBefore = target.getAttribute("aria-pressed");
    fireEvent.keyDown(target, { key: "Enter" });
    if (saved === null) {
      expect(onSave).not.toHaveBeenCalled();
      expect(onClose).not.toHaveBeenCalled();
    } else {
      expect(onSave).toHaveBeenCalledWith(saved);
      expect(onClose).toHaveBeenCalled();
    }
    expect(target.getAttribute("aria-pressed")).toBe(pressedBefore);
  });

  it("offers Не повторять only for a task that repeats", () => {
    open();
    expect(screen.queryByRole("button", { name: "Не повторять" })).toBeNull();
    cleanup();
    open("FREQ=DAILY");
    expect(screen.getByRole("button", { name: "Не повторять" })).toBeTruthy();
  });
});
