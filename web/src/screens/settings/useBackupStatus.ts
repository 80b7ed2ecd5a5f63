// The backup state of the core, read on mount and after every change of the settings
// (a save, new words and a check each change them). Each user keeps its own copy.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type BackupStatus } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";

export function useBackupStatus(): { status: BackupStatus | null; reload: () => void } {
  const [status, setStatus] = useState<BackupStatus | null>(null);
  const alive = useRef(true);
  // Reads can overlap (a reload right after a change event); only the newest one counts.
  const latestRead = useRef(0);
  const reload = useCallback(() => {
    if (!isNative) return;
    const read = ++latestRead.current;
    const take = (s: BackupStatus | null) => {
      if (alive.current && read === latestRead.current) setStatus(s);
    };
    api.backupStatus().then(take, () => take(null));
  }, []);
  useEffect(() => {
    alive.current = true;
    reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  useCoreChanged(["settings"], reload);
  return { status, reload };
}
