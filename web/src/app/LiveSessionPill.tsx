// The running focus session beside the "Фокус" entry: its elapsed time, ticking once a
// second, and a stop control.
import { useEffect, useState } from "react";
import { IconStop } from "../components/icons";
import { type FocusSession, api } from "../lib/api";
import { reported } from "../lib/refusal";
import { formatClock, sessionElapsed } from "../lib/focusTime";

export function LiveSessionPill({ session }: { session: FocusSession }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const stop = (e: React.SyntheticEvent) => {
    // The pill sits inside the section entry; the press must not select the section.
    e.stopPropagation();
    e.preventDefault();
    reported(() => api.focusStop());
  };
  return (
    <span className="live-pill sb-pill">
      <span className="dot" aria-hidden="true" />
      <span className="clock">{formatClock(sessionElapsed(session, now))}</span>
      {/* Not a <button>: the entry around it already is one. */}
      <span
        role="button"
        tabIndex={0}
        className="stop"
        aria-label="Стоп"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={stop}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") stop(e);
        }}
      >
        <IconStop width={14} height={14} />
      </span>
    </span>
  );
}
