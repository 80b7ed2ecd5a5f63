// The timeline and calendar grids read the same window of items and re-read it when
// tasks, rules or occurrences change; a failed read keeps the previous items.
import { useCallback, useEffect, useState } from "react";
import { type ChangeKind, type TaskView, type WindowItem, api } from "../lib/api";
import { useCoreChanged } from "../lib/coreChanged";
import { isNative } from "../lib/native";
import { localTimeZone } from "../lib/timezone";

export function useWindowItems(
  fromMs: number,
  toMs: number,
  view: Extract<TaskView, "timeline" | "calendar">,
  kinds: readonly ChangeKind[],
): { items: WindowItem[]; reload: () => void } {
  const [items, setItems] = useState<WindowItem[]>([]);
  const load = useCallback(() => {
    if (!isNative) return;
    (async () => {
      try {
        setItems(await api.windowItems(fromMs, toMs, localTimeZone(), view));
      } catch {
        // The previous items stay.
      }
    })();
  }, [fromMs, toMs, view]);
  useEffect(load, [load]);
  useCoreChanged(kinds, load);
  return { items, reload: load };
}
