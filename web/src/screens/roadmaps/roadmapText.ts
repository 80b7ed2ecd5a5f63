// Texts of the roadmaps screen: the list badge, progress lines and date ranges.

import type { RoadmapSummary } from "../../lib/api";
import { MONTHS_SHORT } from "../../lib/dates";
import { pluralRu } from "../../lib/plural";

export const roadmapsBadge = (n: number) => `${n} ${pluralRu(n, "роадмэп", "роадмэпа", "роадмэпов")}`;

export const countText = (done: number, total: number) => (total === 0 ? "нет задач" : `${done} из ${total}`);

export const percentDone = (done: number, total: number) => (total === 0 ? 0 : Math.round((done / total) * 100));

const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

function parts(date: string | null): { y: number; m: number; d: number } | null {
  const match = date ? DATE_RE.exec(date) : null;
  if (!match) return null;
  return { y: Number(match[1]), m: Number(match[2]) - 1, d: Number(match[3]) };
}

export function monthSpan(start: string | null, end: string | null): string {
  const a = parts(start);
  const b = parts(end);
  if (!a || !b) return "";
  if (a.y === b.y && a.m === b.m) return MONTHS_SHORT[a.m];
  return `${MONTHS_SHORT[a.m]} – ${MONTHS_SHORT[b.m]}`;
}

// Without dated tasks there is no span, and then no separator before it.
export function roadmapSummary(r: Pick<RoadmapSummary, "tasksDone" | "tasksTotal" | "startDate" | "endDate">): string {
  const span = monthSpan(r.startDate, r.endDate);
  const count = countText(r.tasksDone, r.tasksTotal);
  return span === "" ? count : `${count} · ${span}`;
}

// "3 мар", "3–9 мар" or "28 фев – 2 мар"; empty when a date is missing or malformed.
export function dateRangeText(start: string | null, end: string | null): string {
  const a = parts(start);
  const b = parts(end);
  if (!a || !b) return "";
  if (start === end) return `${a.d} ${MONTHS_SHORT[a.m]}`;
  if (a.y === b.y && a.m === b.m) return `${a.d}–${b.d} ${MONTHS_SHORT[a.m]}`;
  return `${a.d} ${MONTHS_SHORT[a.m]} – ${b.d} ${MONTHS_SHORT[b.m]}`;
}

export const milestoneTasksLine = (n: number) =>
  n === 0 ? "Задач внутри нет" : `${n} ${pluralRu(n, "задача", "задачи", "задач")} останутся в своих папках`;
