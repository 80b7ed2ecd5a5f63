// What the task menu's "Добавить в…" view lists for a query: folders by name, and roadmaps
// whose name or milestone titles match.

import type { Attachment, AttachmentKind, Folder, RoadmapTarget } from "../../lib/api";
import { matchesSearch } from "../../lib/search";

export interface AddToMatches {
  folders: Folder[];
  roadmaps: RoadmapTarget[];
}

export function addToMatches(folders: readonly Folder[], roadmaps: readonly RoadmapTarget[], query: string): AddToMatches {
  const has = (name: string) => matchesSearch(name, query);
  const shown: RoadmapTarget[] = [];
  for (const r of roadmaps) {
    // A matching roadmap keeps all its milestones; otherwise only the matching ones stay.
    const milestones = has(r.name) ? r.milestones : r.milestones.filter((m) => has(m.title));
    if (milestones.length > 0) shown.push({ ...r, milestones });
  }
  return { folders: folders.filter((f) => has(f.name)), roadmaps: shown };
}

export const ATTACHMENT_WORDS: Record<AttachmentKind, string> = { sketch: "эскиз", run: "прогон", note: "записка" };

export function attachmentCaption(a: Pick<Attachment, "kind">, current: boolean): string {
  return current ? `${ATTACHMENT_WORDS[a.kind]} · открыт сейчас` : ATTACHMENT_WORDS[a.kind];
}
