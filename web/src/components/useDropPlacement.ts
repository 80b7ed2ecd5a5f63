// Where a grid draws a block the user dropped, until the core's answer and the read-back
// after it say where it is. A change refused (its reason is then on show) or abandoned puts
// the block back at once; a change taken keeps it at the drop until the grid's items are
// read again. No timer: on a slow machine, or while the repeating task's question is open,
// the answer may take any time, and a block that jumped back meanwhile looked refused.
import { useCallback, useEffect, useState } from "react";

export function useDropPlacement<P>(readBack: unknown): { placement: P | null; drop: (at: P, answer: Promise<boolean>) => void } {
  const [state, setState] = useState<{ at: P; taken: boolean } | null>(null);
  // A read before the answer may still hold the old place.
  useEffect(() => setState((s) => (s?.taken ? null : s)), [readBack]);
  const drop = useCallback((at: P, answer: Promise<boolean>) => {
    const mine = { at, taken: false };
    setState(mine);
    void answer.then((goes) => setState((s) => (s !== mine ? s : goes ? { at, taken: true } : null)));
  }, []);
  return { placement: state?.at ?? null, drop };
}
