// The notification block's state: the six notify keys and the autostart state, re-read on
// every change of the settings. Writes show at once and are not awaited; the change they
// cause brings the block back in line with the core.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, type AutostartState } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { NOTIFY_DEFAULTS, NOTIFY_KEYS, type NotifySettings, type StoredNotify, notifyFrom, notifyText } from "./settingsLogic";

const KEYS = Object.keys(NOTIFY_KEYS) as (keyof NotifySettings)[];

// A read that fails counts as absent.
async function readKey(key: string): Promise<string | null> {
  try {
    const r = await commands.settingsGet(key);
    return r.status === "ok" ? r.data : null;
  } catch {
    return null;
  }
}

export function useNotifySettings() {
  const [notify, setNotify] = useState<NotifySettings>(NOTIFY_DEFAULTS);
  const [autostart, setAutostart] = useState<AutostartState | null>(null);
  const [autostartError, setAutostartError] = useState<string | null>(null);
  const alive = useRef(true);
  const latestRead = useRef(0);

  const load = useCallback(() => {
    if (!isNative) return;
    const read = ++latestRead.current;
    const current = () => alive.current && read === latestRead.current;
    Promise.all(KEYS.map((k) => readKey(NOTIFY_KEYS[k]))).then((texts) => {
      const stored = Object.fromEntries(KEYS.map((k, i) => [k, texts[i]])) as StoredNotify;
      if (current()) setNotify(notifyFrom(stored));
    });
    commands.autostart().then((state) => current() && setAutostart(state), () => {});
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);
  useCoreChanged(["settings"], load);

  const write = <K extends keyof NotifySettings>(key: K, value: NotifySettings[K]) => {
    setNotify((n) => ({ ...n, [key]: value }));
    if (isNative) reported(() => commands.settingsSet(NOTIFY_KEYS[key], notifyText(value)));
  };

  // The core keeps its own record of autostart; a refusal puts the switch back.
  const setAutostartOn = (on: boolean) => {
    setAutostartError(null);
    setAutostart({ supported: true, on });
    commands.autostartSet(on).then(
      (r) => {
        if (r.status === "ok" || !alive.current) return;
        setAutostartError(r.error.message);
        setAutostart({ supported: true, on: !on });
      },
      () => {},
    );
  };

  return { notify, write, autostart, autostartError, setAutostartOn };
}
