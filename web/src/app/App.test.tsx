import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../lib/api";
import { useAppStore } from "../lib/store";
import App from "./App";

const calls = api as unknown as Record<string, unknown>;

beforeEach(() => {
  calls.undo = vi.fn(() => Promise.resolve(null));
  calls.redo = vi.fn(() => Promise.resolve(null));
  calls.noteCreate = vi.fn(() => Promise.resolve({ id: "n" }));
  calls.taskCreate = vi.fn(() => Promise.resolve({ id: "t" }));
  useAppStore.setState({ section: "home", paletteOpen: false });
});
afterEach(cleanup);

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

  it("switches sections with Alt+number and Tab", () => {
    render(<App />);
    key({ key: "3", code: "Digit3", altKey: true });
    expect(useAppStore.getState().section).toBe("calendar");
    key({ key: "Tab" });
    expect(useAppStore.getState().section).toBe("tasks");
  });

  it("leaves Ctrl+Z inside a text field to the field", () => {
    render(<App />);
    const field = document.createElement("input");
    document.body.appendChild(field);
    key({ key: "z", code: "KeyZ", ctrlKey: true }, field);
    key({ key: "Z", code: "KeyZ", ctrlKey: true, shiftKey: true }, field);
    expect(calls.undo).not.toHaveBeenCalled();
    expect(calls.redo).not.toHaveBeenCalled();
    key({ key: "z", code: "KeyZ", ctrlKey: true });
    key({ key: "y", code: "KeyY", ctrlKey: true });
    expect(calls.undo).toHaveBeenCalledTimes(1);
    expect(calls.redo).toHaveBeenCalledTimes(1);
    field.remove();
  });
});

describe("command palette", () => {
  it("creates a note from the > prefix without leaving the section", () => {
    render(<App />);
    key({ key: "k", code: "KeyK", ctrlKey: true });
    const input = screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка");
    fireEvent.change(input, { target: { value: "> два слова" } });
    const options = screen.getAllByRole("option");
    expect(options[0].textContent).toContain("Новая записка два слова");
    expect(options[0].textContent).toContain("сохранится в Записки, не уводя из этого раздела");
    expect(options[1].textContent).toContain("Создать задачу «два слова»");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(calls.noteCreate).toHaveBeenCalledWith("два слова");
    expect(useAppStore.getState().section).toBe("home");
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });

  it("creates a task with every other field empty and opens the tasks section", () => {
    render(<App />);
    key({ key: "n", code: "KeyN", ctrlKey: true });
    const input = screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка");
    fireEvent.change(input, { target: { value: "  Купить хлеб " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(calls.taskCreate).toHaveBeenCalledWith(expect.objectContaining({ title: "Купить хлеб", folderId: null, parentId: null, schedule: null }));
    expect(useAppStore.getState().section).toBe("tasks");
  });

  it("shows Ничего не нашлось with nothing to list and closes on Escape", () => {
    render(<App />);
    key({ key: "k", code: "KeyK", ctrlKey: true });
    expect(screen.getByText("Ничего не нашлось")).toBeTruthy();
    key({ key: "Escape" }, screen.getByPlaceholderText("Найти задачу или записку; > в начале — новая записка"));
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });
});
