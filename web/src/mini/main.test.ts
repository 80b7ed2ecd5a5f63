import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { createMiniPill, sessionTitle, shownMs } = await import("./main");
const { focusSession } = await import("../test/records");
import type { FocusSession } from "../lib/api";

const page = readFileSync(path.join(__dirname, "../../mini.html"), "utf8");
const body = page.slice(page.indexOf("<body>") + 6, page.indexOf("</body>"));

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const START = new Date(2025, 2, 5, 9, 0).getTime();

let running: FocusSession | null = null;
let theme: string | null = null;
let pill: ReturnType<typeof createMiniPill> | null = null;

const el = (sel: string) => document.querySelector<HTMLElement>(sel)!;
const shown = () => ({
  name: el("#pill .name").textContent,
  clock: el("#pill .clock").textContent,
  paused: el("#pill").classList.contains("paused"),
  pause: [el(".act.pause").getAttribute("aria-label"), el(".act.pause").classList.contains("resume")],
});
const sent = () => fake.calls.map((c) => c.cmd).filter((c) => c !== "focus_running" && c !== "settings_get");
const pointer = (type: string, target: Element, init: PointerEventInit = {}) =>
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, ...init }));

async function open() {
  document.body.innerHTML = body;
  pill = createMiniPill(document);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START + H + 5 * M + 9 * S);
  fake.reset();
  running = focusSession("s", START, null, { taskTitle: "Отчёт" });
  theme = null;
  fake.answer = (cmd) => {
    if (cmd === "focus_running") return running;
    if (cmd === "settings_get") return theme;
    return null;
  };
  document.documentElement.setAttribute("data-theme", "light");
});
afterEach(() => {
  pill?.dispose();
  pill = null;
  vi.useRealTimers();
});

describe("what the pill shows", () => {
  it.each([
    ["a task title", { taskTitle: " Отчёт " }, "Отчёт"],
    ["a blank task title", { taskTitle: "   " }, "Фокус"],
    ["no task", { taskTitle: null }, "Фокус"],
    ["a meditation", { kind: "meditation" as const, taskTitle: "   " }, "Медитация"],
  ])("the name of a session with %s", (_case, extra, want) => {
    expect(sessionTitle(focusSession("s", START, null, extra))).toBe(want);
  });

  it.each([
    ["a focus session counts up", {}, START + 20 * M, 20 * M],
    ["a meditation counts down", { kind: "meditation" as const, targetMs: 10 * M }, START + 4 * M, 6 * M],
    ["a meditation past its length stops at zero", { kind: "meditation" as const, targetMs: 10 * M }, START + 12 * M, 0],
    ["a meditation without a length counts up", { kind: "meditation" as const }, START + 4 * M, 4 * M],
  ])("%s", (_case, extra, now, want) => {
    expect(shownMs(focusSession("s", START, null, extra), now)).toBe(want);
  });
});

describe("the mini page", () => {
  it("is a pill and a hidden two-choice menu", () => {
    document.body.innerHTML = body;
    expect(el("#pill").title).toBe("Открыть Plavo · перетащите, чтобы передвинуть");
    expect(el("#pill .dot").getAttribute("aria-hidden")).toBe("true");
    expect([...document.querySelectorAll("#pill .act")].map((b) => [b.className, b.getAttribute("aria-label")])).toEqual([
      ["act pause", "Пауза"], ["act stop", "Стоп"],
    ]);
    expect(el("#menu").hidden).toBe(true);
    expect([...document.querySelectorAll("#menu [data-hide]")].map((b) => [(b as HTMLElement).dataset.hide, b.textContent])).toEqual([
      ["now", "Скрыть"], ["forever", "Не показывать"],
    ]);
  });

  it("ticks its own clock once a second and asks the core only on changes of sessions or tasks", async () => {
    await open();
    expect(shown()).toMatchObject({ name: "Отчёт", clock: "1:05:09", paused: false });
    await act(() => vi.advanceTimersByTime(3 * S));
    expect(shown().clock).toBe("1:05:12");
    expect(fake.calls.filter((c) => c.cmd === "focus_running")).toHaveLength(1);
    running = { ...running!, pausedAt: Date.now(), taskTitle: "Годовой отчёт" };
    fake.emit("core-changed", { kinds: ["tasks"] });
    await settle();
    await act(() => vi.advanceTimersByTime(5 * S));
    expect(shown()).toEqual({ name: "Годовой отчёт · пауза", clock: "1:05:12", paused: true, pause: ["Продолжить", true] });
    fake.emit("core-changed", { kinds: ["habits"] });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "focus_running")).toHaveLength(2);
  });

  it("keeps its last content when the session is gone or its read fails", async () => {
    await open();
    running = null;
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    fake.answer = (cmd) => {
      if (cmd === "focus_running") throw { message: "ошибка базы данных" };
      return null;
    };
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    await act(() => vi.advanceTimersByTime(2 * S));
    expect(shown()).toMatchObject({ name: "Отчёт", clock: "1:05:09" });
    el(".act.pause").click();
    await settle();
    expect(sent()).toEqual([]);
  });

  it("pauses, resumes and stops with its buttons, which neither drag nor open the main window", async () => {
    await open();
    const pause = el(".act.pause");
    pointer("pointerdown", pause);
    pointer("pointermove", pause, { screenX: 30 });
    pointer("pointerup", pause);
    pause.click();
    running = { ...running!, pausedAt: Date.now() };
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    pause.click();
    el(".act.stop").click();
    await settle();
    expect(sent()).toEqual(["focus_pause", "focus_resume", "focus_stop"]);
  });

  it("shows no stale tip after a press turns pause into resume: the tip tells the new state while the pointer rests", async () => {
    await open();
    const pause = el(".act.pause");
    const tip = () => {
      const t = document.querySelector<HTMLElement>('[role="tooltip"]');
      return t && !t.hidden ? t.textContent : null;
    };
    // The buttons' empty titles keep the pill's own title and the web view's tooltip off them.
    expect([pause.title, el(".act.stop").title]).toEqual(["", ""]);
    expect(tip()).toBeNull();
    pointer("pointerenter", pause, { bubbles: false });
    expect(tip()).toBe("Пауза");
    pointer("pointerdown", pause);
    pointer("pointerup", pause);
    pause.click();
    running = { ...running!, pausedAt: Date.now() };
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    await act(async () => { vi.advanceTimersByTime(2 * S); });
    expect([tip(), shown().pause]).toEqual(["Продолжить", ["Продолжить", true]]);
    pointer("pointerleave", pause, { bubbles: false });
    expect(tip()).toBeNull();
    pointer("pointerenter", el(".act.stop"), { bubbles: false });
    expect(tip()).toBe("Стоп");
    // The pill's right click trades it for the menu, and the tip goes with it.
    el("#pill").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(tip()).toBeNull();
  });

  it.each([
    ["a short press opens the main window", 3, ["focus_mini_open"]],
    ["a press moved 4 px drags the window and opens nothing", 4, ["plugin:window|start_dragging"]],
  ])("%s", async (_case, moved, want) => {
    await open();
    const name = el("#pill .name");
    pointer("pointerdown", name, { screenX: 100, screenY: 20 });
    pointer("pointermove", name, { screenX: 100, screenY: 20 + moved });
    // A move without the main button held is no drag.
    pointer("pointermove", name, { screenX: 100, screenY: 40, buttons: 0 });
    pointer("pointerup", name);
    await settle();
    expect(sent()).toEqual(want);
  });

  it("ignores a press of another button", async () => {
    await open();
    pointer("pointerdown", el("#pill"), { button: 2, buttons: 2 });
    pointer("pointerup", el("#pill"), { button: 2 });
    await settle();
    expect(sent()).toEqual([]);
  });

  it.each([
    ["Скрыть", "now", false],
    ["Не показывать", "forever", true],
  ])("the menu's %s hides the window with forever %s", async (_label, hide, forever) => {
    await open();
    const menu = el("#pill").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect([menu, el("#pill").hidden, el("#menu").hidden]).toEqual([false, true, false]);
    el(`#menu [data-hide="${hide}"]`).click();
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "focus_mini_hide")).toEqual([{ cmd: "focus_mini_hide", args: { forever } }]);
    expect([el("#pill").hidden, el("#menu").hidden]).toEqual([false, true]);
  });

  it("gives the pill back without a command when the pointer leaves the menu or on Escape", async () => {
    await open();
    for (const leave of [() => el("#menu").dispatchEvent(new PointerEvent("pointerleave")), () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))]) {
      el("#pill").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      const suppressed = !el("#menu").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      leave();
      expect([suppressed, el("#pill").hidden, el("#menu").hidden]).toEqual([true, false, true]);
    }
    await settle();
    expect(sent()).toEqual([]);
  });

  it("follows the theme at load and on every settings change; a failed read keeps it", async () => {
    theme = "dark";
    await open();
    expect(document.documentElement.dataset.theme).toBe("dark");
    theme = "Dark";
    fake.emit("core-changed", { kinds: ["settings", "focusSessions"] });
    await settle();
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(fake.calls.filter((c) => c.cmd === "focus_running")).toHaveLength(2);
    fake.answer = (cmd) => {
      if (cmd === "settings_get") throw { message: "нет" };
      return running;
    };
    document.documentElement.setAttribute("data-theme", "dark");
    fake.emit("core-changed", { kinds: ["settings"] });
    await settle();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });
});
