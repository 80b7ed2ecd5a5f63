// Time arithmetic and texts of focus sessions.
import type { FocusSession, FocusTaskTime } from "./api";
import { dayKey, formatTimeOfDay, parseDayKey } from "./dates";

// The fields a function reads, each of which may be missing or null: the functions take
// the generated records as they are and the partial ones the tests build.
type Loose<T, K extends keyof T> = { [P in K]?: T[P] | null };

export type SessionLike = Loose<
  FocusSession,
  "kind" | "taskTitle" | "note" | "startedAt" | "endedAt" | "pausedAt" | "pausedMs" | "targetMs" | "days"
> & { sortKey?: string };

const pad2 = (n: number) => String(n).padStart(2, "0");

export function pausedFor(session: SessionLike | null | undefined, now: number): number {
  if (!session || session.pausedAt == null) return 0;
  return Math.max(0, now - session.pausedAt);
}

export function isPaused(session: SessionLike | null | undefined): boolean {
  return !!session && session.pausedAt != null;
}

export function sessionElapsed(session: SessionLike, now: number): number {
  const end = session.endedAt ?? now;
  const start = session.startedAt ?? 0;
  const paused = session.pausedMs ?? 0;
  return Math.max(0, end - start - paused - pausedFor(session, now));
}

// What is left of a meditation of `targetMs` after `elapsed`; it stops at zero.
export function meditationRemaining(targetMs: number, elapsed: number): number {
  return Math.max(0, targetMs - elapsed);
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

export function formatHms(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${pad2(Math.floor(total / 3600))}:${pad2(Math.floor((total % 3600) / 60))}:${pad2(total % 60)}`;
}

function hoursMinutes(ms: number): [number, number] {
  const minutes = Math.max(0, Math.round(ms / 60_000));
  return [Math.floor(minutes / 60), minutes % 60];
}

export function formatDuration(ms: number): string {
  const [h, m] = hoursMinutes(ms);
  if (h === 0) return `${m} мин`;
  if (m === 0) return `${h} ч`;
  return `${h} ч ${pad2(m)} мин`;
}

export function formatDurationShort(ms: number): string {
  const [h, m] = hoursMinutes(ms);
  if (h === 0) return `${m} мин`;
  if (m === 0) return `${h} ч`;
  return `${h} ч ${pad2(m)}`;
}

export function sessionTimeRange(session: SessionLike): string {
  const start = formatTimeOfDay(session.startedAt ?? 0);
  return session.endedAt == null ? `${start} – сейчас` : `${start} – ${formatTimeOfDay(session.endedAt)}`;
}

export type SessionLabel = { text: string; kind: "task" | "note" | "none" };

export function sessionLabel(session: SessionLike): SessionLabel {
  if (session.kind === "meditation") return { text: "медитация", kind: "note" };
  if (session.taskTitle) return { text: session.taskTitle, kind: "task" };
  if (session.note) return { text: session.note, kind: "note" };
  return { text: "без задачи", kind: "none" };
}

export function onDay<T extends SessionLike>(sessions: T[], day: string): T[] {
  return sessions.filter((s) => (s.days ?? []).some((p) => p.day === day));
}

export function daysBreakdown(session: SessionLike): string {
  const parts = session.days ?? [];
  if (parts.length < 2) return "";
  return parts
    .map((p) => {
      const weekday = parseDayKey(p.day).toLocaleDateString("ru-RU", { weekday: "short" });
      return `${formatDurationShort(p.ms)} в ${weekday}`;
    })
    .join(" · ");
}

export function focusCsvName(ms: number): string {
  return `focus-${dayKey(ms)}.csv`;
}

export function sortBySortKey<T extends { sortKey?: string }>(list: T[]): T[] {
  return [...list].sort((a, b) => {
    const x = a.sortKey ?? "";
    const y = b.sortKey ?? "";
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

export type TaskTotal = { totalMs: number; fromMs: number; toMs: number; running: boolean };

export function taskTotalsMap(
  list: ReadonlyArray<Pick<FocusTaskTime, "taskId"> & Loose<FocusTaskTime, "totalMs" | "firstStartAt" | "lastEndAt" | "running">>,
): Map<string, TaskTotal> {
  const map = new Map<string, TaskTotal>();
  for (const t of list) {
    map.set(t.taskId, {
      totalMs: t.totalMs ?? 0,
      fromMs: t.firstStartAt ?? 0,
      toMs: t.lastEndAt ?? 0,
      running: !!t.running,
    });
  }
  return map;
}
