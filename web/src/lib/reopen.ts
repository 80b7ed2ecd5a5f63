// Where the main window stood, kept in the view memory for the one load that needs it: a
// page shown again after its web process ended (the program loads it again) opens on the
// section and the task that were open, where a start of the program opens as usual.
import { isNullableString, readViewMemory, writeViewMemory } from "./viewMemory";

const SECTION_KEY = "shell.section";
const TASK_KEY = "shell.task";

const isString = (v: unknown): v is string => typeof v === "string";

// The query the program loads the page with after its process ended
// (app/desktop/windows/windows.cpp): a load again, not a start.
export const REOPEN_QUERY = "reopen";

export function isReopen(search: string = location.search): boolean {
  return new URLSearchParams(search).has(REOPEN_QUERY);
}

let keptTask: string | null = null;

// Once the view memory is loaded: on a load again, the section that was open, and its open
// task kept for the first task workbench that asks; nothing on a start. The page's address
// loses the query, so that a later load is a start again.
export function takeReopenedSection(reopen = isReopen()): string | null {
  keptTask = null;
  if (!reopen) return null;
  history.replaceState(history.state, "", location.pathname);
  keptTask = readViewMemory(TASK_KEY, isNullableString) ?? null;
  return readViewMemory(SECTION_KEY, isString) ?? null;
}

export function takeReopenedTask(): string | null {
  const id = keptTask;
  keptTask = null;
  return id;
}

export function rememberSection(section: string): void {
  writeViewMemory(SECTION_KEY, section);
}

export function rememberOpenTask(id: string | null): void {
  writeViewMemory(TASK_KEY, id);
}
