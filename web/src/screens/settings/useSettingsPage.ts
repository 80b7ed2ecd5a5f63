// What the settings page keeps itself: the application version and the developer block
// (its switch, the core's facts, the last copied value and the open-folder error). All of
// it is read once per showing of the section and dropped when the section is left.
import { useEffect, useState } from "react";
import { commands, invoke, type CoreInfo, unwrap } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { getCoreInfo } from "../../lib/appearance";
import { isNative } from "../../lib/native";
import { switchText } from "./settingsLogic";

export function useSettingsPage() {
  const [version, setVersion] = useState<string | null>(null);
  const [developer, setDeveloperOn] = useState(false);
  const [info, setInfo] = useState<CoreInfo | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);

  useEffect(() => {
    if (!isNative) return;
    let alive = true;
    invoke("plugin:app|version", {}).then((v) => alive && typeof v === "string" && setVersion(v), () => {});
    commands.settingsGet("settings.developer").then(
      (r) => alive && setDeveloperOn(r.status === "ok" && r.data === "on"),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  // Each turn to on reads the facts afresh; a failed read keeps what was shown.
  useEffect(() => {
    if (!developer) return;
    let alive = true;
    getCoreInfo().then((i) => alive && i && setInfo(i), () => {});
    return () => {
      alive = false;
    };
  }, [developer]);

  return {
    version,
    developer,
    info,
    copied,
    folderError,
    setDeveloper(on: boolean) {
      setDeveloperOn(on);
      if (isNative) void reported(() => unwrap(commands.settingsSet("settings.developer", switchText(on))));
    },
    // Only a copy that reached the clipboard is announced.
    copy(value: string, copyName: string) {
      Promise.resolve()
        .then(() => navigator.clipboard.writeText(value))
        .then(() => setCopied(copyName), () => {});
    },
    openFolder() {
      setFolderError(null);
      commands.openDataFolder().then((r) => {
        if (r.status === "error") setFolderError(r.error.message);
      }, () => {});
    },
  };
}
