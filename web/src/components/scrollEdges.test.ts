import { describe, expect, it } from "vitest";
import { hiddenEdges } from "./useScrollEdges";

describe("hiddenEdges", () => {
  it.each([
    { name: "content that fits hides nothing", left: 0, client: 400, scroll: 400, before: false, after: false },
    { name: "a spill under a pixel is no spill", left: 0, client: 400, scroll: 400.6, before: false, after: false },
    { name: "at the start more lies after", left: 0, client: 250, scroll: 336, before: false, after: true },
    { name: "in the middle more lies on both sides", left: 40, client: 250, scroll: 336, before: true, after: true },
    { name: "at the end only before", left: 86, client: 250, scroll: 336, before: true, after: false },
    { name: "a fractional end position counts as the end", left: 85.4, client: 250, scroll: 336, before: true, after: false },
  ])("$name", ({ left, client, scroll, before, after }) => {
    expect(hiddenEdges(left, client, scroll)).toEqual({ before, after });
  });
});
