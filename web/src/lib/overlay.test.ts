import { describe, expect, it, vi } from "vitest";
import { closeTopOverlay, overlayCount, pushOverlay, sendEscape } from "./overlay";

const escape = () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));

describe("overlay stack", () => {
  it("one Escape closes only the newest overlay, and nothing else sees it", () => {
    const older = vi.fn();
    const newer = vi.fn();
    const page = vi.fn();
    const popOlder = pushOverlay(older);
    const popNewer = pushOverlay(newer);
    document.addEventListener("keydown", page);
    escape();
    expect([older.mock.calls.length, newer.mock.calls.length, page.mock.calls.length]).toEqual([0, 1, 0]);
    popNewer();
    escape();
    expect(older).toHaveBeenCalledTimes(1);
    popOlder();
    escape();
    expect(page).toHaveBeenCalledTimes(1);
    document.removeEventListener("keydown", page);
  });

  it("the back action closes the topmost; sendEscape passes the stack by", () => {
    const close = vi.fn();
    const pop = pushOverlay(close);
    const page = vi.fn();
    document.addEventListener("keydown", page);
    sendEscape();
    expect([close.mock.calls.length, page.mock.calls.length]).toEqual([0, 1]);
    expect(closeTopOverlay()).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    pop();
    expect([overlayCount(), closeTopOverlay()]).toEqual([0, false]);
    document.removeEventListener("keydown", page);
  });
});
