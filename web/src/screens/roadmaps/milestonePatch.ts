// The patch sent with milestone_update. The core reads a key left out as "leave it" and,
// for the colour alone, null as "erase it", while the generated type lists every key; so
// only the keys that change are sent, and a title-only patch can never erase the colour.

import type { MilestonePatch } from "../../lib/api";

export type MilestoneChange = Partial<MilestonePatch>;

export function milestonePatch(change: MilestoneChange): MilestonePatch {
  const patch: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(change)) if (value !== undefined) patch[key] = value;
  return patch as MilestonePatch;
}
