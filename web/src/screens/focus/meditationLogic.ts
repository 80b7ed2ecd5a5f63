// The meditation mode's rules: the lengths on offer, the own length typed in, the minute
// dots and the closing line.

import { pluralRu } from "../../lib/plural";
import { meditationRemaining } from "../../lib/focusTime";

export const MEDITATION_LENGTHS = [3, 5, 10] as const;
export const DEFAULT_MEDITATION_MINUTES = 5;
export const MAX_MEDITATION_MINUTES = 240;

// How long the closing phrase stays, how long a hint shows, how long a finger holds to leave.
export const END_PHRASE_MS = 2500;
export const HINT_MS = 5000;
export const LONG_PRESS_MS = 900;

const MINUTE = 60_000;

export const isPresetLength = (minutes: number) => (MEDITATION_LENGTHS as readonly number[]).includes(minutes);

// A typed length counts when it reads as a number of 1 to 240 minutes, rounded; otherwise
// the current length stays.
export function ownLength(text: string, current: number): number {
  if (text.trim() === "") return current;
  const n = Math.round(Number(text));
  return Number.isFinite(n) && n >= 1 && n <= MAX_MEDITATION_MINUTES ? n : current;
}

// One dot per minute of the target, lit once that minute has begun.
export function minuteDots(targetMs: number, elapsed: number): boolean[] {
  const count = Math.max(1, Math.round(targetMs / MINUTE));
  return Array.from({ length: count }, (_, i) => i * MINUTE < elapsed);
}

export function remainingLabel(targetMs: number, elapsed: number): string {
  return `Осталось ${Math.ceil(meditationRemaining(targetMs, elapsed) / MINUTE)} мин`;
}

export function endLine(elapsed: number): string {
  const m = Math.round(elapsed / MINUTE);
  return `${m} ${pluralRu(m, "минута", "минуты", "минут")} тишины записаны в журнал · через пару секунд вернёмся`;
}
