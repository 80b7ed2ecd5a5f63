import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// The main page's entry reads what the shell's first frame needs before it mounts the
// interface (a page of its own: the reads are made once per page).
const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { default: App, startShellReads } = await import("./App");
const { useAppStore } = await import("../lib/store");

describe("the shell's first render after the entry's reads", () => {
  it("is whole: Home with its blocks in the page area, the stored look in place", async () => {
    fake.answer = (cmd, args) => {
      if (cmd === "settings_get") return args.key === "appearance.font" ? "inter" : null;
      if (cmd === "focus_summary") return { totalMs: 0, sessions: 0, longestMs: 0, meditationMs: 0, meditationCount: 0, days: 1 };
      return ["window_items", "overdue_deadlines", "habit_window", "focus_sessions", "notes", "templates"].includes(cmd) ? [] : null;
    };
    useAppStore.setState({ section: "home" });
    await startShellReads();
    const { container } = render(<App />);
    expect(container.querySelector("main .screen.home[data-loaded]")).toBeTruthy();
    expect(useAppStore.getState().font).toBe("inter");
  });
});
