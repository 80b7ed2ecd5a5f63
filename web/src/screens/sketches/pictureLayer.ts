// The sketch's pictures in the dark theme. The drawing editor darkens its whole canvas
// with one filter, so a picture on it would change colour; the program draws the
// pictures again, unfiltered, on a layer just above that canvas. What the scene puts
// over a picture is cut out of the layer, so it shows from the canvas below with the
// dark treatment of every other stroke.
//
// The steps below are pure: which picture to draw and which strokes to cut, in the
// scene's order. The layer itself draws them (usePictureLayer).

export type Box = readonly [number, number, number, number];

export type LayerElement = {
  id: string;
  type: string;
  isDeleted?: boolean;
  fileId?: string | null;
  status?: string;
};

export type LayerStep<E extends LayerElement> = { kind: "picture"; element: E } | { kind: "cover"; elements: E[] };

const overlaps = (a: Box, b: Box) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

// A picture counts once the editor has its file; until then the editor draws a placeholder.
export const isPicture = (e: LayerElement) => e.type === "image" && !!e.fileId && e.status !== "error";

// In the scene's order: every picture, and after it each run of other elements that lies
// over a picture below them. Elements over nothing of a picture need no cut.
export function layerSteps<E extends LayerElement>(elements: readonly E[], boxOf: (e: E) => Box): LayerStep<E>[] {
  const steps: LayerStep<E>[] = [];
  const below: Box[] = [];
  for (const element of elements) {
    if (element.isDeleted) continue;
    if (isPicture(element)) {
      steps.push({ kind: "picture", element });
      below.push(boxOf(element));
      continue;
    }
    if (below.length === 0) continue;
    const box = boxOf(element);
    if (!below.some((b) => overlaps(b, box))) continue;
    const last = steps[steps.length - 1];
    if (last.kind === "cover") last.elements.push(element);
    else steps.push({ kind: "cover", elements: [element] });
  }
  return steps;
}
