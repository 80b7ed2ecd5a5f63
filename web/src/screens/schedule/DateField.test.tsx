import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { useOverlayClose } from "../../lib/overlay";
import { DateField } from "./DateField";
import { DateTimeRow } from "./editors";
import { setTestZone } from "../testZone";

setTestZone();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 11, 15, 12, 0));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// The field as a screen holds it: the stored day follows what the field hands on.
function Held({ initial, onChange, onPanelClose }: { initial: string; onChange: (d: string) => void; onPanelClose?: () => void }) {
  const [value, setValue] = useState(initial);
  useOverlayClose(onPanelClose ?? (() => {}), !!onPanelClose);
  return (
    <DateField
      value={value}
      label="Дата «до»"
      onChange={(d) => {
        onChange(d);
        setValue(d);
      }}
    />
  );
}

const field = () => screen.getByRole("textbox", { name: "Дата «до»" }) as HTMLInputElement;
const picker = () => screen.queryByRole("dialog", { name: "Дата «до»" });
const typeKeyByKey = (text: string) => {
  for (let i = 1; i <= text.length; i++) fireEvent.change(field(), { target: { value: text.slice(0, i) } });
};

describe("typing a date", () => {
  it.each([
    { text: "16.12.2026", stored: true, want: "2026-12-16" },
    { text: "12/16/2026", stored: true, want: "2026-12-16" },
    { text: "2026-12-16", stored: true, want: "2026-12-16" },
    { text: "31.02.2026", stored: false, want: "Такой даты нет" },
    { text: "16.12.26", stored: false, want: "Год — четыре цифры, например 2026" },
    { text: "16 декабря", stored: false, want: "Введите дату как ДД.ММ.ГГГГ" },
  ])("$text key by key, then Enter: $want", ({ text, stored, want }) => {
    const onChange = vi.fn();
    render(<Held initial="2026-03-05" onChange={onChange} />);
    fireEvent.focus(field());
    typeKeyByKey(text);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(field(), { key: "Enter" });
    if (stored) {
      expect(onChange.mock.calls).toEqual([[want]]);
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      expect(onChange).not.toHaveBeenCalled();
      expect(screen.getByRole("alert").textContent).toBe(want);
      expect(field().getAttribute("aria-invalid")).toBe("true");
      expect(field().value).toBe(text);
    }
  });

  it("reads the text on leaving the field, and shows the stored day in words", () => {
    const onChange = vi.fn();
    render(<Held initial="" onChange={onChange} />);
    expect(field().value).toBe("");
    expect(field().placeholder).toBe("дата");
    fireEvent.focus(field());
    typeKeyByKey("5.3.2027");
    fireEvent.blur(field());
    expect(onChange.mock.calls).toEqual([["2027-03-05"]]);
    expect(field().value).toBe("5 мар. 2027 г.");
    fireEvent.focus(field());
    expect(field().value).toBe("05.03.2027");
  });

  it("an emptied text puts the stored day back, with no reason shown", () => {
    const onChange = vi.fn();
    render(<Held initial="2026-12-16" onChange={onChange} />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "" } });
    fireEvent.blur(field());
    expect(onChange).not.toHaveBeenCalled();
    expect(field().value).toBe("16 дек. 2026 г.");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the month picker", () => {
  it("opens on the stored month with Monday-first weeks and marks the stored day and today", () => {
    render(<Held initial="2026-12-16" onChange={vi.fn()} />);
    fireEvent.click(field());
    const sheet = picker()!;
    expect(sheet).toBeTruthy();
    expect(field().getAttribute("aria-expanded")).toBe("true");
    expect(within(sheet).getByText("Декабрь")).toBeTruthy();
    expect([...sheet.querySelectorAll(".dp-wd")].map((e) => e.textContent)).toEqual(["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]);
    const days = within(sheet).getAllByRole("button").filter((b) => b.classList.contains("dp-day"));
    expect(days).toHaveLength(42);
    // 1 December 2026 is a Tuesday, so the sheet starts on Monday 30 November.
    expect(days[0].getAttribute("aria-label")).toBe("30 ноября");
    expect(days[0].classList.contains("out")).toBe(true);
    expect(days.filter((d) => d.getAttribute("aria-pressed") === "true").map((d) => d.getAttribute("aria-label"))).toEqual(["16 декабря"]);
    expect(days.filter((d) => d.classList.contains("today")).map((d) => d.getAttribute("aria-label"))).toEqual(["15 декабря"]);
  });

  it("steps months and picks a day, then closes", () => {
    const onChange = vi.fn();
    render(<Held initial="2026-12-16" onChange={onChange} />);
    fireEvent.click(field());
    fireEvent.click(screen.getByRole("button", { name: "Следующий месяц" }));
    expect(within(picker()!).getByText("Январь")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Предыдущий месяц" }));
    fireEvent.click(screen.getByRole("button", { name: "Предыдущий месяц" }));
    fireEvent.click(screen.getByRole("button", { name: "3 ноября" }));
    expect(onChange.mock.calls).toEqual([["2026-11-03"]]);
    expect(picker()).toBeNull();
    expect(field().value).toBe("3 нояб. 2026 г.");
  });

  it("opens on the current month for an empty field and picks today with Сегодня", () => {
    const onChange = vi.fn();
    render(<Held initial="" onChange={onChange} />);
    fireEvent.click(field());
    expect(within(picker()!).getByText("Декабрь")).toBeTruthy();
    fireEvent.click(within(picker()!).getByRole("button", { name: "Сегодня" }));
    expect(onChange.mock.calls).toEqual([["2026-12-15"]]);
    expect(picker()).toBeNull();
  });

  it("a pick replaces a refused text and its reason", () => {
    const onChange = vi.fn();
    render(<Held initial="2026-12-16" onChange={onChange} />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "31.02.2026" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(screen.getByRole("alert")).toBeTruthy();
    fireEvent.click(field());
    fireEvent.click(screen.getByRole("button", { name: "16 декабря" }));
    expect(onChange.mock.calls).toEqual([["2026-12-16"]]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field().value).toBe("16.12.2026");
  });

  it("Escape closes only the picker, not the panel under it", () => {
    const onPanelClose = vi.fn();
    render(<Held initial="2026-12-16" onChange={vi.fn()} onPanelClose={onPanelClose} />);
    fireEvent.click(field());
    expect(picker()).toBeTruthy();
    act(() => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    expect(picker()).toBeNull();
    expect(onPanelClose).not.toHaveBeenCalled();
    act(() => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    expect(onPanelClose).toHaveBeenCalledTimes(1);
  });

  it("closes on a press outside the field and the picker, and stays open for presses on them", () => {
    render(
      <>
        <button type="button">Elsewhere</button>
        <Held initial="2026-12-16" onChange={vi.fn()} />
      </>,
    );
    fireEvent.click(field());
    fireEvent.pointerDown(screen.getByText("Декабрь"));
    fireEvent.pointerDown(field());
    expect(picker()).toBeTruthy();
    fireEvent.pointerDown(screen.getByText("Elsewhere"));
    expect(picker()).toBeNull();
  });
});

describe("the time inputs", () => {
  it("a press into an hours input selects its text, so typing replaces it", () => {
    const onTime = vi.fn();
    render(<DateTimeRow caption="до" date="2026-12-16" time={{ hours: "10", minutes: "00" }} allDay={false} onDate={vi.fn()} onTime={onTime} />);
    const hours = screen.getByLabelText("Часы «до»") as HTMLInputElement;
    // The press itself takes the focus: WebKit would otherwise put the caret where it landed.
    expect(fireEvent.mouseDown(hours)).toBe(false);
    expect(document.activeElement).toBe(hours);
    expect([hours.selectionStart, hours.selectionEnd]).toEqual([0, 2]);
    fireEvent.change(hours, { target: { value: "1" } });
    fireEvent.change(hours, { target: { value: "14" } });
    fireEvent.blur(hours);
    expect(onTime.mock.calls).toEqual([[{ hours: "14", minutes: "00" }]]);
  });

  it("a press into a focused input leaves the caret to the pointer", () => {
    render(<DateTimeRow caption="до" date="2026-12-16" time={{ hours: "10", minutes: "00" }} allDay={false} onDate={vi.fn()} onTime={vi.fn()} />);
    const hours = screen.getByLabelText("Часы «до»") as HTMLInputElement;
    hours.focus();
    expect(fireEvent.mouseDown(hours)).toBe(true);
  });
});
