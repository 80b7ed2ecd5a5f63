// The Timeline grid: the hour axis and the day columns with their blocks; drawing, moving and
// stretching blocks, zooming by wheel or pinch, and the optimistic placement after a drop.

import { type CSSProperties, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { IconRepeat, IconStopwatch } from "../../components/icons";
import { NewTitleField } from "../../components/sentText";
import type { WindowItem } from "../../lib/api";
import { type TaskTotal, formatDurationShort } from "../../lib/focusTime";
import { type TimelineSegment, dayColumnClass, hourHeight, itemKey, layoutLanes, snapStep } from "../../lib/timeline";
import { readViewMemory, isFiniteNumber, writeViewMemory } from "../../lib/viewMemory";
import { dayMinuteToMs, formatMinuteRange, formatMinutes, minuteOfDay, startOfDay } from "../../lib/dates";
import { ImportanceBars, colorClass } from "../../components/ui/kit";
import { type Point, useWindowDrag } from "../../components/useWindowDrag";
import { useDropPlacement } from "../../components/useDropPlacement";
import {
  FULL_NOTICE, type TimelineDrag, axisLabels, beginBlockDrag, beginCreate, blockBox, doubleClickSpan, initialScrollTop,
  releaseDrag, laneTitleLines, scrollMinuteOf, titleLines, updateDrag, wheelZoomRequest,
} from "./gridMath";
import { focusFactBars, showsFocusTotal } from "./pageLogic";

export function TimelineGrid({
  days, shown, segments, zoom, now, selected, totals, focusFacts, onDragging, onSelect, onOpen, onMenu, onHover, onCreate,
  onReschedule, onZoom,
}: {
  days: Date[];
  shown: number;
  segments: TimelineSegment<WindowItem>[];
  zoom: number;
  now: number;
  selected: string | null;
  totals: Map<string, TaskTotal>;
  focusFacts: boolean;
  onDragging: (on: boolean) => void;
  onSelect: (key: string | null) => void;
  onOpen: (item: WindowItem) => void;
  onMenu: (item: WindowItem, x: number, y: number) => void;
  onHover: (item: WindowItem | null) => void;
  onCreate: (start: number, end: number, title: string) => Promise<unknown>;
  // Whether the change goes ahead.
  onReschedule: (item: WindowItem, start: number, end: number) => Promise<boolean>;
  onZoom: (z: number) => void;
}) {
  const H = hourHeight(zoom);
  const S = snapStep(zoom);
  const scrollRef = useRef<HTMLDivElement>(null);
  const colsRef = useRef<HTMLDivElement>(null);
  const axisRef = useRef<HTMLDivElement>(null);
  const { drag, pointer, start: startDrag, isDragging } = useWindowDrag<TimelineDrag>({
    move: (d, e) => updateDrag(d, pointerMinute(e.clientY), d.kind === "move" ? dayUnder(e.clientX) : d.dayIndex, S),
    release: (d) => {
      const out = releaseDrag(d, segments, days);
      if (out.kind === "full") setFull(true);
      else if (out.kind === "edit") setEditor({ dayIndex: out.dayIndex, startMin: out.startMin, endMin: out.endMin });
      else if (out.kind === "reschedule") {
        drop({ ...out.placement, startMs: out.startMs, endMs: out.endMs },
          onReschedule(d.segment!.item as WindowItem, out.startMs, out.endMs));
      }
    },
  });
  const [floatBox, setFloatBox] = useState<{ w: number; h: number; dx: number; dy: number } | null>(null);
  const [editor, setEditor] = useState<{ dayIndex: number; startMin: number; endMin: number } | null>(null);
  // A dropped block's new place and times, until the grid's segments are read back.
  const { placement, drop } = useDropPlacement<{ key: string; dayIndex: number; startMin: number; endMin: number; startMs: number; endMs: number }>(segments);
  const [full, setFull] = useState(false);
  const [pressMark, setPressMark] = useState<{ dayIndex: number; x: number; y: number } | null>(null);
  const pressTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The minute kept still across a zoom: under the wheel or pinch point for 500 ms.
  const zoomPoint = useRef<{ minute: number; offset: number; at: number } | null>(null);
  const lastH = useRef(H);
  const pinch = useRef<{ ids: Map<number, number>; startDist: number; startZoom: number; minute: number } | null>(null);

  useEffect(() => onDragging(drag !== null || pinch.current !== null), [drag !== null]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el) el.scrollTop = initialScrollTop(readViewMemory("timeline.scrollMinute", isFiniteNumber), H);
    // Restored once per mount.
  }, []);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    const before = lastH.current;
    lastH.current = H;
    if (!el || before === H) return;
    const point = zoomPoint.current;
    if (point && Date.now() - point.at < 500) {
      el.scrollTop = (point.minute / 60) * H - point.offset;
    } else {
      const middle = ((el.scrollTop + el.clientHeight / 2) / before) * 60;
      el.scrollTop = (middle / 60) * H - el.clientHeight / 2;
    }
  }, [H]);

  useEffect(() => {
    if (!full) return;
    const t = setTimeout(() => setFull(false), 2500);
    return () => clearTimeout(t);
  }, [full]);
  useEffect(() => () => {
    if (pressTimer.current) clearTimeout(pressTimer.current);
  }, []);

  const pointerMinute = (y: number) => {
    const r = colsRef.current!.getBoundingClientRect();
    return ((y - r.top) / H) * 60;
  };
  const rememberZoomPoint = (clientY: number) => {
    const el = scrollRef.current;
    if (!el) return;
    const offset = clientY - el.getBoundingClientRect().top;
    zoomPoint.current = { minute: pointerMinute(clientY), offset, at: Date.now() };
  };

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      rememberZoomPoint(e.clientY);
      onZoom(wheelZoomRequest(zoom, e.deltaY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  // Two fingers on the hour axis zoom about the minute between them.
  useEffect(() => {
    const axis = axisRef.current;
    if (!axis) return;
    const fingers = new Map<number, number>();
    const spread = () => {
      const ys = [...fingers.values()];
      return ys.length >= 2 ? { dist: Math.abs(ys[0] - ys[1]), mid: (ys[0] + ys[1]) / 2 } : null;
    };
    const down = (e: PointerEvent) => {
      if (e.pointerType !== "touch") return;
      fingers.set(e.pointerId, e.clientY);
      const s = spread();
      if (s && s.dist >= 8 && !pinch.current) {
        pinch.current = { ids: fingers, startDist: s.dist, startZoom: zoomRef.current, minute: pointerMinute(s.mid) };
        onDragging(true);
      }
    };
    const move = (e: PointerEvent) => {
      if (!fingers.has(e.pointerId)) return;
      fingers.set(e.pointerId, e.clientY);
      const p = pinch.current;
      const s = spread();
      if (!p || !s || s.dist < 8) return;
      e.preventDefault();
      const wanted = Math.round((p.startZoom * s.dist) / p.startDist);
      if (wanted === zoomRef.current) return;
      const el = scrollRef.current;
      if (el) zoomPoint.current = { minute: p.minute, offset: s.mid - el.getBoundingClientRect().top, at: Date.now() };
      onZoom(wanted);
    };
    const up = (e: PointerEvent) => {
      if (!fingers.delete(e.pointerId)) return;
      if (pinch.current) {
        pinch.current = null;
        onDragging(isDragging());
      }
    };
    axis.addEventListener("pointerdown", down);
    axis.addEventListener("pointermove", move);
    axis.addEventListener("pointerup", up);
    axis.addEventListener("pointercancel", up);
    return () => {
      axis.removeEventListener("pointerdown", down);
      axis.removeEventListener("pointermove", move);
      axis.removeEventListener("pointerup", up);
      axis.removeEventListener("pointercancel", up);
    };
  }, []);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;

  const dayUnder = (x: number) => {
    const r = colsRef.current!.getBoundingClientRect();
    return Math.min(days.length - 1, Math.max(0, Math.floor(((x - r.left) / r.width) * days.length)));
  };
  const columnWidth = () => (colsRef.current?.getBoundingClientRect().width ?? 0) / days.length;

  // A touch press waits before it draws or moves; moving away or lifting abandons it.
  const waitForPress = (e: React.PointerEvent, ms: number, slop: number, onHold: () => void) => {
    if (pressTimer.current) clearTimeout(pressTimer.current);
    const start = { x: e.clientX, y: e.clientY };
    const abandon = () => {
      if (pressTimer.current) clearTimeout(pressTimer.current);
      pressTimer.current = null;
      setPressMark(null);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", abandon);
      window.removeEventListener("pointercancel", abandon);
    };
    const onMove = (ev: PointerEvent) => {
      if (Math.abs(ev.clientX - start.x) > slop || Math.abs(ev.clientY - start.y) > slop) abandon();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", abandon);
    window.addEventListener("pointercancel", abandon);
    pressTimer.current = setTimeout(() => {
      abandon();
      onHold();
    }, ms);
  };

  // The dragged or just dropped block is drawn at its new place; a dropped one also holds the
  // times it was given, so that a drag begun on it before the read-back starts from them.
  const laidOut = useMemo(() => {
    const live = drag && drag.kind !== "create" && drag.moved
      ? { key: drag.segment!.key, dayIndex: drag.dayIndex, startMin: drag.startMin, endMin: drag.endMin }
      : placement;
    if (!live) return segments;
    const dropped = live === placement ? placement : null;
    const copy = segments.map((s) => {
      if (s.key !== live.key) return { ...s };
      const item = dropped && s.item.schedule.kind === "interval"
        ? { ...s.item, schedule: { ...s.item.schedule, start_at: dropped.startMs, end_at: dropped.endMs } }
        : s.item;
      return { ...s, item, dayIndex: live.dayIndex, startMin: live.startMin, endMin: live.endMin };
    });
    layoutLanes(copy);
    return copy;
  }, [segments, drag, placement]);

  const todayMs = startOfDay(now).getTime();
  const nowMin = minuteOfDay(now);
  const draggingKey = drag && drag.kind !== "create" ? drag.segment!.key : null;
  const moving = drag?.kind === "move" && drag.moved ? drag : null;
  const original = moving ? segments.find((s) => s.key === moving.segment!.key) ?? null : null;
  const draggedNow = moving ? laidOut.find((s) => s.key === moving.segment!.key) ?? null : null;
  const extra = (days.length - shown) / 2;
  const totalFor = (item: WindowItem) => {
    const t = totals.get(item.taskId);
    return showsFocusTotal(t, !!item.occurrenceDate) ? t! : null;
  };
  const facts = focusFacts ? focusFactBars(laidOut, totals, days) : [];
  const snapEdge = drag && drag.moved ? (drag.kind === "top" ? drag.startMin : drag.endMin) : null;

  return (
    <div
      ref={scrollRef}
      className="tv-track"
      style={{ touchAction: drag ? "none" : undefined }}
      onScroll={(e) => writeViewMemory("timeline.scrollMinute", scrollMinuteOf(e.currentTarget.scrollTop, H))}
    >
      <div style={{ display: "grid", gridTemplateColumns: `56px 1fr`, height: 24 * H }}>
        <div ref={axisRef} className="tv-axis" style={{ position: "relative", height: 24 * H, touchAction: "none" }}>
          {axisLabels(zoom, H).map((l) => (
            <span key={`${l.top}`} className={`tv-hl${l.quarter ? " tv-ql" : ""}`} style={{ top: l.top }}>{l.label}</span>
          ))}
          {days.some((d) => d.getTime() === todayMs) && (
            <span className="tv-hl now" style={{ "--at": `${(nowMin / 60) * H}px` } as CSSProperties}>{formatMinutes(nowMin)}</span>
          )}
        </div>
        <div style={{ overflow: "hidden", position: "relative" }}>
        <div
          ref={colsRef}
          className="tv-cols"
          style={{
            display: "grid",
            gridTemplateColumns: `repeat(${days.length}, 1fr)`,
            position: "relative",
            width: `${(days.length / shown) * 100}%`,
            marginLeft: `${(-extra / shown) * 100}%`,
          }}
        >
          {days.map((day, i) => (
            <div
              key={day.getTime()}
              className={dayColumnClass(day, day.getTime() === todayMs)}
              style={{ position: "relative", height: 24 * H }}
              onPointerDown={(e) => {
                if (e.pointerType === "mouse" && e.button !== 0) return;
                onSelect(null);
                const m = pointerMinute(e.clientY);
                if (e.pointerType !== "touch") {
                  startDrag(beginCreate(i, m, S));
                  return;
                }
                const r = e.currentTarget.getBoundingClientRect();
                setPressMark({ dayIndex: i, x: e.clientX - r.left, y: e.clientY - r.top });
                waitForPress(e, 450, 4, () => startDrag(beginCreate(i, m, S)));
              }}
              onDoubleClick={(e) => {
                // Only empty time drafts a task: a block's double click opens it, and the
                // draft's own field keeps its double click for selecting a word.
                if ((e.target as HTMLElement).closest(".tv-b")) return;
                const span = doubleClickSpan(pointerMinute(e.clientY));
                const probe = releaseDrag({ ...beginCreate(i, span.startMin, 15), startMin: span.startMin, endMin: span.endMin, moved: true }, segments, days);
                if (probe.kind === "full") setFull(true);
                else setEditor({ dayIndex: i, ...span });
              }}
            >
              <div className="tv-half" aria-hidden="true" />
              {day.getTime() === todayMs && <div className="tv-now" style={{ top: (nowMin / 60) * H }} />}
              {pressMark?.dayIndex === i && (
                <span className="tv-press" style={{ left: pressMark.x, top: pressMark.y }} aria-hidden="true" />
              )}
              {original && original.dayIndex === i && (
                <TimelineBlock segment={original} hourPx={H} selected={false} past={false} total={totalFor(original.item)} ghost onGrab={() => {}} onOpen={() => {}} onHover={() => {}} onMenu={() => {}} />
              )}
              {laidOut
                .filter((s) => s.dayIndex === i && (!s.over || s.key === draggingKey))
                .map((s) => (
                  <TimelineBlock
                    key={s.key}
                    segment={s}
                    hourPx={H}
                    selected={selected === itemKey(s.item)}
                    past={day.getTime() < todayMs}
                    total={totalFor(s.item)}
                    ghost={moving !== null && s.key === draggingKey}
                    onGrab={(kind, e) => {
                      if (e.pointerType === "mouse" && e.button !== 0) return;
                      e.stopPropagation();
                      const key = itemKey(s.item);
                      const wasSelected = selected === key;
                      onSelect(key);
                      const source = placement?.key === s.key ? s : segments.find((x) => x.key === s.key) ?? s;
                      const minute = pointerMinute(e.clientY);
                      const box = e.currentTarget.closest<HTMLElement>(".tv-b")?.getBoundingClientRect();
                      if (box) setFloatBox({ w: box.width, h: box.height, dx: e.clientX - box.left, dy: e.clientY - box.top });
                      if (e.pointerType === "touch" && !wasSelected) {
                        const point = { x: e.clientX, y: e.clientY };
                        waitForPress(e, 300, 10, () => {
                          navigator.vibrate?.(10);
                          startDrag({ ...beginBlockDrag("move", source, minute), moved: true }, point);
                        });
                        return;
                      }
                      startDrag(beginBlockDrag(kind, source, minute));
                    }}
                    onOpen={() => onOpen(s.item)}
                    onHover={(on) => onHover(on ? s.item : null)}
                    onMenu={(x, y) => {
                      onSelect(itemKey(s.item));
                      onMenu(s.item, x, y);
                    }}
                  />
                ))}
              {facts.filter((f) => f.dayIndex === i).map((f) => (
                <span
                  key={`${f.taskId}#${f.startMin}`}
                  className={`tv-fact ${colorClass(f.color)}`}
                  title={f.title}
                  style={{ top: (f.startMin / 60) * H, height: Math.max(((f.endMin - f.startMin) / 60) * H, 3), left: f.left }}
                />
              ))}
              {snapEdge !== null && drag!.dayIndex === i && (
                <div className="tv-snap" style={{ top: (snapEdge / 60) * H }}>
                  <span>{formatMinutes(snapEdge)}</span>
                </div>
              )}
              {drag?.kind === "create" && drag.moved && drag.dayIndex === i && (
                <div className="tv-b is-new" style={{ top: (drag.startMin / 60) * H, height: Math.max(((drag.endMin - drag.startMin) / 60) * H, 22), left: 4, right: 4 }}>
                  <div className="nm">Новая задача</div>
                  <div className="tm">{formatMinuteRange(drag.startMin, drag.endMin)}</div>
                  <div className="hint">Отпусти — и сразу пиши название</div>
                </div>
              )}
              {editor?.dayIndex === i && (
                <div className="tv-b is-new" style={{ top: (editor.startMin / 60) * H, minHeight: 22, left: 4, right: 4 }} onPointerDown={(e) => e.stopPropagation()}>
                  <NewTitleField
                    placeholder="Что задумал?"
                    aria-label="Название новой задачи"
                    onSend={(title) =>
                      onCreate(dayMinuteToMs(days[i], editor.startMin), dayMinuteToMs(days[i], editor.endMin), title)
                    }
                    onClose={() => setEditor(null)}
                  />
                  <div className="tm">{formatMinuteRange(editor.startMin, editor.endMin)}</div>
                </div>
              )}
            </div>
          ))}
        </div>
        </div>
      </div>
      {moving && pointer && floatBox && draggedNow && (
        <FloatingBlock
          segment={draggedNow}
          hourPx={H}
          point={pointer}
          box={floatBox}
          width={Math.max(24, columnWidth() / draggedNow.columns - 8 - 10 * draggedNow.stack)}
        />
      )}
      {full && <div role="status" className="toast">{FULL_NOTICE}</div>}
    </div>
  );
}

// The copy of a moved block under the pointer; its width follows the lane it would land in.
function FloatingBlock({
  segment, hourPx, point, box, width,
}: { segment: TimelineSegment<WindowItem>; hourPx: number; point: Point; box: { w: number; h: number; dx: number; dy: number }; width: number }) {
  const dx = box.w > 0 ? (box.dx / box.w) * width : 0;
  const it = segment.item;
  const size = blockBox(segment, hourPx).size;
  return createPortal(
    <div
      className={`tv-b item is-dragging ${size} ${colorClass(it.color)}`}
      style={{
        position: "fixed", left: point.x - dx, top: point.y - box.dy, width, height: box.h, pointerEvents: "none", zIndex: 70,
        "--nm-lines": titleLines({ height: box.h, size }, false),
      } as CSSProperties}
    >
      <div className="nm">{it.title}</div>
      <div className="tm">{formatMinuteRange(segment.startMin, segment.endMin)}</div>
    </div>,
    document.body,
  );
}

function TimelineBlock({
  segment, hourPx, selected, past, total, ghost = false, onGrab, onOpen, onHover, onMenu,
}: {
  segment: TimelineSegment<WindowItem>;
  hourPx: number;
  selected: boolean;
  past: boolean;
  total: TaskTotal | null;
  ghost?: boolean;
  onGrab: (kind: "move" | "top" | "bottom", e: React.PointerEvent) => void;
  onOpen: () => void;
  onHover: (on: boolean) => void;
  onMenu: (x: number, y: number) => void;
}) {
  const box = blockBox(segment, hourPx);
  const it = segment.item;
  const cls = ["tv-b", "item", box.size, colorClass(it.color)];
  if (selected) cls.push("sel");
  if (it.status === "done") cls.push("is-done");
  if (past) cls.push("past");
  if (ghost) cls.push("is-ghost");
  const subtasks = it.subtasksTotal ?? 0;
  const focus = total ? formatDurationShort(total.totalMs) : null;
  const handles = selected && !ghost;
  const icons = it.importance > 0 || subtasks > 0 || !!it.occurrenceDate || !!focus;
  return (
    <div
      role="button"
      tabIndex={ghost ? -1 : 0}
      className={cls.join(" ")}
      style={{
        top: box.top, height: box.height, left: box.left, width: box.width, zIndex: box.zIndex, pointerEvents: ghost ? "none" : undefined,
        "--nm-lines": titleLines(box, icons),
        "--nm-lines-lane": laneTitleLines(box),
      } as CSSProperties}
      onPointerDown={(e) => onGrab("move", e)}
      onPointerEnter={() => onHover(true)}
      onPointerLeave={() => onHover(false)}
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
      {handles && !segment.continuesBefore && <span className="rh" style={{ top: -5 }} onPointerDown={(e) => onGrab("top", e)} />}
      <div className="nm">{it.title}</div>
      {segment.more > 0 && <span className="badge" aria-label={`Ещё ${segment.more} в это время`}>+{segment.more}</span>}
      {box.size !== "short" && (
        <div className="tm">
          {formatMinuteRange(segment.startMin, segment.endMin)}
          {box.size !== "tall" && focus ? ` · ${focus}` : ""}
        </div>
      )}
      {box.size === "tall" && icons && (
        <div className="icons">
          {it.importance > 0 && <ImportanceBars level={it.importance} bare />}
          {subtasks > 0 && <span>{it.subtasksDone ?? 0}/{subtasks}</span>}
          {focus && (
            <span className={`fchip${total!.running ? " run" : ""}`} title={total!.running ? "В Фокусе прямо сейчас" : "Время в Фокусе"}>
              <IconStopwatch aria-hidden="true" /> {focus}
            </span>
          )}
          {it.occurrenceDate && <span aria-label="Повторяется"><IconRepeat aria-hidden="true" /></span>}
        </div>
      )}
      {handles && !segment.continuesAfter && <span className="rh" style={{ bottom: -5 }} onPointerDown={(e) => onGrab("bottom", e)} />}
    </div>
  );
}
