// Reading, writing and describing the RRULE texts of repeating tasks.

import { pluralRu } from "../../lib/plural";

export type Freq = "daily" | "weekly" | "monthly" | "yearly";

export type RuleEnds =
  | { kind: "never" }
  | { kind: "count"; count: number }
  | { kind: "until"; date: string };

export interface RecurrenceModel {
  freq: Freq;
  interval: number;
  weekdays: number[]; // 0 = Monday
  ends: RuleEnds;
}

export const WEEKDAY_CODES = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const WEEKDAY_WORDS = ["пн", "вт", "ср", "чт", "пт", "сб", "вс"];

export function defaultRecurrence(): RecurrenceModel {
  return { freq: "weekly", interval: 1, weekdays: [], ends: { kind: "never" } };
}

export { pluralRu };

const pad2 = (n: number) => String(n).padStart(2, "0");

function atLeastOne(text: string | undefined): number {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

export function untilDate(value: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})/.exec(value);
  if (!m) return "";
  const t = value.indexOf("T");
  if (t < 0) return `${m[1]}-${m[2]}-${m[3]}`;
  const digits = value.slice(t + 1);
  const part = (i: number) => Number(digits.slice(i, i + 2)) || 0;
  const local = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), part(0), part(2), part(4)));
  return `${local.getFullYear()}-${pad2(local.getMonth() + 1)}-${pad2(local.getDate())}`;
}

export function untilValue(date: string): string {
  const [y, m, d] = date.split("-").map(Number);
  const end = new Date(y, m - 1, d, 23, 59, 59);
  return (
    `${String(end.getUTCFullYear()).padStart(4, "0")}${pad2(end.getUTCMonth() + 1)}${pad2(end.getUTCDate())}` +
    `T${pad2(end.getUTCHours())}${pad2(end.getUTCMinutes())}${pad2(end.getUTCSeconds())}Z`
  );
}

export function parseRule(text: string): RecurrenceModel {
  const parts = new Map<string, string>();
  for (const part of text.split(";")) {
    const pieces = part.split("=");
    const key = (pieces[0] ?? "").trim().toUpperCase();
    const value = (pieces[1] ?? "").trim();
    if (key && value) parts.set(key, value);
  }

  const freqs: Record<string, Freq> = { DAILY: "daily", WEEKLY: "weekly", MONTHLY: "monthly", YEARLY: "yearly" };
  const freq = freqs[(parts.get("FREQ") ?? "").toUpperCase()] ?? "weekly";
  const interval = atLeastOne(parts.get("INTERVAL"));

  const weekdays: number[] = [];
  for (const entry of (parts.get("BYDAY") ?? "").split(",")) {
    const code = entry.trim().toUpperCase().slice(-2);
    const day = WEEKDAY_CODES.indexOf(code);
    if (day >= 0 && !weekdays.includes(day)) weekdays.push(day);
  }
  weekdays.sort((a, b) => a - b);

  let ends: RuleEnds = { kind: "never" };
  if (parts.has("COUNT")) ends = { kind: "count", count: atLeastOne(parts.get("COUNT")) };
  else if (parts.has("UNTIL")) ends = { kind: "until", date: untilDate(parts.get("UNTIL")!) };

  return { freq, interval, weekdays, ends };
}

export function buildRule(model: RecurrenceModel): string {
  const parts = [`FREQ=${model.freq.toUpperCase()}`];
  if (model.interval > 1) parts.push(`INTERVAL=${model.interval}`);
  if (model.freq === "weekly" && model.weekdays.length > 0) {
    const days = [...new Set(model.weekdays)].sort((a, b) => a - b);
    parts.push(`BYDAY=${days.map((d) => WEEKDAY_CODES[d]).join(",")}`);
  }
  if (model.ends.kind === "count") parts.push(`COUNT=${model.ends.count}`);
  if (model.ends.kind === "until") parts.push(`UNTIL=${untilValue(model.ends.date)}`);
  return parts.join(";");
}

const EVERY_ONE: Record<Freq, string> = {
  daily: "каждый день",
  weekly: "каждую неделю",
  monthly: "каждый месяц",
  yearly: "каждый год",
};

const UNITS: Record<Freq, [string, string, string]> = {
  daily: ["день", "дня", "дней"],
  weekly: ["неделю", "недели", "недель"],
  monthly: ["месяц", "месяца", "месяцев"],
  yearly: ["год", "года", "лет"],
};

export function ruleLabel(model: RecurrenceModel | null | undefined): string {
  if (!model) return "не повторяется";
  let text =
    model.interval === 1
      ? EVERY_ONE[model.freq]
      : `каждые ${model.interval} ${pluralRu(model.interval, ...UNITS[model.freq])}`;
  if (model.freq === "weekly" && model.weekdays.length > 0) {
    const days = [...new Set(model.weekdays)].sort((a, b) => a - b);
    text += `, по ${days.map((d) => WEEKDAY_WORDS[d]).join(", ")}`;
  }
  // The count keeps the one word "раз" whatever the number.
  if (model.ends.kind === "count") text += `, ${model.ends.count} раз`;
  if (model.ends.kind === "until") text += `, до ${model.ends.date}`;
  return text;
}

// What the screens show for a task's rule text (none when the task does not repeat).
export function recurrenceLabel(rrule: string | null | undefined): string {
  return rrule ? ruleLabel(parseRule(rrule)) : "не повторяется";
}

// The editors' number inputs: rounded, non-numbers and values below 1 become 1.
export function clampWhole(text: string, max: number): number {
  const n = Math.round(Number(text));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(n, max);
}
