// The timeline and calendar grids read the same window of items and re-read it when
// tasks, rules or occurrences change; a failed read keeps the previous items. Re-reads
// go through coalesced: a burst of changes never runs reads side by side.
import { useCallback, useEffect, useMemo, useState } from "react";
import { type ChangeKind, type TaskView, type WindowItem, api } from "./api";
import { useCoreChanged } from "./coreChanged";
import { isNative } from "./native";
import { localTimeZone } from "./timezone";
import { coalesced } from "./coalesce";

export function useWindowItems(
  fromMs: number,
  toMs: number,
  view: Extract<TaskView, "timeline" | "calendar">,
  kinds: readonly ChangeKind[],
): { items: WindowItem[]; reload: () => void } {
  const [items, setItems] = useState<WindowItem[]>([]);
  const read = useCallback(async () => {
    if (!isNative) return;
    try {
      setItems(await api.windowItems(fromMs, toMs, localTimeZone(), view));
    } catch {
      // The previous items stay.
    }
  }, [fromMs, toMs, view]);
  const reread = useMemo(() => coalesced(read), [read]);
  useEffect(reread, [reread]);
  useCoreChanged(kinds, reread);
  return { items, reload: reread };
}
