// The Calendar screen: five weeks of tasks by day with the opened day's list at the right.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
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
  resizeSchedule, scheduleDays, shiftSchedule, tasksCount, weekdayDay,
} from "./monthLayout";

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
  const firstMs = weeks[0].getTime();
  const lastMs = addDays(weeks[4], 7).getTime() - 1;

  const workbench = useTaskWorkbench({ onDeleted: () => setSelected(null) });

  const items = useWindowItems(firstMs, lastMs, "calendar", CALENDAR_KINDS);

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
  useEffect(() => {
    const el = bodyRef.current;
    if (!el) return;
    let acc = 0;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      acc += e.deltaY;
      if (Math.abs(acc) < 60) return;
      const step = acc > 0 ? 1 : -1;
      acc = 0;
      shiftTo(addDays(weeks[0], 7 * step));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const opened = parseDateKey(openedDay);
  const openedList = dayItems(layout, openedDay);
  return (
    <div className="screen calendar">
      <header className="head">
        <h1 className="head-title">{monthName(month)} {new Date(month).getFullYear()}</h1>
        <span className="badge">недели {isoWeek(weeks[0])}–{isoWeek(weeks[4])}</span>
        <nav className="head-row">
          <Button size="sm" aria-label="Назад" onClick={() => { setShifted(null); setMonth(addMonths(month, -1).getTime()); }}>‹</Button>
          <Button size="sm" aria-label="Вперёд" onClick={() => { setShifted(null); setMonth(addMonths(month, 1).getTime()); }}>›</Button>
          <Button size="sm" onClick={() => { setShifted(null); setMonth(thisMonth); }}>Сегодня</Button>
        </nav>
      </header>
      <div className="cal-body" ref={bodyRef} style={{ display: "flex", gap: 12 }}>
        <CalendarMonthGrid
          weeks={weeks}
          items={items}
          layoutKey={`${firstMs}`}
          today={dayKey(now)}
          month={month}
          selected={selected}
          openedDay={openedDay}
          onSelect={setSelected}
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
        <input
          type="range"
          className="vscroll"
          aria-label="Прокрутка по неделям"
          min={Math.min(-26, position - 5)}
          max={Math.max(26, position + 10)}
          value={position}
          onChange={(e) => {
            const v = Math.round(Number(e.target.value));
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
      {workbench.panel}
      {workbench.overlays}
      {pending && (
        <RecurringEditDialog title={pending.item.title} what="День изменился." onPick={answer} onCancel={() => setPending(null)} />
      )}
    </div>
  );
}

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
  chip, selected, ghost, floating, onGrab, onOpen, onMenu, click,
}: {
  chip: Chip;
  selected: boolean;
  ghost?: boolean;
  floating?: boolean;
  onGrab: (e: React.PointerEvent) => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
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
      {chip.deadline ? <span aria-hidden="true">⚑</span> : chip.time && <span className="tm">{chip.time}</span>}
      <span className="nm">{it.title}</span>
      {chip.deadline && chip.time && <span className="tm">до {chip.time}</span>}
      {it.importance >= 3 && <ImportanceBars level={it.importance} bare />}
      {it.occurrenceDate && <span aria-hidden="true">↻</span>}
    </div>
  );
}

function MonthBar({
  bar, top, selected, ghost, onGrab, onResize, onOpen, onMenu,
}: {
  bar: Bar;
  top: number;
  selected: boolean;
  ghost?: boolean;
  onGrab: (e: React.PointerEvent) => void;
  onResize: (side: "left" | "right", e: React.PointerEvent) => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
}) {
  const it = bar.item;
  const cls = ["mb", "item", colorClass(it.color)];
  if (bar.continuesLeft) cls.push("cl");
  if (bar.continuesRight) cls.push("cr");
  if (it.status === "done") cls.push("is-done");
  if (selected) cls.push("sel");
  if (ghost) cls.push("is-ghost");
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
        pointerEvents: ghost ? "none" : undefined,
      }}
      onPointerDown={(e) => {
        e.stopPropagation();
        onGrab(e);
      }}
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
      {selected && !ghost && !bar.continuesLeft && (
        <span className="rh left" onPointerDown={(e) => { e.stopPropagation(); onResize("left", e); }} />
      )}
      <span className="nm">{it.title}</span>
      {it.importance >= 3 && <ImportanceBars level={it.importance} bare />}
      {it.occurrenceDate && <span aria-hidden="true">↻</span>}
      {bar.days > 1 && <span className="n">{bar.days} дн.</span>}
      {selected && !ghost && !bar.continuesRight && (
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
      if (d.kind === "move") {
        const moved = d.moved || Math.hypot(e.clientX - d.x, e.clientY - d.y) > MOVE_SLOP;
        if (moved !== d.moved || key !== d.toKey) setDrag({ ...d, toKey: key, moved });
      } else if (key !== d.dayKey) setDrag({ ...d, dayKey: key });
    };
    const onUp = () => {
      const d = dragRef.current;
      setDrag(null);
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
    const onCancel = () => setDrag(null);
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
    setDrag({ kind: "move", item, fromKey, toKey: fromKey, moved: false, x: e.clientX, y: e.clientY });
  };

  const dragKey = drag ? itemKey(drag.item) : null;
  const monthIndex = new Date(month).getMonth();
  return (
    <div className="mg" style={{ flex: 1, display: "grid", gridTemplateRows: "auto 1fr" }}>
      <div className="mg-wd" style={{ display: "grid", gridTemplateColumns: "40px repeat(7, 1fr)" }}>
        <span />
        {WEEKDAY_SHORT.map((d, i) => <span key={d} className={i >= 5 ? "wknd" : ""}>{d}</span>)}
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "40px 1fr" }}>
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
        <div ref={gridRef} style={{ display: "grid", gridTemplateRows: `repeat(${weeks.length}, minmax(110px, 1fr))`, minHeight: 560 }}>
          {layout.weeks.map((w) => {
            const chipCounts = w.days.map((d) => layout.chips.get(dayKey(d))?.length ?? 0);
            const extra = w.days.map((d) => (editor?.day === dayKey(d) ? 1 : 0));
            const fit = fitWeekCells(w, chipCounts, extra, cellHeight);
            return (
              <div key={w.first.getTime()} className="wk" style={{ position: "relative", display: "grid", gridTemplateColumns: "repeat(7, 1fr)" }}>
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
                  return (
                    <div
                      key={key}
                      className={cls.join(" ")}
                      data-day={key}
                      onPointerDown={() => onSelect(null)}
                      onClick={(e) => {
                        if (e.detail > 1) return;
                        onDay(key);
                      }}
                      onDoubleClick={() => setEditor({ day: key, title: "" })}
                    >
                      <div className="day-h" style={{ height: 36 }}>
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
                    />
                  ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
