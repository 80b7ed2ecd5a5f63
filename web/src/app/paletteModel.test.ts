// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import {
  NO_SOURCES, type PaletteItem, type PaletteSources, buildPaletteItems, fuzzyScore, paletteList, readQuery, settleSources, splitTitle,
} from "./paletteModel";

const item = (id: string, title: string, group: string, hint?: string): PaletteItem => ({ id, title, group, hint, onSelect: () => {} });
const items = [
  item("t1", "Купить молоко", "Задачи", "по дороге"),
  item("t2", "Отчёт за март", "Задачи"),
  item("n1", "Идеи для отпуска", "Записки", "#лето"),
  item("s1", "Схема кухни", "Эскизы"),
];

describe("readQuery", () => {
  it.each([
    { raw: "  > два слова ", want: { noteMode: true, text: "два слова" } },
    { raw: ">", want: { noteMode: true, text: "" } },
    { raw: " два слова", want: { noteMode: false, text: "два слова" } },
    { raw: "a > b", want: { noteMode: false, text: "a > b" } },
  ])("$raw", ({ raw, want }) => expect(readQuery(raw)).toEqual(want));
});

describe("paletteList", () => {
  it("offers a note first in note mode", () => {
    const list = paletteList(items, "> два слова");
    expect(list.creations.map((c) => c.kind === "create" && [c.what, c.text])).toEqual([["note", "два слова"], ["task", "два слова"]]);
  });

  it("offers a task first otherwise, and the note second", () => {
    const list = paletteList(items, "два слова");
    expect(list.creations.map((c) => c.kind === "create" && [c.what, c.value])).toEqual([
      ["task", "новая задача два слова"], ["note", "создать записку два слова"],
    ]);
  });

  it("lists every item in the given order for an empty query", () => {
    for (const raw of ["", ">", "  "]) {
      const list = paletteList(items, raw);
      expect(list.creations).toEqual([]);
      expect(list.groups.map((g) => [g.heading, g.entries.length])).toEqual([["Задачи", 2], ["Записки", 1], ["Эскизы", 1]]);
    }
  });

  it("is empty with no items and no query", () => {
    expect(paletteList([], "").empty).toBe(true);
    expect(paletteList([], "x").empty).toBe(false);
  });

  it("hides items that do not match and ranks groups by their best match", () => {
    const list = paletteList(items, "схема");
    expect(list.groups.map((g) => g.heading)).toEqual(["Эскизы"]);
    const hint = paletteList(items, "дороге");
    expect(hint.groups[0].entries.map((e) => e.kind === "item" && e.item.id)).toEqual(["t1"]);
  });

  it("never matches on the note prefix", () => {
    expect(paletteList([item("x", "a>b", "Задачи")], "> zzz").groups).toEqual([]);
  });
});

describe("fuzzyScore", () => {
  it("prefers word starts and consecutive letters", () => {
    expect(fuzzyScore("отчёт за март", "март")!).toBeGreaterThan(fuzzyScore("отчёт за март", "мрт")!);
    expect(fuzzyScore("купить молоко", "мол")!).toBeGreaterThan(fuzzyScore("комолок", "мол")!);
    expect(fuzzyScore("abc", "acb")).toBeNull();
    expect(fuzzyScore("Abc", "aB")).not.toBeNull();
  });

  // The letters of the query found first in a value are not always its best match.
  it.each([
    { query: "кот", better: "Накормить кота", worse: "Купить отвёртку" },
    { query: "план", better: "Полёт план", worse: "Пила, лампа, насос" },
    { query: "мол", better: "Тёмный молот", worse: "Мой лом" },
  ])("$query ranks «$better» above «$worse»", ({ query, better, worse }) => {
    expect(fuzzyScore(better, query)!).toBeGreaterThan(fuzzyScore(worse, query)!);
    const list = paletteList([item("w", worse, "Задачи"), item("b", better, "Задачи")], query);
    expect(list.groups[0].entries.map((e) => (e.kind === "item" ? e.item.id : ""))).toEqual(["b", "w"]);
  });

  it("marks the first occurrence case-insensitively", () => {
    expect(splitTitle("Купить МОЛОКО и молоко", "молоко")).toEqual(["Купить ", "МОЛОКО", " и молоко"]);
    expect(splitTitle("abc", "x")).toEqual(["abc", "", ""]);
  });
});

describe("ё and е are one letter", () => {
  const tree = [item("t1", "Ёлка нарядить", "Задачи"), item("t2", "Купить елку", "Задачи"), item("t3", "Отчёт", "Задачи")];
  it.each([
    { query: "ёлка", found: ["t1"], mark: ["", "Ёлка", " нарядить"] },
    { query: "елка", found: ["t1"], mark: ["", "Ёлка", " нарядить"] },
    { query: "ЁЛКУ", found: ["t2"], mark: ["Ёлка нарядить", "", ""] },
    { query: "отчет", found: ["t3"], mark: ["Ёлка нарядить", "", ""] },
  ])("$query", ({ query, found, mark }) => {
    const list = paletteList(tree, query);
    expect(list.groups.flatMap((g) => g.entries.map((e) => e.kind === "item" && e.item.id))).toEqual(found);
    expect(splitTitle("Ёлка нарядить", query)).toEqual(mark);
  });

  it("marks the letters as they are written in the title", () => {
    expect(splitTitle("Купить ЕЛКУ", "ёлку")).toEqual(["Купить ", "ЕЛКУ", ""]);
  });
});

describe("settleSources", () => {
  const ok = <T,>(value: T): PromiseFulfilledResult<T> => ({ status: "fulfilled", value });
  const refused: PromiseRejectedResult = { status: "rejected", reason: new Error("unknown command") };
  const fresh: PaletteSources = {
    tasks: [{ id: "t1", title: "Ёлка нарядить" }],
    notes: [{ id: "n1", text: "Идея" }],
    templates: [{ id: "p1", name: "Сборы" }],
    sketches: [{ id: "s1", name: "Кухня" }],
  };
  const reads = {
    tasks: ok(fresh.tasks), notes: ok(fresh.notes), templates: ok(fresh.templates), sketches: ok(fresh.sketches),
  };
  const headings = (src: PaletteSources) =>
    paletteList(buildPaletteItems(src, { openSection: () => {}, openTask: () => {}, openSketch: () => {} }), "").groups.map((g) => g.heading);

  it.each([
    { failing: "tasks", left: ["Записки", "Шаблоны", "Эскизы"] },
    { failing: "notes", left: ["Задачи", "Шаблоны", "Эскизы"] },
    { failing: "templates", left: ["Задачи", "Записки", "Эскизы"] },
    { failing: "sketches", left: ["Задачи", "Записки", "Шаблоны"] },
  ] as const)("a failing $failing read leaves the other groups listed", ({ failing, left }) => {
    expect(headings(settleSources(NO_SOURCES, { ...reads, [failing]: refused }))).toEqual(left);
  });

  it("keeps a group's previous records when its read fails, and takes the new ones otherwise", () => {
    const later = settleSources(fresh, {
      ...reads, tasks: refused, notes: ok([{ id: "n2", text: "Другая" }]),
    });
    expect(later.tasks).toEqual(fresh.tasks);
    expect(later.notes).toEqual([{ id: "n2", text: "Другая" }]);
    expect(later.templates).toEqual(fresh.templates);
  });
});

describe("buildPaletteItems", () => {
  const act = { openSection: vi.fn(), openTask: vi.fn(), openSketch: vi.fn() };
  const built = buildPaletteItems(
    {
      tasks: [{ id: "t1", title: "Купить хлеб", description: "к ужину" }, { id: "t2", title: "Позвонить", description: "" }],
      notes: [
        { id: "n1", text: "Идеи\nвторая строка", tags: ["лето", "море"] },
        { id: "n2", text: "Без тегов", tags: [] },
      ],
      templates: [{ id: "p1", name: "Сборы", description: null }],
      sketches: [{ id: "s1", name: "Кухня" }],
    },
    act,
  );

  it.each([
    { id: "t1", title: "Купить хлеб", group: "Задачи", hint: "к ужину" },
    { id: "t2", title: "Позвонить", group: "Задачи", hint: undefined },
    { id: "n1", title: "Идеи", group: "Записки", hint: "#лето #море" },
    { id: "n2", title: "Без тегов", group: "Записки", hint: undefined },
    { id: "p1", title: "Сборы", group: "Шаблоны", hint: undefined },
    { id: "s1", title: "Кухня", group: "Эскизы", hint: undefined },
  ])("$group $id", ({ id, title, group, hint }) => {
    const found = built.find((i) => i.id === id)!;
    expect({ title: found.title, group: found.group, hint: found.hint }).toEqual({ title, group, hint });
  });

  it("opens a task or a sketch by its id, and the section of the other kinds", () => {
    for (const i of built) i.onSelect();
    expect(act.openTask.mock.calls.map((c) => c[0])).toEqual(["t1", "t2"]);
    expect(act.openSection.mock.calls.map((c) => c[0])).toEqual(["notes", "notes", "templates"]);
    expect(act.openSketch).toHaveBeenCalledWith("s1");
  });
});
