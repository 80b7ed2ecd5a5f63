// What the page does with the drawing editor outside its component: start data, the
// stored scene text, thumbnails, exports and the editor's own shortcuts. It is imported
// only by the canvas and lazily by the catalogue, so the editor's code stays in the
// canvas chunk.
import {
  CaptureUpdateAction, exportToBlob, exportToSvg, getCommonBounds, hashElementsVersion, newElementWith, restoreElements, serializeAsJSON,
} from "@excalidraw/excalidraw";
import type { ExcalidrawElement } from "@excalidraw/excalidraw/element/types";
import type { AppState, BinaryFiles, ExcalidrawImperativeAPI } from "@excalidraw/excalidraw/types";
import { api, type SketchFile } from "../../lib/api";
import { PALETTE_ORDER } from "../../components/ui/kit";
import {
  EXPORT_PADDING, THUMBNAIL_PADDING, exportContent, exportSize as sizeOf, filesMap, fittingThumbnail, liveElements, parseScene,
  pictureMask, svgDataUrl,
} from "./scene";
import {
  type Palette, type StyleChange, type StyleState, type StyleView, type StyledElement, currentItemPatch, propsSignature, propsTitle,
  selectionOf, stylePatch, styleOf as styleOfElements, styleTargets,
} from "./style";

export type ExportOptions = { format: "png" | "svg"; scale: 1 | 2 | 3; background: boolean; dark: boolean; onlySelected: boolean };

export const DEFAULT_EXPORT: ExportOptions = { format: "png", scale: 2, background: true, dark: false, onlySelected: false };

type Elements = readonly ExcalidrawElement[];

// Scenes hold light-theme colours: the editor's dark theme renders them for dark mode.
// The values come from the light rules, not from the page root, which may be dark now.
export function lightToken(name: string): string | null {
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    const found = findToken(rules, name);
    if (found) return found;
  }
  const computed = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return computed || null;
}

function findToken(rules: CSSRuleList, name: string): string | null {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSStyleRule) {
      if (rule.selectorText.includes("dark")) continue;
      const value = rule.style.getPropertyValue(name).trim();
      if (value) return value;
    } else if ("cssRules" in rule) {
      const found = findToken((rule as CSSGroupingRule).cssRules, name);
      if (found) return found;
    }
  }
  return null;
}

export function initialData(sceneText: string, files: readonly SketchFile[]) {
  const { elements, appState } = parseScene<ExcalidrawElement>(sceneText);
  const stroke = typeof appState.currentItemStrokeColor === "string" ? appState.currentItemStrokeColor : lightToken("--ink");
  return {
    elements,
    appState: { ...appState, viewBackgroundColor: "transparent", ...(stroke ? { currentItemStrokeColor: stroke } : {}) },
    files: filesMap(files) as unknown as BinaryFiles,
  };
}

// The editor's own JSON form, without the files: each image is stored as a file.
export function sceneJson(elements: Elements, appState: Partial<AppState>): string {
  return serializeAsJSON(liveElements(elements), appState, {}, "local");
}

export function sceneHash(elements: Elements): number {
  return hashElementsVersion(elements);
}

export function hasContent(elements: Elements): boolean {
  return liveElements(elements).length > 0;
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("чтение не удалось"));
    reader.readAsDataURL(blob);
  });
}

export async function thumbnail(elements: Elements, files: BinaryFiles): Promise<string | null> {
  const live = liveElements(elements);
  if (live.length === 0) return null;
  return fittingThumbnail(async (side) => blobToDataUrl(await exportToBlob({
    elements: live,
    appState: { exportBackground: false, exportWithDarkMode: false },
    files,
    maxWidthOrHeight: side,
    exportPadding: THUMBNAIL_PADDING,
    mimeType: "image/png",
  })));
}

// The mask of the stored thumbnail's pictures (scene.ts, pictureMask), from the stored scene.
export function storedPictureMask(sceneText: string): string | null {
  const live = liveElements(parseScene<ExcalidrawElement>(sceneText).elements);
  if (!live.some((e) => e.type === "image")) return null;
  return pictureMask(live, getCommonBounds(live));
}

function exportAppState(options: ExportOptions) {
  return {
    exportBackground: options.background,
    viewBackgroundColor: lightToken("--bg") ?? "#ffffff",
    exportWithDarkMode: options.dark,
    exportScale: options.scale,
    exportEmbedScene: false,
  };
}

function content(elements: Elements, selectedIds: ReadonlySet<string>, options: ExportOptions) {
  return exportContent(elements, selectedIds, options.onlySelected);
}

export async function exportImage(elements: Elements, files: BinaryFiles, selectedIds: ReadonlySet<string>, options: ExportOptions): Promise<string> {
  const picked = content(elements, selectedIds, options);
  if (options.format === "svg") {
    const svg = await exportToSvg({ elements: picked, appState: exportAppState(options), files, exportPadding: EXPORT_PADDING });
    return svgDataUrl(new XMLSerializer().serializeToString(svg));
  }
  const blob = await exportToBlob({
    elements: picked, appState: exportAppState(options), files, exportPadding: EXPORT_PADDING, mimeType: "image/png",
    getDimensions: (width: number, height: number) => ({ width: width * options.scale, height: height * options.scale, scale: options.scale }),
  });
  return blobToDataUrl(blob);
}

export async function exportPreview(elements: Elements, files: BinaryFiles, selectedIds: ReadonlySet<string>, options: ExportOptions): Promise<string | null> {
  const picked = content(elements, selectedIds, options);
  if (picked.length === 0) return null;
  return blobToDataUrl(await exportToBlob({
    elements: picked, appState: exportAppState(options), files, exportPadding: EXPORT_PADDING, maxWidthOrHeight: 640, mimeType: "image/png",
  }));
}

export function exportSize(elements: Elements, selectedIds: ReadonlySet<string>, options: ExportOptions) {
  const picked = content(elements, selectedIds, options);
  if (picked.length === 0) return sizeOf(null, options.scale);
  const [minX, minY, maxX, maxY] = getCommonBounds(picked);
  return sizeOf({ minX, minY, maxX, maxY }, options.scale);
}

// The catalogue exports sketches that are not open: the whole stored scene.
export async function exportStored(id: string, options: ExportOptions): Promise<string> {
  const [scene, files] = await Promise.all([api.sketchScene(id), api.sketchFiles(id)]);
  const { elements } = parseScene<ExcalidrawElement>(scene);
  return exportImage(elements, filesMap(files) as unknown as BinaryFiles, new Set(), { ...options, onlySelected: false });
}

export type EditorCommand =
  | "undo" | "redo" | "zoomIn" | "zoomOut" | "zoomReset" | "fit"
  | "toBack" | "down" | "up" | "toFront";

type Press = { key: string; code: string; ctrl?: boolean; shift?: boolean };

// The editor's own shortcuts for each command, sent to it as key presses.
export const COMMAND_KEYS: Record<EditorCommand, Press> = {
  undo: { key: "z", code: "KeyZ", ctrl: true },
  redo: { key: "z", code: "KeyZ", ctrl: true, shift: true },
  zoomIn: { key: "=", code: "Equal", ctrl: true },
  zoomOut: { key: "-", code: "Minus", ctrl: true },
  zoomReset: { key: "0", code: "Digit0", ctrl: true },
  fit: { key: "!", code: "Digit1", shift: true },
  toBack: { key: "[", code: "BracketLeft", ctrl: true, shift: true },
  down: { key: "[", code: "BracketLeft", ctrl: true },
  up: { key: "]", code: "BracketRight", ctrl: true },
  toFront: { key: "]", code: "BracketRight", ctrl: true, shift: true },
};

const isApple = () => /Mac|iPhone|iPad/.test(navigator.platform);

export function runCommand(name: EditorCommand, target: EventTarget = document): void {
  const press = COMMAND_KEYS[name];
  const apple = isApple();
  target.dispatchEvent(new KeyboardEvent("keydown", {
    key: press.key, code: press.code, bubbles: true, cancelable: true,
    ctrlKey: !!press.ctrl && !apple, metaKey: !!press.ctrl && apple, shiftKey: !!press.shift,
  }));
}

export type LayerMove = "toBack" | "down" | "up" | "toFront";

export function moveLayer(name: LayerMove): void {
  runCommand(name);
}

// The palette's light-theme values, read once: the style rules do not change while the page runs.
let palette: Palette | null = null;
export function lightPalette(): Palette {
  if (palette) return palette;
  const stroke = {} as Palette["stroke"];
  const fill = {} as Palette["fill"];
  for (const name of PALETTE_ORDER) {
    stroke[name] = lightToken(`--t-${name}`) ?? "";
    fill[name] = lightToken(`--t-${name}-bg`) ?? "";
  }
  palette = { ink: lightToken("--ink") ?? "#000000", stroke, fill };
  return palette;
}

// The editor's elements and state carry every field the style rules read.
const styled = (elements: readonly ExcalidrawElement[]) => elements as unknown as readonly StyledElement[];
const styleState = (appState: AppState) => appState as unknown as StyleState;

export function selectedElements(elements: readonly ExcalidrawElement[], appState: AppState): StyledElement[] {
  return selectionOf(styled(elements), styleState(appState));
}

export function styleOf(selection: readonly StyledElement[], appState: AppState): StyleView {
  return styleOfElements(selection, styleState(appState), lightPalette());
}

// What the properties panel shows; title null means no panel. The previous value comes
// back as it is while its signature holds, so a pointer move renders nothing new.
export type PropsState = { signature: string; title: string | null; view: StyleView; selected: boolean };

export function propsState(elements: readonly ExcalidrawElement[], appState: AppState, previous: PropsState | null): PropsState {
  const selection = selectedElements(elements, appState);
  const signature = propsSignature(selection, styleState(appState));
  if (previous && previous.signature === signature) return previous;
  return { signature, title: propsTitle(selection, appState.activeTool.type), view: styleOf(selection, appState), selected: selection.length > 0 };
}

// One undoable step: the change on every element it reaches, and as the style of new items.
export function applyStyle(editor: ExcalidrawImperativeAPI, change: StyleChange): void {
  const elements = editor.getSceneElementsIncludingDeleted();
  const appState = editor.getAppState();
  const targets = styleTargets(styled(elements), styleState(appState));
  const resized = new Set<string>();
  let next = elements.map((element) => {
    if (!targets.has(element.id)) return element;
    const patch = stylePatch(element as unknown as StyledElement, change, lightPalette());
    if (!patch) return element;
    if (element.type === "text" && (patch.fontSize !== undefined || patch.fontFamily !== undefined)) resized.add(element.id);
    return newElementWith(element, patch as Parameters<typeof newElementWith>[1]);
  });
  if (resized.size > 0) {
    // The editor measures a text again when it restores it; only the changed texts are taken.
    const measured = new Map(restoreElements(next, null, { refreshDimensions: true }).map((e) => [e.id, e]));
    next = next.map((e) => (resized.has(e.id) ? measured.get(e.id) ?? e : e));
  }
  editor.updateScene({
    elements: next,
    appState: currentItemPatch(styleState(appState), change, lightPalette()) as unknown as AppState,
    captureUpdate: CaptureUpdateAction.IMMEDIATELY,
  });
}

// Drops the selection as a click on empty canvas does.
export function clearSelection(editor: ExcalidrawImperativeAPI): void {
  editor.updateScene({ appState: { selectedElementIds: {}, selectedGroupIds: {}, editingGroupId: null } as unknown as AppState });
}
