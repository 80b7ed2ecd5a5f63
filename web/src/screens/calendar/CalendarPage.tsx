// The Calendar screen: five weeks of tasks by day with the opened day's list at the right.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { EmptyWeekHint } from "../../components/EmptyWeekHint";
import { IconChevronLeft, IconChevronRight, IconDeadline, IconDelete, IconRepeat } from "../../components/icons";
import { useOnboardingUsed } from "../../components/onboarding";
import { PageHeader } from "../../components/PageHeader";
import { ScrollStrip } from "../../components/ScrollStrip";
import { useGlide } from "../../components/glide";
import { useWheelSteps } from "../../components/wheel";
import { useNarrowScreen } from "../../lib/screen";
import { scrollWindow } from "../../lib/timeline";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { useAppStore } from "../../lib/store";
import { useViewMemory } from "../../lib/viewMemory";
import { core, quietly } from "../core";
import {
  WEEKDAY_SHORT, addDays, addMonths, dayKey, daysBetween, isWeekend, isoWeek, monthName, parseDateKey,
  startOfMonth, startOfWeek,
} from "../dates";
import { type Schedule, type WindowItem, itemKey } from "../model";
import { RecurringEditDialog, type RecurringAnswer } from "../schedule/editors";
import { useTaskWorkbench } from "../task/useTaskWorkbench";
import { useWindowItems } from "../useWindowItems";
import type { ChangeKind } from "../../lib/client";
import { Button, ImportanceBars, colorClass } from "../ui/kit";
import {
  BAR_TOP, type Bar, type Chip, MOVE_SLOP, ROW_H, dayItems, fitWeekCells, monthLayout, monthWeeks,
  chipFor, deadlineSpanDays, isMultiDay, resizeSchedule, scheduleCaption, scheduleDays, shiftSchedule, tasksCount, weekdayDay,
} from "./monthLayout";
import { PhoneMonthPager } from "./PhoneMonthPager";
import { pagerWeeks } from "./pagerLogic";

const CALENDAR_KINDS: readonly ChangeKind[] = ["tasks", "recurrences", "occurrences"];

type Shifted = { first: number; month: number } | null;
const isShifted = (v: unknown): v is Shifted =>
  v === null ||
  (typeof v === "object" && v !== null && Number.isFinite((v as { first: unknown }).first) && Number.isFinite((v as { month: unknown }).month));

export function occurrencePatch(schedule: Schedule) {
  if (schedule.kind === "interval") return { startAt: schedule.start_at, endAt: schedule.end_at };
  if (schedule.kind === "allDay") return { startDate: schedule.start_date, endDate: schedule.end_date };
  return null;
}

export function CalendarPage() {
  const month = useAppStore((s) => s.month);
  const setMonth = useAppStore((s) => s.setMonth);
  const [shifted, setShifted] = useViewMemory<Shifted>("calendar.shifted", null, isShifted);
  const [selected, setSelected] = useState<string | null>(null);
  const [openedDay, setOpenedDay] = useState(dayKey(new Date()));
  const [pending, setPending] = useState<{ item: WindowItem; schedule: Schedule } | null>(null);
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(t);
  }, []);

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
        quietly(() => core.taskUnschedule(task.id));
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
      quietly(() => core.taskDelete(selectedItem.taskId));
      setSelected(null);
      workbench.closeTask();
    },
    () => selectedItem && void workbench.openSchedule(selectedItem.taskId, { x: window.innerWidth / 2 - 150, y: 200 }),
  );

  const shiftTo = (monday: Date) => {
    const m = startOfMonth(addDays(monday, 17)).getTime();
    setShifted({ first: monday.getTime(), month: m });
    setMonth(m);
  };

  const createOn = (day: string, title: string) => {
    const t = title.trim();
    if (!t) return;
    quietly(() =>
      core.taskCreate({
        title: t, description: null, folderId: null, parentId: null,
        schedule: { kind: "allDay", start_date: day, end_date: day }, importance: null, color: null,
        showInCalendar: true, position: null,
      }),
    );
  };

  const change = (item: WindowItem, schedule: Schedule) => {
    if (item.occurrenceDate) setPending({ item, schedule });
    else quietly(() => core.taskSetSchedule(item.taskId, schedule));
  };

  const answer = (a: RecurringAnswer) => {
    const p = pending!;
    setPending(null);
    const patch = occurrencePatch(p.schedule);
    if (!patch) return;
    const date = p.item.occurrenceDate!;
    if (a === "one") quietly(() => core.occurrenceEdit(p.item.taskId, date, patch));
    else if (a === "following") quietly(() => core.recurrenceSplit(p.item.taskId, date, patch));
    else quietly(() => core.taskSetSchedule(p.item.taskId, p.schedule));
  };

  const openItem = (item: WindowItem) => {
    const key = itemKey(item);
    if (!dayItems(layout, openedDay).some((c) => c.key === key)) {
      const day = weeks.flatMap((w) => [0, 1, 2, 3, 4, 5, 6].map((i) => dayKey(addDays(w, i)))).find((d) => dayItems(layout, d).some((c) => c.key === key));
      if (day) setOpenedDay(day);
    }
    setSelected(key);
    workbench.openTask(item.taskId);
  };

  const thisMonth = startOfMonth(now).getTime();
  const weekStart = startOfWeek(now);
  const position = Math.round(daysBetween(weekStart, weeks[0]) / 7);

  // Plain wheel over the grid steps a week.
  const bodyRef = useRef<HTMLDivElement>(null);
  useWheelSteps(bodyRef, (step) => shiftTo(addDays(weeks[0], 7 * step)), { plain: true });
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
  const createToday = () => createOn(dayKey(now), "Новая задача");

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
          if (item.occurrenceDate) quietly(() => core.occurrenceSetStatus(item.taskId, item.occurrenceDate!, status));
          else quietly(() => core.taskSetStatus(item.taskId, status));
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
        {pending && (
          <RecurringEditDialog title={pending.item.title} what="День изменился." onPick={answer} onCancel={() => setPending(null)} />
        )}
      </PhoneMonthPager>
    );
  }

  return (
    <div className="screen calendar">
      <PageHeader
        title={`${monthName(month)} ${new Date(month).getFullYear()}`}
        badge={<span className="badge">недели {isoWeek(weeks[0])}–{isoWeek(weeks[4])}</span>}
        nav={
          <nav className="head-row">
            <Button size="sm" aria-label="Назад" onClick={() => { setShifted(null); setMonth(addMonths(month, -1).getTime()); }}><IconChevronLeft /></Button>
            <Button size="sm" aria-label="Вперёд" onClick={() => { setShifted(null); setMonth(addMonths(month, 1).getTime()); }}><IconChevronRight /></Button>
            <Button size="sm" onClick={() => { setShifted(null); setMonth(thisMonth); }}>Сегодня</Button>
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
          onMove={(item, days) => change(item, shiftSchedule(item, days))}
          onResize={(item, side, date) => change(item, resizeSchedule(item, side, date))}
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
        <aside className="dpanel" aria-label="День">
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
            Открыть день в Timeline
          </Button>
        </aside>
      </div>
      {workbench.overlays}
      {pending && (
        <RecurringEditDialog title={pending.item.title} what="День изменился." onPick={answer} onCancel={() => setPending(null)} />
      )}
    </div>
  );
}

// Monday 3 January 2000: the origin of the glide position.
const GLIDE_ORIGIN = new Date(2000, 0, 3);

function DayQuickAdd({ onAdd }: { onAdd: (title: string) => void }) {
  const [text, setText] = useState("");
  return (
    <label className="qa">
      <span aria-hidden="true">+</span>
      <input
        placeholder="Задача на этот день…"
        aria-label="Новая задача на этот день"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || !text.trim()) return;
          onAdd(text.trim());
          setText("");
        }}
      />
      <span className="kbd">Enter</span>
    </label>
  );
}

export function MonthChip({
  chip, selected, ghost, floating, onGrab, onOpen, onMenu, onHover, click,
}: {
  chip: Chip;
  selected: boolean;
  ghost?: boolean;
  floating?: boolean;
  onGrab: (e: React.PointerEvent) => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
  onHover?: (point: { x: number; y: number } | null) => void;
  click?: boolean;
}) {
  const it = chip.item;
  const cls = ["mc", "item", chip.deadline ? "dl" : "", colorClass(it.color)];
  if (chip.deadline && chip.urgent) cls.push("urgent");
  if (it.status === "done") cls.push("is-done");
  if (selected) cls.push("sel");
  if (ghost) cls.push("is-ghost");
  if (floating) cls.push("is-dragging");
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      className={cls.join(" ")}
      style={ghost || floating ? { pointerEvents: "none" } : undefined}
      onPointerDown={(e) => {
        e.stopPropagation();
        onGrab(e);
      }}
      onPointerEnter={(e) => onHover?.({ x: e.clientX, y: e.clientY })}
      onPointerMove={(e) => onHover?.({ x: e.clientX, y: e.clientY })}
      onPointerLeave={() => onHover?.(null)}
      onClick={click ? onOpen : undefined}
      onDoubleClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === "Enter") onOpen();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu(e.clientX, e.clientY);
      }}
    >
      {chip.deadline ? <IconDeadline aria-hidden="true" /> : chip.time && <span className="tm">{chip.time}</span>}
      <span className="nm truncate">{it.title}</span>
      {chip.deadline && chip.time && <span className="tm">до {chip.time}</span>}
      {it.importance >= 3 && <ImportanceBars level={it.importance} bare />}
      {it.occurrenceDate && <IconRepeat aria-hidden="true" />}
    </div>
  );
}

function MonthBar({
  bar, top, selected, ghost, floating, onGrab, onResize, onOpen, onMenu, onHover,
}: {
  bar: Bar;
  top: number;
  selected: boolean;
  ghost?: boolean;
  floating?: boolean;
  onGrab: (e: React.PointerEvent) => void;
  onResize: (side: "left" | "right", e: React.PointerEvent) => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
  onHover?: (point: { x: number; y: number } | null) => void;
}) {
  const it = bar.item;
  const cls = ["mb", "item", colorClass(it.color)];
  if (bar.continuesLeft) cls.push("cl");
  if (bar.continuesRight) cls.push("cr");
  if (it.status === "done") cls.push("is-done");
  if (selected) cls.push("sel");
  if (ghost) cls.push("is-ghost");
  if (floating) cls.push("is-dragging");
  const insetL = bar.continuesLeft ? 0 : 6;
  const insetR = bar.continuesRight ? 0 : 6;
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      className={cls.join(" ")}
      style={{
        position: "absolute",
        top,
        left: `calc(${(bar.col / 7) * 100}% + ${insetL}px)`,
        width: `calc(${(bar.span / 7) * 100}% - ${insetL + insetR}px)`,
        height: ROW_H - 4,
        pointerEvents: ghost || floating ? "none" : undefined,
      }}
      onPointerDown={(e) => {
        e.stopPropagation();
        onGrab(e);
      }}
      onPointerEnter={(e) => onHover?.({ x: e.clientX, y: e.clientY })}
      onPointerMove={(e) => onHover?.({ x: e.clientX, y: e.clientY })}
      onPointerLeave={() => onHover?.(null)}
      onDoubleClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === "Enter") onOpen();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu(e.clientX, e.clientY);
      }}
    >
      {selected && !ghost && !floating && !bar.continuesLeft && (
        <span className="rh left" onPointerDown={(e) => { e.stopPropagation(); onResize("left", e); }} />
      )}
      <span className="nm truncate">{it.title}</span>
      {it.importance >= 3 && <ImportanceBars level={it.importance} bare />}
      {it.occurrenceDate && <IconRepeat aria-hidden="true" />}
      {bar.days > 1 && <span className="n">{bar.days} дн.</span>}
      {selected && !ghost && !floating && !bar.continuesRight && (
        <span className="rh right" onPointerDown={(e) => { e.stopPropagation(); onResize("right", e); }} />
      )}
    </div>
  );
}

type GridDrag =
  | { kind: "move"; item: WindowItem; fromKey: string; toKey: string; moved: boolean; x: number; y: number }
  | { kind: "resize"; item: WindowItem; side: "left" | "right"; startKey: string; dayKey: string };

function CalendarMonthGrid({
  weeks, items, today, month, selected, openedDay, onSelect, onOpen, onMenu, onCreate, onMove, onResize, onOpenWeek, onDay,
}: {
  weeks: Date[];
  items: WindowItem[];
  layoutKey: string;
  today: string;
  month: number;
  selected: string | null;
  openedDay: string;
  onSelect: (key: string | null) => void;
  onOpen: (item: WindowItem) => void;
  onMenu: (item: WindowItem, x: number, y: number) => void;
  onCreate: (day: string, title: string) => void;
  onMove: (item: WindowItem, days: number) => void;
  onResize: (item: WindowItem, side: "left" | "right", date: Date) => void;
  onOpenWeek: (monday: Date) => void;
  onDay: (day: string) => void;
}) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [cellHeight, setCellHeight] = useState(150);
  const [drag, setDrag] = useState<GridDrag | null>(null);
  const [optimistic, setOptimistic] = useState<{ key: string; schedule: Schedule } | null>(null);
  const [editor, setEditor] = useState<{ day: string; title: string } | null>(null);
  const [hovered, setHovered] = useState<{ item: WindowItem; x: number; y: number } | null>(null);
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const [floatBox, setFloatBox] = useState<{ w: number; dx: number; dy: number } | null>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;

  useLayoutEffect(() => {
    const el = gridRef.current;
    if (!el) return;
    const measure = () => setCellHeight(el.getBoundingClientRect().height / weeks.length || 150);
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [weeks.length]);

  useEffect(() => setOptimistic(null), [items]);
  useEffect(() => {
    if (!optimistic) return;
    const t = setTimeout(() => setOptimistic(null), 1500);
    return () => clearTimeout(t);
  }, [optimistic]);

  const previewOf = (d: GridDrag): Schedule =>
    d.kind === "move"
      ? shiftSchedule(d.item, daysBetween(parseDateKey(d.fromKey), parseDateKey(d.toKey)))
      : resizeSchedule(d.item, d.side, parseDateKey(d.dayKey));

  const shownItems = useMemo(() => {
    const live = drag && (drag.kind === "resize" || drag.moved) ? { key: itemKey(drag.item), schedule: previewOf(drag) } : optimistic;
    if (!live) return items;
    return items.map((i) => (itemKey(i) === live.key ? { ...i, schedule: live.schedule } : i));
  }, [items, drag, optimistic]);
  const layout = useMemo(() => monthLayout(shownItems, weeks), [shownItems, weeks]);

  const dayAt = (x: number, y: number): string => {
    const r = gridRef.current!.getBoundingClientRect();
    const row = Math.min(weeks.length - 1, Math.max(0, Math.floor(((y - r.top) / r.height) * weeks.length)));
    const col = Math.min(6, Math.max(0, Math.floor(((x - r.left) / r.width) * 7)));
    return dayKey(addDays(weeks[row], col));
  };

  useEffect(() => {
    if (!drag) return;
    const onMoveEvt = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const key = dayAt(e.clientX, e.clientY);
      setPointer({ x: e.clientX, y: e.clientY });
      if (d.kind === "move") {
        const moved = d.moved || Math.hypot(e.clientX - d.x, e.clientY - d.y) > MOVE_SLOP;
        if (moved !== d.moved || key !== d.toKey) setDrag({ ...d, toKey: key, moved });
      } else if (key !== d.dayKey) setDrag({ ...d, dayKey: key });
    };
    const onUp = () => {
      const d = dragRef.current;
      setDrag(null);
      setPointer(null);
      if (!d) return;
      if (d.kind === "move") {
        if (!d.moved || d.toKey === d.fromKey) return;
        const days = daysBetween(parseDateKey(d.fromKey), parseDateKey(d.toKey));
        setOptimistic({ key: itemKey(d.item), schedule: previewOf(d) });
        if (days !== 0) onMove(d.item, days);
      } else {
        if (d.dayKey === d.startKey) return;
        setOptimistic({ key: itemKey(d.item), schedule: previewOf(d) });
        onResize(d.item, d.side, parseDateKey(d.dayKey));
      }
    };
    const onCancel = () => {
      setDrag(null);
      setPointer(null);
    };
    window.addEventListener("pointermove", onMoveEvt);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMoveEvt);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [drag !== null]);

  const grab = (item: WindowItem, fromKey: string, e: React.PointerEvent) => {
    if (e.pointerType === "mouse" && e.button !== 0) return;
    const key = itemKey(item);
    const wasSelected = selected === key;
    onSelect(key);
    if (e.pointerType === "touch" && !wasSelected) return;
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setFloatBox({ w: box.width, dx: e.clientX - box.left, dy: e.clientY - box.top });
    setHovered(null);
    setDrag({ kind: "move", item, fromKey, toKey: fromKey, moved: false, x: e.clientX, y: e.clientY });
  };

  const dragKey = drag ? itemKey(drag.item) : null;
  const monthIndex = new Date(month).getMonth();
  const hoverOf = (item: WindowItem) => (point: { x: number; y: number } | null) =>
    setHovered(point && !dragRef.current ? { item, ...point } : null);
  const hoverDays = hovered ? deadlineSpanDays(hovered.item) : [];
  const floatingMove = drag?.kind === "move" && drag.moved && pointer && floatBox ? drag : null;
  return (
    <div className="mg">
      <div className="mg-wd" style={{ display: "grid", gridTemplateColumns: "44px repeat(7, minmax(0, 1fr))" }}>
        <span />
        {WEEKDAY_SHORT.map((d, i) => <span key={d} className={i >= 5 ? "wknd" : ""}>{d}</span>)}
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "44px 1fr" }}>
        <div style={{ display: "grid", gridTemplateRows: `repeat(${weeks.length}, 1fr)` }}>
          {layout.weeks.map((w) => {
            const holdsToday = w.days.some((d) => dayKey(d) === today);
            return (
              <button key={w.first.getTime()} type="button" className={`wkn${holdsToday ? " today" : ""}`} aria-label={`Неделя ${w.week} в Timeline`} onClick={() => onOpenWeek(w.first)}>
                {w.week}
              </button>
            );
          })}
        </div>
        <div style={{ overflow: "hidden" }}>
        <div ref={gridRef} className="mg-weeks" style={{ display: "grid", gridTemplateRows: `repeat(${weeks.length}, minmax(110px, 1fr))`, minHeight: 560 }}>
          {layout.weeks.map((w) => {
            const chipCounts = w.days.map((d) => layout.chips.get(dayKey(d))?.length ?? 0);
            const extra = w.days.map((d) => (editor?.day === dayKey(d) ? 1 : 0));
            const fit = fitWeekCells(w, chipCounts, extra, cellHeight);
            return (
              <div key={w.first.getTime()} className="wk" style={{ position: "relative", display: "grid", gridTemplateColumns: "repeat(7, minmax(0, 1fr))" }}>
                {w.days.map((d, i) => {
                  const key = dayKey(d);
                  const chips = layout.chips.get(key) ?? [];
                  const f = fit.days[i];
                  const cls = ["mcl"];
                  if (d.getMonth() !== monthIndex) cls.push("out");
                  if (key === today) cls.push("today");
                  if (isWeekend(d)) cls.push("wknd");
                  if (key === openedDay) cls.push("open");
                  if (drag?.kind === "move" && drag.moved && drag.toKey === key) cls.push("is-drop");
                  const hoverAt = hoverDays.indexOf(key);
                  if (hoverAt >= 0) {
                    cls.push("hl", colorClass(hovered!.item.color));
                    if (hoverAt === 0 || hoverAt === hoverDays.length - 1) cls.push("hl-edge");
                  }
                  return (
                    <div
                      key={key}
                      className={cls.join(" ")}
                      data-day={key}
                      onPointerDown={() => onSelect(null)}
                      onClick={(e) => {
                        if (e.detail > 1) return;
                        if ((e.target as HTMLElement).closest(".item, .more-link, input")) return;
                        onDay(key);
                      }}
                      onDoubleClick={(e) => {
                        if ((e.target as HTMLElement).closest(".item, .more-link, input")) return;
                        setEditor({ day: key, title: "" });
                      }}
                    >
                      <div className="mcl-h" style={{ height: BAR_TOP }}>
                        <span className="dn">{d.getDate()}</span>
                        {key === today && <span className="today-tag"> сегодня</span>}
                      </div>
                      <div style={{ height: f.barRows * ROW_H }} />
                      {editor?.day === key && (
                        <input
                          autoFocus
                          className="field"
                          placeholder="Что задумал?"
                          aria-label="Название новой задачи"
                          value={editor.title}
                          onClick={(e) => e.stopPropagation()}
                          onDoubleClick={(e) => e.stopPropagation()}
                          onPointerDown={(e) => e.stopPropagation()}
                          onChange={(e) => setEditor({ day: key, title: e.target.value })}
                          onKeyDown={(e) => {
                            if (e.key === "Enter") {
                              if (editor.title.trim()) onCreate(key, editor.title);
                              setEditor(null);
                            } else if (e.key === "Escape") setEditor(null);
                          }}
                          onBlur={() => {
                            if (editor.title.trim()) onCreate(key, editor.title);
                            setEditor(null);
                          }}
                        />
                      )}
                      {chips.slice(0, f.shownChips).map((chip) => (
                        <MonthChip
                          key={chip.key}
                          chip={chip}
                          selected={chip.key === selected}
                          ghost={dragKey === chip.key && drag?.kind === "move" && drag.moved}
                          onGrab={(e) => grab(chip.item, key, e)}
                          onOpen={() => onOpen(chip.item)}
                          onMenu={(x, y) => onMenu(chip.item, x, y)}
                          onHover={hoverOf(chip.item)}
                        />
                      ))}
                      {f.hidden > 0 && (
                        <button
                          type="button"
                          className={`more-link${key === openedDay ? " on" : ""}`}
                          onClick={(e) => {
                            e.stopPropagation();
                            onDay(key);
                          }}
                        >
                          +{f.hidden} ещё
                        </button>
                      )}
                    </div>
                  );
                })}
                {w.bars
                  .filter((b) => fit.barLimit === null || b.row < fit.barLimit)
                  .map((bar) => (
                    <MonthBar
                      key={bar.key}
                      bar={bar}
                      top={BAR_TOP + bar.row * ROW_H}
                      selected={itemKey(bar.item) === selected}
                      ghost={dragKey === itemKey(bar.item) && (drag?.kind === "resize" || (drag?.kind === "move" && drag.moved))}
                      onGrab={(e) => grab(bar.item, dayKey(addDays(w.first, bar.col)), e)}
                      onResize={(side, e) => {
                        if (e.pointerType === "mouse" && e.button !== 0) return;
                        const days = scheduleDays(bar.item);
                        const start = side === "left" ? days[0] : days[days.length - 1];
                        setDrag({ kind: "resize", item: bar.item, side, startKey: start, dayKey: start });
                      }}
                      onOpen={() => onOpen(bar.item)}
                      onMenu={(x, y) => onMenu(bar.item, x, y)}
                      onHover={hoverOf(bar.item)}
                    />
                  ))}
              </div>
            );
          })}
        </div>
        </div>
      </div>
      {hovered && !drag && (
        <div className="tip" role="tooltip" style={{ left: hovered.x + 14, top: hovered.y + 18 }}>
          <b>{hovered.item.title}</b> · {scheduleCaption(hovered.item, chipFor(hovered.item).time)}
        </div>
      )}
      {floatingMove && createPortal(
        <div style={{ position: "fixed", left: pointer!.x - floatBox!.dx, top: pointer!.y - floatBox!.dy, width: floatBox!.w, pointerEvents: "none", zIndex: 70 }}>
          {isMultiDay(floatingMove.item) ? (
            <MonthBar
              bar={{ key: "float", item: floatingMove.item, col: 0, span: 7, row: 0, continuesLeft: false, continuesRight: false, days: scheduleDays(floatingMove.item).length }}
              top={0}
              selected={false}
              floating
              onGrab={() => {}}
              onResize={() => {}}
              onOpen={() => {}}
              onMenu={() => {}}
            />
          ) : (
            <MonthChip chip={chipFor(floatingMove.item)} selected={false} floating onGrab={() => {}} onOpen={() => {}} onMenu={() => {}} />
          )}
        </div>,
        document.body,
      )}
    </div>
  );
}
