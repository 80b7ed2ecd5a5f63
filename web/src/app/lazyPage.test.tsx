import { act, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { lazyPage, preloadWhenIdle } from "./lazyPage";

// A screen that counts its mounts, and an import the test settles by hand.
function screenModule(name: string) {
  const mounts = { count: 0 };
  function Screen() {
    useEffect(() => {
      mounts.count += 1;
    }, []);
    return <h1>{name}</h1>;
  }
  let settle: { resolve: () => void; reject: (e: Error) => void } = { resolve: () => {}, reject: () => {} };
  const importer = vi.fn(
    () =>
      new Promise<typeof Screen>((resolve, reject) => {
        settle = { resolve: () => resolve(Screen), reject };
      }),
  );
  return { importer, mounts, settle: () => settle };
}

describe("a screen loaded when first shown", () => {
  it("draws in the same render once preloaded, and its module is fetched once", async () => {
    const m = screenModule("Задачи");
    const page = lazyPage(m.importer);
    const preloaded = page.preload();
    m.settle().resolve();
    await preloaded;
    render(<page.Page />);
    // No waiting: the heading is there in the first commit.
    expect(screen.getByRole("heading").textContent).toBe("Задачи");
    await page.preload();
    expect(m.importer).toHaveBeenCalledTimes(1);
  });

  it("shows an empty area until its module arrives, then mounts once, also when drawn again meanwhile", async () => {
    const m = screenModule("Привычки");
    const page = lazyPage(m.importer);
    const { container, rerender } = render(<page.Page />);
    expect(container.childElementCount).toBe(0);
    await act(async () => m.settle().resolve());
    await waitFor(() => expect(screen.getByRole("heading").textContent).toBe("Привычки"));
    rerender(<page.Page />);
    expect(screen.getByRole("heading").textContent).toBe("Привычки");
    expect(m.mounts.count).toBe(1);
  });

  it("fetches again after a failed fetch", async () => {
    const m = screenModule("Фокус");
    const page = lazyPage(m.importer);
    const first = page.preload();
    m.settle().reject(new Error("offline"));
    await expect(first).rejects.toThrow("offline");
    const second = page.preload();
    m.settle().resolve();
    await second;
    expect(m.importer).toHaveBeenCalledTimes(2);
    render(<page.Page />);
    expect(screen.getByRole("heading").textContent).toBe("Фокус");
  });
});

describe("preloading while the window is idle", () => {
  it("loads one page per idle period, in order, past a failed one, then marks the timeline", async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal("requestIdleCallback", (step: () => void) => idle.push(step));
    const mark = vi.spyOn(performance, "mark");
    const modules = ["Timeline", "Календарь", "Задачи"].map(screenModule);
    const pages = modules.map((m) => lazyPage(m.importer));
    preloadWhenIdle(pages);
    const runIdle = async () => {
      expect(idle.length).toBe(1);
      await act(async () => idle.shift()!());
    };

    await runIdle();
    expect(modules.map((m) => m.importer.mock.calls.length)).toEqual([1, 0, 0]);
    // Nothing more is fetched until the first has arrived and the window is idle again.
    expect(idle.length).toBe(0);
    await act(async () => modules[0].settle().resolve());
    await runIdle();
    await act(async () => modules[1].settle().reject(new Error("gone")));
    await runIdle();
    await act(async () => modules[2].settle().resolve());
    expect(mark).not.toHaveBeenCalledWith("sections-loaded");
    await runIdle();
    expect(modules.map((m) => m.importer.mock.calls.length)).toEqual([1, 1, 1]);
    expect(mark).toHaveBeenCalledWith("sections-loaded");
    vi.unstubAllGlobals();
  });
});
