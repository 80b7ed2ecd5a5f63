// The throwing form of the command client: each function unwraps the envelope, so a
// refused command becomes a thrown Error carrying the CommandError message.
import { commands, type CommandResult } from "./client";

type Commands = typeof commands;

export async function unwrap<T>(result: Promise<CommandResult<T>>): Promise<T> {
  const r = await result;
  if (r.status === "error") throw new Error(r.error.message);
  return r.data;
}

// Commands the screens call through the client directly.
const RAW = [
  "coreInfo", "openDataFolder", "settingsGet", "settingsSet", "occurrencesInWindow", "nextOccurrence",
  "occurrenceRestore", "focusMiniOpen", "focusMiniHide", "trayMenu", "autostart", "autostartSet",
  "updateState", "updateCheck", "updateInstall",
] as const;
// Commands whose plain promise is passed through without unwrapping.
const PLAIN = ["syncNudge", "accountDeviceName", "backupWordsCancel"] as const;

const LAST = { kind: "last" } as const;

// Parameter index → value sent when the caller leaves it undefined.
const DEFAULTS: Record<string, Array<[number, unknown]>> = {
  folderCreate: [[2, LAST]],
  taskMove: [[3, LAST]],
  roadmapCreate: [[1, LAST]],
  milestoneAddTask: [[2, LAST]],
  templateCreate: [[1, LAST]],
  itemCreate: [[3, LAST]],
  taskSetShown: [[3, null]],
  windowItems: [[3, null]],
  habits: [[0, false]],
  habitWindow: [[3, false]],
  focusStart: [[2, null]],
  runStart: [[2, null]],
  notes: [[0, null], [1, null]],
  noteToTask: [[1, null]],
  sketchCreate: [[0, null]],
  tasksSearch: [[1, 50]],
};

// Number of leading parameters that stay required where defaults exist.
type RequiredCount = {
  folderCreate: 2; taskMove: 3; roadmapCreate: 1; milestoneAddTask: 2; templateCreate: 1; itemCreate: 3;
  taskSetShown: 3; windowItems: 3; habits: 0; habitWindow: 3; focusStart: 2; runStart: 2; notes: 0;
  noteToTask: 1; sketchCreate: 0; tasksSearch: 1;
};

type Take<P extends unknown[], N extends number, Acc extends unknown[] = []> =
  Acc["length"] extends N ? Acc : P extends [infer H, ...infer R] ? Take<R, N, [...Acc, H]> : Acc;
type Drop<P extends unknown[], N extends number, Acc extends unknown[] = []> =
  Acc["length"] extends N ? P : P extends [infer H, ...infer R] ? Drop<R, N, [...Acc, H]> : [];
type Params<K, P extends unknown[]> = K extends keyof RequiredCount
  ? [...Take<P, RequiredCount[K]>, ...Partial<Drop<P, RequiredCount[K]>>]
  : P;
// taskCreate fills the two visibility flags itself when the input leaves them out.
type WithOptionalFlags<P extends unknown[]> = P extends [infer Input, ...infer Rest]
  ? [Omit<Input, "showInTimeline" | "showInTasks"> & Partial<Pick<Input & object, Extract<keyof Input, "showInTimeline" | "showInTasks">>>, ...Rest]
  : P;
type Unwrapped<R> = R extends Promise<CommandResult<infer T>> ? Promise<T> : R;
type AnyFn = (...args: never[]) => unknown;

export type Api = {
  [K in Exclude<keyof Commands, (typeof RAW)[number]>]: Commands[K] extends AnyFn
    ? K extends (typeof PLAIN)[number]
      ? Commands[K]
      : K extends "taskCreate"
        ? (...args: WithOptionalFlags<Parameters<Commands[K]>>) => Unwrapped<ReturnType<Commands[K]>>
        : (...args: Params<K, Parameters<Commands[K]>>) => Unwrapped<ReturnType<Commands[K]>>
    : never;
};

function withDefaults(name: string, args: unknown[]): unknown[] {
  const out = [...args];
  for (const [index, value] of DEFAULTS[name] ?? []) {
    if (out[index] === undefined) out[index] = value;
  }
  return out;
}

function buildApi(): Api {
  const api: Record<string, (...args: unknown[]) => unknown> = {};
  const table = commands as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of Object.keys(table)) {
    if ((RAW as readonly string[]).includes(name)) continue;
    const fn = table[name];
    if ((PLAIN as readonly string[]).includes(name)) {
      api[name] = (...args) => fn(...args);
    } else if (name === "taskCreate") {
      api[name] = (input) => {
        const task = { ...(input as Record<string, unknown>) };
        task.showInTimeline ??= null;
        task.showInTasks ??= null;
        return unwrap(fn(task) as Promise<CommandResult<unknown>>);
      };
    } else {
      api[name] = (...args) => unwrap(fn(...withDefaults(name, args)) as Promise<CommandResult<unknown>>);
    }
  }
  return api as unknown as Api;
}

export const api: Api = buildApi();
