import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../lib/api";
import { useAppStore } from "../lib/store";
import { writeViewMemory } from "../lib/viewMemory";
import { focusSession } from "../test/records";
import App from "./App";

const calls = api as unknown as Record<string, unknown>;

beforeEach(() => {
  calls.undo = vi.fn(() => Promise.resolve(null));
  calls.redo = vi.fn(() => Promise.resolve(null));
  calls.noteCreate = vi.fn(() => Promise.resolve({ id: "n" }));
  calls.taskCreate = vi.fn(() => Promise.resolve({ id: "t" }));
  calls.focusStop = vi.fn(() => Promise.resolve(null));
  useAppStore.setState({ section: "home", paletteOpen: false, navOpen: false, running: null, refusal: null });
  writeViewMemory("shell.order", []);
  writeViewMemory("shell.hidden", []);
  writeViewMemory("shell.rail", false);
});
afterEach(() => {
  cleanup();
  setMedia({ narrow: false, coarse: false });
});

// The two media queries of the shell, switchable while a page is mounted.
const media = { narrow: false, coarse: false };
const mediaListeners = new Set<() => void>();
window.matchMedia = ((query: string) => ({
  get matches() {
    if (query === "(max-width: 760px)") return media.narrow;
    if (query === "(pointer: coarse)") return media.coarse;
    return false;
  },
  addEventListener: (_: string, cb: () => void) => mediaListeners.add(cb),
  removeEventListener: (_: string, cb: () => void) => mediaListeners.delete(cb),
})) as never;
function setMedia(next: { narrow: boolean; coarse: boolean }) {
  Object.assign(media, next);
  act(() => mediaListeners.forEach((cb) => cb()));
}

const key = (init: KeyboardEventInit, target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });

describe("application shell", () => {
  it("lists the ten sections in their default order", () => {
    render(<App />);
    const nav = screen.getByRole("navigation", { name: "Разделы" });
    const titles = Array.from(nav.querySelectorAll(".sb-label")).map((e) => e.textContent);
    expect(titles).toEqual(["Дом", "Timeline", "Календарь", "Задачи", "Роадмэпы", "Привычки", "Фокус", "Шаблоны", "Записки", "Эскизы", "Настройки"]);
  });

  it("switches sections with Alt+number and Tab, and leaves Tab from a button to move the focus", () => {
    render(<App />);
    key({ key: "3", code: "Digit3", altKey: true });
    expect(useAppStore.getState().section).toBe("calendar");
    key({ key: "Tab" });
    expect(useAppStore.getState().section).toBe("tasks");
    const button = within(screen.getByRole("navigation", { name: "Разделы" })).getAllByRole("button")[0];
    for (const shiftKey of [false, true]) {
      const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
      act(() => {
        button.dispatchEvent(e);
      });
      expect({ shiftKey, section: useAppStore.getState().section, prevented: e.defaultPrevented }).toEqual({ shiftKey, section: "tasks", prevented: false });
    }
  });

  it("runs the application's undo and redo from Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y inside a text field too", () => {
    render(<App />);
    const field = document.createElement("input");
    document.body.appendChild(field);
    const press = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      act(() => {
        field.dispatchEvent(e);
      });
      return e.defaultPrevented;
    };
    // The field's own undo would act on its text behind the application's back.
    expect(press({ key: "z", code: "KeyZ", ctrlKey: true })).toBe(true);
    expect(press({ key: "Z", code: "KeyZ", ctrlKey: true, shiftKey: true })).toBe(true);
    expect(press({ key: "y", code: "KeyY", ctrlKey: true })).toBe(true);
    expect(calls.undo).toHaveBeenCalledTimes(1);
    expect(calls.redo).toHaveBeenCalledTimes(2);
    field.remove();
  });

  it("shows the core's reason when the undo from the keyboard is refused", async () => {
    calls.undo = vi.fn(() => Promise.reject(new Error("нечего отменять")));
    render(<App />);
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "z", code: "KeyZ", ctrlKey: true }));
    });
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toContain("нечего отменять");
  });
});

describe("command palette", () => {
  it("creates a note from the > prefix without leaving the section", async () => {
    render(<App />);
    key({ key: "k", code: "KeyK", ctrlKey: true });
    const input = screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка");
    fireEvent.change(input, { target: { value: "> два слова" } });
    const options = screen.getAllByRole("option");
    expect(options[0].textContent).toContain("Новая записка два слова");
    expect(options[0].textContent).toContain("сохранится в Записки, не уводя из этого раздела");
    expect(options[1].textContent).toContain("Создать задачу «два слова»");
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(calls.noteCreate).toHaveBeenCalledWith("два слова");
    expect(useAppStore.getState().section).toBe("home");
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });

  it("keeps a refused note typed and says why", async () => {
    calls.noteCreate = vi.fn(() => Promise.reject(new Error("неверные данные: записка длиннее 10000 символов")));
    render(<App />);
    key({ key: "k", code: "KeyK", ctrlKey: true });
    const input = screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "> длинная" } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(screen.getByRole("alert").textContent).toBe("неверные данные: записка длиннее 10000 символов");
    expect(input.value).toBe("> длинная");
    expect(useAppStore.getState().paletteOpen).toBe(true);
  });

  it("creates a task with every other field empty and opens the tasks section", async () => {
    render(<App />);
    key({ key: "n", code: "KeyN", ctrlKey: true });
    const input = screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка");
    fireEvent.change(input, { target: { value: "  Купить хлеб " } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(calls.taskCreate).toHaveBeenCalledWith(expect.objectContaining({ title: "Купить хлеб", folderId: null, parentId: null, schedule: null }));
    expect(useAppStore.getState().section).toBe("tasks");
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });

  it("keeps a refused task typed and says why", async () => {
    calls.taskCreate = vi.fn(() => Promise.reject(new Error("неверные данные: название длиннее 500 символов")));
    render(<App />);
    key({ key: "k", code: "KeyK", ctrlKey: true });
    const input = screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "длинная задача" } });
    await act(async () => fireEvent.keyDown(input, { key: "Enter" }));
    expect(screen.getByRole("alert").textContent).toBe("неверные данные: название длиннее 500 символов");
    expect(input.value).toBe("длинная задача");
    expect(useAppStore.getState().paletteOpen).toBe(true);
    expect(useAppStore.getState().section).not.toBe("tasks");
  });

  it("shows Ничего не нашлось with nothing to list and closes on Escape", () => {
    render(<App />);
    key({ key: "k", code: "KeyK", ctrlKey: true });
    expect(screen.getByText("Ничего не нашлось")).toBeTruthy();
    key({ key: "Escape" }, screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка"));
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });
});

const sidebar = () => screen.getByRole("navigation", { name: "Разделы" });
const entryLabels = () =>
  Array.from(sidebar().querySelectorAll(".sb-item, .sb-sep")).map((e) =>
    e.classList.contains("sb-sep") ? "—" : e.textContent || e.getAttribute("aria-label"));
const rightClick = (el: Element) => fireEvent.contextMenu(el, { clientX: 40, clientY: 40 });
const entry = (title: string) =>
  Array.from(sidebar().querySelectorAll(".sb-item")).find((e) => e.textContent === title || e.getAttribute("aria-label") === title)!;

describe("sidebar layouts", () => {
  it("wide with a fine pointer: the user toggles the rail, which keeps every entry named", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      render(<App />);
      const win = document.querySelector<HTMLElement>(".app-win")!;
      expect(sidebar().querySelectorAll(".sb-item svg").length).toBe(11);
      fireEvent.click(screen.getByRole("button", { name: "Свернуть панель" }));
      expect(sidebar().querySelector(".sb-label")).toBeNull();
      expect(entry("Календарь").getAttribute("aria-label")).toBe("Календарь");
      // The page holds the width it ends with while the column slides, then lets go.
      expect(win.className).toBe("app-win rail is-sliding");
      expect(win.style.getPropertyValue("--main-w")).toBe(`${window.innerWidth - 68}px`);
      act(() => vi.advanceTimersByTime(240));
      expect(win.className).toBe("app-win rail");
      fireEvent.click(screen.getByRole("button", { name: "Развернуть панель" }));
      expect(sidebar().querySelector(".sb-label")).not.toBeNull();
      act(() => vi.advanceTimersByTime(240));
      expect(win.className).toBe("app-win");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a wide touch screen is a rail without the rail button", () => {
    setMedia({ narrow: false, coarse: true });
    render(<App />);
    expect(document.querySelector(".app-win")!.className).toBe("app-win touch rail");
    expect(screen.queryByRole("button", { name: "Свернуть панель" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Развернуть панель" })).toBeNull();
  });

  it("compact: the sidebar is a drawer that choosing a section, Escape and leaving compact close", () => {
    setMedia({ narrow: true, coarse: false });
    render(<App />);
    const drawer = document.querySelector<HTMLElement>(".nav-drawer")!;
    expect(drawer.hasAttribute("inert")).toBe(true);
    expect(screen.queryByRole("button", { name: "Свернуть панель" })).toBeNull();

    act(() => useAppStore.getState().setNavOpen(true));
    expect(drawer.hasAttribute("inert")).toBe(false);
    fireEvent.click(entry("Задачи"));
    expect(useAppStore.getState()).toMatchObject({ section: "tasks", navOpen: false });

    act(() => useAppStore.getState().setNavOpen(true));
    key({ key: "Escape" });
    expect(useAppStore.getState().navOpen).toBe(false);

    act(() => useAppStore.getState().setNavOpen(true));
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(useAppStore.getState().navOpen).toBe(false);

    act(() => useAppStore.getState().setNavOpen(true));
    setMedia({ narrow: false, coarse: false });
    expect(useAppStore.getState().navOpen).toBe(false);
    expect(document.querySelector(".nav-drawer")).toBeNull();
  });

  it("compact: a swipe from the left edge opens the drawer only past 30 % of its width", () => {
    setMedia({ narrow: true, coarse: true });
    render(<App />);
    const drawer = document.querySelector<HTMLElement>(".nav-drawer")!;
    drawer.getBoundingClientRect = () => ({ width: 300 }) as DOMRect;
    const swipe = (toX: number) => {
      const edge = document.querySelector(".nav-edge")!;
      fireEvent.pointerDown(edge, { clientX: 2, clientY: 300, pointerType: "touch" });
      fireEvent.pointerMove(edge, { clientX: 14, clientY: 302, pointerType: "touch" });
      fireEvent.pointerMove(edge, { clientX: toX, clientY: 305, pointerType: "touch" });
      fireEvent.pointerUp(edge, { clientX: toX, clientY: 305, pointerType: "touch" });
    };
    swipe(80);
    expect(useAppStore.getState().navOpen).toBe(false);
    swipe(120);
    expect(useAppStore.getState().navOpen).toBe(true);

    // Dragging the open panel back by half closes it.
    fireEvent.pointerDown(drawer, { clientX: 250, clientY: 300, pointerType: "touch" });
    fireEvent.pointerMove(drawer, { clientX: 238, clientY: 301, pointerType: "touch" });
    fireEvent.pointerUp(drawer, { clientX: 100, clientY: 301, pointerType: "touch" });
    expect(useAppStore.getState().navOpen).toBe(false);
  });

  it("touch: edit mode adds and removes separators, and Escape leaves only edit mode", () => {
    setMedia({ narrow: true, coarse: true });
    render(<App />);
    act(() => useAppStore.getState().setNavOpen(true));
    rightClick(entry("Календарь"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Изменить порядок" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByText("Порядок разделов")).toBeTruthy();
    expect(sidebar().querySelectorAll(".sb-grip").length).toBe(10);

    fireEvent.click(screen.getByRole("button", { name: "Разделитель" }));
    expect(entryLabels().slice(-3)).toEqual(["Эскизы", "—", "Настройки"]);
    // Entries do not open their menu or select while the order is edited.
    rightClick(entry("Календарь"));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(entry("Календарь"));
    expect(useAppStore.getState().section).toBe("home");

    fireEvent.click(screen.getByRole("button", { name: "Удалить разделитель" }));
    expect(entryLabels()).not.toContain("—");

    key({ key: "Escape" });
    expect(screen.queryByText("Порядок разделов")).toBeNull();
    expect(useAppStore.getState().navOpen).toBe(true);
    key({ key: "Escape" });
    expect(useAppStore.getState().navOpen).toBe(false);

    // A drawer closed by its scrim takes edit mode with it: the next Escape reaches the page.
    act(() => useAppStore.getState().setNavOpen(true));
    rightClick(entry("Календарь"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Изменить порядок" }));
    fireEvent.pointerDown(document.querySelector(".nav-scrim")!);
    expect(useAppStore.getState().navOpen).toBe(false);
    const page = vi.fn();
    document.addEventListener("keydown", page);
    key({ key: "Escape" });
    document.removeEventListener("keydown", page);
    expect(page).toHaveBeenCalledTimes(1);
  });
});

describe("sidebar extra region", () => {
  it("holds the mini month for the Timeline only outside the rail, and gives way when the sidebar overflows", () => {
    const observed: Array<() => void> = [];
    const original = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(cb: () => void) {
        observed.push(cb);
      }
      observe() {}
      disconnect() {}
    } as never;
    try {
      render(<App />);
      expect(sidebar().querySelector(".sb-extra")).toBeNull();
      fireEvent.click(entry("Timeline"));
      const region = sidebar().querySelector<HTMLElement>(".sb-extra")!;
      expect(within(region).getByRole("button", { name: "Следующий месяц" })).toBeTruthy();

      const nav = sidebar();
      const spacer = nav.querySelector<HTMLElement>(".spacer")!;
      let spacerHeight = 0;
      Object.defineProperty(nav, "scrollHeight", { configurable: true, get: () => 900 });
      Object.defineProperty(nav, "clientHeight", { configurable: true, get: () => 700 });
      region.getBoundingClientRect = () => ({ height: 250 }) as DOMRect;
      spacer.getBoundingClientRect = () => ({ height: spacerHeight }) as DOMRect;
      act(() => observed.at(-1)!());
      expect(region.style.display).toBe("none");
      spacerHeight = 251;
      act(() => observed.at(-1)!());
      expect(region.style.display).toBe("none");
      spacerHeight = 252;
      act(() => observed.at(-1)!());
      expect(region.style.display).toBe("");

      fireEvent.click(screen.getByRole("button", { name: "Свернуть панель" }));
      expect(sidebar().querySelector(".sb-extra")).toBeNull();
    } finally {
      globalThis.ResizeObserver = original;
    }
  });
});

describe("sidebar menu", () => {
  it("adds a separator below a section and resets the order", () => {
    render(<App />);
    const reset = () => screen.getByRole("menuitem", { name: "Сбросить порядок" });
    rightClick(entry("Календарь"));
    expect(reset().getAttribute("aria-disabled")).toBe("true");
    expect(screen.queryByRole("menuitem", { name: "Изменить порядок" })).toBeNull();
    // The keys walk from the first item into the section toggles, and wrap past the disabled reset.
    expect(document.activeElement?.textContent).toBe("Добавить разделитель ниже");
    key({ key: "ArrowDown" });
    expect(document.activeElement?.getAttribute("role")).toBe("menuitemcheckbox");
    expect(document.activeElement?.textContent).toContain("Дом");
    key({ key: "ArrowUp" });
    key({ key: "ArrowUp" });
    expect(document.activeElement?.textContent).toContain("Эскизы");
    fireEvent.click(screen.getByRole("menuitem", { name: "Добавить разделитель ниже" }));
    expect(entryLabels().slice(0, 5)).toEqual(["Дом", "Timeline", "Календарь", "—", "Задачи"]);

    rightClick(sidebar().querySelector(".sb-sep")!);
    expect(screen.getByRole("menuitem", { name: "Удалить разделитель" })).toBeTruthy();
    expect(reset().getAttribute("aria-disabled")).toBeNull();
    fireEvent.click(reset());
    expect(entryLabels()).not.toContain("—");
  });

  it("hides the current section and switches to the first visible one; the last one cannot hide", () => {
    render(<App />);
    rightClick(entry("Задачи"));
    const toggle = (title: string) => screen.getByRole("menuitemcheckbox", { name: title });
    fireEvent.click(toggle("Дом"));
    expect(useAppStore.getState().section).toBe("timeline");
    expect(toggle("Дом").getAttribute("aria-checked")).toBe("false");
    for (const t of ["Timeline", "Календарь", "Задачи", "Роадмэпы", "Привычки", "Фокус", "Шаблоны", "Записки"]) fireEvent.click(toggle(t));
    expect(toggle("Эскизы").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(toggle("Эскизы"));
    expect(entryLabels()).toEqual(["Эскизы", "Настройки"]);
    expect(useAppStore.getState().section).toBe("sketches");
  });
});

describe("live session pill", () => {
  it.each([["the full sidebar", false], ["the rail", true]])("ticks beside Фокус in %s and stops the session without opening the section", (_, rail) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    writeViewMemory("shell.rail", rail);
    try {
      vi.setSystemTime(100_000);
      act(() => useAppStore.setState({
        running: focusSession("f", 100_000 - 65_000, null, { pausedMs: 5_000 }),
      }));
      render(<App />);
      const focus = sidebar().querySelectorAll(".sb-item")[6];
      expect(focus.querySelector(".clock")!.textContent).toBe("01:00");
      act(() => vi.advanceTimersByTime(2000));
      expect(focus.querySelector(".clock")!.textContent).toBe("01:02");
      fireEvent.click(within(sidebar()).getByRole("button", { name: "Стоп" }));
      expect(calls.focusStop).toHaveBeenCalledTimes(1);
      expect(useAppStore.getState().section).toBe("home");
    } finally {
      vi.useRealTimers();
    }
  });
});
