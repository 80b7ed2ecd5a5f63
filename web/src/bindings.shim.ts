// Temporary typed stand-in for commands the generated client does not carry yet, with the
// same names and envelope. Each entry goes once bindings.ts has it.
import { invoke, type CommandResult } from "./bindings";

export type FocusSession = {
  id: string; kind: string; taskId: string | null; taskTitle?: string | null; taskColor?: string | null;
  note?: string | null; startedAt: number; endedAt: number | null; pausedAt: number | null; pausedMs: number;
  targetMs: number | null; durationMs?: number | null; sortKey?: string; days?: { day: string; ms: number }[];
};
export type AccountStatus = Record<string, unknown>;
export type SyncStatus = Record<string, unknown>;
export type PasswordCheck = { ok: boolean; problem: string | null };

async function envelope<T>(call: Promise<unknown>): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: (await call) as T };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as { message: string } };
  }
}

export const pendingCommands = {
  focusRunning: () => envelope<FocusSession | null>(invoke("focus_running")),
  accountStatus: () => envelope<AccountStatus>(invoke("account_status")),
  syncStatus: () => envelope<SyncStatus>(invoke("sync_status")),
  syncNudge: () => invoke("sync_nudge") as Promise<null>,
  accountPasswordCheck: (password: string, email: string) =>
    envelope<PasswordCheck>(invoke("account_password_check", { password, email })),
};
