// Layout and reordering rules of templates and runs: groups by section, the two balanced
// columns, the add row's "#" rule, and the places a drop is shown at and sent as.

import type { Position, RunItem, TemplateItem, TemplateSection } from "../../lib/api";

export type TemplateGroup = { key: string; section: TemplateSection | null; items: TemplateItem[] };
export type RunGroup = { key: string; title: string | null; items: RunItem[] };

export const LOOSE_KEY = "loose";

// One group per section in section order, then the items outside sections when there are any.
export function groupTemplateItems(sections: readonly TemplateSection[], items: readonly TemplateItem[]): TemplateGroup[] {
  const groups: TemplateGroup[] = sections.map((section) => ({
    key: section.id,
    section,
    items: items.filter((i) => i.sectionId === section.id),
  }));
  const known = new Set(sections.map((s) => s.id));
  // An item whose section is not listed (a read between two writes) still shows, loose.
  const loose = items.filter((i) => i.sectionId === null || !known.has(i.sectionId));
  if (loose.length > 0) groups.push({ key: LOOSE_KEY, section: null, items: loose });
  return groups;
}

// Groups by section title in order of first appearance; the key of untitled items is "".
export function groupRunItems(items: readonly RunItem[]): RunGroup[] {
  const groups = new Map<string, RunGroup>();
  for (const item of items) {
    const key = item.sectionTitle ?? "";
    let group = groups.get(key);
    if (!group) {
      group = { key, title: item.sectionTitle || null, items: [] };
      groups.set(key, group);
    }
    group.items.push(item);
  }
  return [...groups.values()];
}

// A group weighs its items plus one for its header; it goes left while the left column is
// not heavier than the right one.
export function balanceColumns<G extends { items: readonly unknown[] }>(groups: readonly G[], titled: (g: G) => boolean): [G[], G[]] {
  const left: G[] = [];
  const right: G[] = [];
  let lw = 0;
  let rw = 0;
  for (const g of groups) {
    const weight = g.items.length + (titled(g) ? 1 : 0);
    if (lw <= rw) {
      left.push(g);
      lw += weight;
    } else {
      right.push(g);
      rw += weight;
    }
  }
  return [left, right];
}

export type AddEntry = { kind: "section"; title: string } | { kind: "item"; text: string } | null;

// A template's add row: "#Name" makes a section, "#" alone makes nothing, anything else an item.
export function parseAddEntry(text: string): AddEntry {
  const trimmed = text.trim();
  if (trimmed.startsWith("#")) {
    const title = trimmed.slice(1).trim();
    return title ? { kind: "section", title } : null;
  }
  return trimmed ? { kind: "item", text: trimmed } : null;
}

export const sectionDropId = (sectionId: string | null) => `section:${sectionId ?? LOOSE_KEY}`;

export function sectionOfDropId(id: string): string | null | undefined {
  if (!id.startsWith("section:")) return undefined;
  const rest = id.slice("section:".length);
  return rest === LOOSE_KEY ? null : rest;
}

// Where a dragged template row goes in the list: after a target it was above, else before it.
export function listDropPosition(order: readonly string[], dragged: string, target: string): Position | null {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return null;
  return from < to ? { kind: "after", id: target } : { kind: "before", id: target };
}

export function placeInOrder(order: readonly string[], dragged: string, position: Position): string[] {
  const rest = order.filter((id) => id !== dragged);
  if (position.kind === "first") return [dragged, ...rest];
  if (position.kind === "last") return [...rest, dragged];
  const at = rest.indexOf(position.id);
  if (at < 0) return [...order];
  rest.splice(position.kind === "after" ? at + 1 : at, 0, dragged);
  return rest;
}

export type ItemDropTarget = { kind: "item"; id: string } | { kind: "section"; sectionId: string | null };
export type ItemMove = { id: string; sectionId: string | null; position: Position };

// An item dropped on an item of its own section goes after it when it stood before it,
// else before it; on an item of another section, before it; on another section's
// container, to its end; on its own section's container, nowhere.
export function itemDropMove(items: readonly TemplateItem[], dragged: string, target: ItemDropTarget): ItemMove | null {
  const item = items.find((i) => i.id === dragged);
  if (!item) return null;
  if (target.kind === "section") {
    if (target.sectionId === item.sectionId) return null;
    return { id: dragged, sectionId: target.sectionId, position: { kind: "last" } };
  }
  if (target.id === dragged) return null;
  const over = items.find((i) => i.id === target.id);
  if (!over) return null;
  if (over.sectionId !== item.sectionId) return { id: dragged, sectionId: over.sectionId, position: { kind: "before", id: over.id } };
  const before = items.indexOf(item) < items.indexOf(over);
  return { id: dragged, sectionId: over.sectionId, position: { kind: before ? "after" : "before", id: over.id } };
}

// The items as the screen shows them right after a drop, until the next read of the view.
export function applyItemMove(items: readonly TemplateItem[], move: ItemMove): TemplateItem[] {
  const moving = items.find((i) => i.id === move.id);
  if (!moving) return [...items];
  const moved = { ...moving, sectionId: move.sectionId };
  const rest = items.filter((i) => i.id !== move.id);
  const p = move.position;
  if (p.kind === "before" || p.kind === "after") {
    const at = rest.findIndex((i) => i.id === p.id);
    if (at >= 0) {
      rest.splice(p.kind === "after" ? at + 1 : at, 0, moved);
      return rest;
    }
  }
  if (p.kind === "first") return [moved, ...rest];
  // After the last item of the target section, or at the very end when it has none.
  let last = -1;
  rest.forEach((i, index) => {
    if (i.sectionId === move.sectionId) last = index;
  });
  rest.splice(last >= 0 ? last + 1 : rest.length, 0, moved);
  return rest;
}
