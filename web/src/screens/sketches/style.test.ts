// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  type Palette, type StyleChange, type StyleState, type StyledElement, currentItemPatch, fillName, propsSignature, propsTitle, selectionOf,
  strokeName, styleOf, stylePatch, styleTargets,
} from "./style";

const names = ["rose", "orange", "honey", "olive", "sky", "indigo", "plum", "clay", "slate"] as const;
const PALETTE: Palette = {
  ink: "#2d2820",
  stroke: Object.fromEntries(names.map((n, i) => [n, `#00000${i}`])) as Palette["stroke"],
  fill: Object.fromEntries(names.map((n, i) => [n, `#ffffe${i}`])) as Palette["fill"],
};
const ROSE = PALETTE.stroke.rose;
const ROSE_BG = PALETTE.fill.rose;
const SKY = PALETTE.stroke.sky;

function el(id: string, type: string, extra: Partial<StyledElement> = {}): StyledElement {
  return {
    id, type, version: 1, strokeColor: PALETTE.ink, backgroundColor: "transparent", fillStyle: "solid",
    strokeWidth: 2, strokeStyle: "solid", roughness: 1, opacity: 100,
    ...(type === "text" ? { fontSize: 20, fontFamily: 5, textAlign: "left" } : {}),
    ...extra,
  };
}

function state(extra: Partial<StyleState> = {}): StyleState {
  return {
    selectedElementIds: {}, editingTextElement: null, activeTool: { type: "selection" },
    currentItemStrokeColor: PALETTE.ink, currentItemBackgroundColor: "transparent", currentItemFillStyle: "hachure",
    currentItemStrokeWidth: 2, currentItemStrokeStyle: "solid", currentItemRoughness: 1, currentItemOpacity: 100,
    currentItemFontSize: 20, currentItemFontFamily: 5, currentItemTextAlign: "left",
    ...extra,
  };
}

describe("colour names", () => {
  it.each([
    ["the ink", "#2d2820", "ink"],
    ["a palette stroke", ROSE, "rose"],
    ["another case and blanks", ` ${SKY.toUpperCase()} `, "sky"],
    ["a colour of no name", "#123456", undefined],
  ])("stroke: %s", (_case, value, name) => {
    expect(strokeName(value, PALETTE)).toBe(name);
  });

  it.each([
    ["transparent", "transparent", "none"],
    ["a solid fill", ROSE_BG, "rose"],
    ["a hatched fill", ROSE, "rose"],
    ["a colour of no name", "#abcdef", undefined],
  ])("fill: %s", (_case, value, name) => {
    expect(fillName(value, PALETTE)).toBe(name);
  });
});

describe("styleOf with a selection", () => {
  const rect = el("r", "rectangle", { strokeColor: ROSE, backgroundColor: ROSE_BG });
  const ellipse = el("e", "ellipse", { strokeColor: ROSE, backgroundColor: SKY, fillStyle: "hachure", strokeWidth: 4 });
  const arrow = el("a", "arrow", { strokeColor: ROSE, roughness: 0 });
  const text = el("t", "text", { strokeColor: ROSE, strokeWidth: 1, opacity: 50 });
  const image = el("i", "image", { strokeColor: "transparent" });

  it.each([
    ["one rectangle", [rect], { stroke: "rose", fill: "rose", fillStyle: "solid", strokeWidth: 2, roughness: 1, opacity: 100 }],
    ["shapes that disagree on fill and width", [rect, ellipse], { stroke: "rose", fill: undefined, fillStyle: undefined, strokeWidth: undefined }],
    // A text's stroke width does not count: texts have no line.
    ["a rectangle and a text share the width", [rect, text], { strokeWidth: 2, opacity: undefined, fontSize: 20, fill: "rose" }],
    ["an arrow and a rectangle on roughness", [rect, arrow], { roughness: undefined, fill: "rose" }],
    ["an image has an unnamed stroke", [rect, image], { stroke: undefined }],
    ["texts only have no fill", [text], { fill: undefined, strokeWidth: undefined, fontFamily: 5, textAlign: "left" }],
  ])("%s", (_case, selection, expected) => {
    expect(styleOf(selection, state(), PALETTE)).toMatchObject(expected);
  });

  it.each([
    ["a rectangle", [rect], { fillable: true, roughable: true, lined: true, textual: false }],
    ["an arrow", [arrow], { fillable: false, roughable: true, lined: true, textual: false }],
    ["a text", [text], { fillable: false, roughable: false, lined: false, textual: true }],
    ["an image", [image], { fillable: false, roughable: false, lined: false, textual: false }],
    ["a text and an ellipse", [text, ellipse], { fillable: true, roughable: true, lined: true, textual: true }],
  ])("flags for %s", (_case, selection, flags) => {
    expect(styleOf(selection, state(), PALETTE)).toMatchObject(flags);
  });
});

describe("styleOf without a selection", () => {
  it.each([
    ["rectangle", { fillable: true, roughable: true, lined: true, textual: false }],
    ["arrow", { fillable: false, roughable: true, lined: true, textual: false }],
    ["freedraw", { fillable: false, roughable: false, lined: true, textual: false }],
    ["text", { fillable: false, roughable: false, lined: false, textual: true }],
  ])("the %s tool sets the flags", (tool, flags) => {
    expect(styleOf([], state({ activeTool: { type: tool } }), PALETTE)).toMatchObject(flags);
  });

  it("shows the style of new items", () => {
    const view = styleOf([], state({ currentItemStrokeColor: SKY, currentItemBackgroundColor: ROSE, currentItemOpacity: 60 }), PALETTE);
    expect(view).toMatchObject({ stroke: "sky", fill: "rose", fillStyle: "hachure", opacity: 60, strokeWidth: 2 });
  });
});

describe("what a change reaches", () => {
  const elements = [
    el("box", "rectangle"),
    el("label", "text", { containerId: "box" }),
    el("free", "text"),
    el("gone", "rectangle", { isDeleted: true }),
    el("other", "ellipse"),
  ];

  it.each([
    ["a selected container and its text", { box: true }, null, ["box", "label"]],
    ["the text being edited", {}, { id: "free" }, ["free"]],
    ["never a deleted element", { gone: true, other: true }, null, ["other"]],
    ["nothing selected", {}, null, []],
  ])("%s", (_case, selectedElementIds, editingTextElement, ids) => {
    expect([...styleTargets(elements, { selectedElementIds, editingTextElement })].sort()).toEqual([...ids].sort());
  });

  it("the selection is the picked live elements with the edited text", () => {
    const picked = selectionOf(elements, { selectedElementIds: { box: true, gone: true }, editingTextElement: { id: "free" } });
    expect(picked.map((e) => e.id)).toEqual(["box", "free"]);
  });
});

describe("stylePatch", () => {
  it.each([
    ["a stroke colour by name", el("r", "rectangle"), { stroke: "rose" }, { strokeColor: ROSE }],
    ["the ink", el("r", "rectangle", { strokeColor: ROSE }), { stroke: "ink" }, { strokeColor: PALETTE.ink }],
    ["width, style and opacity on anything", el("t", "text"), { strokeWidth: 4, strokeStyle: "dashed", opacity: 30 }, { strokeWidth: 4, strokeStyle: "dashed", opacity: 30 }],
    ["roughness on a line", el("l", "line"), { roughness: 2 }, { roughness: 2 }],
    ["a solid fill takes the -bg value", el("r", "rectangle", { fillStyle: "solid" }), { fill: "rose" }, { backgroundColor: ROSE_BG }],
    ["a hatched fill takes the stroke value", el("r", "diamond", { fillStyle: "hachure" }), { fill: "rose" }, { backgroundColor: ROSE }],
    ["no fill is transparent", el("r", "ellipse", { backgroundColor: ROSE_BG }), { fill: "none" }, { backgroundColor: "transparent" }],
    ["a new fill style recolours a named fill", el("r", "rectangle", { fillStyle: "cross-hatch", backgroundColor: ROSE }), { fillStyle: "solid" }, { fillStyle: "solid", backgroundColor: ROSE_BG }],
    ["a new fill style keeps an unnamed fill", el("r", "rectangle", { backgroundColor: "#abcdef" }), { fillStyle: "hachure" }, { fillStyle: "hachure" }],
    ["fill and style together", el("r", "rectangle", { fillStyle: "solid" }), { fill: "sky", fillStyle: "hachure" }, { fillStyle: "hachure", backgroundColor: SKY }],
    ["text settings on a text", el("t", "text"), { fontSize: 36, fontFamily: 8, textAlign: "center" }, { fontSize: 36, fontFamily: 8, textAlign: "center" }],
  ] as Array<[string, StyledElement, StyleChange, object]>)("%s", (_case, element, change, patch) => {
    expect(stylePatch(element, change, PALETTE)).toEqual(patch);
  });

  it.each([
    ["roughness on a text", el("t", "text"), { roughness: 2 }],
    ["roughness on a drawing", el("f", "freedraw"), { roughness: 0 }],
    ["a fill on an arrow", el("a", "arrow"), { fill: "rose" }],
    ["a font size on a rectangle", el("r", "rectangle"), { fontSize: 28 }],
    ["an empty change", el("r", "rectangle"), {}],
  ] as Array<[string, StyledElement, StyleChange]>)("nothing for %s", (_case, element, change) => {
    expect(stylePatch(element, change, PALETTE)).toBeNull();
  });
});

describe("the style of new items", () => {
  it.each([
    ["a stroke", state(), { stroke: "sky" }, { currentItemStrokeColor: SKY }],
    ["a fill under the current hatched style", state(), { fill: "rose" }, { currentItemBackgroundColor: ROSE }],
    ["a solid style recolours the current fill", state({ currentItemBackgroundColor: ROSE }), { fillStyle: "solid" }, { currentItemFillStyle: "solid", currentItemBackgroundColor: ROSE_BG }],
    ["text and line settings", state(), { fontSize: 16, textAlign: "right", strokeWidth: 1, roughness: 0 }, { currentItemFontSize: 16, currentItemTextAlign: "right", currentItemStrokeWidth: 1, currentItemRoughness: 0 }],
  ] as Array<[string, StyleState, StyleChange, object]>)("%s", (_case, s, change, patch) => {
    expect(currentItemPatch(s, change, PALETTE)).toEqual(patch);
  });
});

describe("the panel's title", () => {
  it.each([
    ["nothing selected, a drawing tool", [], "rectangle", "прямоугольник"],
    ["nothing selected, the pencil", [], "freedraw", "карандаш"],
    ["nothing selected, the selection tool", [], "selection", null],
    ["nothing selected, the eraser", [], "eraser", null],
    ["nothing selected, the image tool", [], "image", null],
    ["one arrow", [{ type: "arrow" }], "selection", "стрелка"],
    ["one drawing", [{ type: "freedraw" }], "selection", "рисунок"],
    ["one element of another type", [{ type: "embeddable" }], "selection", "объект"],
    ["several", [{ type: "text" }, { type: "image" }, { type: "line" }], "hand", "3 объекта"],
    ["five", Array.from({ length: 5 }, () => ({ type: "line" })), "hand", "5 объектов"],
    ["twenty-one", Array.from({ length: 21 }, () => ({ type: "line" })), "hand", "21 объект"],
  ])("%s", (_case, selection, tool, title) => {
    expect(propsTitle(selection, tool)).toBe(title);
  });
});

describe("the panel's signature", () => {
  const base = propsSignature([el("r", "rectangle")], state());
  it.each([
    ["a new version of a pick", [el("r", "rectangle", { version: 2 })], state()],
    ["another pick", [el("x", "rectangle")], state()],
    ["another tool", [el("r", "rectangle")], state({ activeTool: { type: "text" } })],
    ["another style of new items", [el("r", "rectangle")], state({ currentItemOpacity: 40 })],
  ])("changes with %s", (_case, selection, s) => {
    expect(propsSignature(selection, s)).not.toBe(base);
  });

  it("stays for the same picks, tool and style", () => {
    expect(propsSignature([el("r", "rectangle")], state())).toBe(base);
  });
});
