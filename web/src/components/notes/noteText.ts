// The text rules shared by every place that shows notes: tag and search marks, day and
// time labels, grouping by day, the long-note rule and the count word. Pure functions,
// local calendar throughout.

import { pluralRu } from "../../lib/plural";
import { searchParts } from "../../lib/search";
import { MONTHS_SHORT, WEEKDAYS_SHORT_FROM_SUNDAY, dayKey, hhmm, isSameDay, startOfDay } from "../../lib/dates";

// A tag as the core reads it: "#" not glued to a word before it, then letters, digits,
// "_" or "-". Marking only what the core takes keeps the marks and the tag chips in step
// ("C#", "a#b" and "#2024" carry no tag there, so they are plain text here).
const TAG_CHAR = String.raw`\p{Alphabetic}\p{Nd}\p{Nl}\p{No}_\-`;
export const TAG_PATTERN = new RegExp(`(?<![${TAG_CHAR}])#([${TAG_CHAR}]+)`, "gu");
const MAX_TAG_CHARS = 64;

function isTagBody(body: string): boolean {
  const lower = body.toLowerCase();
  return !/^[0-9]+$/.test(lower) && [...lower].length <= MAX_TAG_CHARS;
}

export type TextSegment = { text: string; kind: "plain" | "tag" | "hit" };

// The tag names of a text, lower case, each once, in order of first appearance.
export function textTags(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(TAG_PATTERN)) {
    const name = m[1].toLowerCase();
    if (isTagBody(m[1]) && !found.includes(name)) found.push(name);
  }
  return found;
}

function markHits(piece: TextSegment, query: string, out: TextSegment[]): void {
  for (const part of searchParts(piece.text, query)) out.push({ text: part.text, kind: part.hit ? "hit" : piece.kind });
}

export function splitNoteText(text: string, query: string): TextSegment[] {
  const out: TextSegment[] = [];
  let at = 0;
  for (const m of text.matchAll(TAG_PATTERN)) {
    if (!isTagBody(m[1])) continue;
    markHits({ text: text.slice(at, m.index), kind: "plain" }, query, out);
    markHits({ text: m[0], kind: "tag" }, query, out);
    at = m.index + m[0].length;
  }
  markHits({ text: text.slice(at), kind: "plain" }, query, out);
  return out.filter((s) => s.text !== "");
}

// The core writes whole milliseconds; anything else is shown as the epoch rather than "NaN".
const finite = (ms: number) => (Number.isFinite(ms) ? ms : 0);

const yearSuffix = (d: Date, now: Date) => (d.getFullYear() === now.getFullYear() ? "" : ` ${d.getFullYear()}`);

export function noteDayLabel(ms: number, now: Date | number): string {
  const d = new Date(finite(ms));
  const today = startOfDay(now);
  if (isSameDay(d, today)) return "Сегодня";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (isSameDay(d, yesterday)) return "Вчера";
  const n = new Date(now);
  return `${WEEKDAYS_SHORT_FROM_SUNDAY[d.getDay()]} ${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}${yearSuffix(d, n)}`;
}

export function noteTimeLabel(ms: number, now: Date | number): string {
  const d = new Date(finite(ms));
  if (isSameDay(d, now)) return hhmm(d);
  return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}${yearSuffix(d, new Date(now))}`;
}

export type NoteGroup<T> = { key: string; title: string; notes: T[] };

// Groups follow runs of the given order (the core sends newest first): a day that comes
// back after another day opens a second group, under a key of its own.
export function groupNotesByDay<T extends { pinned: boolean; createdAt: number }>(notes: readonly T[], now: Date | number): NoteGroup<T>[] {
  const groups: NoteGroup<T>[] = [];
  const pinned = notes.filter((n) => n.pinned);
  if (pinned.length > 0) groups.push({ key: "pinned", title: "Закреплено", notes: pinned });
  const used = new Map<string, number>();
  let lastDay: string | null = null;
  for (const note of notes) {
    if (note.pinned) continue;
    const day = dayKey(finite(note.createdAt));
    if (day === lastDay) {
      groups[groups.length - 1].notes.push(note);
      continue;
    }
    const seen = used.get(day) ?? 0;
    used.set(day, seen + 1);
    groups.push({ key: seen === 0 ? day : `${day}.${seen}`, title: noteDayLabel(note.createdAt, now), notes: [note] });
    lastDay = day;
  }
  return groups;
}

const LONG_CHARS = 260;
const LONG_LINES = 5;

export function isLongNote(text: string): boolean {
  return [...text].length > LONG_CHARS || text.split("\n").length > LONG_LINES;
}

export function noteColumns(width: number): 1 | 2 | 3 {
  if (width < 720) return 1;
  if (width < 1080) return 2;
  return 3;
}

export function notesWord(count: number): string {
  return pluralRu(count, "записка", "записки", "записок");
}

// The phone input's suggestions: the known tags the text does not carry yet.
export function missingTags(known: readonly string[], text: string): string[] {
  const present = textTags(text);
  return known.filter((name) => !present.includes(name.toLowerCase()));
}

// The text after choosing a suggested tag: a blank before it unless the text is empty or
// already ends with white space, and one after it so that typing goes on.
export function withTag(text: string, name: string): string {
  const gap = text === "" || /\s$/u.test(text) ? "" : " ";
  return `${text}${gap}#${name} `;
}
