import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { HomePage } = await import("./HomePage");
const { useAppStore } = await import("../../lib/store");
const { focusSession } = await import("../../test/records");
import type { FocusSession } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const M = 60_000;
const at = (h: number, m = 0) => new Date(2025, 2, 5, h, m).getTime();

let sessions: FocusSession[] = [];
let totalMs = 0;

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const block = () => screen.getByRole("region", { name: "Фокус" });

async function show() {
  render(<HomePage owner="Аня" />);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(at(12));
  fake.reset();
  sessions = [];
  totalMs = 0;
  fake.answer = (cmd) => {
    if (cmd === "focus_summary") return { totalMs, sessions: sessions.length, longestMs: 0, meditationMs: 0, meditationCount: 0, days: 1 };
    if (cmd === "focus_sessions") return sessions;
    if (cmd === "settings_get" || cmd === "task") return null;
    return [];
  };
  useAppStore.setState({ running: null });
});
afterEach(() => vi.useRealTimers());

describe("Home's focus block", () => {
  it("reads the local day's focus and shows its total, the ended sessions and the last one", async () => {
    sessions = [
      focusSession("a", at(9), at(9, 25)),
      focusSession("b", at(11), at(11, 50), { taskTitle: "Отчёт", taskColor: "plum" }),
      focusSession("run", at(11, 55), null),
    ];
    totalMs = 75 * M;
    await show();
    const day = { fromMs: at(0), toMs: new Date(2025, 2, 6).getTime() - 1, timezone: "Europe/Berlin" };
    expect([sent("focus_summary"), sent("focus_sessions")]).toEqual([[day], [day]]);
    expect(within(block()).getByRole("button", { name: /Фокус/ }).textContent).toBe("Фокус 1 ч 15 мин");
    expect(block().querySelector(".fcbox")!.textContent).toBe("1 ч 15 мин2 сессии · последняя в 11:50Начать");
    expect(block().querySelector(".sess")!.textContent).toBe("11:00 – 11:50 · Отчёт · 50 мин");
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await settle();
    expect(sent("focus_sessions")).toHaveLength(2);
  });

  it("starts a session without a task from the block and from the quick commands", async () => {
    await show();
    expect(within(block()).getByText("Сегодня ещё ничего не засекали")).toBeTruthy();
    fireEvent.click(within(block()).getByRole("button", { name: "Начать" }));
    fireEvent.click(screen.getByRole("button", { name: "Начать фокус" }));
    await settle();
    expect(sent("focus_start")).toEqual([
      { kind: "focus", taskId: null, targetMs: null },
      { kind: "focus", taskId: null, targetMs: null },
    ]);
  });

  it("pauses, resumes and stops the running session", async () => {
    useAppStore.setState({ running: focusSession("run", at(11, 35), null, { note: "чтение" }) });
    await show();
    expect(within(block()).getByRole("button", { name: /Фокус/ }).textContent).toBe("Фокус идёт 25:00");
    expect(block().querySelector(".fcbox")!.textContent).toContain("чтение");
    fireEvent.click(within(block()).getByRole("button", { name: "Пауза" }));
    act(() => useAppStore.setState({ running: focusSession("run", at(11, 35), null, { pausedAt: at(11, 50) }) }));
    expect(within(block()).getByRole("button", { name: /Фокус/ }).textContent).toBe("Фокус пауза 15:00");
    fireEvent.click(within(block()).getByRole("button", { name: "Продолжить" }));
    fireEvent.click(screen.getByRole("button", { name: "Стоп · 15:00" }));
    fireEvent.click(within(block()).getByRole("button", { name: "Стоп" }));
    await settle();
    expect(fake.calls.map((c) => c.cmd).filter((c) => /^focus_(pause|resume|stop)$/.test(c))).toEqual([
      "focus_pause", "focus_resume", "focus_stop", "focus_stop",
    ]);
  });
});
