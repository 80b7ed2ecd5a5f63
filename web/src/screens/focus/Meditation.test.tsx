import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { FocusPage } = await import("./FocusPage");
const { useAppStore } = await import("../../lib/store");
const { focusSession } = await import("../../test/records");

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const advance = (ms: number) => act(async () => { vi.advanceTimersByTime(ms); });
const M = 60_000;
const NOW = new Date(2025, 2, 5, 10, 0).getTime();

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const key = (k: string) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k, code: k === "Escape" ? "Escape" : `Key${k.toUpperCase()}` });
const overlay = () => screen.queryByRole("dialog", { name: "Медитация" });
const line = () => overlay()!.querySelector(".med-ask, .med-line")?.textContent ?? null;

async function showMeditation() {
  render(<FocusPage />);
  await settle();
  fireEvent.click(within(screen.getByRole("group", { name: "Режим" })).getByRole("button", { name: "Медитация" }));
}

async function start(minutes: string) {
  await showMeditation();
  if (minutes !== "5") {
    fireEvent.click(screen.getByRole("button", { name: "своя…" }));
    const field = screen.getByLabelText("Своя длительность, минут");
    fireEvent.change(field, { target: { value: minutes } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
  }
  fireEvent.click(screen.getByRole("button", { name: "Начать" }));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  fake.reset();
  fake.answer = (cmd, args) => {
    if (cmd === "focus_start") return focusSession("m", NOW, null, { kind: "meditation", targetMs: args.targetMs as number });
    if (cmd === "focus_stop") return focusSession("m", NOW, Date.now(), { kind: "meditation" });
    if (cmd === "focus_sessions" || cmd === "tasks_in_folder") return [];
    return null;
  };
  useAppStore.setState({ running: null });
});
afterEach(() => vi.useRealTimers());

describe("meditation setup", () => {
  it("starts at 5 minutes and takes a typed length only from 1 to 240", async () => {
    await showMeditation();
    expect(screen.getByRole("heading", { name: "Посидеть в тишине" })).toBeTruthy();
    expect(screen.getByText(/Выйти — Esc дважды\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "5 минут" }).getAttribute("aria-pressed")).toBe("true");
    const own = (text: string, leave: "Enter" | "Escape" = "Enter") => {
      fireEvent.click(screen.getByRole("button", { name: /своя…|\d+ мин$/ }));
      const field = screen.getByLabelText("Своя длительность, минут") as HTMLInputElement;
      expect(document.activeElement).toBe(field);
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key: leave });
      if (leave === "Enter") fireEvent.blur(field);
      return screen.getByRole("button", { name: /своя…|\d+ мин$/ }).textContent;
    };
    expect(["0", "241", "abc", "2,5"].map((t) => own(t))).toEqual(["своя…", "своя…", "своя…", "своя…"]);
    // 3 is one of the presets, so the own button stays free.
    expect(own("2.6")).toBe("своя…");
    expect(screen.getByRole("button", { name: "3 минут" }).getAttribute("aria-pressed")).toBe("true");
    expect(own("7.4")).toBe("7 мин");
    expect(screen.getByRole("button", { name: "7 мин" }).getAttribute("aria-pressed")).toBe("true");
    expect(own("240")).toBe("240 мин");
    expect(own("7", "Escape")).toBe("240 мин");
    fireEvent.click(screen.getByRole("button", { name: "10 минут" }));
    expect(screen.getByRole("button", { name: "своя…" })).toBeTruthy();
  });

  it("can not start while another session runs", async () => {
    useAppStore.setState({ running: focusSession("f", NOW - M, null) });
    await showMeditation();
    expect((screen.getByRole("button", { name: "Начать" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Сначала остановите идущую сессию.")).toBeTruthy();
  });
});

describe("meditation overlay", () => {
  it("starts a meditation of the chosen length with one dot per minute", async () => {
    await start("10");
    expect(sent("focus_start")).toEqual([{ kind: "meditation", taskId: null, targetMs: 10 * M }]);
    const dots = within(overlay()!).getByRole("img", { name: "Осталось 10 мин" });
    expect(dots.children).toHaveLength(10);
    await advance(4 * M + 1000);
    expect(within(overlay()!).getByRole("img", { name: "Осталось 6 мин" }).querySelectorAll(".on")).toHaveLength(5);
  });

  it("asks on Escape, gives way to the hint on another key, and leaves only on two Escapes in a row", async () => {
    await start("10");
    await advance(4 * M);
    key("Escape");
    expect(line()).toBe("Закончить сейчас?Esc ещё раз — выйти · любая клавиша — остаться");
    expect(overlay()!.querySelector(".med-orbs")!.className).toContain("asking");
    key("x");
    expect(line()).toBe("Чтобы закончить, нажми Esc дважды");
    key("Escape");
    expect(line()).toContain("Закончить сейчас?");
    expect(sent("focus_stop")).toEqual([]);
    key("Escape");
    await settle();
    expect(sent("focus_stop")).toEqual([{}]);
    expect(overlay()).toBeNull();
  });

  it("hides the hint after 5 seconds, each key starting them again", async () => {
    await start("5");
    key("a");
    await advance(4000);
    key("b");
    await advance(4000);
    expect(line()).toBe("Чтобы закончить, нажми Esc дважды");
    await advance(1000);
    expect(line()).toBeNull();
  });

  it("closes a 1-minute meditation with its phrase and stops the session 2.5 s later, once", async () => {
    await start("1");
    expect(within(overlay()!).getByRole("img").children).toHaveLength(1);
    await advance(M);
    expect(overlay()!.textContent).toBe("Хорошо посидели1 минута тишины записаны в журнал · через пару секунд вернёмся");
    key("Escape");
    key("Escape");
    await advance(2000);
    expect(sent("focus_stop")).toEqual([]);
    await advance(500);
    await settle();
    expect(sent("focus_stop")).toEqual([{}]);
    expect(overlay()).toBeNull();
  });

  it("leaves on a finger held for 900 ms; a shorter touch only shows the hint", async () => {
    await start("5");
    const layer = overlay()!;
    fireEvent.pointerDown(layer, { pointerType: "touch" });
    expect(line()).toBe("Держи — сейчас закончим");
    await advance(500);
    fireEvent.pointerUp(layer, { pointerType: "touch" });
    expect(line()).toBe("Чтобы закончить, нажми Esc дважды");
    await advance(1000);
    fireEvent.pointerDown(layer, { pointerType: "mouse" });
    await advance(1000);
    expect(sent("focus_stop")).toEqual([]);
    fireEvent.pointerDown(layer, { pointerType: "pen" });
    await advance(900);
    await settle();
    expect(sent("focus_stop")).toEqual([{}]);
  });

  it("closes also when the stop is refused", async () => {
    await start("5");
    fake.answer = (cmd) => {
      if (cmd === "focus_stop") throw { message: "сейчас ничего не идёт" };
      return [];
    };
    key("Escape");
    key("Escape");
    await settle();
    expect(overlay()).toBeNull();
  });
});
