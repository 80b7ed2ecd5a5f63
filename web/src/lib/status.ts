// Account, sync and password-check hooks of the settings screens.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, events, type AccountStatus, type SyncStatus } from "./api";
import { useCoreChanged } from "./coreChanged";
import { isNative } from "./native";

export function useAccountStatus(): [AccountStatus | null, () => void] {
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const alive = useRef(true);
  const reload = useCallback(() => {
    if (!isNative) return;
    api.accountStatus().then(
      (s) => alive.current && setStatus(s),
      () => alive.current && setStatus(null),
    );
  }, []);
  useEffect(() => {
    alive.current = true;
    reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  return [status, reload];
}

export function useSyncStatus(): [SyncStatus | null, string | null, () => void] {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [lastError, setLastError] = useState<string | null>(null);
  const alive = useRef(true);
  const reload = useCallback(() => {
    if (!isNative) return;
    api.syncStatus().then(
      (s) => alive.current && setStatus(s),
      () => alive.current && setStatus(null),
    );
  }, []);
  useEffect(() => {
    alive.current = true;
    reload();
    if (!isNative) return;
    let stop: (() => void) | null = null;
    let gone = false;
    events.syncFinished
      .listen((e) => {
        if (!alive.current) return;
        setLastError(e.payload.ok ? null : e.payload.error);
        reload();
      })
      .then((s) => (gone ? s() : (stop = s)))
      // Without the bridge's events the status still re-reads on every core change.
      .catch(() => {});
    return () => {
      alive.current = false;
      gone = true;
      stop?.();
    };
  }, [reload]);
  useCoreChanged([], reload);
  return [status, lastError, reload];
}

export const PASSWORD_CHECK_DELAY_MS = 300;

export function usePasswordProblem(password: string, email: string, enabled: boolean): string | null {
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    if (!enabled || password === "" || !isNative) {
      setProblem(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      api.accountPasswordCheck(password, email).then(
        (r) => current && setProblem(r.problem ?? null),
        () => current && setProblem(null),
      );
    }, PASSWORD_CHECK_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [password, email, enabled]);
  return problem;
}
