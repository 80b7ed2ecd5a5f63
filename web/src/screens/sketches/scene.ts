// Scene bookkeeping that needs no drawing editor: reading stored scene text, the editor's
// file map, what an export holds, its size, and the thumbnail size steps.
import type { SketchFile } from "../../lib/api";

// The few element fields these rules read; the editor's elements carry many more.
export type ElementLike = {
  id: string;
  type: string;
  isDeleted?: boolean;
  containerId?: string | null;
};

export type StoredScene<E = ElementLike> = { elements: E[]; appState: Record<string, unknown> };

// Stored text that does not parse, or has no element list, opens as an empty sheet.
export function parseScene<E = ElementLike>(text: string | null | undefined): StoredScene<E> {
  let value: unknown = null;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  const object = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const elements = Array.isArray(object.elements) ? (object.elements as E[]) : [];
  const appState = object.appState && typeof object.appState === "object" ? (object.appState as Record<string, unknown>) : {};
  return { elements, appState };
}

export type EditorFile = { id: string; mimeType: string; dataURL: string; created: number };

export function filesMap(files: readonly SketchFile[]): Record<string, EditorFile> {
  const map: Record<string, EditorFile> = {};
  for (const f of files) map[f.fileId] = { id: f.fileId, mimeType: f.mime, dataURL: f.dataUrl, created: f.createdAt };
  return map;
}

export function liveElements<E extends ElementLike>(elements: readonly E[]): E[] {
  return elements.filter((e) => !e.isDeleted);
}

// With "only selected" and a selection: the selected elements and the texts bound to
// selected containers; all live elements when that leaves none.
export function exportContent<E extends ElementLike>(elements: readonly E[], selected: ReadonlySet<string>, onlySelected: boolean): E[] {
  const live = liveElements(elements);
  if (!onlySelected || selected.size === 0) return live;
  const picked = live.filter((e) => selected.has(e.id) || (!!e.containerId && selected.has(e.containerId)));
  return picked.length > 0 ? picked : live;
}

export const EXPORT_PADDING = 16;

export type Bounds = { minX: number; minY: number; maxX: number; maxY: number };

export function exportSize(bounds: Bounds | null, scale: number): { width: number; height: number } {
  if (!bounds) return { width: 0, height: 0 };
  return {
    width: Math.round((bounds.maxX - bounds.minX + 2 * EXPORT_PADDING) * scale),
    height: Math.round((bounds.maxY - bounds.minY + 2 * EXPORT_PADDING) * scale),
  };
}

// "1 280 × 720": Russian digit groups with plain blanks; empty while there is no size.
export function sizeLabel(size: { width: number; height: number }): string {
  if (size.width <= 0 || size.height <= 0) return "";
  const group = (n: number) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, " ");
  return `${group(size.width)} × ${group(size.height)}`;
}

// The core takes thumbnails of up to 1 MiB; a data URL longer than this gets the small size.
export const THUMBNAIL_LIMIT = 900 * 1024;
export const THUMBNAIL_SIZES = [480, 240] as const;

// Tries the thumbnail sizes in turn; none when even the smallest is too long.
export async function fittingThumbnail(render: (maxSide: number) => Promise<string>): Promise<string | null> {
  for (const side of THUMBNAIL_SIZES) {
    const url = await render(side);
    if (url.length <= THUMBNAIL_LIMIT) return url;
  }
  return null;
}

// Thumbnails are drawn with this margin around the content, in scene units.
export const THUMBNAIL_PADDING = 12;

export type PictureLike = ElementLike & { x: number; y: number; width: number; height: number; angle: number };

// The parts of a thumbnail that are pictures, as an SVG mask in the thumbnail's own
// proportions: the content's bounds (the editor's, given) plus the thumbnail's margin.
// The dark theme darkens a thumbnail as the editor does its canvas and shows these parts
// of it as they are. None when no live picture is there.
export function pictureMask(elements: readonly PictureLike[], bounds: readonly [number, number, number, number]): string | null {
  const pictures = liveElements(elements).filter((e) => e.type === "image");
  if (pictures.length === 0) return null;
  const [minX, minY, maxX, maxY] = bounds;
  const left = minX - THUMBNAIL_PADDING;
  const top = minY - THUMBNAIL_PADDING;
  const width = maxX - minX + 2 * THUMBNAIL_PADDING;
  const height = maxY - minY + 2 * THUMBNAIL_PADDING;
  const round = (n: number) => Math.round(n * 100) / 100;
  const polygons = pictures.map((e) => {
    const cx = e.x + e.width / 2;
    const cy = e.y + e.height / 2;
    const cos = Math.cos(e.angle);
    const sin = Math.sin(e.angle);
    const corners = [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(([sx, sy]) => {
      const dx = (sx * e.width) / 2;
      const dy = (sy * e.height) / 2;
      return `${round(cx + dx * cos - dy * sin - left)},${round(cy + dx * sin + dy * cos - top)}`;
    });
    return `<polygon points="${corners.join(" ")}"/>`;
  });
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${round(width)} ${round(height)}">${polygons.join("")}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

// Text to a base64 data URL: the core takes exports only in base64.
export function svgDataUrl(svg: string): string {
  const bytes = new TextEncoder().encode(svg);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:image/svg+xml;base64,${btoa(binary)}`;
}
