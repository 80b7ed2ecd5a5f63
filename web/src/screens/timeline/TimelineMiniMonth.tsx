// The small month sheet the shell shows in the sidebar while the Timeline is open: the
// shown days, today, and the days of the task under the pointer.

import { IconChevronLeft, IconChevronRight } from "../../components/icons";
import { WEEKDAY_SHORT, addMonths, dayLabel, markedDaysNote, miniMonthDays, monthName, startOfDay, startOfMonth, visibleDays } from "../../lib/dates";
import { useAppStore } from "../../lib/store";
import { colorClass } from "../../components/ui/kit";
import { miniDayState } from "./pageLogic";
import { useWallClock } from "../../lib/clock";

export function TimelineMiniMonth({ now: given }: { now?: number }) {
  const clock = useWallClock(60_000).getTime();
  const now = given ?? clock;
  const month = useAppStore((s) => s.month);
  const anchor = useAppStore((s) => s.anchor);
  const mode = useAppStore((s) => s.mode);
  const hover = useAppStore((s) => s.hover);
  const { setMonth, setAnchor } = useAppStore.getState();
  const shown = visibleDays(anchor, mode);
  const marked = new Set(hover?.days ?? []);
  const today = startOfDay(now).getTime();
  const note = hover ? markedDaysNote(hover.title, hover.days, month) : null;
  return (
    <div className="mini-month" aria-label="Месяц">
      <div className="mm-head">
        <span className="mm-title">{monthName(month)}</span>
        <span className="spacer" />
        <button type="button" className="btn btn-ghost btn-icon btn-sm" aria-label="Предыдущий месяц" onClick={() => setMonth(addMonths(month, -1).getTime())}>
          <IconChevronLeft />
        </button>
        <button type="button" className="btn btn-ghost btn-icon btn-sm" aria-label="Следующий месяц" onClick={() => setMonth(addMonths(month, 1).getTime())}>
          <IconChevronRight />
        </button>
      </div>
      <div className="tv-mm">
        {WEEKDAY_SHORT.map((d) => <span key={d} className="mm-wd">{d}</span>)}
        {miniMonthDays(month).map((day) => {
          const st = miniDayState(day, month, today, shown, marked);
          const cls = ["mm-day"];
          if (st.outside) cls.push("out");
          if (st.today) cls.push("today");
          if (st.shown) cls.push("wk");
          if (st.first) cls.push("first");
          if (st.last) cls.push("last");
          if (st.marked) cls.push("hl", colorClass(hover?.color));
          return (
            <button
              key={day.getTime()}
              type="button"
              className={cls.join(" ")}
              aria-label={dayLabel(day)}
              onClick={() => {
                setAnchor(startOfDay(day).getTime());
                setMonth(startOfMonth(day).getTime());
              }}
            >
              <span>{day.getDate()}</span>
            </button>
          );
        })}
      </div>
      <div className={`mm-note ${colorClass(hover?.color)}`}>
        {note && (
          <>
            <span className="dot" aria-hidden="true" /> {note}
          </>
        )}
      </div>
    </div>
  );
}
