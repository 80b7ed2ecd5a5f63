import { describe, expect, it } from "vitest";
import { holdNoSelect } from "./noSelect";

const off = () => document.documentElement.classList.contains("no-select");

describe("holdNoSelect", () => {
  it("keeps selection off until the last overlapping drag lets go", () => {
    const pan = holdNoSelect();
    const pinch = holdNoSelect();
    pan();
    expect(off()).toBe(true);
    pan();
    expect(off()).toBe(true);
    pinch();
    expect(off()).toBe(false);
  });
});
