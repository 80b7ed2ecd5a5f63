import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { TemplatesPage } = await import("./TemplatesPage");
const { useAppStore } = await import("../../lib/store");
import type { RunItem, RunView, TemplateItem, TemplateSection, TemplateSummary, TemplateView } from "../../lib/api";
import { expectMenuFollowsButton } from "../../test/menuAnchor";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });

// A small core for one test: templates with their sections, items and runs, and the runs'
// items. It answers the reads from this state; the writes a test looks at are in fake.calls.
type Tpl = { id: string; name: string; description: string | null; sections: TemplateSection[]; items: TemplateItem[]; runIds: string[] };
let tpls: Tpl[] = [];
let runs: Record<string, RunView> = {};
let refuse: Record<string, string> = {};
let nextId = 0;

const sec = (id: string, title: string): TemplateSection => ({ id, title, sortKey: id });
const itm = (id: string, text: string, sectionId: string | null = null): TemplateItem => ({ id, sectionId, text, sortKey: id });
const runItem = (id: string, text: string, extra: Partial<RunItem> = {}): RunItem => ({
  id, text, sectionTitle: null, checked: false, isExtra: false, sortKey: id, ...extra,
});
function addTemplate(id: string, name: string, items: TemplateItem[] = [], sections: TemplateSection[] = []): Tpl {
  const t = { id, name, description: null, sections, items, runIds: [] };
  tpls.push(t);
  return t;
}
function addRun(id: string, t: Tpl | null, items: RunItem[], extra: Partial<RunView["run"]> = {}, alive = true): RunView {
  const done = items.filter((i) => i.checked).length;
  const view: RunView = {
    run: { id, templateId: t?.id ?? "gone", name: null, runDate: "2025-03-05", finishedAt: null, ...extra },
    templateName: t?.name ?? "шаблон удалён", templateAlive: alive && !!t, items, done, total: items.length,
  };
  runs[id] = view;
  t?.runIds.push(id);
  return view;
}

const summary = (t: Tpl): TemplateSummary => {
  const running = t.runIds.find((r) => runs[r]?.run.finishedAt === null) ?? null;
  return {
    template: { id: t.id, name: t.name, description: t.description, color: null, sortKey: t.id },
    items: t.items.length, sections: t.sections.length, runs: t.runIds.length, lastRunDate: null, runningRunId: running, updatedAt: 0,
  };
};
const view = (t: Tpl): TemplateView => ({
  template: summary(t).template, sections: t.sections, items: t.items, updatedAt: 0,
  runs: t.runIds.map((r) => ({ run: runs[r].run, done: runs[r].done, total: runs[r].total })),
});

function answer(cmd: string, args: Record<string, unknown>): unknown {
  if (refuse[cmd]) throw { message: refuse[cmd] };
  switch (cmd) {
    case "templates": return tpls.map(summary);
    case "template": {
      const t = tpls.find((x) => x.id === args.id);
      if (!t) throw { message: `шаблона ${String(args.id)} нет` };
      return view(t);
    }
    case "run": return runs[String(args.id)];
    case "template_create": return summary(addTemplate(`t${++nextId}`, String(args.name))).template;
    case "run_start": {
      const t = tpls.find((x) => x.id === args.templateId)!;
      return addRun(`r${++nextId}`, t, t.items.map((i) => runItem(`ri${i.id}`, i.text))).run;
    }
    case "run_item_add": return runItem(`extra${++nextId}`, String(args.text), { isExtra: true, sectionTitle: args.sectionTitle as string | null });
    case "template_delete": {
      tpls = tpls.filter((t) => t.id !== args.id);
      return null;
    }
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
async function changed(...kinds: string[]) {
  fake.emit("core-changed", { kinds });
  await settle();
}
async function show() {
  render(<TemplatesPage />);
  await settle();
}
async function type(field: HTMLElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
  fireEvent.keyDown(field, { key: "Enter" });
  await settle();
}
const addField = () => screen.getByRole("textbox", { name: "Пункт, или #Секция" });
const listRow = (name: string) => within(document.querySelector<HTMLElement>(".tp-list")!).getByText(name).closest(".li") as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2025, 2, 5, 10, 0));
  fake.reset();
  fake.answer = answer;
  tpls = [];
  runs = {};
  refuse = {};
  nextId = 0;
  useAppStore.setState({ pendingOpen: null });
});
afterEach(() => vi.useRealTimers());

describe("a new user", () => {
  it("starts from an example: an empty template of that name opens with its add row", async () => {
    await show();
    const empty = screen.getByRole("region", { name: "Шаблонов пока нет" });
    expect(within(empty).getAllByRole("button").map((b) => b.textContent)).toEqual(
      ["Новый шаблон", "Перелёт: что взять", "Перед экзаменом", "Уборка", "Недельный обзор"],
    );
    fireEvent.click(within(empty).getByRole("button", { name: "Уборка" }));
    await settle();
    expect(sent("template_create")).toEqual([{ name: "Уборка", position: { kind: "last" } }]);
    await changed("templates");
    expect(sent("template").at(-1)).toEqual({ id: "t1" });
    expect(screen.getByRole("heading", { name: "Уборка" })).toBeTruthy();
    expect(screen.getByText("пока ни одного пункта")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Использовать" }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(addField());
  });

  it.each([
    ["a section", "#Покупки", [{ templateId: "a", title: "Покупки" }], []],
    ["a bare #", "#", [], []],
    ["# and spaces", "#   ", [], []],
    ["only spaces", "   ", [], []],
    ["an item", " Пылесос ", [], [{ templateId: "a", sectionId: null, text: "Пылесос", position: { kind: "last" } }]],
  ])("the add row of a template takes %s, then stays open and empty", async (_name, text, sections, items) => {
    addTemplate("a", "Уборка");
    await show();
    await type(addField(), text);
    expect(sent("section_create")).toEqual(sections);
    expect(sent("item_create")).toEqual(items);
    expect((addField() as HTMLInputElement).value).toBe("");
  });

  it("shows a section added first to an empty template, with its own add row", async () => {
    addTemplate("a", "Сборы", [], [sec("s1", "Документы")]);
    await show();
    expect(screen.getByRole("heading", { name: "Документы" })).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Добавить пункт" })[0]);
    await type(addField(), "Паспорт");
    expect(sent("item_create")).toEqual([{ templateId: "a", sectionId: "s1", text: "Паспорт", position: { kind: "last" } }]);
  });

  it("puts the lines typed after a section line into that section, each where the focus lands", async () => {
    const t = addTemplate("a", "Поездка");
    // This core keeps what is written, as the real one does.
    fake.answer = (cmd, args) => {
      if (cmd === "section_create") {
        const section = sec(`s${++nextId}`, String(args.title));
        t.sections = [...t.sections, section];
        return section;
      }
      if (cmd === "item_create") {
        const item = itm(`i${++nextId}`, String(args.text), args.sectionId as string | null);
        t.items = [...t.items, item];
        return item;
      }
      return answer(cmd, args);
    };
    await show();
    for (const line of ["#Документы", "Паспорт", "Билеты", "#Одежда", "Рубашки"]) {
      await type(document.activeElement as HTMLElement, line);
      await changed("templates");
    }
    const [docs, clothes] = t.sections.map((x) => x.id);
    expect(sent("item_create").map((a) => [a.text, a.sectionId])).toEqual([["Паспорт", docs], ["Билеты", docs], ["Рубашки", clothes]]);
    const group = (title: string) => screen.getByRole("region", { name: title });
    expect(["Документы", "Одежда"].map((title) => [
      within(group(title)).getAllByText(/^\d+$/).map((e) => e.textContent),
      [...group(title).querySelectorAll(".tp-text")].map((e) => e.textContent),
    ])).toEqual([[["2"], ["Паспорт", "Билеты"]], [["1"], ["Рубашки"]]]);
  });
});

describe("refusals", () => {
  it("shows a refused item and gives its text back to the field", async () => {
    addTemplate("a", "Уборка");
    refuse.item_create = "пункт длиннее 500 символов";
    await show();
    await type(addField(), "очень длинный пункт");
    expect(screen.getByRole("alert").textContent).toContain("пункт длиннее 500 символов");
    expect((addField() as HTMLInputElement).value).toBe("очень длинный пункт");
  });

  it("keeps the new-template field and its name when the core refuses it", async () => {
    refuse.template_create = "название длиннее 200 символов";
    await show();
    fireEvent.click(screen.getAllByRole("button", { name: "Новый шаблон" })[0]);
    await type(screen.getByRole("textbox", { name: "Название шаблона" }), "Слишком длинное");
    expect(screen.getByRole("alert").textContent).toContain("название длиннее 200 символов");
    expect((screen.getByRole("textbox", { name: "Название шаблона" }) as HTMLInputElement).value).toBe("Слишком длинное");
  });

  it("sends no unchanged or blank renames", async () => {
    addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addRun("r1", tpls[0], [runItem("x", "Паспорт")], { name: "Поездка" });
    await show();
    fireEvent.doubleClick(screen.getByText("Паспорт"));
    await type(screen.getByRole("textbox", { name: "Пункт" }), "  Паспорт ");
    expect(sent("item_rename")).toEqual([]);
    act(() => useAppStore.getState().openTarget({ kind: "run", id: "r1" }));
    await settle();
    fireEvent.doubleClick(screen.getByRole("heading", { name: "Поездка" }));
    await type(screen.getByRole("textbox", { name: "Название необязательно" }), "   ");
    expect(sent("run_rename")).toEqual([]);
    expect(screen.getByRole("heading", { name: "Поездка" })).toBeTruthy();
  });

  it("draws the template's and the run's titles in the title type", async () => {
    addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addRun("r1", tpls[0], [runItem("x", "Паспорт")], { name: "Поездка" });
    await show();
    expect(screen.getByRole("heading", { name: "Сборы" }).classList).toContain("h-title");
    act(() => useAppStore.getState().openTarget({ kind: "run", id: "r1" }));
    await settle();
    expect(screen.getByRole("heading", { name: "Поездка" }).classList).toContain("h-title");
  });
});

describe("runs", () => {
  it("starts a run on today's date and opens it", async () => {
    addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Использовать" }));
    await settle();
    expect(sent("run_start")).toEqual([{ templateId: "a", runDate: "2025-03-05", name: null }]);
    expect(screen.getByText("Прогон шаблона")).toBeTruthy();
    expect(screen.getByText("ср 5 мар 2025")).toBeTruthy();
    expect(screen.getByText("0 / 1")).toBeTruthy();
  });

  it("adds a one-off item as typed, offers it to the template and sends it there", async () => {
    const t = addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addRun("r1", t, [runItem("x", "Паспорт")]);
    await show();
    act(() => useAppStore.getState().openTarget({ kind: "run", id: "r1" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Добавить пункт" }));
    await type(addField(), "#Покупки");
    expect(sent("run_item_add")).toEqual([{ runId: "r1", sectionTitle: null, text: "#Покупки" }]);
    runs.r1.items.push(runItem("extra1", "#Покупки", { isExtra: true }));
    await changed("runs");
    expect(screen.getByText("Пункт только в этом прогоне. Добавить в шаблон?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "В шаблон" }));
    await settle();
    expect(sent("run_item_to_template")).toEqual([{ id: "extra1" }]);
    expect(screen.queryByText(/Пункт только в этом прогоне/)).toBeNull();
  });

  it("a run whose template is gone shows its name as text and suggests nothing", async () => {
    addTemplate("b", "Другой");
    addRun("r1", null, [runItem("x", "Пункт", { isExtra: true })]);
    await show();
    act(() => useAppStore.getState().openTarget({ kind: "run", id: "r1" }));
    await settle();
    expect(screen.queryByRole("button", { name: "шаблон удалён" })).toBeNull();
    expect(screen.getByText("шаблон удалён")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Добавить пункт" }));
    await type(addField(), "Ещё");
    expect(sent("run_item_add")).toHaveLength(1);
    expect(screen.queryByText(/Пункт только в этом прогоне/)).toBeNull();
    fireEvent.contextMenu(screen.getByText("Пункт"));
    const menu = screen.getByRole("menu", { name: "Пункт прогона" });
    expect(within(menu).queryByText("Добавить в шаблон")).toBeNull();
    expect(within(menu).getByText("Удалить пункт")).toBeTruthy();
  });

  it("a finished run has disabled boxes and opens again", async () => {
    const t = addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addRun("r1", t, [runItem("x", "Паспорт", { checked: true })], { finishedAt: new Date(2025, 2, 5, 9, 30).getTime() });
    await show();
    act(() => useAppStore.getState().openTarget({ kind: "run", id: "r1" }));
    await settle();
    const box = screen.getByRole("checkbox", { name: "Отметить «Паспорт»" }) as HTMLButtonElement;
    expect(box.disabled).toBe(true);
    expect(screen.getByText("Завершён 5 мар, 09:30")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Добавить пункт" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Открыть снова" }));
    await settle();
    expect(sent("run_finish")).toEqual([{ id: "r1", finished: false }]);
    runs.r1.run.finishedAt = null;
    await changed("runs");
    expect((screen.getByRole("checkbox", { name: "Отметить «Паспорт»" }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole("button", { name: "Завершить прогон" })).toBeTruthy();
  });
});

describe("the list", () => {
  it("deleting the opened template through its menu opens the first remaining one", async () => {
    addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addTemplate("b", "Уборка");
    addRun("r1", tpls[1], []);
    await show();
    fireEvent.click(listRow("Уборка"));
    await settle();
    fireEvent.contextMenu(listRow("Уборка"));
    const menu = screen.getByRole("menu", { name: "Шаблон" });
    expect(within(menu).getByText("1 прогон останутся в истории")).toBeTruthy();
    fireEvent.click(within(menu).getByText("Удалить шаблон"));
    await settle();
    expect(sent("template_delete")).toEqual([{ id: "b" }]);
    await changed("templates");
    expect(screen.getByRole("heading", { name: "Сборы" })).toBeTruthy();
    expect(sent("runs_delete")).toEqual([]);
  });

  it("Delete with a menu open keeps the picks; picking a template clears the run picks", async () => {
    const t = addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addTemplate("b", "Уборка");
    addRun("r1", t, [], { finishedAt: 1 });
    addRun("r2", t, [], { finishedAt: 2 });
    await show();
    const history = screen.getByRole("region", { name: "Прогоны" });
    const [first, second] = within(history).getAllByRole("button");
    fireEvent.click(first, { ctrlKey: true });
    fireEvent.click(second, { ctrlKey: true });
    expect(screen.getByRole("toolbar", { name: "Выбранное" }).textContent).toContain("2 выбрано");

    fireEvent.contextMenu(first);
    const menu = screen.getByRole("menu", { name: "Прогон" });
    fireEvent.keyDown(within(menu).getAllByRole("menuitem")[0], { key: "Delete" });
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(sent("runs_delete")).toEqual([]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.click(listRow("Сборы"), { ctrlKey: true });
    expect(screen.getByRole("toolbar", { name: "Выбранное" }).textContent).toContain("1 выбрано");
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(sent("templates_delete")).toEqual([{ ids: ["a"] }]);
    expect(sent("runs_delete")).toEqual([]);
  });

  it("search narrows the rows by name in any case, and the group keeps counting all templates", async () => {
    addTemplate("a", "Сборы в отпуск");
    addTemplate("b", "Уборка");
    addTemplate("c", "Большие СБОРЫ");
    await show();
    fireEvent.change(screen.getByRole("searchbox", { name: "Найти шаблон" }), { target: { value: "  сборы " } });
    const rows = [...document.querySelectorAll(".tp-list .tp-row b")].map((b) => b.textContent);
    expect(rows).toEqual(["Сборы в отпуск", "Большие СБОРЫ"]);
    expect(screen.getByRole("heading", { name: "Шаблоны 3" })).toBeTruthy();
  });

  it("drops the answer for an entry that is no longer opened", async () => {
    addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addTemplate("b", "Уборка", [itm("i2", "Пылесос")]);
    await show();
    let release: (() => void) | null = null;
    const plain = fake.answer;
    fake.answer = (cmd, args) => {
      if (cmd === "template" && args.id === "b") {
        const late = plain(cmd, args);
        return new Promise((resolve) => {
          release = () => resolve(late);
        });
      }
      return plain(cmd, args);
    };
    fireEvent.click(listRow("Уборка"));
    await settle();
    fireEvent.click(listRow("Сборы"));
    await settle();
    act(() => release!());
    await settle();
    expect(screen.getByRole("heading", { name: "Сборы" })).toBeTruthy();
    expect(screen.queryByText("Пылесос")).toBeNull();
  });
});

describe("the compact layout", () => {
  const original = window.matchMedia;
  beforeEach(() => {
    window.matchMedia = ((q: string) => ({ matches: q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
  });
  afterEach(() => {
    window.matchMedia = original;
  });

  it("shows the list, then the opened entry alone; back and Escape return to the list", async () => {
    const t = addTemplate("a", "Сборы", [itm("i1", "Паспорт")]);
    addRun("r1", t, [runItem("x", "Паспорт")], { name: "Поездка" });
    await show();
    // The list alone: the first template is opened, but its items are not shown.
    expect(screen.queryByText("Паспорт")).toBeNull();
    fireEvent.click(listRow("Сборы"));
    await settle();
    expect(screen.getByText("Паспорт")).toBeTruthy();
    expect(screen.getByText("Шаблон", { selector: ".head-caption" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "К шаблонам" }));
    expect(document.querySelector(".tp-list")).toBeTruthy();

    act(() => useAppStore.getState().openTarget({ kind: "run", id: "r1" }));
    await settle();
    expect(screen.getByText("Прогон", { selector: ".head-caption" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Поездка" })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(document.querySelector(".tp-list")).toBeTruthy();
  });
});

describe("an item's menu", () => {
  it.each([
    // The first template opens by itself; a run is opened as from a link.
    { name: "a template's item", run: null, menu: "Пункт шаблона" },
    { name: "a run's item", run: "r1", menu: "Пункт прогона" },
  ])("$name stays under its «Действия» as the window grows", async ({ run, menu }) => {
    const t = addTemplate("a", "Утро", [itm("i1", "Зарядка")]);
    addRun("r1", t, [runItem("x1", "Зарядка")]);
    await show();
    if (run) {
      act(() => useAppStore.getState().openTarget({ kind: "run", id: run }));
      await settle();
    }
    const row = document.querySelector<HTMLElement>(".tp-item")!;
    expect(row.textContent).toContain("Зарядка");
    const button = within(row).getByRole("button", { name: "Действия" });
    await expectMenuFollowsButton(button, async () => {
      fireEvent.click(button);
      await settle();
      return screen.getByRole("menu", { name: menu });
    });
  });
});
