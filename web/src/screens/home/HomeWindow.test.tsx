import { StrictMode, useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { HomePage } = await import("./HomePage");
const { startHomeReads } = await import("./useHomeData");
const { windowItem } = await import("../../test/records");
const { drawsIcon } = await import("../../test/icons");
import type { WindowItem } from "../../lib/api";
import { expectMenuFollowsButton } from "../../test/menuAnchor";
const { task } = await import("../../test/tasks");

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
// Wednesday 5 March 2025, noon; the days ahead run to the end of Sunday the 9th.
const at = (d: number, h = 0, m = 0) => new Date(2025, 2, d, h, m).getTime();

const windows = () => fake.calls.filter((c) => c.cmd === "window_items").map((c) => c.args);
const block = (name: string) => screen.getByRole("region", { name });

let items: WindowItem[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(at(5, 12));
  fake.reset();
  items = [];
  fake.answer = (cmd) => {
    if (cmd === "window_items") return items;
    if (cmd === "focus_summary") return { totalMs: 0, sessions: 0, longestMs: 0, meditationMs: 0, meditationCount: 0, days: 1 };
    if (cmd === "settings_get" || cmd === "task") return null;
    return [];
  };
});
afterEach(() => vi.useRealTimers());

describe("Home's window of tasks", () => {
  it("asks once on mount, even when the effects run twice, and once per change of tasks", async () => {
    render(<StrictMode><HomePage owner="Аня" /></StrictMode>);
    await settle();
    expect(windows()).toEqual([{ fromMs: at(5), toMs: at(10) - 1, timezone: "Europe/Berlin", view: null }]);
    fake.emit("core-changed", { kinds: ["tasks", "occurrences"] });
    await settle();
    expect(windows()).toHaveLength(2);
    fake.emit("core-changed", { kinds: ["notes"] });
    await settle();
    expect(windows()).toHaveLength(2);
    fake.emit("core-changed", { kinds: ["recurrences"] });
    await settle();
    expect(windows()).toHaveLength(3);
  });

  it("splits the one window into today's block and the days ahead", async () => {
    items = [
      windowItem("встреча", { kind: "interval", start_at: at(5, 9), end_at: at(5, 10) }),
      windowItem("отчёт сегодня", { kind: "deadline", end_at: at(5, 18) }),
      windowItem("отчёт в пятницу", { kind: "deadline", end_at: at(7, 18) }),
      windowItem("счёт в воскресенье", { kind: "allDayDeadline", end_date: "2025-03-09" }),
      windowItem("поездка", { kind: "interval", start_at: at(8, 9), end_at: at(8, 20) }),
    ];
    render(<HomePage owner="Аня" />);
    await settle();
    const today = block("Сегодня").textContent!;
    const ahead = block("Ближайшее").textContent!;
    expect(["встреча", "отчёт сегодня"].filter((t) => today.includes(t))).toEqual(["встреча", "отчёт сегодня"]);
    expect(["отчёт в пятницу", "счёт в воскресенье", "поездка"].filter((t) => today.includes(t))).toEqual([]);
    expect(["отчёт в пятницу", "счёт в воскресенье"].filter((t) => ahead.includes(t))).toEqual(["отчёт в пятницу", "счёт в воскресенье"]);
    expect(["отчёт сегодня", "встреча", "поездка"].filter((t) => ahead.includes(t))).toEqual([]);
  });
});

// The start-up benchmark ends on the first frame that carries the mark, so it must not
// show before every read the blocks wait for has answered.
describe("Home's loaded mark", () => {
  const held = (hold: string) => {
    let release = () => {};
    const answer = fake.answer;
    fake.answer = (cmd, args) =>
      cmd === hold ? new Promise((r) => (release = () => r(answer(cmd, args)))) : answer(cmd, args);
    return () => release();
  };
  const mark = (container: HTMLElement) => container.querySelector(".screen.home")!.hasAttribute("data-loaded");

  it.each(["window_items", "settings_get", "notes"])("waits for %s and comes with the blocks", async (cmd) => {
    const release = held(cmd);
    const { container } = render(<HomePage owner="Аня" />);
    await settle();
    expect(mark(container)).toBe(false);
    expect(screen.queryByRole("region", { name: "Сегодня" })).toBeNull();
    release();
    await settle();
    expect(mark(container)).toBe(true);
    expect(block("Сегодня")).toBeTruthy();
  });
});

// The page's entry starts Home's reads before it mounts the interface; the first mount
// takes them instead of asking again, unless they are no longer true for what it shows.
describe("Home's reads started before the mount", () => {
  const mark = (container: HTMLElement) => container.querySelector(".screen.home")!.hasAttribute("data-loaded");
  const first = windowItem("встреча", { kind: "interval", start_at: at(5, 9), end_at: at(5, 10) });
  const later = windowItem("созвон", { kind: "interval", start_at: at(5, 15), end_at: at(5, 16) });

  it.each([false, true])("with the answers in, Home draws its blocks in its first render and asks nothing again (strict: %s)", async (strict) => {
    items = [first];
    await startHomeReads();
    const page = <HomePage owner="Аня" />;
    const { container } = render(strict ? <StrictMode>{page}</StrictMode> : page);
    expect(mark(container)).toBe(true);
    expect(block("Сегодня").textContent).toContain("встреча");
    const asked = fake.calls.length;
    await settle();
    expect(windows()).toHaveLength(1);
    expect(fake.calls.slice(asked).map((c) => c.cmd).filter((cmd) => cmd !== "plugin:event|listen")).toEqual([]);
  });

  it("with an answer still out, Home waits for it and does not ask again", async () => {
    let release = () => {};
    fake.answer = ((answer) => (cmd: string, args: Record<string, unknown>) =>
      cmd === "notes" ? new Promise((r) => (release = () => r(answer(cmd, args)))) : answer(cmd, args))(fake.answer);
    void startHomeReads();
    await settle();
    const { container } = render(<HomePage owner="Аня" />);
    await settle();
    expect(mark(container)).toBe(false);
    release();
    await settle();
    expect(mark(container)).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === "notes")).toHaveLength(1);
  });

  // The answers come in once the first render has committed and before its effects run,
  // as they may on a busy machine; rendered outside act(), as the page is, so that the
  // promises settle between the two.
  it("with the answers coming in between the first render and its effects, Home shows them", async () => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    fake.answer = ((answer) => async (cmd: string, args: Record<string, unknown>) => {
      await held;
      return answer(cmd, args);
    })(fake.answer);
    items = [first];
    void startHomeReads();
    const Release = () => {
      useLayoutEffect(() => release(), []);
      return null;
    };
    const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const wasAct = env.IS_REACT_ACT_ENVIRONMENT;
    env.IS_REACT_ACT_ENVIRONMENT = false;
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    try {
      root.render(<><HomePage owner="Аня" /><Release /></>);
      await vi.waitFor(() => expect(host.querySelector('section[aria-label="Сегодня"]')?.textContent).toContain("встреча"), { timeout: 2000 });
      expect(windows()).toHaveLength(1);
    } finally {
      root.unmount();
      host.remove();
      env.IS_REACT_ACT_ENVIRONMENT = wasAct;
    }
  });

  // Started on the 5th a minute before midnight; what the mount then reads and shows.
  it.each<[string, () => void, number[], string[]]>([
    ["nothing came between", () => {}, [at(5)], ["встреча"]],
    ["a change of other kinds came between", () => fake.emit("core-changed", { kinds: ["notes"] }), [at(5)], ["встреча"]],
    ["a change of tasks came between", () => fake.emit("core-changed", { kinds: ["tasks"] }), [at(5), at(5)], ["встреча", "созвон"]],
    ["the day turned between", () => vi.setSystemTime(at(6, 0, 1)), [at(5), at(6)], []],
  ])("when %s, the mount reads the window for the days it shows", async (_when, meanwhile, from, shown) => {
    vi.setSystemTime(at(5, 23, 59));
    items = [first];
    await startHomeReads();
    items = [first, later];
    meanwhile();
    render(<HomePage owner="Аня" />);
    await settle();
    expect(windows().map((w) => w.fromMs)).toEqual(from);
    expect(["встреча", "созвон"].filter((t) => block("Сегодня").textContent!.includes(t))).toEqual(shown);
  });
});

describe("Home's pictograms are icons of the set", () => {
  it.each<[string, () => Element, string]>([
    ["an open block's fold arrow", () => within(block("Сегодня")).getByRole("button", { name: "Свернуть" }), "IconChevronDown"],
    ["a folded block's fold arrow", () => {
      fireEvent.click(within(block("Сегодня")).getByRole("button", { name: "Свернуть" }));
      return within(block("Сегодня")).getByRole("button", { name: "Развернуть" });
    }, "IconChevronRight"],
    ["a task row's Действия", () => within(block("Сегодня")).getByRole("button", { name: "Действия" }), "IconMoreHorizontal"],
  ])("%s draws its icon", async (_name, control, icon) => {
    items = [windowItem("встреча", { kind: "interval", start_at: at(5, 9), end_at: at(5, 10) })];
    render(<HomePage owner="Аня" />);
    await settle();
    const el = control();
    expect(el.textContent).not.toMatch(/[▸▾⋯]/);
    expect(drawsIcon(el, icon)).toBe(true);
  });
});

describe("Home's block settings", () => {
  it("lists the blocks as the kit's checkboxes, the locked one disabled, and a row's label toggles its block", async () => {
    render(<HomePage owner="Аня" />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Настроить блоки" }));
    const boxes = screen.getAllByRole("checkbox");
    expect(boxes.map((b) => [b.getAttribute("aria-label"), b.className, (b as HTMLButtonElement).disabled])).toEqual([
      ["Быстрые команды", "cb on", false],
      ["Сегодня", "cb on", true],
      ["Ближайшее", "cb on", false],
      ["Привычки", "cb on", false],
      ["Фокус", "cb on", false],
      ["Записки", "cb on", false],
      ["Шаблон в работе", "cb on", false],
    ]);
    fireEvent.click(screen.getByText("кнопки под приветствием"));
    await settle();
    const stored = fake.calls.filter((c) => c.cmd === "settings_set").at(-1)!.args;
    expect([stored.key, JSON.parse(stored.value as string).hidden]).toEqual(["home.blocks", ["quick"]]);
  });
});

describe("a task row's menu", () => {
  it("stays under its «Действия» as the window grows", async () => {
    items = [windowItem("встреча", { kind: "interval", start_at: at(5, 9), end_at: at(5, 10) })];
    const answer = fake.answer;
    fake.answer = (cmd, args) => (cmd === "task" ? task(items[0].taskId, { title: "встреча" }) : answer(cmd, args));
    render(<HomePage owner="Аня" />);
    await settle();
    const button = within(block("Сегодня")).getByRole("button", { name: "Действия" });
    await expectMenuFollowsButton(button, async () => {
      fireEvent.click(button);
      await settle();
      return screen.getByRole("menu", { name: "Задача «встреча»" });
    });
  });
});
