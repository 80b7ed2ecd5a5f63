// @vitest-environment node
import { describe, expect, it } from "vitest";
import { coalesced } from "./coalesce";

describe("coalesced", () => {
  it("turns a burst of requests into the running read and one more", async () => {
    let reads = 0;
    let release: () => void = () => {};
    const run = coalesced(() => {
      reads += 1;
      return new Promise<void>((r) => { release = r; });
    });
    run(); run(); run(); run();
    expect(reads).toBe(1);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(reads).toBe(2);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(reads).toBe(2);
  });

  it("keeps going after a failed read", async () => {
    let reads = 0;
    const run = coalesced(() => {
      reads += 1;
      return Promise.reject(new Error("refused"));
    });
    run();
    run();
    await new Promise((r) => setTimeout(r, 10));
    expect(reads).toBe(2);
  });
});
