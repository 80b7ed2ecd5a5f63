import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { appearanceFrom, loadAppearance, saveNoteLines, applyTheme } = await import("./appearance");
const { useCoreChanged } = await import("./coreChanged");
const { initialState, useAppStore } = await import("./store");
const { useFocusRunning } = await import("./focus");
const { getCurrentWindow } = await import("./window");

beforeEach(() => fake.reset());

const flush = () => act(async () => { await Promise.resolve(); await Promise.resolve(); });

describe("appearance", () => {
  it.each([
    [{ theme: "dark", font: "inter", noteLines: "on", focusFacts: "off" }, { theme: "dark", font: "inter", noteLines: true, focusFacts: false }],
    [{ theme: "Dark", font: "Inter", noteLines: "yes", focusFacts: "OFF" }, { theme: "light", font: "hand", noteLines: false, focusFacts: true }],
    [{ theme: null, font: null, noteLines: null, focusFacts: null }, { theme: "light", font: "hand", noteLines: false, focusFacts: true }],
  ])("reads %j", (stored, appearance) => {
    expect(appearanceFrom(stored)).toEqual(appearance);
  });

  it("loads the four keys at once and rejects when one read fails", async () => {
    const stored: Record<string, string> = { "appearance.theme": "dark", "appearance.font": "inter" };
    fake.answer = (_cmd, args) => stored[args.key as string] ?? null;
    await expect(loadAppearance()).resolves.toEqual({ theme: "dark", font: "inter", noteLines: false, focusFacts: true });
    expect(fake.calls.map((c) => c.args.key).sort()).toEqual(["appearance.font", "appearance.noteLines", "appearance.theme", "timeline.focusFacts"]);

    fake.answer = (_cmd, args) => {
      if (args.key === "appearance.font") throw { message: "диск полон" };
      return null;
    };
    await expect(loadAppearance()).rejects.toThrow("диск полон");
  });

  it("writes switches as on/off and remembers the applied theme", async () => {
    await saveNoteLines(true);
    expect(fake.calls).toEqual([{ cmd: "settings_set", args: { key: "appearance.noteLines", value: "on" } }]);
    applyTheme("dark");
    expect([document.documentElement.dataset.theme, localStorage.getItem("quembly.theme")]).toEqual(["dark", "dark"]);
  });
});

describe("store", () => {
  it("takePending hands out only a target of the asked kind", () => {
    useAppStore.getState().openTarget({ kind: "sketch", id: "s1" });
    expect(useAppStore.getState().section).toBe("sketches");
    expect(useAppStore.getState().takePending("note")).toBeNull();
    expect(useAppStore.getState().pendingOpen).toEqual({ kind: "sketch", id: "s1" });
    expect(useAppStore.getState().takePending("sketch")).toBe("s1");
    expect(useAppStore.getState().pendingOpen).toBeNull();
  });

  // The boot script has painted the remembered theme; the shell applies the store's theme
  // as it mounts, long before the settings answer.
  it.each([
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    [null, "light"],
  ])("starts in the remembered theme: %s gives %s", (stored, theme) => {
    if (stored === null) localStorage.removeItem("quembly.theme");
    else localStorage.setItem("quembly.theme", stored);
    expect(initialState().theme).toBe(theme);
  });

  it("setAnchor moves the calendar month with it", () => {
    useAppStore.getState().setAnchor(new Date(2025, 4, 20, 0, 0).getTime());
    expect(useAppStore.getState().month).toBe(new Date(2025, 4, 1).getTime());
  });
});

describe("useCoreChanged", () => {
  function Probe({ kinds, reload }: { kinds: string[]; reload: () => void }) {
    useCoreChanged(kinds as never[], reload);
    return null;
  }

  it.each([
    [[], ["notes"], 1],
    [["tasks"], ["notes"], 0],
    [["tasks"], ["notes", "tasks"], 1],
  ])("listening to %j, a change of %j reloads %i time(s)", async (kinds, changed, times) => {
    const reload = vi.fn();
    render(<Probe kinds={kinds} reload={reload} />);
    await flush();
    expect(reload).not.toHaveBeenCalled();
    fake.emit("core-changed", { kinds: changed });
    expect(reload).toHaveBeenCalledTimes(times);
  });

  it("calls the newest reload without subscribing again", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Probe kinds={["tasks"]} reload={first} />);
    await flush();
    view.rerender(<Probe kinds={["tasks"]} reload={second} />);
    await flush();
    expect(fake.listeners).toHaveLength(1);
    fake.emit("core-changed", { kinds: ["tasks"] });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    view.unmount();
    expect(fake.listeners).toHaveLength(0);
  });

  it("drops a subscription that completes after unmount", async () => {
    const view = render(<Probe kinds={[]} reload={vi.fn()} />);
    view.unmount();
    await flush();
    expect(fake.listeners).toHaveLength(0);
  });
});

describe("useFocusRunning", () => {
  function Probe() {
    useFocusRunning();
    return null;
  }

  it("reads the running session and re-reads on focus changes; a failure stores null", async () => {
    const session = { id: "f1", startedAt: 1 };
    fake.answer = () => session;
    render(<Probe />);
    await flush();
    expect(useAppStore.getState().running).toEqual(session);
    fake.answer = () => { throw { message: "нет" }; };
    fake.emit("core-changed", { kinds: ["focusSessions"] });
    await flush();
    expect(useAppStore.getState().running).toBeNull();
    expect(fake.calls.filter((c) => c.cmd === "focus_running")).toHaveLength(2);
  });
});

describe("current window", () => {
  it("sends the framework's window commands and follows resizes", async () => {
    const win = getCurrentWindow();
    fake.answer = (cmd) => (cmd === "plugin:window|is_maximized" ? true : null);
    await win.minimize();
    await win.toggleMaximize();
    await win.startDragging();
    await expect(win.isMaximized()).resolves.toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      "plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|start_dragging", "plugin:window|is_maximized",
    ]);
    const resized = vi.fn();
    const stop = await win.onResized(resized);
    fake.emit("window-resized", { width: 900, height: 600 });
    stop();
    fake.emit("window-resized", null);
    expect(resized).toHaveBeenCalledTimes(1);
  });
});
