// The command client as the pages use it: the generated functions, completed by the
// shim's few entries for commands the generated table does not carry yet.
import { commands as generated } from "./bindings";
import { pendingCommands } from "./bindings.shim";

export * from "./bindings";
export type { AccountStatus, FocusSession, PasswordCheck, SyncStatus } from "./bindings.shim";

type Generated = typeof generated;
export type Commands = Omit<typeof pendingCommands, keyof Generated> & Generated;

export const commands: Commands = { ...pendingCommands, ...generated };
