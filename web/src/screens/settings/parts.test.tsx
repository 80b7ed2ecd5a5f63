import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Modal, SettingsRow, SettingsSection, StatusLine, WarningBox } from "./parts";
import { WordsGrid } from "./WordsGrid";

function narrowWindow(narrow: boolean) {
  const original = window.matchMedia;
  window.matchMedia = ((q: string) => ({ matches: narrow && q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
  return () => {
    window.matchMedia = original;
  };
}

describe("Modal", () => {
  let restore: () => void = () => {};
  afterEach(() => restore());

  function mount(onClose = vi.fn()) {
    render(
      <Modal title="Проверить слова" onClose={onClose} className="bk">
        <p>Текст</p>
        <button type="button">Внутри</button>
      </Modal>,
    );
    return onClose;
  }

  it.each<[string, number, () => void]>([
    ["a press inside the box", 0, () => fireEvent.pointerDown(screen.getByText("Текст"))],
    ["a press on the box itself", 0, () => fireEvent.pointerDown(screen.getByRole("dialog"))],
    ["a press on the scrim", 1, () => fireEvent.pointerDown(screen.getByRole("dialog").parentElement!)],
    ["the close button", 1, () => fireEvent.click(screen.getByRole("button", { name: "Закрыть" }))],
    ["Escape in the box", 1, () => fireEvent.keyDown(screen.getByRole("button", { name: "Внутри" }), { key: "Escape", code: "Escape" })],
    ["another key", 0, () => fireEvent.keyDown(document.body, { key: "Enter", code: "Enter" })],
  ])("%s calls onClose %i time(s)", (_, times, act) => {
    restore = narrowWindow(false);
    const onClose = mount();
    act();
    expect(onClose).toHaveBeenCalledTimes(times);
  });

  it("is a labelled dialog that keeps the caller's class", () => {
    restore = narrowWindow(false);
    mount();
    const box = screen.getByRole("dialog", { name: "Проверить слова" });
    expect(box.className).toBe("modal bk");
  });

  it.each([
    ["wide", false, ["H2", "SPAN", "BUTTON"], "18"],
    ["narrow", true, ["BUTTON", "H2"], "22"],
  ])("puts the close button where the %s layout wants it", (_, narrow, order, iconSize) => {
    restore = narrowWindow(narrow);
    mount();
    const head = screen.getByRole("dialog").querySelector(".dlg-h")!;
    expect(Array.from(head.children).map((c) => c.tagName)).toEqual(order);
    expect(within(head as HTMLElement).getByRole("button", { name: "Закрыть" }).querySelector("svg")?.getAttribute("width")).toBe(iconSize);
    expect(screen.getByRole("dialog").classList.contains("full")).toBe(narrow);
  });
});

describe("layout pieces", () => {
  it("labels a section with its heading and shows the count after it", () => {
    render(
      <SettingsSection title="Устройства" count="2 подключено">
        <SettingsRow label="Тема" hint="Подсказка"><button type="button">x</button></SettingsRow>
      </SettingsSection>,
    );
    const region = screen.getByRole("region", { name: "Устройства" });
    expect(within(region).getByRole("heading").textContent).toBe("Устройства");
    expect(region.querySelector(".badge")?.textContent).toBe("2 подключено");
  });

  it("marks an error status line and makes a warning an alert", () => {
    render(
      <>
        <StatusLine error>Сбой</StatusLine>
        <WarningBox title="Внимание">Подробности</WarningBox>
      </>,
    );
    expect(screen.getByText("Сбой").parentElement?.className).toBe("st-line bad");
    expect(screen.getByRole("alert").textContent).toBe("ВниманиеПодробности");
  });
});

describe("WordsGrid", () => {
  function mount(values = Array.from({ length: 12 }, (_, i) => `w${i + 1}`)) {
    const onChange = vi.fn();
    const onEnter = vi.fn();
    render(<WordsGrid values={values} onChange={onChange} onEnter={onEnter} />);
    return { onChange, onEnter, values };
  }
  const input = (n: number) => screen.getByRole("textbox", { name: `Слово ${n}` });
  const paste = (n: number, text: string) => fireEvent.paste(input(n), { clipboardData: { getData: () => text } });

  it("has twelve numbered inputs without browser help and focuses the first", () => {
    mount();
    expect(screen.getAllByRole("textbox")).toHaveLength(12);
    const first = input(1);
    expect(document.activeElement).toBe(first);
    expect([first.getAttribute("autocomplete"), first.getAttribute("autocapitalize"), first.getAttribute("spellcheck")]).toEqual(["off", "off", "false"]);
  });

  it.each([
    ["input 1 fills inputs 1-3", 1, 0, ["a", "b", "c", "w4"]],
    ["input 11 fills 11 and 12 and drops the third", 11, 9, ["w10", "a", "b"]],
  ])("three numbered words pasted into %s", (_, n, from, expected) => {
    const { onChange } = mount();
    expect(paste(n, "1. A\n2. b\n3. c")).toBe(false);
    const next = onChange.mock.calls[0][0] as string[];
    expect(next).toHaveLength(12);
    expect(next.slice(from, from + expected.length)).toEqual(expected);
  });

  it("lets one pasted word through as an ordinary paste", () => {
    const { onChange } = mount();
    expect(paste(4, "  Слово ")).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("reports typing as the whole list and Enter as onEnter", () => {
    const { onChange, onEnter } = mount();
    fireEvent.change(input(2), { target: { value: "ключ" } });
    expect(onChange.mock.calls[0][0][1]).toBe("ключ");
    expect(onChange.mock.calls[0][0]).toHaveLength(12);
    fireEvent.keyDown(input(5), { key: "Enter", code: "NumpadEnter" });
    expect(onEnter).toHaveBeenCalledTimes(1);
  });
});
