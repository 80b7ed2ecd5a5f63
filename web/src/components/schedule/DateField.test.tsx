import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEffect, useLayoutEffect, useState } from "react";
import { useOverlayClose } from "../../lib/overlay";
import { DateField } from "./DateField";
import { DateTimeRow } from "./editors";
import { setTestZone } from "../../test/testZone";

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

const field = () => screen.getByRole("button", { name: "Дата «до»" });
const picker = () => screen.queryByRole("dialog", { name: "Дата «до»" });

describe("the date button", () => {
  it.each([
    { value: "2026-12-16", shown: "16 дек. 2026 г." },
    { value: "", shown: "дата" },
    { value: "2026-12-5", shown: "дата" },
    { value: "16.12.2026", shown: "дата" },
  ])("$value shows $shown beside a calendar mark, and nothing to type into", ({ value, shown }) => {
    render(<Held initial={value} onChange={vi.fn()} />);
    expect(field().textContent).toBe(shown);
    expect(field().querySelector("svg")).toBeTruthy();
    expect(field().classList.contains("is-empty")).toBe(shown === "дата");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("a press opens the month sheet and a second press closes it, with nothing handed on", () => {
    const onChange = vi.fn();
    render(<Held initial="2026-12-16" onChange={onChange} />);
    expect(field().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(field());
    expect(picker()).toBeTruthy();
    expect(field().getAttribute("aria-expanded")).toBe("true");
    fireEvent.pointerDown(field());
    fireEvent.click(field());
    expect(picker()).toBeNull();
    expect(field().getAttribute("aria-expanded")).toBe("false");
    expect(onChange).not.toHaveBeenCalled();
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
    expect(field().textContent).toBe("3 нояб. 2026 г.");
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

  it.each([
    ["the picked day", "2026-12-16", "16 декабря"],
    ["today, for a field without a day", "", "15 декабря"],
  ])("takes the keyboard focus on %s and gives it back to the field on Escape", (_case, initial, day) => {
    render(<Held initial={initial} onChange={vi.fn()} />);
    field().focus();
    fireEvent.click(field());
    expect(document.activeElement).toBe(within(picker()!).getByRole("button", { name: day }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(picker()).toBeNull();
    expect(document.activeElement).toBe(field());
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

  // Keys as a keyboard sends them: each one goes first to whichever box has the focus.
  const typeKeys = (text: string) => {
    for (const key of text) fireEvent.keyDown(document.activeElement!, { key });
  };

  it.each([
    { typed: "16:15", saved: { hours: "16", minutes: "15" } },
    { typed: "1615", saved: { hours: "16", minutes: "15" } },
    { typed: "1530", saved: { hours: "15", minutes: "30" } },
  ])("$typed typed into the hours box saves $saved.hours:$saved.minutes", ({ typed, saved }) => {
    const onTime = vi.fn();
    render(<DateTimeRow caption="с" date="2026-12-16" time={{ hours: "10", minutes: "00" }} allDay={false} onDate={vi.fn()} onTime={onTime} />);
    const hours = screen.getByLabelText("Часы «с»") as HTMLInputElement;
    const minutes = screen.getByLabelText("Минуты «с»") as HTMLInputElement;
    fireEvent.mouseDown(hours);
    typeKeys(typed.slice(0, 2));
    // Two hour digits hand the typing to the minutes, with their text selected to replace.
    expect(document.activeElement).toBe(minutes);
    expect([minutes.selectionStart, minutes.selectionEnd]).toEqual([0, 2]);
    typeKeys(typed.slice(2));
    expect([hours.value, minutes.value]).toEqual([saved.hours, saved.minutes]);
    fireEvent.blur(minutes);
    expect(onTime.mock.calls).toEqual([[saved]]);
  });

  it("a key the pair cannot hold is refused in its box and marks it, the time left as it was", () => {
    const onTime = vi.fn();
    render(<DateTimeRow caption="до" date="2026-12-16" time={{ hours: "10", minutes: "00" }} allDay={false} onDate={vi.fn()} onTime={onTime} />);
    const hours = screen.getByLabelText("Часы «до»") as HTMLInputElement;
    fireEvent.mouseDown(hours);
    typeKeys("2");
    typeKeys("7");
    expect(hours.value).toBe("2");
    expect(document.activeElement).toBe(hours);
    expect(hours.getAttribute("aria-invalid")).toBe("true");
    typeKeys("3");
    expect(hours.getAttribute("aria-invalid")).toBeNull();
    fireEvent.paste(document.activeElement!, { clipboardData: { getData: () => "x5" } });
    expect(screen.getByLabelText<HTMLInputElement>("Минуты «до»").value).toBe("00");
    expect(screen.getByLabelText("Минуты «до»").getAttribute("aria-invalid")).toBe("true");
    fireEvent.blur(document.activeElement!);
    expect(onTime.mock.calls).toEqual([[{ hours: "23", minutes: "00" }]]);
  });

  // The stored time changes only when the saved task is read back, after the save.
  it.each([
    { outcome: "the saved time read back", took: true, stored: { hours: "16", minutes: "15" }, shown: ["16", "15"] },
    { outcome: "another time stored", took: true, stored: { hours: "16", minutes: "20" }, shown: ["16", "20"] },
    { outcome: "a refusal", took: false, stored: null, shown: ["10", "00"] },
  ])("a typed time stays in the boxes while it is saved, until $outcome", async ({ took, stored, shown }) => {
    let answer!: (took: boolean) => void;
    const onTime = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const row = (time: { hours: string; minutes: string }) => (
      <DateTimeRow caption="с" date="2026-12-16" time={time} allDay={false} onDate={vi.fn()} onTime={onTime} />
    );
    const { rerender } = render(row({ hours: "10", minutes: "00" }));
    const boxes = () => ["Часы «с»", "Минуты «с»"].map((l) => screen.getByLabelText<HTMLInputElement>(l).value);
    fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
    typeKeys("1615");
    fireEvent.blur(document.activeElement!);
    expect(onTime.mock.calls).toEqual([[{ hours: "16", minutes: "15" }]]);
    expect(boxes()).toEqual(["16", "15"]);
    await act(async () => answer(took));
    // A save taken waits for the read-back; a refused one shows the stored time again.
    if (stored) {
      expect(boxes()).toEqual(["16", "15"]);
      rerender(row(stored));
    }
    expect(boxes()).toEqual(shown);
    // The time stored afterwards is shown as it is, even the one the save replaced.
    rerender(row({ hours: "10", minutes: "00" }));
    expect(boxes()).toEqual(["10", "00"]);
  });

  it("a press on the pair's frame, off both boxes, starts in the hours with their text selected", () => {
    render(<DateTimeRow caption="с" date="" time={null} allDay={false} onDate={vi.fn()} onTime={vi.fn()} />);
    const hours = screen.getByLabelText("Часы «с»") as HTMLInputElement;
    const frame = hours.parentElement!;
    expect(fireEvent.mouseDown(frame)).toBe(false);
    expect(document.activeElement).toBe(hours);
  });

  it("a Tab right after the hours hand over stays in the minutes, and the next one leaves", () => {
    const onTime = vi.fn();
    render(<DateTimeRow caption="с" date="2026-12-16" time={{ hours: "15", minutes: "30" }} allDay={false} onDate={vi.fn()} onTime={onTime} />);
    const minutes = screen.getByLabelText("Минуты «с»") as HTMLInputElement;
    fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
    typeKeys("10");
    expect(fireEvent.keyDown(minutes, { key: "Tab" })).toBe(false);
    expect(document.activeElement).toBe(minutes);
    typeKeys("00");
    // Typed minutes let the Tab go on out of the pair.
    expect(fireEvent.keyDown(minutes, { key: "Tab" })).toBe(true);
    fireEvent.blur(minutes);
    expect(onTime.mock.calls).toEqual([[{ hours: "10", minutes: "00" }]]);
  });

  it("a time typed into a row with no date is held, shown, and handed to the date when it is picked", () => {
    const onDate = vi.fn();
    const onTime = vi.fn();
    render(<DateTimeRow caption="с" date="" time={null} allDay={false} onDate={onDate} onTime={onTime} />);
    const boxes = () => ["Часы «с»", "Минуты «с»"].map((l) => screen.getByLabelText<HTMLInputElement>(l).value);
    fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
    typeKeys("1445");
    fireEvent.blur(document.activeElement!);
    // Nothing to store it on yet: no save, and the boxes keep it.
    expect(onTime).not.toHaveBeenCalled();
    expect(boxes()).toEqual(["14", "45"]);
    fireEvent.click(screen.getByLabelText("Дата «с»"));
    fireEvent.click(screen.getAllByRole("button").find((b) => b.textContent === "16")!);
    expect(onDate.mock.calls).toEqual([[expect.stringMatching(/-16$/), { hours: "14", minutes: "45" }]]);
  });

  it("a time typed while a picked date is still on its way is saved once the date comes", () => {
    const onTime = vi.fn(() => Promise.resolve(true));
    const row = (date: string, time: { hours: string; minutes: string } | null) => (
      <DateTimeRow caption="с" date={date} time={time} allDay={false} onDate={vi.fn()} onTime={onTime} />
    );
    const { rerender } = render(row("", null));
    fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
    typeKeys("0930");
    fireEvent.blur(document.activeElement!);
    expect(onTime).not.toHaveBeenCalled();
    // The pick's own read-back: the day at its default nine o'clock.
    rerender(row("2026-12-16", { hours: "09", minutes: "00" }));
    expect(onTime.mock.calls).toEqual([[{ hours: "09", minutes: "30" }]]);
    expect(["Часы «с»", "Минуты «с»"].map((l) => screen.getByLabelText<HTMLInputElement>(l).value)).toEqual(["09", "30"]);
  });

  it("a press that comes as the picked date is read back, before the row has caught up, types the time whole", () => {
    const onTime = vi.fn(() => Promise.resolve(true));
    // The press lands once the read-back is drawn and before the row's effects have run, as
    // a press on a busy page can: a layout effect beside the row makes it at that moment.
    // Two things keep the read-back's 09:00 from taking the caret: the row leaves its boxes
    // alone once the typing has begun, and a pair entered and not yet typed in is selected
    // whole again when its text changes. With neither, 0930 is saved as 09:09.
    function Row({ date, time }: { date: string; time: { hours: string; minutes: string } | null }) {
      useLayoutEffect(() => {
        if (date) fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
      }, [date]);
      return <DateTimeRow caption="с" date={date} time={time} allDay={false} onDate={vi.fn()} onTime={onTime} />;
    }
    const { rerender } = render(<Row date="" time={null} />);
    rerender(<Row date="2026-12-16" time={{ hours: "09", minutes: "00" }} />);
    const hours = screen.getByLabelText<HTMLInputElement>("Часы «с»");
    expect(document.activeElement).toBe(hours);
    typeKeys("0930");
    fireEvent.blur(document.activeElement!);
    expect(onTime.mock.calls).toEqual([[{ hours: "09", minutes: "30" }]]);
  });

  it("a press that comes as the read-back's time is about to be drawn in the boxes types the time whole", () => {
    const onTime = vi.fn(() => Promise.resolve(true));
    // The row has handed the read-back's 09:00 to its boxes, and they are not drawn yet when
    // the press comes: an effect after the row's makes it at that moment.
    function Row({ date, time }: { date: string; time: { hours: string; minutes: string } | null }) {
      return (
        <>
          <DateTimeRow caption="с" date={date} time={time} allDay={false} onDate={vi.fn()} onTime={onTime} />
          <Press when={!!date} />
        </>
      );
    }
    function Press({ when }: { when: boolean }) {
      useEffect(() => {
        if (when) fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
      }, [when]);
      return null;
    }
    const { rerender } = render(<Row date="" time={null} />);
    rerender(<Row date="2026-12-16" time={{ hours: "09", minutes: "00" }} />);
    expect(document.activeElement).toBe(screen.getByLabelText("Часы «с»"));
    typeKeys("0930");
    fireEvent.blur(document.activeElement!);
    expect(onTime.mock.calls).toEqual([[{ hours: "09", minutes: "30" }]]);
  });

  it.each([
    ["an empty pair", null, { hours: "09", minutes: "00" }],
    ["a pair showing another time", { hours: "10", minutes: "00" }, { hours: "11", minutes: "30" }],
  ])("%s entered, left untouched while the stored time changes, saves nothing and shows the stored time", (_case, before, after) => {
    const onTime = vi.fn(() => Promise.resolve(true));
    const row = (time: { hours: string; minutes: string } | null) => (
      <DateTimeRow caption="с" date="2026-12-16" time={time} allDay={false} onDate={vi.fn()} onTime={onTime} />
    );
    const { rerender } = render(row(before));
    const boxes = () => ["Часы «с»", "Минуты «с»"].map((l) => screen.getByLabelText<HTMLInputElement>(l).value);
    fireEvent.mouseDown(screen.getByLabelText("Часы «с»"));
    // The time comes from elsewhere (another window, a sync) while the focus rests in the hours.
    rerender(row(after));
    fireEvent.blur(document.activeElement!);
    expect(onTime).not.toHaveBeenCalled();
    expect(boxes()).toEqual([after.hours, after.minutes]);
  });

  it("a second press into a focused input leaves the caret to the pointer", () => {
    render(<DateTimeRow caption="до" date="2026-12-16" time={{ hours: "10", minutes: "00" }} allDay={false} onDate={vi.fn()} onTime={vi.fn()} />);
    const hours = screen.getByLabelText("Часы «до»") as HTMLInputElement;
    expect(fireEvent.mouseDown(hours)).toBe(false);
    expect(fireEvent.mouseDown(hours)).toBe(true);
  });

  it("a press into a box that a pop-up put the focus in selects it whole, so typing replaces it", () => {
    const onTime = vi.fn(() => Promise.resolve(true));
    render(<DateTimeRow caption="с" date="2026-12-16" time={{ hours: "10", minutes: "00" }} allDay={false} onDate={vi.fn()} onTime={onTime} />);
    const hours = screen.getByLabelText<HTMLInputElement>("Часы «с»");
    hours.focus();
    hours.setSelectionRange(2, 2);
    expect(fireEvent.mouseDown(hours)).toBe(false);
    expect([hours.selectionStart, hours.selectionEnd]).toEqual([0, 2]);
    typeKeys("1615");
    fireEvent.blur(document.activeElement!);
    expect(onTime.mock.calls).toEqual([[{ hours: "16", minutes: "15" }]]);
  });
});
