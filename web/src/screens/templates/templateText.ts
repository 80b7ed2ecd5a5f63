// Texts of the templates screen: list lines, run dates, progress and the counts of the
// editor. Pure functions; the components only place them.

import type { RunSummary, TemplateSummary } from "../../lib/api";
import { pluralRu } from "../../lib/plural";
import { MONTHS_SHORT, WEEKDAYS_SHORT_FROM_SUNDAY, dayKey } from "../../lib/dates";
import { runPercent } from "../../lib/percent";

// Names only: an example creates an empty template of that name.
export const TEMPLATE_EXAMPLES = ["Перелёт: что взять", "Перед экзаменом", "Уборка", "Недельный обзор"] as const;

export const UNTITLED_RUN = "без названия";

// The Home block and this screen draw the same bar; one rounding serves both.
export const progressPercent = runPercent;

const DAY_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

function dayParts(day: string): { y: number; m: number; d: number } | null {
  const match = DAY_RE.exec(day);
  if (!match) return null;
  const m = Number(match[2]) - 1;
  if (m < 0 || m > 11) return null;
  return { y: Number(match[1]), m, d: Number(match[3]) };
}

// "22 сен", with the year when it is not the current one.
export function runDateLabel(day: string, now: Date = new Date()): string {
  const p = dayParts(day);
  if (!p) return day;
  const label = `${p.d} ${MONTHS_SHORT[p.m]}`;
  return p.y === now.getFullYear() ? label : `${label} ${p.y}`;
}

// "пн 22 сен 2025". The weekday is taken at noon UTC, which is the same calendar day in
// every zone, so the label never slips a day.
export function runDateLong(day: string): string {
  const p = dayParts(day);
  if (!p) return day;
  const weekday = new Date(Date.UTC(p.y, p.m, p.d, 12)).getUTCDay();
  return `${WEEKDAYS_SHORT_FROM_SUNDAY[weekday]} ${p.d} ${MONTHS_SHORT[p.m]} ${p.y}`;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function finishedLabel(at: number | null | undefined): string {
  if (typeof at !== "number" || !Number.isFinite(at)) return "";
  const d = new Date(at);
  return `Завершён ${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// The run day the page sends with "Использовать": today in the user's zone, as the core
// never guesses what day it is. Without a usable zone, the page's own local day.
export function runDay(now: Date, zone: string): string {
  try {
    const parts = new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" })
      .formatToParts(now);
    const part = (type: string) => parts.find((p) => p.type === type)?.value;
    const y = part("year");
    const m = part("month");
    const d = part("day");
    if (y && m && d) return `${y}-${m}-${d}`;
  } catch {
    // An unknown zone name: the page's local day below.
  }
  return dayKey(now);
}

const itemsText = (n: number) => `${n} ${pluralRu(n, "пункт", "пункта", "пунктов")}`;

export function templateSummaryLine(s: Pick<TemplateSummary, "items" | "runs" | "lastRunDate">, now: Date = new Date()): string {
  let line = itemsText(s.items);
  if (s.runs > 0) line += ` · ${s.runs} ${pluralRu(s.runs, "прогон", "прогона", "прогонов")}`;
  if (s.lastRunDate) line += ` · ${runDateLabel(s.lastRunDate, now)}`;
  return line;
}

export function itemsSectionsLabel(items: number, sections: number): string {
  const line = itemsText(items);
  return sections > 0 ? `${line} · ${sections} ${pluralRu(sections, "секция", "секции", "секций")}` : line;
}

export const usedTimesLabel = (runs: number) => `использован ${runs} ${pluralRu(runs, "раз", "раза", "раз")}`;

export const templatesBadge = (count: number, running: number) => {
  const base = `${count} ${pluralRu(count, "шаблон", "шаблона", "шаблонов")}`;
  return running > 0 ? `${base} · ${running} в работе` : base;
};

export const hiddenItemsLabel = (n: number) => `${n} ${pluralRu(n, "пункт скрыт", "пункта скрыто", "пунктов скрыто")}`;

export const runsStayCaption = (n: number) => `${n} ${pluralRu(n, "прогон", "прогона", "прогонов")} останутся в истории`;

export const runCountText = (done: number, total: number) => `${done} / ${total}`;

export const isComplete = (done: number, total: number) => total > 0 && done === total;

// The badge of a run in the history list.
export function runStateBadge(r: Pick<RunSummary, "done" | "total"> & { run: { finishedAt: number | null } }): string {
  if (r.run.finishedAt !== null) return "завершён";
  return isComplete(r.done, r.total) ? "всё отмечено" : "в процессе";
}

export function suggestionText(sectionTitle: string | null): string {
  const where = sectionTitle ? `, в «${sectionTitle}»` : "";
  return `Пункт только в этом прогоне. Добавить в шаблон${where}?`;
}

export const runFromTemplateName = (templateName: string) => `${templateName} (из прогона)`;
export const RUN_MENU_TEMPLATE_NAME = "Новый шаблон из прогона";
