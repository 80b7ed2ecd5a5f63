// The layer of unfiltered pictures over the drawing editor's canvas in the dark theme
// (pictureLayer.ts says why). It sits inside the editor's canvas wrapper, after the
// canvas it covers and below the canvas of selections and handles.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import { exportToCanvas, getCommonBounds } from "@excalidraw/excalidraw";
import type { ExcalidrawElement, ExcalidrawImageElement } from "@excalidraw/excalidraw/element/types";
import type { AppState, BinaryFiles } from "@excalidraw/excalidraw/types";
import { type Box, layerSteps } from "./pictureLayer";

type Scene = { elements: readonly ExcalidrawElement[]; appState: AppState; files: BinaryFiles };

export const PICTURE_LAYER = "sk-pictures";
// A cut wider or taller than this is left out rather than allocated.
const MAX_CUT_SIDE = 16384;

const boxOf = (e: ExcalidrawElement): Box => {
  const [x1, y1, x2, y2] = getCommonBounds([e]);
  return [x1, y1, x2, y2];
};

class PictureLayer {
  private canvas: HTMLCanvasElement | null = null;
  private readonly images = new Map<string, HTMLImageElement>();
  private drawn = 0;
  private signature = "";

  constructor(private readonly body: RefObject<HTMLElement | null>) {}

  hide(): void {
    this.drawn++;
    this.signature = "";
    this.canvas?.remove();
    this.canvas = null;
  }

  async draw(scene: Scene): Promise<void> {
    const below = this.body.current?.querySelector<HTMLCanvasElement>(".excalidraw__canvas.static");
    const steps = layerSteps(scene.elements, boxOf);
    if (!below || steps.length === 0) {
      this.hide();
      return;
    }
    const { scrollX, scrollY, zoom, width, height } = scene.appState;
    // The editor reports a change before it resizes its own canvas, so the layer's size
    // comes from the view, as the editor's own does next.
    const ratio = window.devicePixelRatio || 1;
    // The editor reports every pointer move; the layer changes only with the view or with
    // what it draws.
    const signature = [scrollX, scrollY, zoom.value, width, height, ratio, ...steps.flatMap((s) =>
      (s.kind === "picture" ? [s.element] : s.elements).map((e) => `${e.id}:${e.version}:${e.type === "image" && !!e.fileId && !!scene.files[e.fileId]}`))].join();
    if (signature === this.signature && this.canvas?.isConnected) return;
    this.signature = signature;
    const turn = ++this.drawn;
    const scale = zoom.value * ratio;
    const sheet = document.createElement("canvas");
    sheet.width = Math.round(width * ratio);
    sheet.height = Math.round(height * ratio);
    const g = sheet.getContext("2d");
    if (!g) return;
    for (const step of steps) {
      if (step.kind === "picture") {
        const element = step.element as ExcalidrawImageElement;
        const image = await this.image(element, scene.files);
        if (turn !== this.drawn) return;
        if (image) drawPicture(g, element, image, scrollX, scrollY, scale);
      } else {
        const [minX, minY] = getCommonBounds(step.elements);
        const cut = await exportToCanvas({
          elements: step.elements,
          appState: { exportBackground: false, viewBackgroundColor: "transparent", exportWithDarkMode: false },
          files: scene.files,
          exportPadding: 0,
          getDimensions: (w: number, h: number) => ({
            width: Math.min(MAX_CUT_SIDE, Math.ceil(w * scale)), height: Math.min(MAX_CUT_SIDE, Math.ceil(h * scale)), scale,
          }),
        });
        if (turn !== this.drawn) return;
        g.globalCompositeOperation = "destination-out";
        g.drawImage(cut, (minX + scrollX) * scale, (minY + scrollY) * scale);
        g.globalCompositeOperation = "source-over";
      }
    }
    const layer = this.place(below, width, height);
    const out = layer.getContext("2d");
    if (!out) return;
    layer.width = sheet.width;
    layer.height = sheet.height;
    out.drawImage(sheet, 0, 0);
  }

  private place(below: HTMLCanvasElement, width: number, height: number): HTMLCanvasElement {
    if (!this.canvas || this.canvas.previousElementSibling !== below) {
      this.canvas?.remove();
      this.canvas = document.createElement("canvas");
      this.canvas.className = PICTURE_LAYER;
      this.canvas.setAttribute("aria-hidden", "true");
      below.after(this.canvas);
    }
    const style = this.canvas.style;
    style.left = `${below.offsetLeft}px`;
    style.top = `${below.offsetTop}px`;
    style.width = `${width}px`;
    style.height = `${height}px`;
    return this.canvas;
  }

  private image(element: ExcalidrawImageElement, files: BinaryFiles): Promise<HTMLImageElement | null> {
    const file = element.fileId ? files[element.fileId] : undefined;
    if (!file) return Promise.resolve(null);
    let image = this.images.get(file.id);
    if (!image) {
      image = new Image();
      image.src = file.dataURL;
      this.images.set(file.id, image);
    }
    const ready = image;
    if (ready.complete && ready.naturalWidth > 0) return Promise.resolve(ready);
    return ready.decode().then(() => ready, () => null);
  }
}

// As the editor draws an image element: centred on its box, turned by its angle, mirrored
// by its scale, cropped when it is, at its opacity.
function drawPicture(g: CanvasRenderingContext2D, e: ExcalidrawImageElement, image: HTMLImageElement,
  scrollX: number, scrollY: number, scale: number): void {
  g.save();
  g.globalAlpha = e.opacity / 100;
  g.translate((e.x + e.width / 2 + scrollX) * scale, (e.y + e.height / 2 + scrollY) * scale);
  g.rotate(e.angle);
  g.scale(e.scale[0], e.scale[1]);
  const w = e.width * scale;
  const h = e.height * scale;
  if (e.crop) g.drawImage(image, e.crop.x, e.crop.y, e.crop.width, e.crop.height, -w / 2, -h / 2, w, h);
  else g.drawImage(image, -w / 2, -h / 2, w, h);
  g.restore();
}

// `draw` is fed every change of the editor; in the light theme the layer is gone.
export function usePictureLayer(body: RefObject<HTMLElement | null>, dark: boolean): (scene: Scene) => void {
  const layer = useRef<PictureLayer | null>(null);
  layer.current ??= new PictureLayer(body);
  const last = useRef<Scene | null>(null);
  useEffect(() => {
    const current = layer.current;
    if (!current) return;
    if (dark && last.current) void current.draw(last.current);
    if (!dark) current.hide();
    return () => current.hide();
  }, [dark]);
  return useCallback((scene: Scene) => {
    last.current = scene;
    if (dark) void layer.current?.draw(scene);
  }, [dark]);
}
