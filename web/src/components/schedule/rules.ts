// Reading, writing and describing the RRULE texts of repeating tasks.

import { MONTHS_IN } from "../../lib/dates";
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

// The parts of a rule text by upper-case key; a part without a key or a value is dropped.
function ruleParts(text: string): Map<string, string> {
  const parts = new Map<string, string>();
  for (const part of text.split(";")) {
    const pieces = part.split("=");
    const key = (pieces[0] ?? "").trim().toUpperCase();
    const value = (pieces[1] ?? "").trim();
    if (key && value) parts.set(key, value);
  }
  return parts;
}

export function parseRule(text: string): RecurrenceModel {
  const parts = ruleParts(text);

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

function endsLabel(ends: RuleEnds): string {
  if (ends.kind === "count") return `, ${ends.count} ${pluralRu(ends.count, "раз", "раза", "раз")}`;
  if (ends.kind === "until") return `, до ${ends.date}`;
  return "";
}

export function ruleLabel(model: RecurrenceModel | null | undefined): string {
  if (!model) return "не повторяется";
  let text =
    model.interval === 1
      ? EVERY_ONE[model.freq]
      : `каждые ${model.interval} ${pluralRu(model.interval, ...UNITS[model.freq])}`;
  if (model.freq === "weekly" && model.weekdays.length > 0) text += `, ${plainWeekdays(model.weekdays)}`;
  return text + endsLabel(model.ends);
}

function plainWeekdays(days: readonly number[]): string {
  return `по ${[...new Set(days)].sort((a, b) => a - b).map((d) => WEEKDAY_WORDS[d]).join(", ")}`;
}

// Rules arrive from other devices and from backups with parts the editor never writes.
// Those are told in words where they have them and quoted where they have none, so a
// summary never makes a rule look simpler than it is.

const WHOLE = /^[+-]?\d{1,3}$/;
const EXTRA_FREQS: Record<string, { every: string; units: [string, string, string] }> = {
  HOURLY: { every: "каждый час", units: ["час", "часа", "часов"] },
  MINUTELY: { every: "каждую минуту", units: ["минуту", "минуты", "минут"] },
  SECONDLY: { every: "каждую секунду", units: ["секунду", "секунды", "секунд"] },
};
// The weekdays as the object of "в …", with the gender their ordinal takes.
const WEEKDAY_OBJECTS: [string, 0 | 1 | 2][] = [
  ["понедельник", 0], ["вторник", 0], ["среду", 1], ["четверг", 0], ["пятницу", 1], ["субботу", 1], ["воскресенье", 2],
];
const ORDINALS: Record<string, [string, string, string]> = {
  "1": ["первый", "первую", "первое"],
  "2": ["второй", "вторую", "второе"],
  "3": ["третий", "третью", "третье"],
  "4": ["четвёртый", "четвёртую", "четвёртое"],
  "5": ["пятый", "пятую", "пятое"],
  "-1": ["последний", "последнюю", "последнее"],
  "-2": ["предпоследний", "предпоследнюю", "предпоследнее"],
};

function ordinal(n: number, gender: 0 | 1 | 2): string {
  const word = ORDINALS[String(n)];
  if (word) return word[gender];
  const ending = ["й", "ю", "е"][gender];
  return n > 0 ? `${n}-${ending}` : `${-n}-${ending} с конца`;
}

function joinAnd(items: readonly string[]): string {
  return items.length < 2 ? items.join("") : `${items.slice(0, -1).join(", ")} и ${items[items.length - 1]}`;
}

// A list of whole numbers within [-limit, limit] without 0, or none when any is not.
function wholeList(value: string, limit: number): number[] | null {
  const out: number[] = [];
  for (const piece of value.split(",")) {
    const t = piece.trim();
    const n = Number(t);
    if (!WHOLE.test(t) || n === 0 || Math.abs(n) > limit) return null;
    out.push(n);
  }
  return out;
}

function monthsText(value: string): string | null {
  const months = wholeList(value, 12);
  if (!months || months.some((m) => m < 0)) return null;
  return `в ${[...new Set(months)].sort((a, b) => a - b).map((m) => MONTHS_IN[m - 1]).join(", ")}`;
}

function monthDaysText(value: string): string | null {
  const days = wholeList(value, 31);
  if (!days) return null;
  const words = days.map((d) => (d > 0 ? String(d) : d === -1 ? "последнего" : d === -2 ? "предпоследнего" : `${-d}-го с конца`));
  return `${joinAnd(words)} числа`;
}

function weekdaysText(value: string): string | null {
  const plain: number[] = [];
  const counted: string[] = [];
  for (const piece of value.split(",")) {
    const m = /^([+-]?\d{1,2})?(MO|TU|WE|TH|FR|SA|SU)$/.exec(piece.trim().toUpperCase());
    if (!m) return null;
    const day = WEEKDAY_CODES.indexOf(m[2]);
    if (m[1] === undefined) {
      plain.push(day);
      continue;
    }
    const n = Number(m[1]);
    if (n === 0 || Math.abs(n) > 53) return null;
    const [object, gender] = WEEKDAY_OBJECTS[day];
    counted.push(`${ordinal(n, gender)} ${object}`);
  }
  const pieces: string[] = [];
  if (plain.length > 0) pieces.push(plainWeekdays(plain));
  if (counted.length > 0) pieces.push(`${counted[0].startsWith("втор") ? "во" : "в"} ${joinAnd(counted)}`);
  return pieces.join(", ");
}

function positionsText(value: string): string | null {
  const positions = wholeList(value, 366);
  return positions ? `из них только ${joinAnd(positions.map((n) => ordinal(n, 0)))}` : null;
}

// The parts the editor's model holds exactly, in the forms its editor writes.
function fitsModel(parts: Map<string, string>): boolean {
  const freq = parts.get("FREQ")?.toUpperCase();
  if (!freq || !["DAILY", "WEEKLY", "MONTHLY", "YEARLY"].includes(freq)) return false;
  if (parts.has("COUNT") && parts.has("UNTIL")) return false;
  for (const [key, value] of parts) {
    if (key === "FREQ" || key === "UNTIL") continue;
    if (key === "INTERVAL" || key === "COUNT") {
      if (!/^\d+$/.test(value) || Number(value) < 1) return false;
    } else if (key === "BYDAY") {
      if (freq !== "WEEKLY" || !value.split(",").every((d) => WEEKDAY_CODES.includes(d.trim().toUpperCase()))) return false;
    } else if (key !== "WKST" || value.toUpperCase() !== "MO") {
      return false;
    }
  }
  return true;
}

// Whether the editor's model holds the whole of a stored rule; one that arrived by sync or
// from a backup may say more (the last Friday of the month, certain months).
export function ruleFitsEditor(text: string): boolean {
  return fitsModel(ruleParts(text));
}

const DESCRIBED: [string, (value: string) => string | null][] = [
  ["BYMONTH", monthsText],
  ["BYMONTHDAY", monthDaysText],
  ["BYDAY", weekdaysText],
  ["BYSETPOS", positionsText],
];

// The whole of a stored rule in words.
export function describeRule(text: string): string {
  const parts = ruleParts(text);
  const model = parseRule(text);
  if (fitsModel(parts)) return ruleLabel(model);
  const freq = (parts.get("FREQ") ?? "").toUpperCase();
  const extra = EXTRA_FREQS[freq];
  if (!(freq.toLowerCase() in EVERY_ONE) && !extra) return `по правилу ${text.trim()}`;
  const interval = model.interval;
  const [every, units] = extra ? [extra.every, extra.units] : [EVERY_ONE[model.freq], UNITS[model.freq]];
  let out = interval === 1 ? every : `каждые ${interval} ${pluralRu(interval, ...units)}`;
  const told = new Set(["FREQ", "INTERVAL", "COUNT", "UNTIL"]);
  if (parts.get("INTERVAL") !== undefined && !/^\d+$/.test(parts.get("INTERVAL")!)) told.delete("INTERVAL");
  for (const [key, describe] of DESCRIBED) {
    const value = parts.get(key);
    const words = value === undefined ? null : describe(value);
    if (words) {
      out += `, ${words}`;
      told.add(key);
    }
  }
  if (parts.get("WKST")?.toUpperCase() === "MO") told.add("WKST");
  const untold = [...parts].filter(([key]) => !told.has(key)).map(([key, value]) => `${key}=${value}`);
  if (untold.length > 0) out += `, ${untold.length === 1 ? "с условием" : "с условиями"} ${untold.join(";")}`;
  if (parts.has("COUNT")) out += endsLabel({ kind: "count", count: model.ends.kind === "count" ? model.ends.count : 1 });
  if (parts.has("UNTIL")) out += endsLabel({ kind: "until", date: untilDate(parts.get("UNTIL")!) });
  return out;
}

// What the screens show for a stored rule text (none when nothing repeats).
export function recurrenceLabel(rrule: string | null | undefined): string {
  return rrule ? describeRule(rrule) : "не повторяется";
}

// The editors' number inputs: rounded, non-numbers and values below 1 become 1.
export function clampWhole(text: string, max: number): number {
  const n = Math.round(Number(text));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(n, max);
}
