import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type ReactNode, useRef, useState } from "react";
import { useDialogFocus } from "../lib/dialogFocus";
import { CsvExportDialog } from "./CsvExportDialog";
import { FloatingPanel } from "./FloatingPanel";
import { BottomSheet, MenuItem, PopoverMenu } from "./ui/kit";
import { RecurringEditDialog } from "./schedule/editors";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

type Box = (close: () => void, opener: HTMLElement) => ReactNode;

// A page with the box's opener and a control beside it; the box opens from the opener.
function Page({ box }: { box: Box }) {
  const [opener, setOpener] = useState<HTMLElement | null>(null);
  return (
    <>
      <button type="button" onClick={(e) => setOpener(e.currentTarget)}>Открыть</button>
      <button type="button">Рядом</button>
      {opener && box(() => setOpener(null), opener)}
    </>
  );
}

const cases: { name: string; box: Box; first: string; firstStop: string; last: string }[] = [
  {
    name: "the export dialog takes its primary button",
    box: (close) => (
      <CsvExportDialog withFormat={false} period="week" periodLabel="неделя" fileName="f.csv" onPeriod={() => {}} onClose={close} onSave={() => {}} />
    ),
    first: "Сохранить f.csv",
    firstStop: "Закрыть",
    last: "Сохранить f.csv",
  },
  {
    name: "a sheet takes its first field",
    box: (close) => (
      <BottomSheet label="Лист" onClose={close} closing={false}>
        <button type="button">Раньше</button>
        <input aria-label="Поле" />
        <button type="button" className="btn btn-primary">Готово</button>
      </BottomSheet>
    ),
    first: "Поле",
    firstStop: "Раньше",
    last: "Готово",
  },
  {
    name: "a floating panel takes its first field",
    box: (close) => (
      <FloatingPanel label="Панель" onClose={close}>
        <button type="button">Назад</button>
        <textarea aria-label="Текст" />
        <button type="button">Ещё</button>
      </FloatingPanel>
    ),
    first: "Текст",
    firstStop: "Назад",
    last: "Ещё",
  },
  {
    name: "the question about a repeating task takes its primary button",
    box: (close) => <RecurringEditDialog title="Перенос" what="Дата меняется." onPick={close} onCancel={close} />,
    first: "Только это",
    firstStop: "Отмена",
    last: "Только это",
  },
];

const named = (name: string) => screen.getAllByRole("dialog").at(-1)!.querySelector<HTMLElement>(`[aria-label="${name}"]`)
  ?? screen.getByRole("button", { name });
const focusedName = () => {
  const el = document.activeElement as HTMLElement | null;
  return el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? null;
};
const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey: shift });

describe("a box that opens takes the keyboard focus and gives it back", () => {
  it.each(cases)("$name, keeps Tab inside, and Escape gives the focus back to its opener", ({ box, first, firstStop, last }) => {
    render(<Page box={box} />);
    const opener = screen.getByRole("button", { name: "Открыть" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog");
    expect(focusedName()).toBe(first);
    expect(dialog.contains(document.activeElement)).toBe(true);
    // From the last stop Tab goes round to the first, and Shift+Tab from the first to the last.
    named(last).focus();
    tab();
    expect(focusedName()).toBe(firstStop);
    tab(true);
    expect(focusedName()).toBe(last);
    // Shift+Tab as WebKitGTK reports it: no key name, only the physical key.
    named(firstStop).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(focusedName()).toBe(last);
    // A focus that got out (a press on the page behind) comes back in with the next Tab.
    screen.getByRole("button", { name: "Рядом" }).focus();
    tab();
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("a menu puts the focus on its first item and back on its «⋯» when it closes", () => {
    render(
      <Page
        box={(close, opener) => (
          <PopoverMenu anchor={opener} label="Меню" onClose={close}>
            <MenuItem onSelect={close}>Изменить</MenuItem>
            <MenuItem onSelect={close}>Удалить</MenuItem>
          </PopoverMenu>
        )}
      />,
    );
    const opener = screen.getByRole("button", { name: "Открыть" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Изменить" }));
    // Tab has nowhere to go inside a menu of items: it stays there.
    tab();
    expect(screen.getByRole("menu").contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("the topmost of two keeps Tab, and closing it gives the focus back into the one under it", () => {
    render(
      <Page
        box={(close) => (
          <BottomSheet label="Лист" onClose={close} closing={false}>
            <InnerOpener />
          </BottomSheet>
        )}
      />,
    );
    const opener = screen.getByRole("button", { name: "Открыть" });
    opener.focus();
    fireEvent.click(opener);
    const inner = screen.getByRole("button", { name: "Ещё панель" });
    inner.focus();
    fireEvent.click(inner);
    const panel = screen.getByRole("dialog", { name: "Вторая" });
    expect(focusedName()).toBe("Имя");
    tab();
    expect(panel.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Вторая" })).toBeNull();
    expect(document.activeElement).toBe(inner);
    act(() => {
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    });
    expect(document.activeElement).toBe(opener);
  });

  it("leaves the focus where it went when the box closes because the focus left it", () => {
    render(<Page box={(close) => <ClosesOnLeave onClose={close} />} />);
    const opener = screen.getByRole("button", { name: "Открыть" });
    opener.focus();
    fireEvent.click(opener);
    expect(focusedName()).toBe("Значение");
    const beside = screen.getByRole("button", { name: "Рядом" });
    act(() => beside.focus());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(beside);
  });
});

// A pop-up that closes once the focus leaves it, as the habit value pop-up does.
function ClosesOnLeave({ onClose }: { onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  return (
    <div
      ref={box}
      role="dialog"
      aria-label="Значение дня"
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) onClose();
      }}
    >
      <input aria-label="Значение" />
    </div>
  );
}

function InnerOpener() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>Ещё панель</button>
      {open && (
        <FloatingPanel label="Вторая" onClose={() => setOpen(false)}>
          <input aria-label="Имя" />
          <button type="button">Применить</button>
        </FloatingPanel>
      )}
    </>
  );
}
