// @vitest-environment node
import { expect, it } from "vitest";
import { type Box, type LayerElement, layerSteps } from "./pictureLayer";

type Element = LayerElement & { box: Box };

const picture = (id: string, box: Box, more: Partial<Element> = {}): Element => ({ id, type: "image", fileId: `file-${id}`, status: "saved", box, ...more });
const stroke = (id: string, box: Box, more: Partial<Element> = {}): Element => ({ id, type: "freedraw", box, ...more });

const described = (elements: Element[]) => layerSteps(elements, (e) => e.box)
  .map((s) => (s.kind === "picture" ? `picture ${s.element.id}` : `cut ${s.elements.map((e) => e.id).join(",")}`));

it.each([
  { name: "a stroke below a picture needs no cut", elements: [stroke("s", [0, 0, 50, 50]), picture("p", [10, 10, 40, 40])], steps: ["picture p"] },
  { name: "a stroke over a picture is cut from it", elements: [picture("p", [10, 10, 40, 40]), stroke("s", [30, 30, 60, 60])], steps: ["picture p", "cut s"] },
  { name: "a stroke beside a picture is not cut", elements: [picture("p", [0, 0, 10, 10]), stroke("s", [20, 0, 30, 10])], steps: ["picture p"] },
  { name: "a stroke that only touches a picture's edge is not cut", elements: [picture("p", [0, 0, 10, 10]), stroke("s", [10, 0, 20, 10])], steps: ["picture p"] },
  {
    name: "strokes between two pictures are cut before the upper picture is drawn over them",
    elements: [
      picture("a", [0, 0, 100, 100]), stroke("s1", [10, 10, 20, 20]), stroke("s2", [30, 30, 40, 40]),
      picture("b", [0, 0, 50, 50]), stroke("t", [45, 45, 60, 60]),
    ],
    steps: ["picture a", "cut s1,s2", "picture b", "cut t"],
  },
  {
    name: "a stroke is cut when it lies over any picture below it",
    elements: [picture("a", [0, 0, 10, 10]), picture("b", [100, 100, 110, 110]), stroke("s", [105, 105, 120, 120])],
    steps: ["picture a", "picture b", "cut s"],
  },
  {
    name: "deleted elements, pictures without a file and failed pictures draw nothing",
    elements: [
      picture("gone", [0, 0, 10, 10], { isDeleted: true }), picture("waiting", [0, 0, 10, 10], { fileId: null }),
      picture("failed", [0, 0, 10, 10], { status: "error" }), stroke("s", [0, 0, 10, 10]),
      picture("p", [50, 50, 60, 60]), stroke("erased", [50, 50, 60, 60], { isDeleted: true }),
    ],
    steps: ["picture p"],
  },
])("$name", ({ elements, steps }) => {
  expect(described(elements)).toEqual(steps);
});
