// The five-week month grid of the wide Calendar: bars and chips by day, moving and stretching
// them between days, creating a task by double click, and its two item components.

import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { IconDeadline, IconRepeat } from "../../components/icons";
import { NewTitleField } from "../../components/sentText";
import type { Schedule, WindowItem } from "../../lib/api";
import { itemKey } from "../../lib/timeline";
import { WEEKDAY_SHORT, addDays, dayKey, daysBetween, isWeekend, parseDateKey } from "../../lib/dates";
import { ImportanceBars, colorClass } from "../../components/ui/kit";
import { useWindowDrag } from "../../components/useWindowDrag";
import { useDropPlacement } from "../../components/useDropPlacement";
import {
  BAR_TOP, type Bar, type Chip, MOVE_SLOP, ROW_H, chipFor, deadlineSpanDays, fitWeekCells, isMultiDay, monthLayout,
  resizeSchedule, scheduleCaption, shiftSchedule,
} from "./monthLayout";
import { scheduleDays } from "../../components/schedule/scheduleFields";
import { Tip } from "../../components/Tip";
import type { FloatPlace } from "../../components/floating";

// Where the pointer rests on a chip or bar: the tip stands by it and moves with the chip.
type HoverPoint = { element: Element; x: number; y: number };
// 14 px right of the pointer and 18 px below it; above it near the window's foot.
const CHIP_TIP: FloatPlace = { placement: "bottom-start", gap: 18, along: 14 };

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
  onHover?: (at: HoverPoint | null) => void;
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
      onPointerEnter={(e) => onHover?.({ element: e.currentTarget, x: e.clientX, y: e.clientY })}
      onPointerMove={(e) => onHover?.({ element: e.currentTarget, x: e.clientX, y: e.clientY })}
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
      {chip.deadline && chip.time && <span className="tm"><span className="tm-by">до </span>{chip.time}</span>}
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
  onHover?: (at: HoverPoint | null) => void;
}) {
  const it = bar.item;
  const cls = ["mb", "item", colorClass(it.color)];
  if (bar.continuesLeft) cls.push("cl");
  if (bar.continuesRight) cls.push("cr");
  if (bar.span === 1) cls.push("one");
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
      onPointerEnter={(e) => onHover?.({ element: e.currentTarget, x: e.clientX, y: e.clientY })}
      onPointerMove={(e) => onHover?.({ element: e.currentTarget, x: e.clientX, y: e.clientY })}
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
      {/* A piece one day wide gives the count's room to the title; its arrow tells it goes on. */}
      {bar.days > 1 && bar.span > 1 && <span className="n">{bar.days} дн.</span>}
      {selected && !ghost && !floating && !bar.continuesRight && (
        <span className="rh right" onPointerDown={(e) => { e.stopPropagation(); onResize("right", e); }} />
      )}
    </div>
  );
}

// The flex gap between the rows of a day cell; a chip (24 px) and its gap make one ROW_H.
const CELL_GAP = 3;
// The least height of a week: the header and two rows, so a crowded day still shows a chip
// and its «+N ещё»; a lower window scrolls the calendar's body down to the last week.
const WEEK_MIN_H = 112;
// The weekday names over the grid (.mg-wd).
const WEEKDAYS_H = 30;

type GridDrag =
  | { kind: "move"; item: WindowItem; fromKey: string; toKey: string; moved: boolean; x: number; y: number }
  | { kind: "resize"; item: WindowItem; side: "left" | "right"; startKey: string; dayKey: string };

export function CalendarMonthGrid({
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
  onCreate: (day: string, title: string) => Promise<unknown>;
  // Each answers whether the change was made. A move also names the day it was dropped on.
  onMove: (item: WindowItem, days: number, day: string) => Promise<boolean>;
  onResize: (item: WindowItem, side: "left" | "right", date: Date) => Promise<boolean>;
  onOpenWeek: (monday: Date) => void;
  onDay: (day: string) => void;
}) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [cellHeight, setCellHeight] = useState(150);
  const { drag, pointer, start: startDrag, isDragging } = useWindowDrag<GridDrag>({
    move: (d, e) => {
      const key = dayAt(e.clientX, e.clientY);
      if (d.kind === "move") {
        const moved = d.moved || Math.hypot(e.clientX - d.x, e.clientY - d.y) > MOVE_SLOP;
        return moved !== d.moved || key !== d.toKey ? { ...d, toKey: key, moved } : d;
      }
      return key !== d.dayKey ? { ...d, dayKey: key } : d;
    },
    release: (d) => {
      if (d.kind === "move") {
        onSelect(itemKey(d.item));
        if (!d.moved || d.toKey === d.fromKey) return;
        const days = daysBetween(parseDateKey(d.fromKey), parseDateKey(d.toKey));
        if (days !== 0) drop({ key: itemKey(d.item), schedule: previewOf(d) }, onMove(d.item, days, d.toKey));
      } else {
        if (d.dayKey === d.startKey) return;
        drop({ key: itemKey(d.item), schedule: previewOf(d) }, onResize(d.item, d.side, parseDateKey(d.dayKey)));
      }
    },
  });
  const { placement: optimistic, drop } = useDropPlacement<{ key: string; schedule: Schedule }>(items);
  const [editor, setEditor] = useState<{ day: string } | null>(null);
  const [hovered, setHovered] = useState<{ item: WindowItem; at: HoverPoint } | null>(null);
  const [floatBox, setFloatBox] = useState<{ w: number; dx: number; dy: number } | null>(null);

  useLayoutEffect(() => {
    const el = gridRef.current;
    if (!el) return;
    const measure = () => setCellHeight(el.getBoundingClientRect().height / weeks.length || 150);
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [weeks.length]);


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

  const grab = (item: WindowItem, fromKey: string, e: React.PointerEvent) => {
    if (e.pointerType === "mouse" && e.button !== 0) return;
    const key = itemKey(item);
    // A first touch only selects. Otherwise the item is selected, and its task opened in the
    // day pane, when the press ends: the pane widens for an open task, and the days under
    // a drag must stay where the pointer found them.
    if (e.pointerType === "touch" && selected !== key) {
      onSelect(key);
      return;
    }
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setFloatBox({ w: box.width, dx: e.clientX - box.left, dy: e.clientY - box.top });
    setHovered(null);
    startDrag({ kind: "move", item, fromKey, toKey: fromKey, moved: false, x: e.clientX, y: e.clientY });
  };

  const dragKey = drag ? itemKey(drag.item) : null;
  const monthIndex = new Date(month).getMonth();
  const hoverOf = (item: WindowItem) => (at: HoverPoint | null) =>
    setHovered(at && !isDragging() ? { item, at } : null);
  // The tip would stand over the menu a right click opens, hiding its items.
  const menuOf = (item: WindowItem) => (x: number, y: number) => {
    setHovered(null);
    onMenu(item, x, y);
  };
  const hoverDays = hovered ? deadlineSpanDays(hovered.item) : [];
  const floatingMove = drag?.kind === "move" && drag.moved && pointer && floatBox ? drag : null;
  return (
    <div className="mg" style={{ minHeight: WEEKDAYS_H + weeks.length * WEEK_MIN_H + 2 }}>
      <div className="mg-wd" style={{ display: "grid", gridTemplateColumns: "var(--wkn-w, 44px) repeat(7, minmax(0, 1fr))" }}>
        <span />
        {WEEKDAY_SHORT.map((d, i) => <span key={d} className={i >= 5 ? "wknd" : ""}>{d}</span>)}
      </div>
      {/* The weeks share the height the grid is given, whatever their cells hold: an auto
          row here would size them by their chips, which are fitted to that height in turn,
          and a week one chip too tall pushed the last week past the grid's foot. */}
      <div style={{ display: "grid", gridTemplateColumns: "var(--wkn-w, 44px) 1fr", gridTemplateRows: "minmax(0, 1fr)", minHeight: 0 }}>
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
        <div ref={gridRef} className="mg-weeks" style={{ display: "grid", gridTemplateRows: `repeat(${weeks.length}, minmax(${WEEK_MIN_H}px, 1fr))`, height: "100%" }}>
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
                      style={{ gap: CELL_GAP }}
                      data-day={key}
                      onPointerDown={() => onSelect(null)}
                      onClick={(e) => {
                        if (e.detail > 1) return;
                        if ((e.target as HTMLElement).closest(".item, .more-link, input")) return;
                        onDay(key);
                      }}
                      onDoubleClick={(e) => {
                        if ((e.target as HTMLElement).closest(".item, .more-link, input")) return;
                        setEditor({ day: key });
                      }}
                    >
                      <div className="mcl-h" style={{ height: BAR_TOP }}>
                        <span className="dn">{d.getDate()}</span>
                        {key === today && <span className="today-tag"> сегодня</span>}
                      </div>
                      {/* The room of the bar rows over the cell. With the gaps beside it every
                          row below the header takes exactly ROW_H, as the fit counts it: a gap
                          more and the last row, where the «+N ещё» sits, is cut at the foot. */}
                      {f.barRows > 0 && <div style={{ height: f.barRows * ROW_H - CELL_GAP, flexShrink: 0 }} />}
                      {editor?.day === key && (
                        <NewTitleField
                          placeholder="Что задумал?"
                          aria-label="Название новой задачи"
                          onClick={(e) => e.stopPropagation()}
                          onDoubleClick={(e) => e.stopPropagation()}
                          onPointerDown={(e) => e.stopPropagation()}
                          onSend={(title) => onCreate(key, title)}
                          onClose={() => setEditor(null)}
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
                          onMenu={menuOf(chip.item)}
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
                        startDrag({ kind: "resize", item: bar.item, side, startKey: start, dayKey: start });
                      }}
                      onOpen={() => onOpen(bar.item)}
                      onMenu={menuOf(bar.item)}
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
        <Tip anchor={hovered.at} place={CHIP_TIP} onGone={() => setHovered(null)}>
          <b>{hovered.item.title}</b> · {scheduleCaption(hovered.item, chipFor(hovered.item).time)}
        </Tip>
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
