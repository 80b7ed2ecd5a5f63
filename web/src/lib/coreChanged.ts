// Re-reading data when the core reports a change.
import { useEffect, useRef } from "react";
import { events, type ChangeKind } from "./api";
import { isNative } from "./native";

export function kindsMatch(wanted: readonly ChangeKind[], changed: readonly ChangeKind[]): boolean {
  return wanted.length === 0 || changed.some((k) => wanted.includes(k));
}

// Calls reload on each "core-changed" naming one of kinds (any change when kinds is
// empty). Re-subscribes only when the kinds change, and always calls the newest reload.
export function useCoreChanged(kinds: readonly ChangeKind[], reload: () => void): void {
  const latest = useRef(reload);
  latest.current = reload;
  const joined = kinds.join(",");
  useEffect(() => {
    if (!isNative) return;
    const wanted = joined === "" ? [] : (joined.split(",") as ChangeKind[]);
    let unlisten: (() => void) | null = null;
    let gone = false;
    events.coreChanged
      .listen((e) => {
        if (kindsMatch(wanted, e.payload.kinds)) latest.current();
      })
      .then((stop) => {
        // A subscription that completes after unmount is dropped at once.
        if (gone) stop();
        else unlisten = stop;
      })
      // Without the bridge (a browser tab) there are no changes to follow.
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [joined]);
}
