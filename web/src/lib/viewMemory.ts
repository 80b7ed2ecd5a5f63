// The view memory: how the user left each view, kept as one JSON object in the setting
// "view.memory". Writes are batched: one save 800 ms after the last change, or at once
// when the page is hidden or the program quits.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "./api";
import { isNative } from "./native";
import { useAppStore, type AppState } from "./store";

export const VIEW_MEMORY_KEY = "view.memory";
export const VIEW_MEMORY_SAVE_MS = 800;

export type Validator<T> = (value: unknown) => value is T;

export const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
export const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");
export const isNullableString = (v: unknown): v is string | null => v === null || typeof v === "string";
export function oneOf<T>(allowed: readonly T[]): Validator<T> {
  return (v: unknown): v is T => allowed.includes(v as T);
}

type Memory = Record<string, unknown>;

let memory: Memory = {};
let loaded = false;
let loading: Promise<void> | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
// The latest save sent to the core; settles once the core has answered.
let saving: Promise<void> = Promise.resolve();
let leaveHooked = false;

export function parseViewMemory(text: unknown): Memory {
  if (typeof text !== "string") return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Memory) : {};
  } catch {
    return {};
  }
}

export function isViewMemoryLoaded(): boolean {
  return loaded;
}

export function loadViewMemory(): Promise<void> {
  if (loading) return loading;
  loading = (async () => {
    if (isNative) {
      try {
        const r = await commands.settingsGet(VIEW_MEMORY_KEY);
        // Changes made while the read was under way are newer than what is stored.
        if (r.status === "ok") memory = { ...parseViewMemory(r.data), ...memory };
      } catch {
        // A failed read leaves the views at their defaults.
      }
    }
    loaded = true;
  })();
  return loading;
}

export function readViewMemory<T>(key: string, valid: Validator<T>): T | undefined {
  const value = memory[key];
  return value !== undefined && valid(value) ? value : undefined;
}

function flush(): void {
  if (saveTimer === null) return;
  clearTimeout(saveTimer);
  saveTimer = null;
  if (!isNative) return;
  // Saving before the stored memory is read would replace it with only the new keys.
  if (!loaded) {
    saveTimer = setTimeout(flush, VIEW_MEMORY_SAVE_MS);
    return;
  }
  const previous = saving;
  const sent = commands.settingsSet(VIEW_MEMORY_KEY, JSON.stringify(memory)).then(() => {}, () => {});
  saving = Promise.all([previous, sent]).then(() => {});
}

// Saves a pending change at once and settles once the core has every save sent so far.
export async function flushViewMemory(): Promise<void> {
  if (saveTimer !== null && !loaded) await loadViewMemory();
  flush();
  await saving;
}

// The program ends without unloading the page, so "pagehide" does not come on a quit;
// the shell awaits __PLAVO_BEFORE_QUIT__ instead.
function hookLeave(): void {
  if (leaveHooked || typeof window === "undefined") return;
  leaveHooked = true;
  window.addEventListener("pagehide", flush);
  (window as { __PLAVO_BEFORE_QUIT__?: () => Promise<void> }).__PLAVO_BEFORE_QUIT__ = flushViewMemory;
}

export function writeViewMemory(key: string, value: unknown): void {
  if (JSON.stringify(memory[key]) === JSON.stringify(value)) return;
  memory = { ...memory, [key]: value };
  hookLeave();
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(flush, VIEW_MEMORY_SAVE_MS);
}

export function useViewMemory<T>(key: string, fallback: T, valid: Validator<T>): [T, (next: T | ((prev: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => (loaded ? (readViewMemory(key, valid) ?? fallback) : fallback));
  const touched = useRef(false);
  const current = useRef(value);
  current.current = value;

  useEffect(() => {
    if (loaded) return;
    let alive = true;
    loadViewMemory().then(() => {
      if (!alive || touched.current) return;
      const stored = readViewMemory(key, valid);
      if (stored !== undefined) setValue(stored);
    });
    return () => {
      alive = false;
    };
    // The load is adopted once per mount.
  }, []);

  // One setter per key, like useState's: screens list it in effect and callback
  // dependencies, and a new one each render would rerun them after every render.
  const set = useCallback((next: T | ((prev: T) => T)) => {
    touched.current = true;
    const resolved = typeof next === "function" ? (next as (prev: T) => T)(current.current) : next;
    current.current = resolved;
    writeViewMemory(key, resolved);
    setValue(resolved);
  }, [key]);
  return [value, set];
}

const clampZoom = (z: number) => Math.min(300, Math.max(70, z));

export function restoreTimelineMemory(): void {
  const patch: Partial<AppState> = {};
  const anchor = readViewMemory("timeline.anchor", isFiniteNumber);
  const mode = readViewMemory("timeline.mode", oneOf([1, 3, 7]));
  const zoom = readViewMemory("timeline.zoom", isFiniteNumber);
  const month = readViewMemory("calendar.month", isFiniteNumber);
  if (anchor !== undefined) patch.anchor = anchor;
  if (mode !== undefined) patch.mode = mode;
  if (zoom !== undefined) patch.zoom = clampZoom(zoom);
  if (month !== undefined) patch.month = month;
  useAppStore.setState(patch);
}

export function trackTimelineMemory(): () => void {
  return useAppStore.subscribe((state, prev) => {
    if (state.anchor !== prev.anchor) writeViewMemory("timeline.anchor", state.anchor);
    if (state.mode !== prev.mode) writeViewMemory("timeline.mode", state.mode);
    if (state.zoom !== prev.zoom) writeViewMemory("timeline.zoom", state.zoom);
    if (state.month !== prev.month) writeViewMemory("calendar.month", state.month);
  });
}

// Forgets everything; for tests only.
export function resetViewMemoryForTests(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  memory = {};
  loaded = false;
  loading = null;
  saveTimer = null;
  saving = Promise.resolve();
}
