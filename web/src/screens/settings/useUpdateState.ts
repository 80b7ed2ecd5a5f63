// The state of the update check: what the start-up check found, then every "update-state"
// the shell sends, plus a manual check and the install. Each user keeps its own copy.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, events, type UpdateState } from "../../lib/api";
import { isNative } from "../../lib/native";

export function useUpdateState() {
  const [state, setState] = useState<UpdateState | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    if (!isNative) return;
    let stop: (() => void) | null = null;
    let gone = false;
    let heard = false;
    // Read once the subscription holds: the state is null until the start-up check has
    // finished, and a check that finished between a read and a later subscription would be
    // neither read nor heard. A state heard meanwhile is newer than any read.
    const read = () => {
      commands.updateState().then((s) => {
        if (s && alive.current && !heard) setState(s);
      }, () => {});
    };
    events.updateState
      .listen((e) => {
        heard = true;
        if (alive.current) setState(e.payload);
      })
      .then((s) => (gone ? s() : (stop = s)))
      // Without the bridge's events the state read on opening stays on show.
      .catch(() => {})
      .finally(read);
    return () => {
      alive.current = false;
      gone = true;
      stop?.();
    };
  }, []);

  const check = useCallback(async () => {
    if (!isNative) return;
    setChecking(true);
    setInstallError(null);
    try {
      const s = await commands.updateCheck();
      if (alive.current) setState(s);
    } catch {
      // A failed check is reported by the state's own error text.
    } finally {
      if (alive.current) setChecking(false);
    }
  }, []);

  // A successful install restarts the application; the page has nothing more to do.
  const install = useCallback(async () => {
    setInstalling(true);
    setInstallError(null);
    try {
      const r = await commands.updateInstall();
      if (r.status === "error" && alive.current) setInstallError(r.error.message);
    } catch {
      // The bridge is gone: the application is restarting or closing.
    }
    if (alive.current) setInstalling(false);
  }, []);

  return { state, checking, installing, installError, check, install };
}
