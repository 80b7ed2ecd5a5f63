import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Sketch } from "../../lib/api";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});

// The editor chunk carries the drawing editor, which jsdom cannot run: the catalogue's
// side of it (opening, and exporting stored scenes) is what these tests look at.
const exported: Array<{ id: string; format: string }> = [];
vi.mock("./SketchCanvas", () => ({
  SketchCanvas: ({ sketchId, onBack }: { sketchId: string; onBack: () => void }) => (
    <div role="region" aria-label="Редактор">
      editor {sketchId}
      <button type="button" onClick={onBack}>Каталог</button>
    </div>
  ),
  exportStored: async (id: string, options: { format: string }) => {
    exported.push({ id, format: options.format });
    return `data:image/${options.format};base64,AA==`;
  },
}));

const { SketchesPage } = await import("./SketchesPage");
const { useAppStore } = await import("../../lib/store");
const { drawsIcon } = await import("../../test/icons");

const settle = () => act(async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); });

const NOW = new Date(2026, 4, 12, 15, 0).getTime();
function sketch(id: string, name: string, extra: Partial<Sketch> = {}): Sketch {
  return { id, name, thumbnail: null, tasks: 0, createdAt: NOW - 86_400_000, updatedAt: NOW - 3_600_000, ...extra };
}

function task(id: string, title: string) {
  return { id, title, color: null, folderId: null, schedule: { kind: "none" } };
}

let stored: Sketch[] = [];
let deleteFails: string | null = null;

function answer(cmd: string, args: Record<string, unknown>): unknown {
  switch (cmd) {
    case "sketches": {
      const q = (args.query as string | null)?.toLowerCase();
      return q ? stored.filter((s) => s.name.toLowerCase().includes(q)) : stored;
    }
    case "sketch_create": return sketch("new", (args.name as string | null) ?? "Без названия");
    case "sketch_duplicate": return sketch("copy", "копия");
    case "sketches_delete":
      if (deleteFails) throw { message: deleteFails };
      return null;
    case "sketch_export_save": return "/tmp/a.png";
    case "tasks_search": return [task("t1", "Ремонт кухни"), task("t2", "Купить плитку")];
    case "folders": return [];
    case "attached_tasks": return args.targetId === "a" ? [task("t2", "Купить плитку")] : [];
    case "attach": return 1;
    case "sketches_export_save": return "/tmp";
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const list = () => screen.getByRole("listbox", { name: "Эскизы" });
const item = (name: string) => within(list()).getAllByRole("option").find((o) => o.textContent?.includes(name))!;

async function show() {
  render(<SketchesPage />);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  fake.reset();
  fake.answer = answer;
  stored = [sketch("a", "План кухни"), sketch("b", "Схема сети", { tasks: 2 }), sketch("c", "Экран входа")];
  deleteFails = null;
  exported.length = 0;
});
afterEach(() => vi.useRealTimers());

describe("catalogue", () => {
  it("lists the sketches with the count and their time labels", async () => {
    await show();
    expect(screen.getByText("3 эскиза")).toBeTruthy();
    expect(within(list()).getAllByRole("option")).toHaveLength(3);
    expect(item("План кухни").textContent).toContain("сегодня, 14:00");
    expect(within(item("Схема сети")).getByLabelText("Прикреплён к задачам").textContent).toContain("2");
    expect(sent("sketches")).toEqual([{ query: null, sort: "updated", descending: true }]);
  });

  it("searches on every keystroke and counts the whole catalogue beside the found ones", async () => {
    await show();
    fireEvent.change(screen.getByRole("searchbox", { name: "Искать эскиз по названию" }), { target: { value: " схем " } });
    await settle();
    expect(screen.getByText("найдено 1")).toBeTruthy();
    expect(sent("sketches").slice(1)).toEqual([
      { query: "схем", sort: "updated", descending: true },
      { query: null, sort: "updated", descending: true },
    ]);
    expect(within(item("Схема сети")).getByText("Схем").tagName).toBe("MARK");
  });

  it("the header's search is a search field: magnifier, placeholder, and the Ctrl F hint while it is empty", async () => {
    await show();
    const search = screen.getByRole("searchbox", { name: "Искать эскиз по названию" }) as HTMLInputElement;
    const box = search.closest(".field-search")!;
    expect(box.classList.contains("field")).toBe(true);
    expect(box.querySelector("svg")).toBeTruthy();
    expect(search.placeholder).toBe("Искать по названию");
    expect(box.querySelector(".kbd")?.textContent).toBe("Ctrl F");
    fireEvent.change(search, { target: { value: "план" } });
    expect(box.querySelector(".kbd")).toBeNull();
  });

  it("offers to create the searched name when nothing is found", async () => {
    await show();
    fireEvent.change(screen.getByRole("searchbox", { name: "Искать эскиз по названию" }), { target: { value: "Балкон " } });
    await settle();
    expect(screen.getByText("Такого эскиза нет")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Новый эскиз «Балкон»" }));
    await settle();
    expect(sent("sketch_create")).toEqual([{ name: "Балкон" }]);
    expect(screen.getByRole("region", { name: "Редактор" }).textContent).toContain("editor new");
  });

  it("shows the empty catalogue and creates an unnamed sketch with N", async () => {
    stored = [];
    await show();
    expect(screen.getByText("пусто")).toBeTruthy();
    expect(screen.getByText("Пока ни одного эскиза")).toBeTruthy();
    fireEvent.keyDown(document, { key: "n", code: "KeyN" });
    await settle();
    expect(sent("sketch_create")).toEqual([{ name: null }]);
    expect(screen.getByRole("region", { name: "Редактор" })).toBeTruthy();
  });

  it("opens a sketch on click and comes back to the same look", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Список" }));
    fireEvent.click(item("Экран входа"));
    await settle();
    expect(screen.getByRole("region", { name: "Редактор" }).textContent).toContain("editor c");
    fireEvent.click(screen.getByRole("button", { name: "Каталог" }));
    await settle();
    expect(screen.getByRole("button", { name: "Список" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("opens a sketch another screen asked for", async () => {
    act(() => useAppStore.getState().openTarget({ kind: "sketch", id: "b" }));
    await show();
    expect(screen.getByRole("region", { name: "Редактор" }).textContent).toContain("editor b");
  });

  it("switches the sort from the list columns: another column takes its default, the same one flips", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Список" }));
    fireEvent.click(screen.getByRole("button", { name: "Название" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /^Название/ }));
    await settle();
    expect(sent("sketches").slice(-2)).toEqual([
      { query: null, sort: "name", descending: false },
      { query: null, sort: "name", descending: true },
    ]);
  });
});

describe("picks, delete and export", () => {
  async function pickTwo() {
    await show();
    fireEvent.focus(item("План кухни"));
    fireEvent.click(item("Экран входа"), { ctrlKey: true });
    await settle();
  }

  it("starts pick mode with the current and the Ctrl-clicked sketch", async () => {
    await pickTwo();
    expect(screen.getByText("2 выбрано")).toBeTruthy();
    expect(item("План кухни").getAttribute("aria-selected")).toBe("true");
    expect(item("Экран входа").getAttribute("aria-selected")).toBe("true");
    expect(item("Схема сети").getAttribute("aria-selected")).toBe("false");
  });

  it("deletes only the picked sketches still listed, in one call", async () => {
    await pickTwo();
    // Another device deletes one of them; the next read drops it from the list.
    stored = stored.filter((s) => s.id !== "c");
    act(() => fake.emit("core-changed", { kinds: ["sketches"] }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Удалить" }));
    await settle();
    expect(sent("sketches_delete")).toEqual([{ ids: ["a"] }]);
    expect(screen.queryByText(/выбрано/)).toBeNull();
  });

  it("shows a refused delete in an alert", async () => {
    deleteFails = "база занята";
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    await show();
    fireEvent.contextMenu(item("Схема сети"), { clientX: 40, clientY: 40 });
    fireEvent.click(screen.getByRole("menuitem", { name: /Удалить/ }));
    await settle();
    expect(sent("sketches_delete")).toEqual([{ ids: ["b"] }]);
    expect(alert).toHaveBeenCalledWith("Эскизы не удалились: база занята");
  });

  it.each([
    { name: "one picked sketch goes to the save dialog", pick: ["План кухни"], button: "Экспорт PNG", single: 1, group: 0, format: "png" },
    { name: "two picked sketches go to the folder dialog, in list order", pick: ["Экран входа", "План кухни"], button: "SVG", single: 0, group: 1, format: "svg" },
  ])("$name", async ({ pick, button, single, group, format }) => {
    await show();
    fireEvent.contextMenu(item(pick[0]), { clientX: 40, clientY: 40 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Выбрать несколько" }));
    await settle();
    for (const name of pick.slice(1)) fireEvent.click(item(name));
    fireEvent.click(screen.getByRole("button", { name: button }));
    await settle();
    expect(sent("sketch_export_save")).toHaveLength(single);
    expect(sent("sketches_export_save")).toHaveLength(group);
    if (group) {
      expect(sent("sketches_export_save")[0]).toEqual({ items: [
        { name: "План кухни", dataUrl: `data:image/${format};base64,AA==` },
        { name: "Экран входа", dataUrl: `data:image/${format};base64,AA==` },
      ] });
    } else {
      expect(sent("sketch_export_save")[0]).toEqual({ name: "План кухни", dataUrl: `data:image/${format};base64,AA==` });
    }
    expect(exported.every((e) => e.format === format)).toBe(true);
  });

  it("renames from the menu with a trimmed, changed name", async () => {
    await show();
    fireEvent.contextMenu(item("План кухни"), { clientX: 40, clientY: 40 });
    fireEvent.click(screen.getByRole("menuitem", { name: /Переименовать/ }));
    const field = screen.getByRole("textbox", { name: "Название эскиза" });
    fireEvent.change(field, { target: { value: "  План балкона " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(sent("sketch_rename")).toEqual([{ id: "a", name: "План балкона" }]);
  });
});

describe("attaching from the sketch menu", () => {
  it("opens the picker for that sketch, marks its tasks and attaches another", async () => {
    await show();
    fireEvent.contextMenu(item("План кухни"), { clientX: 40, clientY: 60 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Прикрепить к задаче…" }));
    await settle();
    const picker = screen.getByRole("dialog", { name: "Прикрепить к задаче" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect([picker.style.left, picker.style.top, picker.style.width]).toEqual(["40px", "60px", "380px"]);
    expect(sent("attached_tasks")).toEqual([{ kind: "sketch", targetId: "a" }]);
    fireEvent.change(within(picker).getByRole("searchbox", { name: "Найти задачу" }), { target: { value: "к" } });
    await settle();
    const option = (title: string) => within(picker).getAllByRole("option").find((o) => o.textContent?.includes(title))!;
    expect(option("Купить плитку").getAttribute("aria-selected")).toBe("true");
    fireEvent.click(option("Ремонт кухни"));
    await settle();
    expect(sent("attach")).toEqual([{ kind: "sketch", targetId: "a", taskIds: ["t1"] }]);
    expect(option("Ремонт кухни").getAttribute("aria-selected")).toBe("true");
  });

  it("keeps the catalogue's keys away while the picker is open", async () => {
    await show();
    fireEvent.contextMenu(item("План кухни"), { clientX: 40, clientY: 60 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Прикрепить к задаче…" }));
    await settle();
    fireEvent.keyDown(document.body, { key: "n", code: "KeyN" });
    await settle();
    expect(sent("sketch_create")).toEqual([]);
  });
});

describe("the catalogue's marks are icons of the set", () => {
  const column = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) });
  it.each<[string, () => Promise<Element>, string]>([
    ["the current column sorted descending", async () => {
      fireEvent.click(screen.getByRole("button", { name: "Список" }));
      return column("Изменён");
    }, "IconArrowDown"],
    ["the current column sorted ascending", async () => {
      fireEvent.click(screen.getByRole("button", { name: "Список" }));
      fireEvent.click(column("Название"));
      await settle();
      return column("Название");
    }, "IconArrowUp"],
    ["a picked card's check mark", async () => {
      fireEvent.focus(item("План кухни"));
      fireEvent.click(item("Экран входа"), { ctrlKey: true });
      await settle();
      return item("Экран входа").querySelector(".sk-check")!;
    }, "IconCheck"],
  ])("%s draws its icon", async (_name, control, icon) => {
    await show();
    const el = await control();
    expect(el.textContent).not.toMatch(/[↑↓✓]/);
    expect(drawsIcon(el, icon)).toBe(true);
  });
});
