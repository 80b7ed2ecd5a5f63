import { describe, expect, it } from "vitest";
import { hiddenEdges, revealedScroll } from "./useScrollEdges";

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

describe("revealedScroll", () => {
  // A 300 px box over 700 px of content, 56 px faded at each side.
  const view = (scrollLeft: number) => ({ scrollLeft, clientWidth: 300, scrollWidth: 700 });
  it.each([
    { name: "a span already clear of the edges stays", left: 100, start: 200, width: 60, to: 100 },
    { name: "a span beyond the right edge comes in, clear of its fade", left: 0, start: 500, width: 60, to: 316 },
    { name: "a span under the right fade moves clear of it", left: 0, start: 220, width: 60, to: 36 },
    { name: "a span before the left edge comes in, clear of its fade", left: 300, start: 100, width: 60, to: 44 },
    { name: "the scroll stops at the content's start", left: 200, start: 20, width: 60, to: 0 },
    { name: "the scroll stops at the content's end", left: 0, start: 660, width: 40, to: 400 },
    { name: "a span wider than the room shows from its start", left: 0, start: 300, width: 250, to: 244 },
  ])("$name", ({ left, start, width, to }) => {
    expect(revealedScroll(view(left), start, width, 56)).toBe(to);
  });
});
