// The Timeline screen: 1, 3 or 7 days side by side as columns of a 24-hour grid.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { useAppStore } from "../../lib/store";
import {
  type TimelineSegment, dayColumnClass, hourHeight, layoutIntervalItems, layoutLanes, snapStep, zoomIn, zoomOut,
} from "../../lib/timeline";
import { readViewMemory, isFiniteNumber, writeViewMemory } from "../../lib/viewMemory";
import { core, quietly } from "../core";
import {
  WEEKDAY_SHORT, addDays, dayMinuteToMs, formatMinuteRange, formatMinutes, isoWeek, minuteOfDay, rangeTitle,
  startOfDay, visibleDays,
} from "../dates";
import { type WindowItem, itemKey } from "../model";
import { RecurringEditDialog, type RecurringAnswer } from "../schedule/editors";
import { useTaskWorkbench } from "../task/useTaskWorkbench";
import { useWindowItems } from "../useWindowItems";
import type { ChangeKind } from "../../lib/client";
import { Button, ImportanceBars, Segmented, colorClass } from "../ui/kit";
import {
  FULL_NOTICE, type TimelineDrag, axisLabels, beginBlockDrag, beginCreate, blockBox, doubleClickSpan, initialScrollTop,
  releaseDrag, scrollMinuteOf, updateDrag, wheelZoomRequest,
} from "./gridMath";

const TIMELINE_KINDS: readonly ChangeKind[] = ["tasks", "recurrences", "occurrences", "focusSessions"];

const clampZoom = (z: number) => Math.min(300, Math.max(70, z));

export function TimelinePage() {
  const anchor = useAppStore((s) => s.anchor);
  const mode = useAppStore((s) => s.mode);
  const zoom = useAppStore((s) => s.zoom);
  const { setAnchor, setMode, setZoom } = useAppStore.getState();
  const [pinned, setPinned] = useState<number | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [pending, setPending] = useState<{ item: WindowItem; start: number; end: number } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);

  const days = useMemo(
    () => (pinned === anchor && mode === 7 ? [0, 1, 2, 3, 4, 5, 6].map((i) => addDays(anchor, i)) : visibleDays(anchor, mode)),
    [pinned, anchor, mode],
  );
  const fromMs = days[0].getTime();
  const toMs = addDays(days[days.length - 1], 1).getTime() - 1;

  const items = useWindowItems(fromMs, toMs, "timeline", TIMELINE_KINDS);

  const segments = useMemo(() => layoutIntervalItems(items, days) as TimelineSegment<WindowItem>[], [items, days]);
  const selectedItem = items.find((i) => itemKey(i) === selected) ?? null;

  const workbench = useTaskWorkbench({
    onDeleted: () => setSelected(null),
    menuExtras: (task) => {
      const item = items.find((i) => i.taskId === task.id);
      const status = item?.status ?? task.status;
      return {
        done: {
          done: status === "done",
          onToggle: () => {
            const next = status === "done" ? "open" : "done";
            if (item?.occurrenceDate) quietly(() => core.occurrenceSetStatus(task.id, item.occurrenceDate!, next));
            else quietly(() => core.taskSetStatus(task.id, next));
          },
        },
      };
    },
  });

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

  const step = mode === 7 ? 7 : mode;
  const today = startOfDay(now).getTime();

  const reschedule = (item: WindowItem, start: number, end: number) => {
    if (item.occurrenceDate) setPending({ item, start, end });
    else quietly(() => core.taskSetSchedule(item.taskId, { kind: "interval", start_at: start, end_at: end }));
  };

  const answer = async (a: RecurringAnswer) => {
    const p = pending!;
    setPending(null);
    const date = p.item.occurrenceDate!;
    if (a === "one") quietly(() => core.occurrenceEdit(p.item.taskId, date, { startAt: p.start, endAt: p.end }));
    else if (a === "following") quietly(() => core.recurrenceSplit(p.item.taskId, date, { startAt: p.start, endAt: p.end }));
    else {
      try {
        const task = await core.task(p.item.taskId);
        const own = task?.schedule;
        const was = p.item.schedule;
        if (own?.kind === "interval" && was.kind === "interval") {
          quietly(() =>
            core.taskSetSchedule(p.item.taskId, {
              kind: "interval",
              start_at: own.start_at + (p.start - was.start_at),
              end_at: own.end_at + (p.end - was.end_at),
            }),
          );
        }
      } catch {
        // Nothing is written when the series can not be read.
      }
    }
  };

  const pinTo = (day: Date) => {
    const ms = startOfDay(day).getTime();
    setPinned(ms);
    setAnchor(ms);
  };

  // Shift + wheel over the body moves by single days.
  const bodyRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = bodyRef.current;
    if (!el) return;
    let acc = 0;
    const onWheel = (e: WheelEvent) => {
      if (!e.shiftKey || e.ctrlKey) return;
      e.preventDefault();
      acc += e.deltaY || e.deltaX;
      if (Math.abs(acc) < 60) return;
      const n = acc > 0 ? 1 : -1;
      acc = 0;
      pinTo(addDays(days[0], n));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  return (
    <div className="screen timeline" style={{ ["--hour" as string]: `${hourHeight(zoom)}px` }}>
      <header className="head">
        <h1 className="head-title">{rangeTitle(days)}</h1>
        <span className="badge">неделя {isoWeek(days[0])}</span>
        <nav className="head-row">
          <Button size="sm" aria-label="Назад" onClick={() => { setPinned(null); setAnchor(addDays(anchor, -step).getTime()); }}>‹</Button>
          <Button size="sm" aria-label="Вперёд" onClick={() => { setPinned(null); setAnchor(addDays(anchor, step).getTime()); }}>›</Button>
          <Button size="sm" onClick={() => { setPinned(null); setAnchor(today); }}>Сегодня</Button>
        </nav>
        <span className="spacer" />
        <Segmented
          label="Сколько дней показывать"
          value={mode}
          options={[{ value: 1, label: "1 день" }, { value: 3, label: "3 дня" }, { value: 7, label: "7 дней" }]}
          onChange={(m) => setMode(m)}
        />
      </header>
      <div className="tv-body" ref={bodyRef}>
        <TimelineDayHeader days={days} today={today} onPickDay={(d) => { setAnchor(startOfDay(d).getTime()); setMode(1); }} />
        <TimelineGrid
          days={days}
          segments={segments}
          zoom={zoom}
          now={now}
          selected={selected}
          onSelect={setSelected}
          onOpen={(item) => workbench.openTask(item.taskId)}
          onMenu={(item, x, y) => void workbench.openMenu(item.taskId, { x, y })}
          onCreate={(start, end, title) =>
            quietly(() =>
              core.taskCreate({
                title, description: null, folderId: null, parentId: null,
                schedule: { kind: "interval", start_at: start, end_at: end }, importance: null, color: null,
                showInCalendar: null, position: null,
              }),
            )
          }
          onReschedule={reschedule}
          onZoom={(z) => setZoom(clampZoom(z))}
        />
        <div className="tv-zoom" role="group">
          <Button variant="ghost" icon size="sm" aria-label="Уменьшить" onClick={() => setZoom(zoomOut(zoom))}>−</Button>
          <span>{zoom}%</span>
          <Button variant="ghost" icon size="sm" aria-label="Увеличить" onClick={() => setZoom(zoomIn(zoom))}>+</Button>
          <span className="hint">Ctrl + колесо</span>
        </div>
      </div>
      {workbench.panel}
      {workbench.overlays}
      {pending && <RecurringEditDialog title={pending.item.title} what="Время изменилось." onPick={(a) => void answer(a)} onCancel={() => setPending(null)} />}
    </div>
  );
}

function TimelineDayHeader({ days, today, onPickDay }: { days: Date[]; today: number; onPickDay: (d: Date) => void }) {
  return (
    <div className="tv-heads" style={{ display: "grid", gridTemplateColumns: `56px repeat(${days.length}, 1fr)` }}>
      <span />
      {days.map((d) => {
        const isToday = startOfDay(d).getTime() === today;
        return (
          <div key={d.getTime()} className={`tv-dh${isToday ? " today" : ""}`} onDoubleClick={() => onPickDay(d)}>
            <span className="wd">{WEEKDAY_SHORT[(d.getDay() + 6) % 7]}</span>
            <span className="dn">{d.getDate()}</span>
            {isToday && <span className="tg">сегодня</span>}
          </div>
        );
      })}
    </div>
  );
}

function TimelineGrid({
  days, segments, zoom, now, selected, onSelect, onOpen, onMenu, onCreate, onReschedule, onZoom,
}: {
  days: Date[];
  segments: TimelineSegment<WindowItem>[];
  zoom: number;
  now: number;
  selected: string | null;
  onSelect: (key: string | null) => void;
  onOpen: (item: WindowItem) => void;
  onMenu: (item: WindowItem, x: number, y: number) => void;
  onCreate: (start: number, end: number, title: string) => void;
  onReschedule: (item: WindowItem, start: number, end: number) => void;
  onZoom: (z: number) => void;
}) {
  const H = hourHeight(zoom);
  const S = snapStep(zoom);
  const scrollRef = useRef<HTMLDivElement>(null);
  const colsRef = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<TimelineDrag | null>(null);
  const [editor, setEditor] = useState<{ dayIndex: number; startMin: number; endMin: number; title: string } | null>(null);
  const [placement, setPlacement] = useState<{ key: string; dayIndex: number; startMin: number; endMin: number } | null>(null);
  const [full, setFull] = useState(false);
  const dragRef = useRef(drag);
  dragRef.current = drag;

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el) el.scrollTop = initialScrollTop(readViewMemory("timeline.scrollMinute", isFiniteNumber), H);
    // Restored once per mount.
  }, []);

  useEffect(() => setPlacement(null), [segments]);
  useEffect(() => {
    if (!placement) return;
    const t = setTimeout(() => setPlacement(null), 1500);
    return () => clearTimeout(t);
  }, [placement]);
  useEffect(() => {
    if (!full) return;
    const t = setTimeout(() => setFull(false), 2500);
    return () => clearTimeout(t);
  }, [full]);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      onZoom(wheelZoomRequest(zoom, e.deltaY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const pointerMinute = (y: number) => {
    const r = colsRef.current!.getBoundingClientRect();
    return ((y - r.top) / H) * 60;
  };
  const dayUnder = (x: number) => {
    const r = colsRef.current!.getBoundingClientRect();
    return Math.min(days.length - 1, Math.max(0, Math.floor(((x - r.left) / r.width) * days.length)));
  };

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const next = updateDrag(d, pointerMinute(e.clientY), d.kind === "move" ? dayUnder(e.clientX) : d.dayIndex, S);
      if (next !== d) setDrag(next);
    };
    const up = () => {
      const d = dragRef.current;
      setDrag(null);
      if (!d) return;
      const out = releaseDrag(d, segments, days);
      if (out.kind === "full") setFull(true);
      else if (out.kind === "edit") setEditor({ dayIndex: out.dayIndex, startMin: out.startMin, endMin: out.endMin, title: "" });
      else if (out.kind === "reschedule") {
        setPlacement(out.placement);
        onReschedule(d.segment!.item as WindowItem, out.startMs, out.endMs);
      }
    };
    const cancel = () => setDrag(null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
  }, [drag !== null]);

  // The dragged or just dropped block is drawn at its new place.
  const shown = useMemo(() => {
    const live = drag && drag.kind !== "create" && drag.moved
      ? { key: drag.segment!.key, dayIndex: drag.dayIndex, startMin: drag.startMin, endMin: drag.endMin }
      : placement;
    if (!live) return segments;
    const copy = segments.map((s) => (s.key === live.key ? { ...s, dayIndex: live.dayIndex, startMin: live.startMin, endMin: live.endMin } : { ...s }));
    layoutLanes(copy);
    return copy;
  }, [segments, drag, placement]);

  const finishEditor = () => {
    const e = editor;
    setEditor(null);
    if (!e || !e.title.trim()) return;
    onCreate(dayMinuteToMs(days[e.dayIndex], e.startMin), dayMinuteToMs(days[e.dayIndex], e.endMin), e.title.trim());
  };

  const todayMs = startOfDay(now).getTime();
  const nowMin = minuteOfDay(now);
  const draggingKey = drag && drag.kind !== "create" ? drag.segment!.key : null;
  return (
    <div
      ref={scrollRef}
      className="tv-track"
      style={{ overflowY: "auto", height: "calc(100vh - 190px)", position: "relative" }}
      onScroll={(e) => writeViewMemory("timeline.scrollMinute", scrollMinuteOf(e.currentTarget.scrollTop, H))}
    >
      <div style={{ display: "grid", gridTemplateColumns: `56px 1fr`, height: 24 * H }}>
        <div className="tv-axis" style={{ position: "relative", height: 24 * H }}>
          {axisLabels(zoom, H).map((l) => (
            <span key={`${l.top}`} className={`tv-hl${l.quarter ? " tv-ql" : ""}`} style={{ top: l.top }}>{l.label}</span>
          ))}
          {days.some((d) => d.getTime() === todayMs) && (
            <span className="tv-hl now" style={{ top: (nowMin / 60) * H }}>{formatMinutes(nowMin)}</span>
          )}
        </div>
        <div ref={colsRef} style={{ display: "grid", gridTemplateColumns: `repeat(${days.length}, 1fr)`, position: "relative" }}>
          {days.map((day, i) => (
            <div
              key={day.getTime()}
              className={dayColumnClass(day, day.getTime() === todayMs)}
              style={{ position: "relative", height: 24 * H }}
              onPointerDown={(e) => {
                if (e.pointerType === "mouse" && e.button !== 0) return;
                onSelect(null);
                if (e.pointerType !== "touch") setDrag(beginCreate(i, pointerMinute(e.clientY), S));
              }}
              onDoubleClick={(e) => {
                const span = doubleClickSpan(pointerMinute(e.clientY));
                const probe = releaseDrag({ ...beginCreate(i, span.startMin, 15), startMin: span.startMin, endMin: span.endMin, moved: true }, segments, days);
                if (probe.kind === "full") setFull(true);
                else setEditor({ dayIndex: i, ...span, title: "" });
              }}
            >
              {day.getTime() === todayMs && <div className="tv-now" style={{ top: (nowMin / 60) * H }} />}
              {shown
                .filter((s) => s.dayIndex === i && (!s.over || s.key === draggingKey))
                .map((s) => (
                  <TimelineBlock
                    key={s.key}
                    segment={s}
                    hourPx={H}
                    selected={selected === itemKey(s.item)}
                    past={day.getTime() < todayMs}
                    onGrab={(kind, e) => {
                      if (e.pointerType === "mouse" && e.button !== 0) return;
                      e.stopPropagation();
                      onSelect(itemKey(s.item));
                      const original = segments.find((x) => x.key === s.key) ?? s;
                      setDrag(beginBlockDrag(kind, original, pointerMinute(e.clientY)));
                    }}
                    onOpen={() => onOpen(s.item)}
                    onMenu={(x, y) => {
                      onSelect(itemKey(s.item));
                      onMenu(s.item, x, y);
                    }}
                  />
                ))}
              {drag?.kind === "create" && drag.moved && drag.dayIndex === i && (
                <div className="tv-b is-new" style={{ top: (drag.startMin / 60) * H, height: Math.max(((drag.endMin - drag.startMin) / 60) * H, 22), left: 4, right: 4 }}>
                  <div className="nm">Новая задача</div>
                  <div className="tm">{formatMinuteRange(drag.startMin, drag.endMin)}</div>
                  <div className="hint" style={{ position: "absolute", top: "calc(100% + 16px)", left: 12 }}>Отпусти — и сразу пиши название</div>
                </div>
              )}
              {editor?.dayIndex === i && (
                <div className="tv-b is-new" style={{ top: (editor.startMin / 60) * H, minHeight: 22, left: 4, right: 4 }} onPointerDown={(e) => e.stopPropagation()}>
                  <input
                    autoFocus
                    className="field"
                    placeholder="Что задумал?"
                    aria-label="Название новой задачи"
                    value={editor.title}
                    onChange={(e) => setEditor({ ...editor, title: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") finishEditor();
                      else if (e.key === "Escape") setEditor(null);
                    }}
                    onBlur={finishEditor}
                  />
                  <div className="tm">{formatMinuteRange(editor.startMin, editor.endMin)}</div>
                </div>
              )}
            </div>
          ))}
        </div>
      </div>
      {full && <div role="status" className="toast">{FULL_NOTICE}</div>}
    </div>
  );
}

function TimelineBlock({
  segment, hourPx, selected, past, onGrab, onOpen, onMenu,
}: {
  segment: TimelineSegment<WindowItem>;
  hourPx: number;
  selected: boolean;
  past: boolean;
  onGrab: (kind: "move" | "top" | "bottom", e: React.PointerEvent) => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
}) {
  const box = blockBox(segment, hourPx);
  const it = segment.item;
  const cls = ["tv-b", "item", box.size, colorClass(it.color)];
  if (selected) cls.push("sel");
  if (it.status === "done") cls.push("is-done");
  if (past) cls.push("past");
  const total = it.subtasksTotal ?? 0;
  return (
    <div
      role="button"
      tabIndex={0}
      className={cls.join(" ")}
      style={{ top: box.top, height: box.height, left: box.left, width: box.width, zIndex: box.zIndex }}
      onPointerDown={(e) => onGrab("move", e)}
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
      {selected && !segment.continuesBefore && <span className="rh" style={{ top: -5 }} onPointerDown={(e) => onGrab("top", e)} />}
      <div className="nm">{it.title}</div>
      {segment.more > 0 && <span className="badge" aria-label={`Ещё ${segment.more} в это время`}>+{segment.more}</span>}
      {box.size !== "short" && <div className="tm">{formatMinuteRange(segment.startMin, segment.endMin)}</div>}
      {box.size === "tall" && (it.importance > 0 || total > 0 || it.occurrenceDate) && (
        <div className="icons">
          {it.importance > 0 && <ImportanceBars level={it.importance} bare />}
          {total > 0 && <span>{it.subtasksDone ?? 0}/{total}</span>}
          {it.occurrenceDate && <span aria-label="Повторяется">↻</span>}
        </div>
      )}
      {selected && !segment.continuesAfter && <span className="rh" style={{ bottom: -5 }} onPointerDown={(e) => onGrab("bottom", e)} />}
    </div>
  );
}
