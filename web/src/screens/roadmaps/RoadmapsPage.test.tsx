import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { RoadmapsPage } = await import("./RoadmapsPage");
const { keptCurrent } = await import("./useRoadmaps");
const { roadmapSummary, milestoneView, milestoneTask } = await import("../../test/records");
const { task } = await import("../../test/tasks");
const { resetViewMemoryForTests } = await import("../../lib/viewMemory");
import type { MilestoneLink, MilestoneView, RoadmapSummary } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });

// What the core holds for one test.
let roadmaps: RoadmapSummary[] = [];
let milestones: MilestoneView[] = [];
let links: MilestoneLink[] = [];

function answer(cmd: string, args: Record<string, unknown>): unknown {
  switch (cmd) {
    case "roadmaps": return roadmaps;
    case "folders": return [];
    case "roadmap_board": {
      const r = roadmaps.find((x) => x.id === args.roadmapId)!;
      return { roadmap: { id: r.id, name: r.name, sortKey: r.sortKey }, milestones, links };
    }
    case "roadmap_create": return { id: "new", name: args.name, sortKey: "z" };
    case "milestone_create": return { ...milestoneView("m-new").milestone, canvasX: args.canvasX, canvasY: args.canvasY, title: args.title };
    case "task": return task(String(args.id), { title: "Эскиз" });
    case "roadmap_targets": return [{ id: "r1", name: "Проект", milestones: [
      { id: "A", title: "Дизайн", color: null, hasTask: true }, { id: "B", title: "Сборка", color: null, hasTask: false },
    ] }];
    case "settings_get": return null;
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const shell = (title: string) => screen.getByRole("group", { name: `Этап «${title}»` });
const canvas = () => screen.getByRole("application", { name: "Холст роадмэпа" });

async function show() {
  render(<RoadmapsPage />);
  await settle();
}

// A press at one screen point, moves, and a release; the canvas element sits at 0, 0.
async function dragFrom(el: Element, from: { x: number; y: number }, ...path: Array<{ x: number; y: number }>) {
  fireEvent.pointerDown(el, { clientX: from.x, clientY: from.y, button: 0 });
  for (const p of path) fireEvent.pointerMove(window, { clientX: p.x, clientY: p.y });
  fireEvent.pointerUp(window, { clientX: path.at(-1)?.x ?? from.x, clientY: path.at(-1)?.y ?? from.y });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2025, 2, 5, 10, 0));
  resetViewMemoryForTests();
  fake.reset();
  fake.answer = answer;
  roadmaps = [roadmapSummary("r1", { name: "Проект", tasksTotal: 12, tasksDone: 5, startDate: "2025-09-01", endDate: "2025-11-20" }), roadmapSummary("r2", { name: "Ремонт" })];
  // A at 0,0 and B at 400,0, both 280 × 240 in canvas units; the default view puts the origin at 40,40.
  milestones = [milestoneView("A", { title: "Дизайн" }), milestoneView("B", { title: "Сборка", canvasX: 400 })];
  links = [];
});
afterEach(() => vi.useRealTimers());

describe("list and loading", () => {
  it.each([
    { current: "r2", listed: ["r1", "r2"], kept: "r2" },
    { current: "gone", listed: ["r1", "r2"], kept: "r1" },
    { current: null, listed: [], kept: null },
  ])("current $current among $listed stays $kept", ({ current, listed, kept }) => {
    expect(keptCurrent(current, listed.map((id) => roadmapSummary(id)))).toBe(kept);
  });

  it("reads the list, takes the first roadmap and loads its board", async () => {
    await show();
    expect(sent("roadmaps")).toEqual([{ timezone: "Europe/Berlin" }]);
    expect(sent("roadmap_board")).toEqual([{ roadmapId: "r1", timezone: "Europe/Berlin" }]);
    expect(screen.getByText("2 роадмэпа")).toBeTruthy();
    expect(screen.getByText("5 из 12 · сен – ноя")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Проект/ }).getAttribute("aria-current")).toBe("true");
    expect(shell("Дизайн")).toBeTruthy();
  });

  it("creates a roadmap with the trimmed name and makes it current", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Новый роадмэп" }));
    const field = screen.getByRole("textbox", { name: "Название роадмэпа" });
    // The empty field says what it asks for.
    expect(field.getAttribute("placeholder")).toBe("Название роадмэпа");
    fireEvent.change(field, { target: { value: "  Переезд " } });
    roadmaps = [...roadmaps, roadmapSummary("new", { name: "Переезд" })];
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(sent("roadmap_create")).toEqual([{ name: "Переезд", position: { kind: "last" } }]);
    expect(sent("roadmap_board").at(-1)).toEqual({ roadmapId: "new", timezone: "Europe/Berlin" });
  });

  it.each([["Escape", "Escape", "Имя"], ["a blank name", "Enter", "   "]])("%s only closes the field", async (_, key, text) => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Новый роадмэп" }));
    const field = screen.getByRole("textbox", { name: "Название роадмэпа" });
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key });
    await settle();
    expect(sent("roadmap_create")).toEqual([]);
    expect(screen.getByRole("button", { name: "Новый роадмэп" })).toBeTruthy();
  });
});

describe("without roadmaps", () => {
  const original = window.matchMedia;
  afterEach(() => {
    window.matchMedia = original;
  });
  const narrowWindow = () => {
    window.matchMedia = ((q: string) => ({ matches: q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
  };

  it.each([["a wide window", false], ["a phone", true]])("on %s explains roadmaps and makes the first one from the empty state", async (_, phone) => {
    if (phone) narrowWindow();
    roadmaps = [];
    await show();
    const empty = screen.getByRole("region", { name: "Роадмэпов пока нет" });
    expect(empty.querySelector("h2")?.textContent).toBe("Роадмэпов пока нет");
    expect(empty.querySelector("p")?.textContent).toBe(
      "Роадмэп — это этапы большой работы: «Глава 2», «Предзащита», «Защита». Задачи внутрь перетаскиваются из «Задач» или заводятся прямо в этапе.",
    );
    fireEvent.click(within(empty).getByRole("button", { name: "Новый роадмэп" }));
    const field = screen.getByRole("textbox", { name: "Название роадмэпа" });
    fireEvent.change(field, { target: { value: " Диплом " } });
    roadmaps = [roadmapSummary("new", { name: "Диплом" })];
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(sent("roadmap_create")).toEqual([{ name: "Диплом", position: { kind: "last" } }]);
    expect(sent("roadmap_board").at(-1)).toEqual({ roadmapId: "new", timezone: "Europe/Berlin" });
    expect(screen.queryByRole("region", { name: "Роадмэпов пока нет" })).toBeNull();
  });

  it("shows no empty state before the first read answers", async () => {
    roadmaps = [];
    fake.answer = () => new Promise(() => {});
    render(<RoadmapsPage />);
    await settle();
    expect(screen.queryByText("Роадмэпов пока нет")).toBeNull();
  });

  it("frames the phone detail's view switch with Назад and Вперёд on the timeline", async () => {
    narrowWindow();
    await show();
    fireEvent.click(screen.getByRole("button", { name: /Проект/ }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Гант" }));
    const row = screen.getByRole("group", { name: "Вид роадмэпа" }).parentElement!;
    const order = [...row.children].map((el) => el.getAttribute("aria-label"));
    expect(order).toEqual(["Назад", "Вид роадмэпа", "Вперёд"]);
  });
});

describe("canvas", () => {
  it("creates a milestone at the double-clicked canvas point and opens its title for renaming", async () => {
    await show();
    fireEvent.doubleClick(canvas(), { clientX: 240.4, clientY: 440 });
    await settle();
    expect(sent("milestone_create")).toEqual([{ roadmapId: "r1", title: "Новый этап", canvasX: 200, canvasY: 400 }]);
    milestones = [...milestones, milestoneView("m-new", { title: "Новый этап", canvasX: 200, canvasY: 400 })];
    fake.emit("core-changed", { kinds: ["milestones"] });
    await settle();
    const field = screen.getByRole("textbox", { name: "Название этапа" });
    fireEvent.change(field, { target: { value: " Запуск " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(sent("milestone_update")).toEqual([{ id: "m-new", patch: { title: "Запуск" } }]);
  });

  it("selects a shell on a short press and moves it after 4 px", async () => {
    await show();
    await dragFrom(shell("Дизайн"), { x: 100, y: 100 }, { x: 103, y: 100 });
    expect(sent("milestone_update")).toEqual([]);
    expect(screen.getAllByRole("button", { name: /^Провести стрелку/ })).toHaveLength(4);
    await dragFrom(shell("Дизайн"), { x: 100, y: 100 }, { x: 130, y: 120 }, { x: 150, y: 160 });
    expect(sent("milestone_update")).toEqual([{ id: "A", patch: { canvasX: 50, canvasY: 60, canvasW: 280, canvasH: 240 } }]);
    // The new place shows at once, before the re-read.
    expect(shell("Дизайн").style.left).toBe("50px");
  });

  it("shows a refused move for 1.5 s, then the stored box again", async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(new Date(2025, 2, 5, 10, 0));
    fake.answer = (cmd, args) => {
      if (cmd === "milestone_update") throw { message: "Слишком далеко" };
      return answer(cmd, args);
    };
    await show();
    await dragFrom(shell("Дизайн"), { x: 100, y: 100 }, { x: 150, y: 100 });
    expect(shell("Дизайн").style.left).toBe("50px");
    await act(async () => { vi.advanceTimersByTime(1499); });
    expect(shell("Дизайн").style.left).toBe("50px");
    await act(async () => { vi.advanceTimersByTime(1); });
    expect(shell("Дизайн").style.left).toBe("0px");
  });

  it("draws an arrow from a side handle onto another shell", async () => {
    await show();
    await dragFrom(shell("Дизайн"), { x: 100, y: 100 });
    await dragFrom(screen.getByRole("button", { name: "Провести стрелку справа" }), { x: 320, y: 160 }, { x: 500, y: 150 }, { x: 560, y: 160 });
    expect(sent("milestone_link_add")).toEqual([{ fromId: "A", toId: "B" }]);
  });

  it("refuses an arrow that would close a circle and says why", async () => {
    links = [{ id: "l1", fromMilestoneId: "B", toMilestoneId: "A" }];
    await show();
    await dragFrom(shell("Дизайн"), { x: 100, y: 100 });
    const handle = screen.getByRole("button", { name: "Провести стрелку справа" });
    fireEvent.pointerDown(handle, { clientX: 320, clientY: 160, button: 0 });
    fireEvent.pointerMove(window, { clientX: 560, clientY: 160 });
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Так получится круг. Стрелка не прикрепится.");
    expect(shell("Сборка").className).toContain("bad");
    // The handle the arrow is drawn from shows itself live, the others do not.
    expect(handle.className).toContain("live");
    expect(screen.getByRole("button", { name: "Провести стрелку слева" }).className).not.toContain("live");
    fireEvent.pointerUp(window, { clientX: 560, clientY: 160 });
    await settle();
    expect(sent("milestone_link_add")).toEqual([]);
  });

  it("names the target in the tip and removes an arrow on a double click", async () => {
    links = [{ id: "l1", fromMilestoneId: "A", toMilestoneId: "B" }];
    await show();
    fireEvent.doubleClick(screen.getByRole("button", { name: /^Стрелка между этапами — двойной щелчок снимает/ }));
    expect(sent("milestone_link_remove")).toEqual([{ id: "l1" }]);
    await dragFrom(shell("Сборка"), { x: 500, y: 100 });
    fireEvent.pointerDown(screen.getByRole("button", { name: "Провести стрелку слева" }), { clientX: 440, clientY: 160, button: 0 });
    fireEvent.pointerMove(window, { clientX: 100, clientY: 100 });
    await settle();
    // B→A would close the circle through A→B.
    expect(screen.getByRole("status").textContent).toBe("Так получится круг. Стрелка не прикрепится.");
  });

  it("resizes a selected shell from its top left corner down to the smallest box", async () => {
    await show();
    await dragFrom(shell("Дизайн"), { x: 100, y: 100 });
    await dragFrom(screen.getByRole("separator", { name: "Размер: левый верхний угол" }), { x: 40, y: 40 }, { x: 190, y: 240 });
    expect(sent("milestone_update")).toEqual([{ id: "A", patch: { canvasX: 80, canvasY: 140, canvasW: 200, canvasH: 100 } }]);
  });

  it("adds tasks from the quick field, which stays open for the next one", async () => {
    await show();
    fireEvent.click(screen.getAllByRole("button", { name: "Задача…" })[0]);
    const field = screen.getByRole("textbox", { name: "Название задачи" });
    fireEvent.change(field, { target: { value: " Купить краску " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(sent("milestone_task_create")).toEqual([{ milestoneId: "A", title: "Купить краску" }]);
    expect((screen.getByRole("textbox", { name: "Название задачи" }) as HTMLInputElement).value).toBe("");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Название задачи" })).toBeNull();
  });

  it("ticks a task card done", async () => {
    milestones = [milestoneView("A", { title: "Дизайн" }, [milestoneTask(task("t1", { title: "Эскиз" }))])];
    await show();
    fireEvent.click(screen.getByRole("checkbox", { name: "Выполнить «Эскиз»" }));
    expect(sent("task_set_status")).toEqual([{ id: "t1", status: "done" }]);
  });

  it("zooms in steps from the panel and with Ctrl and the wheel", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Увеличить" }));
    expect(screen.getByText("125%")).toBeTruthy();
    fireEvent.wheel(canvas(), { deltaY: 100, ctrlKey: true, clientX: 10, clientY: 10 });
    fireEvent.wheel(canvas(), { deltaY: 100, ctrlKey: true, clientX: 10, clientY: 10 });
    expect(screen.getByText("85%")).toBeTruthy();
  });

  it("drops a task card before a card of another shell", async () => {
    milestones = [
      milestoneView("A", { title: "Дизайн" }, [milestoneTask(task("t1", { title: "Эскиз" }))]),
      milestoneView("B", { title: "Сборка", canvasX: 400 }, [milestoneTask(task("t2")), milestoneTask(task("t3"))]),
    ];
    await show();
    const card = document.querySelector('[data-task="t1"]')!;
    // Screen y 164 is canvas y 124 (the origin sits at 40): index 1 of B, before t3.
    await dragFrom(card, { x: 100, y: 140 }, { x: 300, y: 150 }, { x: 500, y: 164 });
    expect(sent("milestone_add_task")).toEqual([{ milestoneId: "B", taskId: "t1", position: { kind: "before", id: "t3" } }]);
  });

  it("carries a copy of the whole card with the pointer", async () => {
    milestones = [milestoneView("A", { title: "Дизайн" }, [milestoneTask(task("t1", { title: "Эскиз" }))])];
    await show();
    fireEvent.pointerDown(document.querySelector('[data-task="t1"]')!, { clientX: 100, clientY: 140, button: 0 });
    fireEvent.pointerMove(window, { clientX: 200, clientY: 150 });
    await settle();
    const copy = document.querySelector<HTMLElement>(".rc-float")!;
    expect(copy.textContent).toContain("Эскиз");
    expect(within(copy).getByRole("checkbox", { name: "Выполнить «Эскиз»" })).toBeTruthy();
    expect(copy.querySelector(".dot")).not.toBeNull();
    expect([copy.style.left, copy.style.top]).toEqual(["80px", "131px"]);
    fireEvent.pointerUp(window, { clientX: 200, clientY: 150 });
    await settle();
    expect(document.querySelector(".rc-float")).toBeNull();
  });
});

describe("timeline", () => {
  beforeEach(() => {
    milestones = [
      milestoneView("A", { title: "Дизайн" }, [milestoneTask(task("t1"), "2025-03-03", "2025-03-05")], { startDate: "2025-03-03", endDate: "2025-03-05" }),
      milestoneView("B", { title: "Сборка", canvasX: 400, canvasW: 300 }, [milestoneTask(task("t2")), milestoneTask(task("t3"))]),
    ];
  });

  async function showTimeline() {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Гант" }));
    fireEvent.click(screen.getByRole("button", { name: "Дни" }));
    await settle();
  }

  it("shifts a milestone by whole days and shows the label while dragging", async () => {
    await showTimeline();
    const bar = screen.getByRole("button", { name: "Полоса этапа «Дизайн»" });
    fireEvent.pointerDown(bar, { clientX: 100, button: 0 });
    fireEvent.pointerMove(window, { clientX: 144 });
    await settle();
    expect(screen.getByRole("status").textContent).toBe("+2 дн. · 5–7 мар · задачи едут вместе");
    fireEvent.pointerUp(window, { clientX: 144 });
    await settle();
    expect(sent("milestone_shift")).toEqual([{ id: "A", days: 2, timezone: "Europe/Berlin" }]);
  });

  it("only selects on the first touch of a bar; the next touch drags", async () => {
    await showTimeline();
    const bar = () => screen.getByRole("button", { name: "Полоса этапа «Дизайн»" });
    const touchDrag = async () => {
      fireEvent.pointerDown(bar(), { clientX: 100, button: 0, pointerType: "touch" });
      fireEvent.pointerMove(window, { clientX: 200 });
      fireEvent.pointerUp(window, { clientX: 200 });
      await settle();
    };
    await touchDrag();
    expect(bar().className).toContain("sel");
    expect(sent("milestone_shift")).toEqual([]);
    await touchDrag();
    expect(sent("milestone_shift")).toEqual([{ id: "A", days: 3, timezone: "Europe/Berlin" }]);
  });

  it("sends nothing for a drag shorter than half a day", async () => {
    await showTimeline();
    await dragFrom(screen.getByRole("button", { name: "Полоса этапа «Дизайн»" }), { x: 100, y: 0 }, { x: 114, y: 0 });
    expect(sent("milestone_shift")).toEqual([]);
  });

  it("shifts a task of an expanded milestone", async () => {
    await showTimeline();
    fireEvent.click(screen.getAllByRole("button", { name: "Развернуть" })[0]);
    await dragFrom(screen.getByRole("button", { name: "Полоса задачи «t1»" }), { x: 100, y: 0 }, { x: 40, y: 0 });
    expect(sent("task_shift")).toEqual([{ id: "t1", days: -2, timezone: "Europe/Berlin" }]);
  });

  it("shows the rows of milestones without dated tasks", async () => {
    await showTimeline();
    expect(screen.getByText("Пока нет задач с датами")).toBeTruthy();
    expect(screen.getByText("2 без даты")).toBeTruthy();
    expect(screen.getByText("0/2")).toBeTruthy();
  });

  // The default origin is Monday 10 February; at the days scale a day is 29.2 px.
  const dayX = (n: number) => n * 29.2 + 1;

  it("draws a new dated task on a milestone's row and names it in the draft", async () => {
    await showTimeline();
    const rowsArea = document.querySelector(".rg-rows")!;
    await dragFrom(rowsArea, { x: dayX(4), y: 10 }, { x: dayX(3), y: 10 }, { x: dayX(2), y: 10 });
    const field = screen.getByRole("textbox", { name: "Название новой задачи" });
    expect(field.getAttribute("placeholder")).toBe("Задача · 12–14 фев");
    fireEvent.change(field, { target: { value: " Макет " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(sent("milestone_task_create_dated")).toEqual([{ milestoneId: "A", title: "Макет", startDate: "2025-02-12", endDate: "2025-02-14" }]);
  });

  it("opens no draft for a press without a move, and a one-day draft on a double click", async () => {
    await showTimeline();
    const rowsArea = document.querySelector(".rg-rows")!;
    await dragFrom(rowsArea, { x: dayX(4), y: 10 });
    expect(screen.queryByRole("textbox", { name: "Название новой задачи" })).toBeNull();
    fireEvent.doubleClick(rowsArea, { clientX: dayX(4), clientY: 60 });
    expect(screen.getByRole("textbox", { name: "Название новой задачи" }).getAttribute("placeholder")).toBe("Задача · 14 фев");
  });

  it("gives an undated task three days from where it is dropped", async () => {
    await showTimeline();
    fireEvent.click(screen.getByRole("button", { name: "2 без даты" }));
    const pop = screen.getByRole("dialog", { name: "Без даты" });
    expect(pop.textContent).toContain("Без даты — тяни на шкалу, чтобы назначить");
    fireEvent.pointerDown(screen.getByText("t2"), { clientX: 0, clientY: 0, button: 0 });
    fireEvent.pointerMove(window, { clientX: dayX(5), clientY: 10 });
    await settle();
    // The milestone is folded, so the three-day ghost and its range run on the milestone's row.
    expect(document.querySelector(".rg-mrow .rg-draft")).not.toBeNull();
    expect(screen.getByRole("status").textContent).toBe("15–17 фев");
    fireEvent.pointerUp(window, { clientX: dayX(5), clientY: 10 });
    await settle();
    expect(sent("task_set_bounds")).toEqual([{ id: "t2", startDate: "2025-02-15", endDate: "2025-02-17", timezone: "Europe/Berlin" }]);
    expect(screen.queryByRole("dialog", { name: "Без даты" })).toBeNull();
  });

  it("opens the undated pop-up from the keyboard: the focus goes in, Tab stays inside, Escape closes it and gives the focus back", async () => {
    await showTimeline();
    const chip = screen.getByRole("button", { name: "2 без даты" });
    chip.focus();
    fireEvent.click(chip);
    const pop = screen.getByRole("dialog", { name: "Без даты" });
    expect(pop.contains(document.activeElement)).toBe(true);
    for (const shiftKey of [false, true]) {
      const tab = fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
      expect({ shiftKey, inside: pop.contains(document.activeElement), passed: tab }).toEqual({ shiftKey, inside: true, passed: false });
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Без даты" })).toBeNull();
    expect(document.activeElement).toBe(chip);
  });

  it("stretches the start of a selected task but not past its end", async () => {
    await showTimeline();
    fireEvent.click(screen.getAllByRole("button", { name: "Развернуть" })[0]);
    await dragFrom(screen.getByRole("button", { name: "Полоса задачи «t1»" }), { x: 700, y: 0 });
    expect(sent("task_shift")).toEqual([]);
    await dragFrom(screen.getByRole("separator", { name: "Начало «t1»" }), { x: 700, y: 0 }, { x: 700 + 5 * 29.2, y: 0 });
    expect(sent("task_set_bounds")).toEqual([{ id: "t1", startDate: "2025-03-05", endDate: "2025-03-05", timezone: "Europe/Berlin" }]);
  });

  it("creates a milestone from the Этап row at the next free canvas spot", async () => {
    await showTimeline();
    fireEvent.click(screen.getByRole("button", { name: "Этап" }));
    const field = screen.getByRole("textbox", { name: "Название нового этапа" });
    fireEvent.change(field, { target: { value: "Тесты" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(sent("milestone_create")).toEqual([{ roadmapId: "r1", title: "Тесты", canvasX: 760, canvasY: 0 }]);
  });
});

describe("header and menus", () => {
  it("pages the timeline by its length, snapped to the scale, and goes back to today", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Гант" }));
    // Weeks by default: the Monday of the week 21 days before Wednesday 5 March.
    expect(screen.getAllByText("нед 7")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Вперёд" }));
    // 70 days later is Monday 28 April.
    expect(screen.getByText("28 апр")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Сегодня" }));
    // Today minus 23 days is 10 February, a Monday.
    expect(screen.getByText("10 фев")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Месяцы" }));
    expect(screen.getByText("Февраль")).toBeTruthy();
  });

  it("removes a milestone's colour when the current one is chosen again and tells what stays", async () => {
    milestones = [milestoneView("A", { title: "Дизайн", color: "sky" }, [milestoneTask(task("t1")), milestoneTask(task("t2"))])];
    await show();
    fireEvent.contextMenu(shell("Дизайн"), { clientX: 50, clientY: 50 });
    expect(screen.getByRole("menu", { name: "Этап «Дизайн»" })).toBeTruthy();
    expect(screen.getByText("2 задачи останутся в своих папках")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Цвет: sky" }));
    fireEvent.click(screen.getByRole("button", { name: "Цвет: rose" }));
    expect(sent("milestone_update")).toEqual([{ id: "A", patch: { color: null } }, { id: "A", patch: { color: "rose" } }]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Удалить оболочку" }));
    expect(sent("milestone_delete")).toEqual([{ id: "A" }]);
  });

  it("puts a task into another milestone from the task menu's add-to view", async () => {
    milestones = [milestoneView("A", { title: "Дизайн" }, [milestoneTask(task("t1", { title: "Эскиз" }))]), milestoneView("B", { title: "Сборка", canvasX: 400 })];
    await show();
    fireEvent.contextMenu(document.querySelector('[data-task="t1"]')!, { clientX: 80, clientY: 150 });
    await settle();
    fireEvent.click(screen.getByRole("menuitem", { name: /Добавить в…/ }));
    await settle();
    expect(sent("roadmap_targets")).toEqual([{ taskId: "t1" }]);
    expect(screen.getByRole("menuitemcheckbox", { name: /Дизайн/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Сборка/ }));
    expect(sent("milestone_add_task")).toEqual([{ milestoneId: "B", taskId: "t1", position: { kind: "last" } }]);
  });

  it("bulk-deletes picked milestones and drops the roadmap pick when milestones are picked", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: /Ремонт/ }), { ctrlKey: true });
    await settle();
    fireEvent.pointerDown(shell("Сборка"), { ctrlKey: true, button: 0 });
    fireEvent.click(screen.getByRole("button", { name: "Удалить" }));
    expect(sent("milestones_delete")).toEqual([{ ids: ["B"] }]);
    expect(sent("roadmaps_delete")).toEqual([]);
  });
});
