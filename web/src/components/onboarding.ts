// First-use memory of a feature, kept in the setting "onboarding.used.{feature}".
import { useCallback, useEffect, useRef, useState } from "react";
import { type WindowItem, commands } from "../lib/api";
import { isNative } from "../lib/native";
import { localTimeZone } from "../lib/timezone";

const YEAR_MS = 31_536_000_000;
const DAY_MS = 86_400_000;
const settingKey = (feature: string) => `onboarding.used.${feature}`;

// Any item of the view within a year of now. The days around now are asked first: on a
// full planner the two-year window is megabytes of occurrences, and the nearby days
// usually answer already; only without a hit there is the whole window read.
export async function featureWasUsed(feature: string, now = Date.now()): Promise<boolean> {
  const view = feature === "calendar" ? "calendar" : "timeline";
  const fits = (items: WindowItem[]) =>
    feature === "calendar" ? items.length > 0 : items.some((item) => item.schedule.kind === "interval");
  for (const reach of [DAY_MS, YEAR_MS]) {
    const r = await commands.windowItems(now - reach, now + reach, localTimeZone(), view);
    if (r.status === "error") return false;
    if (fits(r.data)) return true;
  }
  return false;
}

function markOn(feature: string): void {
  // A hint whose "seen" mark is not stored only shows once more, at the next start.
  commands.settingsSet(settingKey(feature), "on").catch(() => {});
}

export function useOnboardingUsed(feature: string, signal = false): [boolean | null, () => void] {
  const [used, setUsed] = useState<boolean | null>(isNative ? null : false);
  const usedRef = useRef(used);
  usedRef.current = used;

  useEffect(() => {
    if (!isNative) return;
    let alive = true;
    (async () => {
      const r = await commands.settingsGet(settingKey(feature)).catch(() => null);
      if (!alive) return;
      if (r?.status === "ok" && r.data === "on") {
        setUsed(true);
        return;
      }
      const was = await featureWasUsed(feature).catch(() => false);
      if (!alive) return;
      if (was) markOn(feature);
      setUsed((current) => current === true || was);
    })();
    return () => {
      alive = false;
    };
  }, [feature]);

  useEffect(() => {
    if (!signal || usedRef.current === true) return;
    setUsed(true);
    if (isNative) markOn(feature);
  }, [signal, feature]);

  const markUsed = useCallback(() => {
    setUsed(true);
    if (isNative) markOn(feature);
  }, [feature]);

  return [used, markUsed];
}
