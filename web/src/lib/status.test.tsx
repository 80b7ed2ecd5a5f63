import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { usePasswordProblem, useSyncStatus } = await import("./status");

beforeEach(() => fake.reset());
afterEach(() => vi.useRealTimers());
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });

describe("usePasswordProblem", () => {
  function Probe({ password, enabled = true, seen }: { password: string; enabled?: boolean; seen: (p: string | null) => void }) {
    seen(usePasswordProblem(password, "a@b.ru", enabled));
    return null;
  }

  it("three quick keystrokes lead to one check 300 ms after the last", async () => {
    vi.useFakeTimers();
    fake.answer = () => ({ ok: false, problem: "слишком короткий" });
    let last: string | null = null;
    const seen = (p: string | null) => (last = p);
    const view = render(<Probe password="a" seen={seen} />);
    for (const password of ["ab", "abc"]) {
      act(() => vi.advanceTimersByTime(100));
      view.rerender(<Probe password={password} seen={seen} />);
    }
    act(() => vi.advanceTimersByTime(299));
    expect(fake.calls).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    await settle();
    expect(fake.calls).toEqual([{ cmd: "account_password_check", args: { password: "abc", email: "a@b.ru" } }]);
    expect(last).toBe("слишком короткий");
    view.rerender(<Probe password="" seen={seen} />);
    expect(last).toBeNull();
  });
});

describe("useSyncStatus", () => {
  function Probe({ seen }: { seen: (s: unknown, e: string | null) => void }) {
    const [status, error] = useSyncStatus();
    seen(status, error);
    return null;
  }

  it("reads on mount, after any change and after a finished sync, keeping its error", async () => {
    let n = 0;
    fake.answer = (cmd) => (cmd === "sync_status" ? { n: ++n } : null);
    let state: [unknown, string | null] = [null, null];
    render(<Probe seen={(s, e) => (state = [s, e])} />);
    await settle();
    expect(state).toEqual([{ n: 1 }, null]);
    fake.emit("core-changed", { kinds: ["habits"] });
    await settle();
    fake.emit("sync-finished", { ok: false, error: "сервер не отвечает" });
    await settle();
    expect(state).toEqual([{ n: 3 }, "сервер не отвечает"]);
    fake.emit("sync-finished", { ok: true, error: null });
    await settle();
    expect(state).toEqual([{ n: 4 }, null]);
  });
});
