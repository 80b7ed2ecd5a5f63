// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  exportContent, exportSize, filesMap, fittingThumbnail, parseScene, pictureMask, sizeLabel, svgDataUrl, THUMBNAIL_LIMIT,
} from "./scene";

describe("parseScene", () => {
  it.each([
    { name: "empty text", text: "", elements: 0 },
    { name: "text that does not parse", text: "{elements: [", elements: 0 },
    { name: "no element list", text: '{"type":"excalidraw","elements":{"a":1}}', elements: 0 },
    { name: "a JSON value that is not an object", text: "[1,2]", elements: 0 },
    { name: "a stored scene", text: '{"type":"excalidraw","elements":[{"id":"a","type":"rectangle"}],"appState":{"gridSize":20}}', elements: 1 },
  ])("$name", ({ text, elements }) => {
    const scene = parseScene(text);
    expect(scene.elements).toHaveLength(elements);
    expect(typeof scene.appState).toBe("object");
  });
});

it("maps stored files to the editor's file map by id", () => {
  expect(filesMap([{ fileId: "f1", mime: "image/png", dataUrl: "data:image/png;base64,AA==", createdAt: 5 }])).toEqual({
    f1: { id: "f1", mimeType: "image/png", dataURL: "data:image/png;base64,AA==", created: 5 },
  });
});

describe("exportContent", () => {
  const elements = [
    { id: "box", type: "rectangle" },
    { id: "label", type: "text", containerId: "box" },
    { id: "line", type: "line" },
    { id: "gone", type: "ellipse", isDeleted: true },
  ];
  const ids = (list: { id: string }[]) => list.map((e) => e.id);
  it.each([
    { name: "the whole scene leaves deleted elements out", selected: [], only: false, want: ["box", "label", "line"] },
    { name: "only selected, with the bound text of a selected container", selected: ["box"], only: true, want: ["box", "label"] },
    { name: "only selected without a selection takes everything", selected: [], only: true, want: ["box", "label", "line"] },
    { name: "only selected, a selection of deleted elements takes everything", selected: ["gone"], only: true, want: ["box", "label", "line"] },
    { name: "a selection does not matter when the option is off", selected: ["line"], only: false, want: ["box", "label", "line"] },
  ])("$name", ({ selected, only, want }) => {
    expect(ids(exportContent(elements, new Set(selected), only))).toEqual(want);
  });
});

describe("export size", () => {
  it.each([
    { name: "100 × 50 at scale 2", bounds: { minX: 10, minY: 20, maxX: 110, maxY: 70 }, scale: 2, want: "264 × 164" },
    { name: "at scale 1", bounds: { minX: 0, minY: 0, maxX: 100, maxY: 50 }, scale: 1, want: "132 × 82" },
    { name: "thousands are grouped with plain blanks", bounds: { minX: 0, minY: 0, maxX: 1968, maxY: 968 }, scale: 3, want: "6 000 × 3 000" },
    { name: "no content", bounds: null, scale: 2, want: "" },
  ])("$name", ({ bounds, scale, want }) => {
    expect(sizeLabel(exportSize(bounds, scale))).toBe(want);
  });
});

describe("fittingThumbnail", () => {
  const renderer = (lengths: Record<number, number>) => {
    const asked: number[] = [];
    const render = async (side: number) => {
      asked.push(side);
      return "x".repeat(lengths[side]);
    };
    return { asked, render };
  };
  it.each([
    { name: "the 480 px one fits", lengths: { 480: THUMBNAIL_LIMIT, 240: 10 }, asked: [480], want: THUMBNAIL_LIMIT },
    { name: "too long at 480 px, drawn again at 240", lengths: { 480: THUMBNAIL_LIMIT + 1, 240: 500 }, asked: [480, 240], want: 500 },
    { name: "still too long at 240 px: none", lengths: { 480: THUMBNAIL_LIMIT + 1, 240: THUMBNAIL_LIMIT + 1 }, asked: [480, 240], want: null },
  ])("$name", async ({ lengths, asked, want }) => {
    const r = renderer(lengths);
    const url = await fittingThumbnail(r.render);
    expect(r.asked).toEqual(asked);
    expect(url === null ? null : url.length).toBe(want);
  });
});

it("encodes SVG text, Cyrillic included, as a base64 data URL the core accepts", () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><text>Схема</text></svg>';
  const url = svgDataUrl(svg);
  expect(url.startsWith("data:image/svg+xml;base64,")).toBe(true);
  const bytes = Uint8Array.from(atob(url.split(",")[1]), (c) => c.charCodeAt(0));
  expect(new TextDecoder().decode(bytes)).toBe(svg);
});

describe("pictureMask", () => {
  const shape = (id: string, type: string, x: number, y: number, width: number, height: number, more: { angle?: number; isDeleted?: boolean } = {}) =>
    ({ id, type, x, y, width, height, angle: more.angle ?? 0, isDeleted: more.isDeleted });
  const svgOf = (url: string | null) => (url === null ? null : decodeURIComponent(url.slice("data:image/svg+xml,".length)));
  const svg = (viewBox: string, polygons: string[]) =>
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}">${polygons.map((p) => `<polygon points="${p}"/>`).join("")}</svg>`;

  it.each([
    { name: "no picture", elements: [shape("r", "rectangle", 0, 0, 100, 50)], bounds: [0, 0, 100, 50] as const, mask: null },
    { name: "a deleted picture", elements: [shape("p", "image", 0, 0, 10, 10, { isDeleted: true })], bounds: [0, 0, 10, 10] as const, mask: null },
    {
      // The margin of 12 lies around the content's bounds, which begin left of the picture.
      name: "a picture right of a rectangle",
      elements: [shape("r", "rectangle", -100, 0, 50, 50), shape("p", "image", 0, 10, 96, 64)],
      bounds: [-100, 0, 96, 74] as const,
      mask: svg("0 0 220 98", ["112,22 208,22 208,86 112,86"]),
    },
    {
      name: "a picture turned a quarter round its middle",
      elements: [shape("p", "image", 0, 0, 100, 50, { angle: Math.PI / 2 })],
      bounds: [25, -25, 75, 75] as const,
      mask: svg("0 0 74 124", ["62,12 62,112 12,112 12,12"]),
    },
  ])("$name", ({ elements, bounds, mask }) => {
    expect(svgOf(pictureMask(elements, bounds))).toBe(mask);
  });
});
