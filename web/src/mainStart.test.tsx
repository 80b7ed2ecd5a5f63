import { act } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// The main page's entry inside the desktop: it mounts once the shell's first reads are
// in, and at the latest after its bound when the core does not answer.
const fake = await vi.hoisted(async () => (await import("./test/fakeBridge")).installFakeBridge());

describe("the main page's entry", () => {
  it("mounts the shell after its bound while the first reads go unanswered, and fades the boot screen", async () => {
    document.body.innerHTML = '<div id="boot"></div><div id="root"></div>';
    fake.answer = (cmd) => {
      if (cmd === "settings_get") return new Promise(() => {});
      if (cmd === "history_labels") return { undo: null, redo: null };
      return ["notes", "note_tags", "tasks_in_folder", "templates", "sketches", "folders"].includes(cmd) ? [] : null;
    };
    vi.useFakeTimers();
    try {
      await import("./main");
      const root = document.getElementById("root")!;
      await act(async () => {
        await vi.advanceTimersByTimeAsync(300);
      });
      expect(root.childElementCount).toBe(0);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      expect(root.querySelector('nav[aria-label="Разделы"]')).toBeTruthy();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
      expect(document.getElementById("boot")!.classList.contains("gone")).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
