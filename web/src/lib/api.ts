// The pages' command layer over the generated client (bindings.ts, not edited by hand).
// Pages take commands and record types from here, never from bindings.ts:
// - the generated record types, `events` and `invoke` as they are;
// - `commands`, the generated functions in their envelope form, for the few calls that
//   read the envelope themselves (RAW below);
// - `api`, the throwing form every screen calls: a CommandError becomes a thrown Error
//   with its message. Argument defaults come from the generated signatures only.
// Nothing here may import the shared page module or the UI library: the tray page loads
// this layer and the client alone.
import { commands as generated, type CommandResult, type NewTaskInput } from "../bindings";

export * from "../bindings";

export type Commands = typeof generated;
export const commands: Commands = generated;

// The message of a refusal, whatever form it arrived in.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export async function unwrap<T>(result: Promise<CommandResult<T>>): Promise<T> {
  const r = await result;
  // A command's own failure carries a message; the shell's refusals before any command
  // runs (an unknown command, arguments it cannot read) arrive as plain text.
  if (r.status === "error") throw new Error(errorText(r.error));
  return r.data;
}

// Runs a command whose refusal the screen does not show; the next re-read corrects the view.
export function quietly(call: () => Promise<unknown>): void {
  try {
    call().catch(() => {});
  } catch {
    // A call that throws before it returns its promise counts as refused too.
  }
}

// Commands the screens call through `commands` directly, reading the envelope themselves.
const RAW = [
  "coreInfo", "openDataFolder", "settingsGet", "settingsSet", "occurrencesInWindow", "nextOccurrence",
  "occurrenceRestore", "focusMiniOpen", "focusMiniHide", "trayMenu", "autostart", "autostartSet",
  "updateState", "updateCheck", "updateInstall",
] as const;
// Commands whose plain promise is passed through without unwrapping.
const PLAIN = ["syncNudge", "accountDeviceName", "backupWordsCancel", "clipboardPicture"] as const;

// The visibility flags a new task may leave out: the core then shows it on the Timeline and
// in Tasks, as any new task. The table has no per-field default, so it is filled here.
const UNSET_TASK_FLAGS = ["showInTimeline", "showInTasks"] as const;
type UnsetTaskFlag = (typeof UNSET_TASK_FLAGS)[number];
export type TaskCreateInput = Omit<NewTaskInput, UnsetTaskFlag> & Partial<Pick<NewTaskInput, UnsetTaskFlag>>;

type Unwrapped<R> = R extends Promise<CommandResult<infer T>> ? Promise<T> : R;
// Parameter lists are taken as generated, so a parameter with a generated default stays optional.
type Throwing<F> = F extends (...args: infer P) => infer R ? (...args: P) => Unwrapped<R> : never;

export type Api = {
  [K in Exclude<keyof Commands, (typeof RAW)[number]>]: K extends (typeof PLAIN)[number]
    ? Commands[K]
    : K extends "taskCreate"
      ? (task: TaskCreateInput) => Unwrapped<ReturnType<Commands[K]>>
      : Throwing<Commands[K]>;
};

function fillTaskFlags(task: TaskCreateInput): NewTaskInput {
  const filled = { ...task };
  for (const flag of UNSET_TASK_FLAGS) filled[flag] ??= null;
  return filled as NewTaskInput;
}

function buildApi(): Api {
  const api: Record<string, (...args: unknown[]) => unknown> = {};
  const table = commands as unknown as Record<string, (...args: unknown[]) => Promise<CommandResult<unknown>>>;
  for (const name of Object.keys(table)) {
    if ((RAW as readonly string[]).includes(name)) continue;
    const fn = table[name];
    if ((PLAIN as readonly string[]).includes(name)) api[name] = (...args) => fn(...args);
    else if (name === "taskCreate") api[name] = (task) => unwrap(fn(fillTaskFlags(task as TaskCreateInput)));
    else api[name] = (...args) => unwrap(fn(...args));
  }
  return api as unknown as Api;
}

export const api: Api = buildApi();
