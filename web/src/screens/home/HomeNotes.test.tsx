import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Note } from "../../lib/api";
import { note } from "../../test/records";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { HomePage } = await import("./HomePage");
const { useAppStore } = await import("../../lib/store");

const NOW = new Date(2026, 11, 16, 12, 0);
const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
let refusal: string | null = null;
let notes: Note[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  fake.reset();
  refusal = null;
  notes = [];
  useAppStore.setState({ section: "home", pendingOpen: null });
  fake.answer = (cmd) => {
    if (cmd === "note_create") {
      if (refusal) throw { message: refusal };
      return { id: "n1" };
    }
    if (cmd === "notes") return notes;
    if (cmd === "settings_get" || cmd === "task") return null;
    return [];
  };
});
afterEach(() => vi.useRealTimers());

const block = () => within(screen.getByRole("region", { name: "Записки" }));
const box = () => block().getByLabelText("Новая записка") as HTMLTextAreaElement;
const created = () => fake.calls.filter((c) => c.cmd === "note_create").map((c) => c.args);

describe("Home's note composer", () => {
  it.each([
    ["a stored note leaves the box", null, ""],
    ["a refused note stays in the box with the core's reason", "неверные данные: записка длиннее 10000 символов", "  мысль "],
  ])("Enter saves: %s", async (_name, refused, left) => {
    refusal = refused;
    render(<HomePage owner="Аня" />);
    await settle();
    fireEvent.change(box(), { target: { value: "  мысль " } });
    fireEvent.keyDown(box(), { key: "Enter" });
    await settle();
    expect(created()).toEqual([{ text: "мысль" }]);
    expect(box().value).toBe(left);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(refused);
  });

  it("Shift+Enter breaks the line and saves nothing; a blank text is not saved", async () => {
    render(<HomePage owner="Аня" />);
    await settle();
    fireEvent.change(box(), { target: { value: "первая" } });
    // The key's default action is the line break; saving would cancel it.
    expect(fireEvent.keyDown(box(), { key: "Enter", shiftKey: true })).toBe(true);
    fireEvent.change(box(), { target: { value: "   " } });
    fireEvent.keyDown(box(), { key: "Enter" });
    await settle();
    expect(created()).toEqual([]);
  });

  it("shows no key hints", async () => {
    render(<HomePage owner="Аня" />);
    await settle();
    expect(block().queryByText("сохранить")).toBeNull();
    expect(block().queryByText("Shift Enter")).toBeNull();
  });
});

describe("Home's newest note", () => {
  const newest = note("b", "Купить #молоко и #хлеб", {
    createdAt: new Date(2026, 11, 16, 9, 5).getTime(), taskId: "t1", taskTitle: "Купить", pinned: true,
  });
  const older = note("a", "Старая мысль", { createdAt: new Date(2026, 11, 10, 9, 0).getTime() });

  it("is a read-only card with its time and tags in the footer, the task mark and the menu button", async () => {
    notes = [older, newest];
    render(<HomePage owner="Аня" />);
    await settle();
    const card = block().getByRole("option");
    expect(block().getAllByRole("option")).toHaveLength(1);
    expect(card.querySelector(".nc-text")?.textContent).toBe("Купить #молоко и #хлеб");
    const foot = card.querySelector(".nc-foot")!;
    expect([...foot.querySelectorAll(".hint, .tag")].map((e) => e.textContent)).toEqual(["09:05", "#молоко", "#хлеб"]);
    expect(within(card).getByRole("button", { name: "задача" })).toBeTruthy();
    expect(within(card).getByRole("img", { name: "Закреплена" })).toBeTruthy();
    expect(within(card).getByRole("button", { name: "Действия" })).toBeTruthy();
    // Nothing here edits the note in place.
    fireEvent.click(card);
    expect(block().queryByLabelText("Текст записки")).toBeNull();
  });

  it.each([
    ["a click on the card", (card: HTMLElement) => fireEvent.click(card)],
    ["Enter on the card", (card: HTMLElement) => fireEvent.keyDown(card, { key: "Enter" })],
    ["a context click", (card: HTMLElement) => fireEvent.contextMenu(card)],
    ["the menu button", (card: HTMLElement) => fireEvent.click(within(card).getByRole("button", { name: "Действия" }))],
    ["the task mark", (card: HTMLElement) => fireEvent.click(within(card).getByRole("button", { name: "задача" }))],
  ])("%s opens the note in the notes section", async (_name, press) => {
    notes = [older, newest];
    render(<HomePage owner="Аня" />);
    await settle();
    press(block().getByRole("option"));
    expect(useAppStore.getState().section).toBe("notes");
    expect(useAppStore.getState().pendingOpen).toEqual({ kind: "note", id: "b" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("says so when there are no notes", async () => {
    render(<HomePage owner="Аня" />);
    await settle();
    expect(block().queryByRole("option")).toBeNull();
    expect(block().getByText("Записок пока нет")).toBeTruthy();
  });
});
