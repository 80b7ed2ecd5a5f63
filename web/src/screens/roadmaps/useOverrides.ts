// Values shown at once after a drag, until the next board arrives or 1500 ms pass.

import { useCallback, useEffect, useRef, useState } from "react";

export const OVERRIDE_MS = 1500;

export function useOverrides<T>(boards: number): [Map<string, T>, (entries: Array<[string, T]>) => void] {
  const [shown, setShown] = useState<Map<string, T>>(new Map());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    for (const t of timers.current.values()) clearTimeout(t);
    timers.current.clear();
    setShown(new Map());
  }, [boards]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const set = useCallback((entries: Array<[string, T]>) => {
    setShown((prev) => {
      const next = new Map(prev);
      for (const [id, value] of entries) next.set(id, value);
      return next;
    });
    for (const [id] of entries) {
      // A newer override for the same id replaces the older one's timer.
      clearTimeout(timers.current.get(id));
      timers.current.set(id, setTimeout(() => {
        timers.current.delete(id);
        setShown((prev) => {
          const next = new Map(prev);
          next.delete(id);
          return next;
        });
      }, OVERRIDE_MS));
    }
  }, []);
  return [shown, set];
}
