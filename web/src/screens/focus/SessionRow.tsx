// One session in today's list or in the history: its task colour, what it was about, its
// length and its time of day, with the split over days when it crossed midnight.

import type { HTMLAttributes, Ref } from "react";
import type { FocusSession } from "../../lib/api";
import { daysBreakdown, formatHms, sessionElapsed, sessionLabel, sessionTimeRange } from "../../lib/focusTime";
import { colorClass } from "../../components/ui/kit";
import { isMenuKey } from "../../lib/keys";

export type SessionRowProps = {
  session: FocusSession;
  now: number;
  selected: boolean;
  picked: boolean;
  onSelect(withCtrl: boolean): void;
  onMenu(point: { x: number; y: number }): void;
  // Given by a sortable list: the row's element and the drag library's listeners.
  dragRef?: Ref<HTMLDivElement>;
  dragProps?: HTMLAttributes<HTMLDivElement>;
  dragging?: boolean;
};

export function SessionRow({ session, now, selected, picked, onSelect, onMenu, dragRef, dragProps, dragging }: SessionRowProps) {
  const label = sessionLabel(session);
  const live = session.endedAt === null;
  const ms = live ? sessionElapsed(session, now) : session.durationMs ?? 0;
  const split = daysBreakdown(session);
  const cls = ["fs", colorClass(session.taskColor)];
  if (selected) cls.push("sel");
  if (picked) cls.push("picked");
  if (live) cls.push("live");
  if (dragging) cls.push("is-dragging");
  return (
    <div
      ref={dragRef}
      {...dragProps}
      role="option"
      aria-selected={selected || picked}
      tabIndex={0}
      data-session={session.id}
      className={cls.filter(Boolean).join(" ")}
      onClick={(e) => onSelect(e.ctrlKey || e.metaKey)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter") {
          e.preventDefault();
          onSelect(e.ctrlKey || e.metaKey);
        } else if (isMenuKey(e)) {
          const r = e.currentTarget.getBoundingClientRect();
          onMenu({ x: r.left + 24, y: r.bottom });
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className="bar" aria-hidden="true" />
      <span className="fs-text">
        <span className={`fs-label ${label.kind}`}>{label.text}</span>
        <span className="fs-when">
          {sessionTimeRange(session)}
          {split && ` · ${split}`}
        </span>
      </span>
      <span className="fs-ms">{formatHms(ms)}</span>
    </div>
  );
}
