// Keeps the store's running focus session current; mounted once by the main page.
import { useCallback, useEffect } from "react";
import { api } from "./api";
import { useCoreChanged } from "./coreChanged";
import { isNative } from "./native";
import { useAppStore } from "./store";

export function useFocusRunning(): void {
  const setRunning = useAppStore((s) => s.setRunning);
  const read = useCallback(() => {
    if (!isNative) return;
    api.focusRunning().then(
      (session) => setRunning(session ?? null),
      () => setRunning(null),
    );
  }, [setRunning]);
  useEffect(read, [read]);
  useCoreChanged(["focusSessions"], read);
}
