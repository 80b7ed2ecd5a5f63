// The Roadmaps screen's data: the roadmap list, the folders and the current roadmap's
// board, re-read when roadmaps, milestones or tasks change. The commands the screen sends
// are here too; a refused one shows nothing, and the next re-read shows the true state.

import { useEffect, useMemo, useRef, useState } from "react";
import { type Folder, type Position, type RoadmapBoard, type RoadmapSummary, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { localTimeZone } from "../../lib/timezone";
import { coalesced } from "../../lib/coalesce";
import { type MilestoneChange, milestonePatch } from "./milestonePatch";

export interface RoadmapsData {
  roadmaps: RoadmapSummary[];
  folders: Folder[];
  board: RoadmapBoard | null;
  // Counts the boards that arrived; drag overrides end with the next one.
  boards: number;
}

// The current roadmap is kept while it is listed, otherwise the first one is taken.
export function keptCurrent(current: string | null, list: readonly RoadmapSummary[]): string | null {
  if (current && list.some((r) => r.id === current)) return current;
  return list[0]?.id ?? null;
}

export function useRoadmaps(current: string | null, setCurrent: (id: string | null) => void) {
  const [data, setData] = useState<RoadmapsData>({ roadmaps: [], folders: [], board: null, boards: 0 });
  const latest = useRef({ current, setCurrent });
  latest.current = { current, setCurrent };
  // The roadmap a read chose by itself; its board came with that read.
  const adopted = useRef<string | null | undefined>(undefined);

  const reread = useMemo(() => coalesced(async () => {
    if (!isNative) return;
    const zone = localTimeZone();
    const [roadmaps, folders] = await Promise.all([api.roadmaps(zone), api.folders()]);
    const id = keptCurrent(latest.current.current, roadmaps);
    if (id !== latest.current.current) {
      adopted.current = id;
      latest.current.setCurrent(id);
    }
    const board = id ? await api.roadmapBoard(id, zone) : null;
    setData((d) => ({ roadmaps, folders, board, boards: d.boards + 1 }));
  }), []);
  useEffect(() => {
    if (adopted.current === current) {
      adopted.current = undefined;
      return;
    }
    reread();
  }, [current, reread]);
  useCoreChanged(["roadmaps", "milestones", "tasks"], reread);

  const actions = useMemo(() => ({
    createRoadmap: (name: string) => api.roadmapCreate(name),
    renameRoadmap: (id: string, name: string) => reported(() => api.roadmapRename(id, name)),
    deleteRoadmap: (id: string) => reported(() => api.roadmapDelete(id)),
    deleteRoadmaps: (ids: string[]) => reported(() => api.roadmapsDelete(ids)),
    createMilestone: (roadmapId: string, title: string, x: number, y: number) => api.milestoneCreate(roadmapId, title, x, y),
    updateMilestone: (id: string, change: MilestoneChange) => reported(() => api.milestoneUpdate(id, milestonePatch(change))),
    deleteMilestone: (id: string) => reported(() => api.milestoneDelete(id)),
    deleteMilestones: (ids: string[]) => reported(() => api.milestonesDelete(ids)),
    createTask: (milestoneId: string, title: string) => reported(() => api.milestoneTaskCreate(milestoneId, title)),
    createDatedTask: (milestoneId: string, title: string, start: string, end: string) =>
      api.milestoneTaskCreateDated(milestoneId, title, start, end),
    addTask: (milestoneId: string, taskId: string, position: Position) =>
      reported(() => api.milestoneAddTask(milestoneId, taskId, position)),
    addLink: (fromId: string, toId: string) => reported(() => api.milestoneLinkAdd(fromId, toId)),
    removeLink: (id: string) => reported(() => api.milestoneLinkRemove(id)),
    taskStatus: (taskId: string, done: boolean) => reported(() => api.taskSetStatus(taskId, done ? "done" : "open")),
    shiftMilestone: (id: string, days: number) => reported(() => api.milestoneShift(id, days, localTimeZone())),
    shiftTask: (id: string, days: number) => reported(() => api.taskShift(id, days, localTimeZone())),
    setTaskBounds: (id: string, start: string, end: string) => reported(() => api.taskSetBounds(id, start, end, localTimeZone())),
  }), []);

  return { ...data, actions, reread };
}

export type RoadmapActions = ReturnType<typeof useRoadmaps>["actions"];
