import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const vm = await import("./viewMemory");
const { useAppStore, initialState } = await import("./store");

const saves = () => fake.calls.filter((c) => c.cmd === "settings_set");

beforeEach(() => {
  fake.reset();
  vm.resetViewMemoryForTests();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

async function loadWith(text: unknown) {
  fake.answer = (cmd) => (cmd === "settings_get" ? text : null);
  await vm.loadViewMemory();
}

describe("loading", () => {
  it.each([
    ["an object", '{"tasks.sort":"title"}', "title"],
    ["an array", "[]", undefined],
    ["broken JSON", "{tasks", undefined],
    ["no value", null, undefined],
    ["a JSON text that is not an object", '"x"', undefined],
  ])("%s", async (_name, text, value) => {
    await loadWith(text);
    expect(vm.isViewMemoryLoaded()).toBe(true);
    expect(vm.readViewMemory("tasks.sort", vm.oneOf(["title", "date"]))).toBe(value);
  });

  it("a failed read counts as loaded and empty; later calls share the one load", async () => {
    fake.answer = () => { throw new Error("bridge"); };
    const a = vm.loadViewMemory();
    const b = vm.loadViewMemory();
    expect(a).toBe(b);
    await a;
    expect(vm.isViewMemoryLoaded()).toBe(true);
    expect(fake.calls).toHaveLength(1);
  });

  it("validators refuse values of the wrong form", async () => {
    await loadWith('{"a":["x",1],"b":["x"],"c":null,"d":"on"}');
    expect(vm.readViewMemory("a", vm.isStringList)).toBeUndefined();
    expect(vm.readViewMemory("b", vm.isStringList)).toEqual(["x"]);
    expect(vm.readViewMemory("c", vm.isNullableString)).toBeNull();
    expect(vm.readViewMemory("d", vm.isBoolean)).toBeUndefined();
  });
});

describe("writing", () => {
  it("three changes 300 ms apart give one write 800 ms after the last", async () => {
    await loadWith(null);
    for (const zoom of [85, 100, 125]) {
      vm.writeViewMemory("timeline.zoom", zoom);
      vi.advanceTimersByTime(300);
    }
    expect(saves()).toHaveLength(0);
    vi.advanceTimersByTime(499);
    expect(saves()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(saves()).toEqual([{ cmd: "settings_set", args: { key: "view.memory", value: '{"timeline.zoom":125}' } }]);
  });

  it("a change made before the stored memory is read neither replaces it nor is lost", async () => {
    let release: (text: string) => void = () => {};
    fake.answer = (cmd) => (cmd === "settings_get" ? new Promise<string>((r) => { release = r; }) : null);
    const loading = vm.loadViewMemory();
    vm.writeViewMemory("timeline.zoom", 125);
    vi.advanceTimersByTime(2000);
    expect(saves()).toHaveLength(0);
    release('{"tasks.sort":"title","timeline.zoom":90}');
    await loading;
    vi.advanceTimersByTime(800);
    expect(saves()).toEqual([
      { cmd: "settings_set", args: { key: "view.memory", value: '{"tasks.sort":"title","timeline.zoom":125}' } },
    ]);
  });

  it("the same value again neither restarts the timer nor writes", async () => {
    await loadWith('{"tasks.folder":"f1"}');
    vm.writeViewMemory("tasks.folder", "f1");
    vi.advanceTimersByTime(1000);
    expect(saves()).toHaveLength(0);
    vm.writeViewMemory("x", [1, 2]);
    vi.advanceTimersByTime(500);
    vm.writeViewMemory("x", [1, 2]);
    vi.advanceTimersByTime(300);
    expect(saves()).toHaveLength(1);
  });

  it("a pending save happens at once when the page is hidden", async () => {
    await loadWith(null);
    vm.writeViewMemory("shell.rail", true);
    window.dispatchEvent(new Event("pagehide"));
    expect(saves()).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(saves()).toHaveLength(1);
  });

  it("the quit hook saves a pending change at once and settles only when the core has it", async () => {
    await loadWith(null);
    let stored: () => void = () => {};
    fake.answer = (cmd) => (cmd === "settings_set" ? new Promise<null>((r) => { stored = () => r(null); }) : null);
    vm.writeViewMemory("tasks.sort", { sort: "title", descending: true });
    const beforeQuit = (window as { __PLAVO_BEFORE_QUIT__?: () => Promise<void> }).__PLAVO_BEFORE_QUIT__;
    expect(beforeQuit).toBeTypeOf("function");
    let settled = false;
    const quitting = beforeQuit!().then(() => { settled = true; });
    await vi.advanceTimersByTimeAsync(0);
    expect(saves()).toEqual([
      { cmd: "settings_set", args: { key: "view.memory", value: '{"tasks.sort":{"sort":"title","descending":true}}' } },
    ]);
    expect(settled).toBe(false);
    stored();
    await quitting;
    vi.advanceTimersByTime(1000);
    expect(saves()).toHaveLength(1);
  });

  it("a quit while the stored memory is still being read waits for it and keeps both", async () => {
    let release: (text: string) => void = () => {};
    fake.answer = (cmd) => (cmd === "settings_get" ? new Promise<string>((r) => { release = r; }) : null);
    void vm.loadViewMemory();
    vm.writeViewMemory("tasks.folder", "f2");
    const quitting = vm.flushViewMemory();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves()).toHaveLength(0);
    release('{"shell.rail":true,"tasks.folder":"f1"}');
    await quitting;
    expect(saves()).toEqual([
      { cmd: "settings_set", args: { key: "view.memory", value: '{"shell.rail":true,"tasks.folder":"f2"}' } },
    ]);
  });
});

describe("timeline memory", () => {
  it.each([
    ['{"timeline.zoom":500}', { zoom: 300 }],
    ['{"timeline.zoom":10}', { zoom: 70 }],
    ['{"timeline.mode":5}', { mode: initialState().mode }],
    ['{"timeline.mode":1,"timeline.anchor":1000,"calendar.month":"may"}', { mode: 1, anchor: 1000, month: initialState().month }],
  ])("restores %s", async (text, expected) => {
    useAppStore.setState(initialState());
    await loadWith(text);
    vm.restoreTimelineMemory();
    expect(useAppStore.getState()).toMatchObject(expected);
  });

  it("tracks the store's timeline fields", async () => {
    useAppStore.setState(initialState());
    await loadWith(null);
    const stop = vm.trackTimelineMemory();
    useAppStore.getState().setZoom(150);
    useAppStore.getState().setMode(1);
    stop();
    useAppStore.getState().setZoom(200);
    expect(vm.readViewMemory("timeline.zoom", vm.isFiniteNumber)).toBe(150);
    expect(vm.readViewMemory("timeline.mode", vm.isFiniteNumber)).toBe(1);
  });
});

describe("useViewMemory", () => {
  function Probe({ onValue }: { onValue: (v: string, set: (v: string) => void) => void }) {
    const [value, set] = vm.useViewMemory("tasks.sort", "manual", vm.oneOf(["manual", "title"]));
    onValue(value, set);
    return null;
  }

  it("adopts the stored value once the memory loads", async () => {
    let seen = "";
    fake.answer = () => '{"tasks.sort":"title"}';
    render(<Probe onValue={(v) => (seen = v)} />);
    expect(seen).toBe("manual");
    await act(async () => { await vm.loadViewMemory(); });
    expect(seen).toBe("title");
  });

  it("hands out the same setter on every render, also after a change", async () => {
    await loadWith(null);
    const setters: Array<(v: string) => void> = [];
    const view = render(<Probe onValue={(_v, set) => setters.push(set)} />);
    view.rerender(<Probe onValue={(_v, set) => setters.push(set)} />);
    act(() => setters[0]("title"));
    expect(setters.length).toBeGreaterThanOrEqual(3);
    expect(new Set(setters).size).toBe(1);
  });

  it("keeps a value set before the load finished", async () => {
    let setter: (v: string) => void = () => {};
    let seen = "";
    fake.answer = () => '{"tasks.sort":"title"}';
    render(<Probe onValue={(v, set) => { seen = v; setter = set; }} />);
    act(() => setter("manual"));
    await act(async () => { await vm.loadViewMemory(); });
    expect(seen).toBe("manual");
  });
});

describe("store start", () => {
  it("starts with three days on a narrow window", () => {
    const original = window.matchMedia;
    window.matchMedia = ((q: string) => ({ matches: q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
    try {
      expect(initialState().mode).toBe(3);
    } finally {
      window.matchMedia = original;
    }
  });
});
