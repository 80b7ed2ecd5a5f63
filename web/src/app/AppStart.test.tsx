import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// The shell as it starts inside the desktop: the view memory comes from the core.
const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { default: App } = await import("./App");
const { useAppStore } = await import("../lib/store");

const settle = () => act(async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
});

describe("start inside the desktop", () => {
  it("draws the title bar and the sidebar at once, and the page area once the view memory is read", async () => {
    let answerMemory: (text: string) => void = () => {};
    const memory = new Promise<string>((resolve) => {
      answerMemory = resolve;
    });
    fake.answer = (cmd, args) => {
      if (cmd === "settings_get" && args.key === "view.memory") return memory;
      if (cmd === "history_labels") return { undo: null, redo: null };
      // The Notes screen and the palette read lists; everything else answers nothing.
      return ["notes", "note_tags", "tasks_in_folder", "templates", "sketches", "folders"].includes(cmd) ? [] : null;
    };
    useAppStore.setState({ section: "notes" });
    render(<App />);
    await settle();
    expect(screen.getByRole("button", { name: "Закрыть" })).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Разделы" })).toBeTruthy();
    const main = document.querySelector("main")!;
    expect(main.childElementCount).toBe(0);

    answerMemory(JSON.stringify({ "shell.rail": true }));
    await settle();
    // The Notes screen is a script of its own: it arrives a moment after the memory.
    await waitFor(() => expect(main.childElementCount).toBeGreaterThan(0));
    // The remembered rail is where the shell starts: the column does not slide into it.
    expect(document.querySelector(".app-win")!.className).toBe("app-win rail");
  });
});
