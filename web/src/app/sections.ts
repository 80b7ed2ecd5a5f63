// Sidebar sections, their stored order and the changes the sidebar makes to it.

export type SectionId =
  | "home" | "timeline" | "calendar" | "tasks" | "roadmaps"
  | "habits" | "focus" | "templates" | "notes" | "sketches";

// "settings" is reached only from the sidebar foot; it never takes part in ordering.
export type PageId = SectionId | "settings";

export interface Section {
  id: SectionId;
  title: string;
}

export const SECTIONS: readonly Section[] = [
  { id: "home", title: "Дом" },
  { id: "timeline", title: "Timeline" },
  { id: "calendar", title: "Календарь" },
  { id: "tasks", title: "Задачи" },
  { id: "roadmaps", title: "Роадмэпы" },
  { id: "habits", title: "Привычки" },
  { id: "focus", title: "Фокус" },
  { id: "templates", title: "Шаблоны" },
  { id: "notes", title: "Записки" },
  { id: "sketches", title: "Эскизы" },
];

export const SEPARATOR_PREFIX = "sep:";

export type SidebarEntry =
  | { kind: "section"; id: SectionId; section: Section }
  | { kind: "separator"; id: string };

const BY_ID = new Map<string, Section>(SECTIONS.map((s) => [s.id, s]));

export function isSectionId(id: string): id is SectionId {
  return BY_ID.has(id);
}

export function isSeparatorId(id: string): boolean {
  return id.startsWith(SEPARATOR_PREFIX);
}

export function newSeparatorId(now: number = Date.now(), random: number = Math.random()): string {
  return SEPARATOR_PREFIX + now.toString(36) + random.toString(36).slice(2, 6);
}

function sectionEntry(section: Section): SidebarEntry {
  return { kind: "section", id: section.id, section };
}

export function sectionLayout(order: readonly string[], hidden: readonly string[]): SidebarEntry[] {
  const seen = new Set<string>();
  const list: SidebarEntry[] = [];
  for (const id of order) {
    if (seen.has(id)) continue;
    seen.add(id);
    if (isSeparatorId(id)) list.push({ kind: "separator", id });
    else if (isSectionId(id)) list.push(sectionEntry(BY_ID.get(id)!));
  }

  // Sections missing from the stored order go before the first later section that is present.
  SECTIONS.forEach((section, index) => {
    if (seen.has(section.id)) return;
    const later = new Set(SECTIONS.slice(index + 1).map((s) => s.id as string));
    const at = list.findIndex((e) => e.kind === "section" && later.has(e.id));
    if (at < 0) list.push(sectionEntry(section));
    else list.splice(at, 0, sectionEntry(section));
    seen.add(section.id);
  });

  const hiddenSet = new Set(hidden);
  const shown = list.filter((e) => e.kind === "separator" || !hiddenSet.has(e.id));

  return shown.filter(
    (e, i) => !(e.kind === "separator" && i > 0 && shown[i - 1].kind === "separator"),
  );
}

export function visibleSections(order: readonly string[], hidden: readonly string[]): Section[] {
  const out: Section[] = [];
  for (const e of sectionLayout(order, hidden)) if (e.kind === "section") out.push(e.section);
  return out;
}

export function displayedIds(order: readonly string[], hidden: readonly string[]): string[] {
  return sectionLayout(order, hidden).map((e) => e.id);
}

// True when "Сбросить порядок" would change nothing.
export function isDefaultOrder(order: readonly string[]): boolean {
  const all = sectionLayout(order, []);
  if (all.some((e) => e.kind === "separator")) return false;
  return all.every((e, i) => e.id === SECTIONS[i].id);
}

export function moveEntry(ids: readonly string[], dragged: string, target: string): string[] {
  const from = ids.indexOf(dragged);
  const to = ids.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...ids];
  const next = [...ids];
  next.splice(from, 1);
  next.splice(to, 0, dragged);
  return next;
}

export function withSeparatorAfter(ids: readonly string[], sectionId: string, sepId: string): string[] {
  const at = ids.indexOf(sectionId);
  const next = [...ids];
  if (at < 0) next.push(sepId);
  else next.splice(at + 1, 0, sepId);
  return next;
}

export function withoutEntry(ids: readonly string[], id: string): string[] {
  return ids.filter((x) => x !== id);
}

// Hiding the last visible section does nothing.
export function toggleHidden(
  order: readonly string[],
  hidden: readonly string[],
  id: SectionId,
): string[] {
  if (hidden.includes(id)) return hidden.filter((x) => x !== id);
  if (visibleSections(order, hidden).length <= 1) return [...hidden];
  return [...hidden, id];
}

// Where the shell goes when the current section has just been hidden.
export function fallbackSection(order: readonly string[], hidden: readonly string[]): PageId {
  return visibleSections(order, hidden)[0]?.id ?? "settings";
}

export function stepSection(visible: readonly Section[], current: PageId, delta: 1 | -1): PageId | null {
  if (visible.length === 0) return null;
  const at = visible.findIndex((s) => s.id === current);
  if (at < 0) return delta > 0 ? visible[0].id : visible[visible.length - 1].id;
  return visible[(at + delta + visible.length) % visible.length].id;
}
