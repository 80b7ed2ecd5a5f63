import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { TitleBar } = await import("./TitleBar");

beforeEach(() => fake.reset());

const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});
const sent = () => fake.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|"));

describe("title bar", () => {
  it("sends the window commands and names the maximise button after the window's state", async () => {
    let maximized = false;
    fake.answer = (cmd) => {
      if (cmd === "plugin:window|is_maximized") return maximized;
      if (cmd === "plugin:window|minimize") throw { message: "no window manager" };
      if (cmd === "history_labels") return { undo: null, redo: null };
      return null;
    };
    const { container } = render(<TitleBar />);
    await flush();
    // The bridge moves the window on presses inside elements with this attribute.
    expect(container.querySelectorAll("[data-drag-region]").length).toBe(4);

    fireEvent.click(screen.getByRole("button", { name: "Свернуть" }));
    fireEvent.click(screen.getByRole("button", { name: "Развернуть" }));
    maximized = true;
    await flush();
    fake.emit("window-resized", { width: 1920, height: 1080 });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Восстановить" }));
    maximized = false;
    fake.emit("window-resized", null);
    await flush();
    expect(screen.getByRole("button", { name: "Развернуть" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    await flush();

    expect(sent()).toEqual([
      "plugin:window|is_maximized",
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|is_maximized",
      "plugin:window|toggle_maximize",
      "plugin:window|is_maximized",
      "plugin:window|close",
    ]);
  });

  it("labels undo and redo with their next steps and re-reads them on every change", async () => {
    let labels: unknown = { undo: "Новая задача", redo: null };
    fake.answer = (cmd) => {
      if (cmd !== "history_labels") return null;
      if (labels instanceof Error) throw { message: labels.message };
      return labels;
    };
    render(<TitleBar />);
    await flush();
    const undo = screen.getByRole("button", { name: "Отменить: Новая задача" }) as HTMLButtonElement;
    const redo = screen.getByRole("button", { name: "Повторить" }) as HTMLButtonElement;
    expect([undo.disabled, redo.disabled]).toEqual([false, true]);

    fireEvent.click(undo);
    expect(fake.calls.some((c) => c.cmd === "undo")).toBe(true);

    labels = { undo: null, redo: "Новая задача" };
    fake.emit("core-changed", { kinds: ["settings"] });
    await flush();
    expect((screen.getByRole("button", { name: "Отменить" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Повторить: Новая задача" }) as HTMLButtonElement).disabled).toBe(false);

    labels = new Error("база закрыта");
    fake.emit("core-changed", { kinds: ["tasks"] });
    await flush();
    expect((screen.getByRole("button", { name: "Отменить" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Повторить" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
