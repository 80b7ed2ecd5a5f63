// What the Home screen derives from the day's records: its layout setting, greeting,
// phrase, summary, the upcoming window and the due texts of task rows.

import { MONTHS_GENITIVE, MONTHS_SHORT, WEEKDAYS_SHORT_FROM_SUNDAY, addDays, dayKey, hhmm, parseDateKey, startOfDay, startOfWeek } from "../../lib/dates";
import type { WindowItem } from "../../lib/api";
import { pluralRu } from "../../components/schedule/rules";

export type HomeBlockId = "quick" | "today" | "upcoming" | "habits" | "focus" | "notes" | "run";

export interface HomeBlock {
  id: HomeBlockId;
  title: string;
  hint: string | null;
  locked: boolean;
}

export const HOME_BLOCKS: readonly HomeBlock[] = [
  { id: "quick", title: "Быстрые команды", hint: "кнопки под приветствием", locked: false },
  { id: "today", title: "Сегодня", hint: "нельзя выключить", locked: true },
  { id: "upcoming", title: "Ближайшее", hint: null, locked: false },
  { id: "habits", title: "Привычки", hint: null, locked: false },
  { id: "focus", title: "Фокус", hint: null, locked: false },
  { id: "notes", title: "Записки", hint: null, locked: false },
  { id: "run", title: "Шаблон в работе", hint: "пока он начат", locked: false },
];

export interface HomeLayout {
  hidden: HomeBlockId[];
  folded: HomeBlockId[];
}

export function parseHomeLayout(text: string | null | undefined): HomeLayout {
  let value: unknown = null;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  const obj = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const ids = (v: unknown, keep: (b: HomeBlock) => boolean): HomeBlockId[] =>
    Array.isArray(v)
      ? HOME_BLOCKS.filter((b) => keep(b) && v.includes(b.id)).map((b) => b.id)
      : [];
  return { hidden: ids(obj.hidden, (b) => !b.locked), folded: ids(obj.folded, () => true) };
}

export function toggleIn(list: readonly HomeBlockId[], id: HomeBlockId): HomeBlockId[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

export function greeting(now: Date, owner: string): string {
  const h = now.getHours();
  const hello = h < 5 ? "Доброй ночи" : h < 12 ? "Доброе утро" : h < 18 ? "Добрый день" : "Добрый вечер";
  return `${hello}, ${owner}!`;
}

export const DAY_PHRASES = [
  "Большие дела делаются маленькими шагами. Сделай первый.",
  "План — это просто список того, что ты уже почти сделал.",
  "Сначала самое неприятное. Остальное покажется отдыхом.",
  "Хороший день начинается с одной галочки.",
  "Не обязательно успеть всё. Обязательно — важное.",
  "Кофе налит, задачи на месте. Погнали.",
  "Прокрастинация — это тоже план, просто неудачный.",
  "Двадцать пять минут фокуса творят чудеса.",
  "Ты не отстаёшь. Ты идёшь в своём темпе.",
  "Сегодня отличный день, чтобы закрыть хвосты.",
  "Одна задача за раз — и мир подождёт.",
  "Делай хорошо, а не идеально. Идеально — потом.",
  "Чем раньше начнёшь, тем раньше станешь свободен.",
  "Записал — значит, не забудешь. Уже победа.",
  "Не жди вдохновения. Оно приходит во время работы.",
  "Маленький прогресс — всё равно прогресс.",
  "Выдохни. Посмотри на список. Выбери одно.",
  "Хаос в голове лечится списком на бумаге. Или здесь.",
  "Привычки делают за тебя то, на что не хватает силы воли.",
  "Сегодняшний ты скажет спасибо вчерашнему. Будь тем, кому говорят спасибо.",
];

export function dayPhrase(dateKey: string): string {
  let h = 0;
  for (let i = 0; i < dateKey.length; i++) h = (Math.imul(h, 31) + dateKey.charCodeAt(i)) >>> 0;
  return DAY_PHRASES[h % DAY_PHRASES.length];
}

export function dueTime(item: Pick<WindowItem, "schedule">): number {
  const s = item.schedule;
  if (s.kind === "deadline") return s.end_at ?? 0;
  if (s.kind === "allDayDeadline") {
    const d = parseDateKey(s.end_date);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59).getTime();
  }
  return 0;
}

const isDeadline = (i: WindowItem) => i.schedule.kind === "deadline" || i.schedule.kind === "allDayDeadline";

export interface TodayGroups {
  deadlines: WindowItem[];
  timed: WindowItem[];
  untimed: WindowItem[];
}

export function todayGroups(today: readonly WindowItem[], overdue: readonly WindowItem[]): TodayGroups {
  const deadlines = [...overdue, ...today.filter(isDeadline)].sort((a, b) => dueTime(a) - dueTime(b));
  return {
    deadlines,
    timed: today.filter((i) => i.schedule.kind === "interval"),
    untimed: today.filter((i) => i.schedule.kind === "allDay"),
  };
}

export function upcomingItems(items: readonly WindowItem[]): WindowItem[] {
  return items.filter((i) => isDeadline(i) && i.status !== "done").sort((a, b) => dueTime(a) - dueTime(b));
}

// Whether an item meets the instants [from, to] the way the core's window does: a
// deadline by its instant, an interval by overlap, all-day ones by their local dates.
// The home page reads today and the days ahead in one window and splits it with this.
export function meetsWindow(item: Pick<WindowItem, "schedule">, from: number, to: number): boolean {
  const s = item.schedule;
  switch (s.kind) {
    case "deadline": return s.end_at >= from && s.end_at <= to;
    case "interval": return s.start_at <= to && s.end_at >= from;
    case "allDayDeadline": return s.end_date >= dayKey(from) && s.end_date <= dayKey(to);
    case "allDay": return s.start_date <= dayKey(to) && s.end_date >= dayKey(from);
    default: return false;
  }
}

export interface DayWindow {
  from: number;
  to: number;
  label: string;
}

export function upcomingWindow(now: Date): DayWindow {
  const from = addDays(now, 1);
  let end = addDays(startOfWeek(now), 7);
  if (end.getTime() <= from.getTime()) end = addDays(end, 7);
  const last = addDays(end, -1);
  const label =
    from.getMonth() === last.getMonth()
      ? `${from.getDate()} – ${last.getDate()} ${MONTHS_GENITIVE[last.getMonth()]}`
      : `${from.getDate()} ${MONTHS_GENITIVE[from.getMonth()]} – ${last.getDate()} ${MONTHS_GENITIVE[last.getMonth()]}`;
  return { from: from.getTime(), to: end.getTime() - 1, label };
}


export interface DueLabel {
  text: string;
  overdue: boolean;
}

export function homeDueLabel(item: Pick<WindowItem, "schedule">, now: Date): DueLabel {
  const s = item.schedule;
  if (s.kind === "deadline" || s.kind === "allDayDeadline") {
    const due = dueTime(item);
    const day = new Date(due);
    if (due < now.getTime()) {
      return { text: `просрочено · ${day.getDate()} ${MONTHS_SHORT[day.getMonth()]}`, overdue: true };
    }
    const timed = s.kind === "deadline";
    if (dayKey(day) === dayKey(now)) return { text: timed ? `до ${hhmm(due)}` : "до сегодня", overdue: false };
    const w = `${WEEKDAYS_SHORT_FROM_SUNDAY[day.getDay()]} ${day.getDate()} ${MONTHS_SHORT[day.getMonth()]}`;
    return { text: timed ? `до ${w}, ${hhmm(due)}` : `до ${w}`, overdue: false };
  }
  if (s.kind === "interval") return { text: `${hhmm(s.start_at ?? 0)}–${hhmm(s.end_at ?? 0)}`, overdue: false };
  if (s.kind === "allDay") return { text: "весь день", overdue: false };
  return { text: "", overdue: false };
}

export function counted(n: number, one: string, few: string, many: string): string {
  return `${n} ${pluralRu(n, one, few, many)}`;
}

export function todayCountText(groups: TodayGroups): string {
  const all = [...groups.deadlines, ...groups.timed, ...groups.untimed];
  if (all.length === 0) return "пусто";
  const done = all.filter((i) => i.status === "done").length;
  return `${counted(all.length, "задача", "задачи", "задач")} · ${counted(done, "выполнена", "выполнены", "выполнено")}`;
}

export interface SummarySegment {
  bold: string | null;
  text: string;
}

export interface HabitDayFlag {
  planned: boolean;
  met: boolean;
}

export function summarySegments(groups: TodayGroups, habits: readonly HabitDayFlag[], now: Date): SummarySegment[] {
  const undone = (list: WindowItem[]) => list.filter((i) => i.status !== "done");
  const t = undone(groups.timed).length;
  const u = undone(groups.untimed).length;
  const o = undone(groups.deadlines).filter((i) => dueTime(i) < now.getTime()).length;
  const word = (n: number) => counted(n, "задача", "задачи", "задач");

  const out: SummarySegment[] = [];
  if (t > 0) out.push({ bold: word(t), text: ` по времени${u > 0 ? `, ${u} без` : ""}` });
  else if (u > 0) out.push({ bold: word(u), text: " на весь день" });
  else out.push({ bold: null, text: "Ни одной задачи на сегодня" });

  if (o > 0) {
    out.push({ bold: null, text: `${o} ${pluralRu(o, "дедлайн просрочен", "дедлайна просрочены", "дедлайнов просрочено")}` });
  }

  const planned = habits.filter((h) => h.planned);
  const unmet = planned.filter((h) => !h.met).length;
  if (planned.length > 0 && unmet > 0) {
    out.push({
      bold: counted(unmet, "привычка", "привычки", "привычек"),
      text: ` не ${pluralRu(unmet, "отмечена", "отмечены", "отмечено")}`,
    });
  } else if (planned.length > 0) {
    out.push({ bold: null, text: "привычки отмечены" });
  }
  return out;
}

export interface LimitedRows<T> {
  shown: T[];
  hidden: T[];
}

export function limitRows<T>(rows: readonly T[], limit: number, expanded: boolean): LimitedRows<T> {
  if (expanded || rows.length <= limit) return { shown: [...rows], hidden: [] };
  return { shown: rows.slice(0, limit), hidden: rows.slice(limit) };
}

// "Сегодня" spends its budget of rows group by group.
export function limitTodayGroups(groups: TodayGroups, limit: number, expanded: boolean) {
  let budget = expanded ? Infinity : limit;
  const take = (list: WindowItem[]) => {
    const shown = list.slice(0, Math.max(0, budget));
    budget -= shown.length;
    return shown;
  };
  const shown = { deadlines: take(groups.deadlines), timed: take(groups.timed), untimed: take(groups.untimed) };
  const hidden = [
    ...groups.deadlines.slice(shown.deadlines.length),
    ...groups.timed.slice(shown.timed.length),
    ...groups.untimed.slice(shown.untimed.length),
  ];
  return { shown, hidden };
}

export function moreButtonText(hidden: readonly { title: string }[]): string {
  return hidden.length === 1 ? `Ещё 1 · ${hidden[0].title}` : `Ещё ${hidden.length}`;
}

export function dayStartEnd(now: Date): [number, number] {
  const start = startOfDay(now);
  return [start.getTime(), addDays(start, 1).getTime() - 1];
}

export interface EndedSession {
  startedAt: number;
  endedAt: number | null;
}

export interface FocusFigures<S extends EndedSession = EndedSession> {
  totalMs: number;
  ended: number;
  last: S | null;
}

// Today's focus figures: the summary's total, the ended sessions and the last one to end.
export function focusFigures<S extends EndedSession>(totalMs: number, sessions: readonly S[]): FocusFigures<S> {
  let last: S | null = null;
  let ended = 0;
  for (const s of sessions) {
    if (s.endedAt === null || s.endedAt === undefined) continue;
    ended++;
    if (!last || s.endedAt > (last.endedAt ?? 0)) last = s;
  }
  return { totalMs, ended, last };
}

export function endedSessionsText(ended: number, lastEnd: number | null): string {
  const base = counted(ended, "сессия", "сессии", "сессий");
  return lastEnd === null ? base : `${base} · последняя в ${hhmm(lastEnd)}`;
}

// The date chip of the narrow header: short weekday, day and long month.
export function homeDateChip(now: Date): string {
  return now.toLocaleDateString("ru-RU", { weekday: "short", day: "numeric", month: "long" });
}
