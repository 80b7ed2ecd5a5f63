import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { NotesPage } = await import("./NotesPage");
const { useAppStore } = await import("../../lib/store");
import type { Note, TagCount } from "../../lib/api";
import { note as noteRecord } from "../../test/records";
import { expectMenuFollowsButton } from "../../test/menuAnchor";

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const NOW = new Date(2025, 4, 15, 10, 30);

const note = (id: string, text: string, extra: Partial<Note> = {}): Note =>
  noteRecord(id, text, { createdAt: NOW.getTime() - 60_000, updatedAt: NOW.getTime(), ...extra });

// What the core holds for one test, and the answers it gives.
let notes: Note[] = [];
let tags: TagCount[] = [];
let refuse: Record<string, string> = {};

function answer(cmd: string, args: Record<string, unknown>): unknown {
  if (refuse[cmd]) throw { message: refuse[cmd] };
  switch (cmd) {
    case "notes": {
      const tag = args.tag as string | null;
      const q = (args.query as string | null)?.trim().toLowerCase();
      return notes.filter((n) => (!tag || n.tags.includes(tag)) && (!q || n.text.toLowerCase().includes(q)));
    }
    case "note_tags": return tags;
    case "note_create": {
      const made = note(`n${notes.length + 1}`, args.text as string, { createdAt: NOW.getTime() });
      notes = [made, ...notes];
      return made;
    }
    case "note_to_task": return { id: "task1", title: "задача" };
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const card = (id: string) => document.querySelector<HTMLElement>(`[data-note="${id}"]`)!;
const input = () => screen.getByLabelText("Новая записка") as HTMLTextAreaElement;
const changed = async (...kinds: string[]) => {
  fake.emit("core-changed", { kinds });
  await settle();
};

async function show() {
  render(<NotesPage />);
  await settle();
}

async function openMenu(id: string) {
  fireEvent.click(within(card(id)).getByRole("button", { name: "Действия" }));
  await settle();
  return screen.getByRole("menu", { name: "Записка" });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  fake.reset();
  fake.answer = answer;
  notes = [];
  tags = [];
  refuse = {};
  useAppStore.setState({ section: "notes", pendingOpen: null });
});
afterEach(() => vi.useRealTimers());

describe("writing notes", () => {
  it("starts empty, stores a note with its tags on Enter and shows it after the change", async () => {
    await show();
    expect(screen.getByText("Здесь будут твои мысли")).toBeTruthy();
    expect(sent("notes")).toEqual([{ query: null, tag: null }, { query: null, tag: null }]);
    fireEvent.change(input(), { target: { value: "  Купить молоко #Дом  " } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(sent("note_create")).toEqual([{ text: "Купить молоко #Дом" }]);
    expect(input().value).toBe("");
    tags = [{ name: "дом", notes: 1 }];
    await changed("notes");
    expect(within(card("n1")).getAllByText("#Дом")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "#дом 1" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Записки" }).parentElement!.parentElement!.textContent).toContain("1 записка");
  });

  it("keeps a refused note in the input with the reason, and saves it once the text is fixed", async () => {
    refuse.note_create = "неверные данные: записка длиннее 10000 символов";
    await show();
    const long = "я".repeat(10_001);
    fireEvent.change(input(), { target: { value: long } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(input().value).toBe(long);
    expect(screen.getByRole("alert").textContent).toBe("неверные данные: записка длиннее 10000 символов");
    delete refuse.note_create;
    fireEvent.change(input(), { target: { value: "короче" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(input().value).toBe("");
  });

  it.each([
    ["blanks only", "   ", { key: "Enter" }],
    ["Shift+Enter is a line break", "строка", { key: "Enter", shiftKey: true }],
  ])("does not save: %s", async (_name, text, key) => {
    await show();
    fireEvent.change(input(), { target: { value: text } });
    fireEvent.keyDown(input(), key);
    await settle();
    expect(sent("note_create")).toEqual([]);
  });
});

describe("finding notes", () => {
  beforeEach(() => {
    notes = [note("a", "Кот спит #дом"), note("b", "Отчёт #работа"), note("c", "Созвон #работа")];
    tags = [{ name: "работа", notes: 2 }, { name: "дом", notes: 1 }];
  });

  it("filters by a tag chip and shows all on the active chip again", async () => {
    await show();
    fake.calls = [];
    fireEvent.click(screen.getByRole("button", { name: "#работа 2" }));
    await settle();
    expect(sent("notes")[0]).toEqual({ query: null, tag: "работа" });
    expect(card("a")).toBeNull();
    expect(card("b")).toBeTruthy();
    expect(screen.getByRole("button", { name: "#работа 2" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "#работа 2" }));
    await settle();
    expect(sent("notes").at(-2)).toEqual({ query: null, tag: null });
    expect(card("a")).toBeTruthy();
  });

  it("searches on every letter as typed, quoting the trimmed text in the found line", async () => {
    await show();
    fake.calls = [];
    const field = screen.getByLabelText("Искать в записках");
    fireEvent.change(field, { target: { value: " К" } });
    fireEvent.change(field, { target: { value: " Кот " } });
    await settle();
    expect(sent("notes").filter((a) => a.query !== null).map((a) => a.query)).toEqual([" К", " Кот "]);
    expect(screen.getByRole("status").textContent).toBe("1 записка по «Кот» · ищу в тексте и тегах");
    expect(within(card("a")).getByText("Кот").tagName).toBe("MARK");
  });

  it("offers to write the searched text when nothing is found, and the reset clears search and tag", async () => {
    await show();
    fireEvent.change(screen.getByLabelText("Искать в записках"), { target: { value: " жираф " } });
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Ничего по «жираф»");
    fireEvent.click(screen.getByRole("button", { name: "Записать «жираф»" }));
    await settle();
    expect(sent("note_create")).toEqual([{ text: "жираф" }]);
    fireEvent.click(screen.getByRole("button", { name: "Сбросить поиск" }));
    await settle();
    expect((screen.getByLabelText("Искать в записках") as HTMLInputElement).value).toBe("");
  });

  it("opens a note from elsewhere with the filters cleared and scrolls to it", async () => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = function (this: Element) { scrolled(this); };
    await show();
    fireEvent.click(screen.getByRole("button", { name: "#дом 1" }));
    await settle();
    expect(card("b")).toBeNull();
    act(() => useAppStore.getState().openTarget({ kind: "note", id: "b" }));
    await settle();
    expect(useAppStore.getState().pendingOpen).toBeNull();
    expect(sent("notes").at(-2)).toEqual({ query: null, tag: null });
    expect(scrolled).toHaveBeenCalledWith(card("b"));
  });
});

describe("pinning, colours and editing", () => {
  beforeEach(() => {
    notes = [note("a", "Первая"), note("b", "Вторая", { pinned: true })];
  });

  it("pins from the menu and unpins a pinned note, sending only the changed key", async () => {
    await show();
    fireEvent.click(within(await openMenu("a")).getByRole("menuitem", { name: /Закрепить/ }));
    fireEvent.click(within(await openMenu("b")).getByRole("menuitem", { name: /Открепить/ }));
    fireEvent.click(within(await openMenu("a")).getByRole("button", { name: "Без цвета" }));
    await settle();
    expect(sent("note_update")).toEqual([
      { id: "a", patch: { pinned: true } },
      { id: "b", patch: { pinned: false } },
      { id: "a", patch: { color: null } },
    ]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByText("Закреплено")).toBeTruthy();
  });

  it("edits inline with Enter, and an unchanged or emptied text is no save", async () => {
    await show();
    for (const text of ["Первая", "   "]) {
      fireEvent.click(card("a"));
      const editor = screen.getByLabelText("Текст записки");
      fireEvent.change(editor, { target: { value: text } });
      fireEvent.keyDown(editor, { key: "Enter" });
      await settle();
    }
    expect(sent("note_update")).toEqual([]);
    fireEvent.click(card("a"));
    fireEvent.change(screen.getByLabelText("Текст записки"), { target: { value: " Первая #идея " } });
    fireEvent.keyDown(screen.getByLabelText("Текст записки"), { key: "Enter" });
    await settle();
    expect(sent("note_update")).toEqual([{ id: "a", patch: { text: "Первая #идея" } }]);
    expect(screen.queryByLabelText("Текст записки")).toBeNull();
  });

  it("brings a refused edit back into the editor with the reason", async () => {
    refuse.note_update = "неверные данные: записка длиннее 10000 символов";
    await show();
    fireEvent.click(card("a"));
    fireEvent.change(screen.getByLabelText("Текст записки"), { target: { value: "Новый текст" } });
    fireEvent.keyDown(screen.getByLabelText("Текст записки"), { key: "Enter" });
    await settle();
    expect((screen.getByLabelText("Текст записки") as HTMLTextAreaElement).value).toBe("Новый текст");
    expect(screen.getByRole("alert").textContent).toContain("записка длиннее 10000 символов");
  });

  it("pins, copies and deletes the current note with its keys, but not while it is edited", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.assign(navigator, { clipboard: { writeText } });
    await show();
    fireEvent.contextMenu(card("a"), { clientX: 10, clientY: 10 });
    fireEvent.keyDown(document.body, { key: "Escape" });
    await settle();
    fireEvent.keyDown(document.body, { key: "p" });
    fireEvent.keyDown(document.body, { key: "c", ctrlKey: true });
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(sent("note_update")).toEqual([{ id: "a", patch: { pinned: true } }]);
    expect(writeText).toHaveBeenCalledWith("Первая");
    expect(sent("note_delete")).toEqual([{ id: "a" }]);
    fireEvent.click(card("b"));
    fireEvent.keyDown(document.body, { key: "p" });
    expect(sent("note_update")).toHaveLength(1);
  });
});

describe("notes to tasks", () => {
  it("makes the task first and only then opens Tasks; a refusal stays here and says why", async () => {
    notes = [note("a", "Позвонить маме")];
    await show();
    refuse.note_to_task = "неверные данные: у задачи должно быть название";
    fireEvent.click(within(await openMenu("a")).getByRole("menuitem", { name: /Превратить в задачу/ }));
    await settle();
    expect(useAppStore.getState().section).toBe("notes");
    expect(screen.getByRole("alert").textContent).toContain("у задачи должно быть название");
    delete refuse.note_to_task;
    fireEvent.click(within(await openMenu("a")).getByRole("menuitem", { name: /Превратить в задачу/ }));
    await settle();
    expect(sent("note_to_task")).toEqual([{ id: "a", folderId: null }, { id: "a", folderId: null }]);
    expect(useAppStore.getState().section).toBe("tasks");
  });

  it("only switches to Tasks for a note that has a task already", async () => {
    notes = [note("a", "Сделано", { taskId: "t1", taskTitle: "Сделано" })];
    await show();
    const menu = await openMenu("a");
    expect(within(menu).getByRole("menuitem", { name: /Задача уже создана/ }).getAttribute("aria-disabled")).toBe("true");
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.click(within(card("a")).getByRole("button", { name: /задача/ }));
    await settle();
    expect(sent("note_to_task")).toEqual([]);
    expect(useAppStore.getState().section).toBe("tasks");
  });
});

describe("selection mode", () => {
  beforeEach(() => {
    notes = [note("a", "Один"), note("b", "Два", { taskId: "t1" }), note("c", "Три")];
  });

  it("starts with a Ctrl-click beside the current note; plain clicks then only toggle", async () => {
    await show();
    fireEvent.contextMenu(card("a"), { clientX: 1, clientY: 1 });
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.click(card("b"), { ctrlKey: true });
    expect(screen.getByText("2 выбрано")).toBeTruthy();
    fireEvent.click(card("c"));
    fireEvent.click(card("a"));
    expect(screen.getByText("2 выбрано")).toBeTruthy();
    expect(screen.queryByLabelText("Текст записки")).toBeNull();
  });

  it("«В задачи» skips a note with a task and ends selection; «Закрепить» keeps it on", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Выбрать" }));
    for (const id of ["a", "b", "c"]) fireEvent.click(card(id));
    fireEvent.click(screen.getByRole("button", { name: "Закрепить" }));
    await settle();
    expect(sent("note_update").map((a) => a.id)).toEqual(["a", "b", "c"]);
    expect(screen.getByText("0 выбрано")).toBeTruthy();
    for (const id of ["a", "b", "c"]) fireEvent.click(card(id));
    fireEvent.click(screen.getByRole("button", { name: "В задачи" }));
    await settle();
    expect(sent("note_to_task")).toEqual([{ id: "a", folderId: null }, { id: "c", folderId: null }]);
    expect(screen.queryByRole("toolbar", { name: "Выбранные записки" })).toBeNull();
    expect(useAppStore.getState().section).toBe("notes");
  });

  it("deletes the picked notes with Delete in one call, and Escape ends selection", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Выбрать" }));
    fireEvent.keyDown(document.body, { key: "Delete" });
    fireEvent.click(card("c"));
    fireEvent.click(card("a"));
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(sent("notes_delete")).toEqual([{ ids: ["a", "c"] }]);
    fireEvent.click(screen.getByRole("button", { name: "Выбрать" }));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("toolbar", { name: "Выбранные записки" })).toBeNull();
  });
});

describe("menus beside their buttons", () => {
  beforeEach(() => {
    notes = [note("a", "Купить хлеб")];
  });

  const menuNamed = async (name: string) => {
    await settle();
    return screen.getByRole("menu", { name });
  };

  it.each([
    { name: "a card's «Действия»", view: null, button: () => within(card("a")).getByRole("button", { name: "Действия" }), menu: "Записка" },
    // The list row's «⋯» is a button of its own, as the card's is: reached by Tab and named.
    { name: "a list row's «⋯»", view: "Список", button: () => within(card("a")).getByRole("button", { name: "Действия" }), menu: "Записка" },
  ])("$name keeps its menu under it as the window grows", async ({ view, button, menu }) => {
    await show();
    if (view) {
      fireEvent.click(within(screen.getByRole("group", { name: "Вид ленты" })).getByRole("button", { name: view }));
      await settle();
    }
    const target = button();
    await expectMenuFollowsButton(target, async () => {
      fireEvent.click(target);
      return menuNamed(menu);
    });
  });
});
