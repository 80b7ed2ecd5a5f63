// The properties panel's rules without the drawing editor: what style a selection shows,
// what a change does to each element and to the style of new items, and the panel's title.
//
// Scenes hold colour values, the panel works with names: "ink" and the nine palette
// colours. A value is recognised by comparing without case or surrounding blanks.
import { PALETTE_ORDER } from "../../components/ui/kit";
import { pluralRu } from "../../lib/plural";
import { TOOLS, isDrawingTool } from "./tools";

export type PaletteColor = (typeof PALETTE_ORDER)[number];
export type StrokeName = "ink" | PaletteColor;
export type FillName = "none" | PaletteColor;
export type FillStyle = "hachure" | "cross-hatch" | "solid";
export type StrokeStyle = "solid" | "dashed" | "dotted";
export type TextAlign = "left" | "center" | "right";

// Light-theme values: "--ink", "--t-{name}" for strokes and hatched fills, "--t-{name}-bg" for solid fills.
export type Palette = { ink: string; stroke: Record<PaletteColor, string>; fill: Record<PaletteColor, string> };

export type ItemStyle = {
  stroke: StrokeName;
  fill: FillName;
  fillStyle: FillStyle;
  strokeWidth: number;
  strokeStyle: StrokeStyle;
  roughness: number;
  fontSize: number;
  fontFamily: number;
  textAlign: TextAlign;
  opacity: number;
};

export type StyleChange = Partial<ItemStyle>;

// A property left out is mixed: the elements it applies to disagree, or its value has no name.
export type StyleView = Partial<ItemStyle> & { fillable: boolean; roughable: boolean; lined: boolean; textual: boolean };

// The element fields these rules read and write; the editor's elements carry many more.
export type StyledElement = {
  id: string;
  type: string;
  version?: number;
  isDeleted?: boolean;
  containerId?: string | null;
  boundElements?: readonly { id: string; type: string }[] | null;
  strokeColor: string;
  backgroundColor: string;
  fillStyle: string;
  strokeWidth: number;
  strokeStyle: string;
  roughness: number;
  opacity: number;
  fontSize?: number;
  fontFamily?: number;
  textAlign?: string;
};

// The app-state fields that hold the style of new items and the selection.
export type StyleState = {
  selectedElementIds: Readonly<Record<string, boolean>>;
  editingTextElement?: { id: string } | null;
  activeTool: { type: string };
  currentItemStrokeColor: string;
  currentItemBackgroundColor: string;
  currentItemFillStyle: string;
  currentItemStrokeWidth: number;
  currentItemStrokeStyle: string;
  currentItemRoughness: number;
  currentItemOpacity: number;
  currentItemFontSize: number;
  currentItemFontFamily: number;
  currentItemTextAlign: string;
};

const FILLABLE = new Set(["rectangle", "ellipse", "diamond"]);
const ROUGHABLE = new Set(["rectangle", "ellipse", "diamond", "arrow", "line"]);
const isLined = (type: string) => type !== "text" && type !== "image";

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function strokeName(value: string, palette: Palette): StrokeName | undefined {
  if (same(value, palette.ink)) return "ink";
  return PALETTE_ORDER.find((c) => same(value, palette.stroke[c]));
}

// A fill is stored as the solid "-bg" value or, for hatched fills, the stroke value.
export function fillName(value: string, palette: Palette): FillName | undefined {
  if (same(value, "transparent")) return "none";
  return PALETTE_ORDER.find((c) => same(value, palette.fill[c]) || same(value, palette.stroke[c]));
}

export function strokeValue(name: StrokeName, palette: Palette): string {
  return name === "ink" ? palette.ink : palette.stroke[name];
}

export function fillValue(name: FillName, fillStyle: string, palette: Palette): string {
  if (name === "none") return "transparent";
  return fillStyle === "solid" ? palette.fill[name] : palette.stroke[name];
}

// The value every element shares, or undefined when they differ (or there are none).
function shared<E, V>(elements: readonly E[], read: (e: E) => V | undefined): V | undefined {
  if (elements.length === 0) return undefined;
  const first = read(elements[0]);
  return elements.every((e) => read(e) === first) ? first : undefined;
}

// The selected live elements, with the text being edited.
export function selectionOf<E extends StyledElement>(elements: readonly E[], state: Pick<StyleState, "selectedElementIds" | "editingTextElement">): E[] {
  const editing = state.editingTextElement?.id;
  return elements.filter((e) => !e.isDeleted && (state.selectedElementIds[e.id] || e.id === editing));
}

export function styleOf(selection: readonly StyledElement[], state: StyleState, palette: Palette): StyleView {
  if (selection.length === 0) return currentStyle(state, palette);
  const fillable = selection.filter((e) => FILLABLE.has(e.type));
  const roughable = selection.filter((e) => ROUGHABLE.has(e.type));
  const lined = selection.filter((e) => isLined(e.type));
  const texts = selection.filter((e) => e.type === "text");
  return {
    stroke: shared(selection, (e) => strokeName(e.strokeColor, palette)),
    fill: shared(fillable, (e) => fillName(e.backgroundColor, palette)),
    fillStyle: shared(fillable, (e) => e.fillStyle as FillStyle),
    strokeWidth: shared(lined, (e) => e.strokeWidth),
    strokeStyle: shared(lined, (e) => e.strokeStyle as StrokeStyle),
    roughness: shared(roughable, (e) => e.roughness),
    fontSize: shared(texts, (e) => e.fontSize),
    fontFamily: shared(texts, (e) => e.fontFamily),
    textAlign: shared(texts, (e) => e.textAlign as TextAlign),
    opacity: shared(selection, (e) => e.opacity),
    fillable: fillable.length > 0,
    roughable: roughable.length > 0,
    lined: lined.length > 0,
    textual: texts.length > 0,
  };
}

function currentStyle(state: StyleState, palette: Palette): StyleView {
  const tool = state.activeTool.type;
  return {
    stroke: strokeName(state.currentItemStrokeColor, palette),
    fill: fillName(state.currentItemBackgroundColor, palette),
    fillStyle: state.currentItemFillStyle as FillStyle,
    strokeWidth: state.currentItemStrokeWidth,
    strokeStyle: state.currentItemStrokeStyle as StrokeStyle,
    roughness: state.currentItemRoughness,
    fontSize: state.currentItemFontSize,
    fontFamily: state.currentItemFontFamily,
    textAlign: state.currentItemTextAlign as TextAlign,
    opacity: state.currentItemOpacity,
    fillable: FILLABLE.has(tool),
    roughable: ROUGHABLE.has(tool),
    lined: tool !== "text",
    textual: tool === "text",
  };
}

// The elements a change reaches: the selected ones, the text being edited, and the texts
// bound to selected containers.
export function styleTargets(elements: readonly StyledElement[], state: Pick<StyleState, "selectedElementIds" | "editingTextElement">): Set<string> {
  const targets = new Set(selectionOf(elements, state).map((e) => e.id));
  for (const e of elements) {
    if (!e.isDeleted && e.containerId && state.selectedElementIds[e.containerId]) targets.add(e.id);
  }
  return targets;
}

// What a change writes on one element; null when nothing of it applies.
export function stylePatch(element: StyledElement, change: StyleChange, palette: Palette): Partial<StyledElement> | null {
  const patch: Partial<StyledElement> = {};
  if (change.stroke !== undefined) patch.strokeColor = strokeValue(change.stroke, palette);
  if (change.strokeWidth !== undefined) patch.strokeWidth = change.strokeWidth;
  if (change.strokeStyle !== undefined) patch.strokeStyle = change.strokeStyle;
  if (change.opacity !== undefined) patch.opacity = change.opacity;
  if (change.roughness !== undefined && ROUGHABLE.has(element.type)) patch.roughness = change.roughness;
  if (element.type === "text") {
    if (change.fontSize !== undefined) patch.fontSize = change.fontSize;
    if (change.fontFamily !== undefined) patch.fontFamily = change.fontFamily;
    if (change.textAlign !== undefined) patch.textAlign = change.textAlign;
  }
  if (FILLABLE.has(element.type) && (change.fill !== undefined || change.fillStyle !== undefined)) {
    const fillStyle = change.fillStyle ?? element.fillStyle;
    if (change.fillStyle !== undefined) patch.fillStyle = change.fillStyle;
    // A new fill style turns a named fill into that style's value; an unnamed one stays.
    const name = change.fill ?? fillName(element.backgroundColor, palette);
    if (name !== undefined) patch.backgroundColor = fillValue(name, fillStyle, palette);
  }
  return Object.keys(patch).length > 0 ? patch : null;
}

// The same change as the style of new items.
export function currentItemPatch(state: StyleState, change: StyleChange, palette: Palette): Partial<StyleState> {
  const patch: Partial<StyleState> = {};
  if (change.stroke !== undefined) patch.currentItemStrokeColor = strokeValue(change.stroke, palette);
  if (change.strokeWidth !== undefined) patch.currentItemStrokeWidth = change.strokeWidth;
  if (change.strokeStyle !== undefined) patch.currentItemStrokeStyle = change.strokeStyle;
  if (change.opacity !== undefined) patch.currentItemOpacity = change.opacity;
  if (change.roughness !== undefined) patch.currentItemRoughness = change.roughness;
  if (change.fontSize !== undefined) patch.currentItemFontSize = change.fontSize;
  if (change.fontFamily !== undefined) patch.currentItemFontFamily = change.fontFamily;
  if (change.textAlign !== undefined) patch.currentItemTextAlign = change.textAlign;
  if (change.fill !== undefined || change.fillStyle !== undefined) {
    const fillStyle = change.fillStyle ?? state.currentItemFillStyle;
    if (change.fillStyle !== undefined) patch.currentItemFillStyle = change.fillStyle;
    const name = change.fill ?? fillName(state.currentItemBackgroundColor, palette);
    if (name !== undefined) patch.currentItemBackgroundColor = fillValue(name, fillStyle, palette);
  }
  return patch;
}

const TYPE_NAMES: Record<string, string> = {
  rectangle: "прямоугольник", ellipse: "эллипс", diamond: "ромб", arrow: "стрелка", line: "линия",
  freedraw: "рисунок", text: "текст", image: "картинка", frame: "рамка",
};

// The panel's title, or null when there is no panel (nothing selected, a tool that does not draw).
export function propsTitle(selection: readonly { type: string }[], tool: string): string | null {
  if (selection.length === 1) return TYPE_NAMES[selection[0].type] ?? "объект";
  if (selection.length > 1) return `${selection.length} ${pluralRu(selection.length, "объект", "объекта", "объектов")}`;
  if (!isDrawingTool(tool)) return null;
  return TOOLS.find((t) => t.id === tool)!.label.toLowerCase();
}

// Changes only when the panel can show something else: the picks and their versions, the
// tool, and the style of new items. Pointer moves leave it as it is.
export function propsSignature(selection: readonly StyledElement[], state: StyleState): string {
  const picks = selection.map((e) => `${e.id}:${e.version ?? 0}`).join(",");
  return [
    picks, state.activeTool.type, state.currentItemStrokeColor, state.currentItemBackgroundColor, state.currentItemFillStyle,
    state.currentItemStrokeWidth, state.currentItemStrokeStyle, state.currentItemRoughness, state.currentItemOpacity,
    state.currentItemFontSize, state.currentItemFontFamily, state.currentItemTextAlign,
  ].join("|");
}
