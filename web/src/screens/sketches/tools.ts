// The editor's tool bar and the names the properties title uses.

export type ToolId =
  | "selection" | "hand" | "freedraw" | "rectangle" | "ellipse" | "diamond"
  | "arrow" | "line" | "text" | "image" | "eraser" | "laser";

export type Tool = { id: ToolId; group: 0 | 1 | 2; key: string; label: string };

export const TOOLS: readonly Tool[] = [
  { id: "selection", group: 0, key: "V", label: "Выделение" },
  { id: "hand", group: 0, key: "H", label: "Рука" },
  { id: "freedraw", group: 1, key: "P", label: "Карандаш" },
  { id: "rectangle", group: 1, key: "R", label: "Прямоугольник" },
  { id: "ellipse", group: 1, key: "O", label: "Эллипс" },
  { id: "diamond", group: 1, key: "D", label: "Ромб" },
  { id: "arrow", group: 1, key: "A", label: "Стрелка" },
  { id: "line", group: 1, key: "L", label: "Линия" },
  { id: "text", group: 1, key: "T", label: "Текст" },
  { id: "image", group: 1, key: "I", label: "Картинка" },
  { id: "eraser", group: 2, key: "E", label: "Ластик" },
  { id: "laser", group: 2, key: "K", label: "Лазерная указка" },
];

const NOT_DRAWING: ReadonlySet<ToolId> = new Set(["selection", "hand", "eraser", "image", "laser"]);

export function isDrawingTool(id: string): boolean {
  return TOOLS.some((t) => t.id === id) && !NOT_DRAWING.has(id as ToolId);
}

export const PHONE_TOOLS: readonly ToolId[] = ["selection", "freedraw", "rectangle", "arrow", "text"];

export function toolTitle(tool: Tool): string {
  return `${tool.label} · ${tool.key}`;
}
