import { useEffect, useState } from "react";

// The wall clock as a screen shows it, read again every `periodMs` on the clock's own
// boundaries (a minute's read at hh:mm:00), so that a day turning is seen at midnight
// itself rather than up to a period later: «Сегодня» pressed a few seconds after midnight
// goes to the new day.
export function useWallClock(periodMs: number): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const next = () => {
      // A timer is never early; the few milliseconds keep a read from landing just short.
      timer = setTimeout(() => {
        setNow(new Date());
        next();
      }, periodMs - (Date.now() % periodMs) + 5);
    };
    next();
    return () => clearTimeout(timer);
  }, [periodMs]);
  return now;
}
