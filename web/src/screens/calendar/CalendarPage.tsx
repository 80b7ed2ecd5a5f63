// The Calendar screen: five weeks of tasks by day with the opened day's list at the right.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { EmptyWeekHint } from "../../components/EmptyWeekHint";
import { IconChevronLeft, IconChevronRight, IconDelete, IconPlus, IconTimeline } from "../../components/icons";
import { useOnboardingUsed } from "../../components/onboarding";
import { PageHeader } from "../../components/PageHeader";
import { RefusalLine, useSentText } from "../../components/sentText";
import { ScrollStrip } from "../../components/ScrollStrip";
import { useGlide } from "../../components/glide";
import { useWheelSteps } from "../../components/wheel";
import { useNarrowScreen } from "../../lib/screen";
import { itemKey, scrollWindow } from "../../lib/timeline";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { useAppStore } from "../../lib/store";
import { useViewMemory } from "../../lib/viewMemory";
import { type WindowItem, type ChangeKind, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { addDays, addMonths, dayKey, daysBetween, isoWeek, monthName, parseDateKey, startOfMonth, startOfWeek } from "../../lib/dates";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { useScheduleChange } from "../../components/schedule/useScheduleChange";
import { useWindowItems } from "../../lib/useWindowItems";
import { CalendarMonthGrid, MonthChip } from "./CalendarMonthGrid";
import { Button } from "../../components/ui/kit";
import {
  type ShiftedWeeks, dayItems, monthLayout, monthWeeks, openingShift, resizeSchedule, shiftSchedule, shiftedWeeks, tasksCount, weekdayDay, weeksShowing,
} from "./monthLayout";
import { PhoneMonthPager } from "./PhoneMonthPager";
import { pagerWeeks } from "./pagerLogic";
import { useWallClock } from "../../lib/clock";

const CALENDAR_KINDS: readonly ChangeKind[] = ["tasks", "recurrences", "occurrences"];

type Shifted = ShiftedWeeks | null;
const isShifted = (v: unknown): v is Shifted =>
  v === null ||
  (typeof v === "object" && v !== null && Number.isFinite((v as { first: unknown }).first) && Number.isFinite((v as { month: unknown }).month));

export function CalendarPage() {
  const month = useAppStore((s) => s.month);
  const setMonth = useAppStore((s) => s.setMonth);
  const [remembered, remember] = useViewMemory<Shifted>("calendar.shifted", null, isShifted);
  const [selected, setSelected] = useState<string | null>(null);
  const now = useWallClock(60_000);
  const [openedDay, setOpenedDay] = useState(() => dayKey(now));
  // The weeks the screen opened on, until the user moves them: each move is remembered.
  const [opening, setOpening] = useState<{ shifted: Shifted } | null>(() => ({ shifted: openingShift(month, remembered, now) }));
  const shifted = opening ? opening.shifted : remembered;
  const setShifted = (next: Shifted) => {
    setOpening(null);
    remember(next);
  };

  const weeks = useMemo(() => {
    if (shifted && shifted.month === month) return [0, 1, 2, 3, 4].map((i) => addDays(shifted.first, 7 * i));
    return monthWeeks(startOfMonth(month));
  }, [shifted, month]);
  const narrow = useNarrowScreen();
  // The narrow pager holds 53 weeks around its base week.
  const [pagerBase, setPagerBase] = useState(() => monthWeeks(startOfMonth(month))[0]);
  const held = useMemo(() => (narrow ? pagerWeeks(pagerBase) : weeks), [narrow, pagerBase, weeks]);
  const firstMs = held[0].getTime();
  const lastMs = addDays(held[held.length - 1], 7).getTime() - 1;

  const workbench = useTaskWorkbench({
    onDeleted: () => setSelected(null),
    menuExtras: (task) => ({
      onUnschedule: () => {
        reported(() => api.taskUnschedule(task.id));
        setSelected(null);
      },
    }),
  });

  const { items } = useWindowItems(firstMs, lastMs, "calendar", CALENDAR_KINDS);
  const [used, markUsed] = useOnboardingUsed("calendar", items.length > 0);
  // The open task is read again whenever the items are.
  useEffect(() => {
    if (workbench.openId) workbench.reload();
  }, [items]);

  const layout = useMemo(() => monthLayout(items, weeks), [items, weeks]);
  const selectedItem = items.find((i) => itemKey(i) === selected) ?? null;

  useTaskShortcuts(
    !!selectedItem,
    () => {
      if (!selectedItem) return;
      reported(() => api.taskDelete(selectedItem.taskId));
      setSelected(null);
      workbench.closeTask();
    },
    () => selectedItem && void workbench.openSchedule(selectedItem.taskId, { x: window.innerWidth / 2 - 150, y: 200 }),
  );

  const shiftTo = (monday: Date) => {
    const next = shiftedWeeks(monday);
    setShifted(next);
    setMonth(next.month);
  };

  // The fields that send a title show the core's refusal themselves, so the promise goes back to them.
  const createOn = (day: string, title: string) =>
    api.taskCreate({
      title, description: null, folderId: null, parentId: null,
      schedule: { kind: "allDay", start_date: day, end_date: day }, importance: null, color: null,
      showInCalendar: true, position: null,
    });

  const schedules = useScheduleChange("День изменился.");

  const openItem = (item: WindowItem) => {
    const key = itemKey(item);
    if (!dayItems(layout, openedDay).some((c) => c.key === key)) {
      const day = weeks.flatMap((w) => [0, 1, 2, 3, 4, 5, 6].map((i) => dayKey(addDays(w, i)))).find((d) => dayItems(layout, d).some((c) => c.key === key));
      if (day) setOpenedDay(day);
    }
    setSelected(key);
    workbench.openTask(item.taskId);
  };

  const weekStart = startOfWeek(now);
  const position = Math.round(daysBetween(weekStart, weeks[0]) / 7);

  // Plain wheel over the grid steps a week.
  const bodyRef = useRef<HTMLDivElement>(null);
  useWheelSteps(bodyRef, (step) => shiftTo(addDays(weeks[0], 7 * step)), { plain: true });
  // A window too low for the five weeks scrolls the body; opening brings today's week into
  // it, which on the last days of a month of six weeks is the last one.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    const cell = body?.querySelector<HTMLElement>(`.mg [data-day="${dayKey(now)}"]`);
    if (!body || !cell) return;
    const below = cell.getBoundingClientRect().bottom - (body.getBoundingClientRect().bottom - parseFloat(getComputedStyle(body).paddingBottom));
    if (below > 0) body.scrollTop += below;
  }, []);
  useGlide({
    enabled: true,
    position: Math.round(daysBetween(GLIDE_ORIGIN, weeks[0]) / 7),
    size: weeks.length,
    maxStep: 5,
    axis: "y",
    clip: true,
    step: () => (bodyRef.current?.querySelector<HTMLElement>(".mg-weeks")?.getBoundingClientRect().height ?? 0) / weeks.length,
    nodes: () => [bodyRef.current?.querySelector<HTMLElement>(".mg-weeks")],
  });
  const strip = scrollWindow(position, 5, 26);

  const opened = parseDateKey(openedDay);
  const openedList = dayItems(layout, openedDay);
  const deleteOpen = () => {
    if (workbench.openId) workbench.remove(workbench.openId);
  };
  const createToday = () => reported(() => createOn(dayKey(now), "Новая задача"));

  if (narrow) {
    return (
      <PhoneMonthPager
        month={month}
        now={now}
        held={held}
        items={items}
        selected={selected}
        openId={workbench.openId}
        onMonth={(m) => { setShifted(null); setMonth(m); }}
        onBase={(week) => {
          if (week.getTime() !== pagerBase.getTime()) setPagerBase(week);
        }}
        onCreate={createOn}
        onOpen={(item) => {
          setSelected(itemKey(item));
          workbench.openTask(item.taskId);
        }}
        onMenu={(item, x, y) => {
          setSelected(itemKey(item));
          void workbench.openMenu(item.taskId, { x, y });
        }}
        onTick={(item, done) => {
          const status = done ? "done" : "open";
          if (item.occurrenceDate) reported(() => api.occurrenceSetStatus(item.taskId, item.occurrenceDate!, status));
          else reported(() => api.taskSetStatus(item.taskId, status));
        }}
        onOpenDay={(day) => {
          const s = useAppStore.getState();
          s.setAnchor(parseDateKey(day).getTime());
          s.setMode(1);
          s.setSection("timeline");
        }}
      >
        {workbench.panel}
        {workbench.overlays}
        {schedules.dialog}
      </PhoneMonthPager>
    );
  }

  // The open task's editor shows under its row in the pane, which then widens for it.
  const editing = !!workbench.detail && openedList.some((c) => c.item.taskId === workbench.openId);
  return (
    <div className="screen calendar">
      <PageHeader
        title={`${monthName(month)} ${new Date(month).getFullYear()}`}
        badge={<span className="badge">недели {isoWeek(weeks[0])}–{isoWeek(weeks[4])}</span>}
        nav={
          <nav className="head-row">
            <Button size="sm" aria-label="Назад" onClick={() => { setShifted(null); setMonth(addMonths(month, -1).getTime()); }}><IconChevronLeft /></Button>
            <Button size="sm" aria-label="Вперёд" onClick={() => { setShifted(null); setMonth(addMonths(month, 1).getTime()); }}><IconChevronRight /></Button>
            <Button size="sm" onClick={() => { const shown = weeksShowing(now); setShifted(shown.shifted); setMonth(shown.month); }}>Сегодня</Button>
          </nav>
        }
      />
      {items.length === 0 && used === false && (
        <EmptyWeekHint
          title={`${monthName(month)} пока чистый`}
          hint="Двойной щелчок по любому дню — появится задача на весь день, название пишешь сразу в плашке."
          onCreate={createToday}
          onDismiss={markUsed}
        />
      )}
      <div className="cal-body" ref={bodyRef}>
        <CalendarMonthGrid
          weeks={weeks}
          items={items}
          layoutKey={`${firstMs}`}
          today={dayKey(now)}
          month={month}
          selected={selected}
          openedDay={openedDay}
          onSelect={(key) => {
            setSelected(key);
            // Selecting another task's item opens it in the day pane.
            const item = key ? items.find((i) => itemKey(i) === key) : undefined;
            if (item && item.taskId !== workbench.openId) openItem(item);
          }}
          onOpen={openItem}
          onMenu={(item, x, y) => {
            setSelected(itemKey(item));
            void workbench.openMenu(item.taskId, { x, y });
          }}
          onCreate={createOn}
          onMove={(item, days, day) => {
            const made = schedules.change(item, shiftSchedule(item, days));
            // The release opened the task; once it is on the day it was dropped on, the day
            // pane shows that day, with the task open under its row.
            void made.then((taken) => {
              if (taken) setOpenedDay(day);
            });
            return made;
          }}
          onResize={(item, side, date) => schedules.change(item, resizeSchedule(item, side, date))}
          onOpenWeek={(monday) => {
            const s = useAppStore.getState();
            s.setAnchor(monday.getTime());
            s.setMode(7);
            s.setSection("timeline");
          }}
          onDay={(day) => {
            setOpenedDay(day);
            workbench.closeTask();
          }}
        />
        <ScrollStrip
          orientation="vertical"
          start={strip.start}
          total={strip.total}
          visible={strip.visible}
          value={strip.value}
          label="Прокрутка по неделям"
          onScroll={(value) => {
            const v = Math.round(value);
            if (v !== position) shiftTo(addDays(weekStart, 7 * v));
          }}
        />
        <aside className={editing ? "dpanel editing" : "dpanel"} aria-label="День">
          <div className="head-caption">{monthName(opened)} {opened.getFullYear()}</div>
          <h2 className="h3">{weekdayDay(opened)}</h2>
          <div className="hint">{openedList.length ? tasksCount(openedList.length) : "свободно"}</div>
          {openedList.map((chip) => (
            <div key={chip.key}>
              <MonthChip
                chip={chip}
                selected={chip.key === selected || workbench.openId === chip.item.taskId}
                onGrab={() => {}}
                onOpen={() => {
                  if (workbench.openId === chip.item.taskId) workbench.closeTask();
                  else openItem(chip.item);
                }}
                onMenu={(x, y) => {
                  setSelected(chip.key);
                  void workbench.openMenu(chip.item.taskId, { x, y });
                }}
                click
              />
              {workbench.openId === chip.item.taskId && workbench.detail && (
                <div className="dp-detail">
                  {workbench.detail}
                  <Button variant="ghost" onClick={deleteOpen}><IconDelete aria-hidden="true" /> Удалить задачу</Button>
                </div>
              )}
            </div>
          ))}
          {openedList.length === 0 && <div className="empty">На этот день пока ничего нет.</div>}
          <DayQuickAdd onAdd={(title) => createOn(openedDay, title)} />
          <Button
            onClick={() => {
              const s = useAppStore.getState();
              s.setAnchor(opened.getTime());
              s.setMode(1);
              s.setSection("timeline");
            }}
          >
            <IconTimeline aria-hidden="true" /> <span className="truncate">Открыть день в Timeline</span>
          </Button>
        </aside>
      </div>
      {workbench.overlays}
      {schedules.dialog}
    </div>
  );
}

// Monday 3 January 2000: the origin of the glide position.
const GLIDE_ORIGIN = new Date(2000, 0, 3);

function DayQuickAdd({ onAdd }: { onAdd: (title: string) => Promise<unknown> }) {
  const title = useSentText(onAdd);
  return (
    <>
      <label className={`qa${title.refusal ? " bad" : ""}`}>
        <IconPlus aria-hidden="true" />
        <input
          placeholder="Задача на этот день…"
          aria-label="Новая задача на этот день"
          aria-invalid={title.refusal ? true : undefined}
          value={title.text}
          onChange={(e) => title.change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void title.send();
          }}
        />
        <span className="kbd">Enter</span>
      </label>
      <RefusalLine text={title.refusal} />
    </>
  );
}
