// The Timeline screen: 1, 3 or 7 days side by side as columns of a 24-hour grid.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { EmptyWeekHint } from "../../components/EmptyWeekHint";
import { IconChevronLeft, IconChevronRight, IconMinus, IconPlus, IconRepeat, IconStopwatch } from "../../components/icons";
import { useOnboardingUsed } from "../../components/onboarding";
import { PageHeader } from "../../components/PageHeader";
import { ScrollStrip } from "../../components/ScrollStrip";
import { useGlide } from "../../components/glide";
import { useWheelSteps } from "../../components/wheel";
import { saveFocusFacts } from "../../lib/appearance";
import { type TaskTotal, formatDurationShort, taskTotalsMap } from "../../lib/focusTime";
import { isNative } from "../../lib/native";
import { useNarrowScreen } from "../../lib/screen";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { useAppStore } from "../../lib/store";
import {
  type TimelineSegment, dayColumnClass, hourHeight, layoutIntervalItems, layoutLanes, scrollWindow, snapStep, zoomIn, zoomOut,
} from "../../lib/timeline";
import { readViewMemory, isFiniteNumber, writeViewMemory } from "../../lib/viewMemory";
import { core, quietly } from "../core";
import {
  WEEKDAY_SHORT, addDays, addMonths, dayMinuteToMs, daysBetween, formatMinuteRange, formatMinutes, isoWeek, minuteOfDay,
  rangeTitle, startOfDay, startOfMonth,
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
import {
  SWIPE_DECIDE_PX, SWIPE_SETTLE_MS, focusFactBars, gridDays, itemDays, newTaskAtNine, showsFocusTotal, shownDays, stripTarget,
  swipePages,
} from "./pageLogic";

const TIMELINE_KINDS: readonly ChangeKind[] = ["tasks", "recurrences", "occurrences", "focusSessions"];

const clampZoom = (z: number) => Math.min(300, Math.max(70, z));

export function TimelinePage() {
  const anchor = useAppStore((s) => s.anchor);
  const mode = useAppStore((s) => s.mode);
  const zoom = useAppStore((s) => s.zoom);
  const month = useAppStore((s) => s.month);
  const focusFacts = useAppStore((s) => s.focusFacts);
  const { setAnchor, setMode, setZoom } = useAppStore.getState();
  const narrow = useNarrowScreen();
  const [pinned, setPinned] = useState<number | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [pending, setPending] = useState<{ item: WindowItem; start: number; end: number } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);

  const days = useMemo(() => shownDays(anchor, mode, pinned), [pinned, anchor, mode]);
  // In narrow layout the neighbours on both sides are held too, so a swipe can reveal them.
  const extra = narrow ? days.length : 0;
  const held = useMemo(() => gridDays(days, extra), [days, extra]);
  const fromMs = held[0].getTime();
  const toMs = addDays(held[held.length - 1], 1).getTime() - 1;

  const { items, reload } = useWindowItems(fromMs, toMs, "timeline", TIMELINE_KINDS);
  const totals = useFocusTotals(items);
  const anyRunning = [...totals.values()].some((t) => t.running);
  useEffect(() => {
    if (!anyRunning) return;
    // Running focus totals grow: the same read again every minute.
    const t = setInterval(reload, 60_000);
    return () => clearInterval(t);
  }, [anyRunning, reload]);

  const segments = useMemo(() => layoutIntervalItems(items, held) as TimelineSegment<WindowItem>[], [items, held]);
  const selectedItem = items.find((i) => itemKey(i) === selected) ?? null;

  const workbench = useTaskWorkbench({
    onDeleted: () => setSelected(null),
    menuExtras: (task) => {
      const item = items.find((i) => i.taskId === task.id && (selectedItem === null || itemKey(i) === itemKey(selectedItem)))
        ?? items.find((i) => i.taskId === task.id);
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
        focusFacts: {
          shown: focusFacts,
          onToggle: () => {
            useAppStore.getState().setFocusFacts(!focusFacts);
            void saveFocusFacts(!focusFacts).catch(() => {});
          },
        },
        onUnschedule: () => {
          quietly(() => core.taskUnschedule(task.id));
          setSelected(null);
        },
      };
    },
  });

  // The panel follows the selection to another task.
  useEffect(() => {
    if (workbench.openId && selectedItem && selectedItem.taskId !== workbench.openId) workbench.openTask(selectedItem.taskId);
  }, [selectedItem?.taskId]);
  // An open panel is refreshed after every read of the items.
  useEffect(() => {
    if (workbench.openId) workbench.reload();
  }, [items]);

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
  const page = (n: number) => {
    setPinned(null);
    setAnchor(addDays(anchor, n).getTime());
  };

  // Shift + wheel over the body moves by single days.
  const bodyRef = useRef<HTMLDivElement>(null);
  useWheelSteps(bodyRef, (s) => pinTo(addDays(days[0], s)));

  const pagedNodes = () => {
    const body = bodyRef.current;
    return body ? Array.from(body.querySelectorAll<HTMLElement>(".tv-days, .tv-cols")) : [];
  };
  const columnsWidth = () => bodyRef.current?.querySelector<HTMLElement>(".tv-cols")?.getBoundingClientRect().width ?? 0;
  useGlide({
    enabled: !narrow,
    position: daysBetween(GLIDE_ORIGIN, days[0]),
    size: days.length,
    maxStep: days.length,
    axis: "x",
    step: () => columnsWidth() / held.length,
    nodes: pagedNodes,
  });
  const gridDragging = useRef(false);
  useSwipePaging(bodyRef, {
    enabled: narrow,
    extra,
    unit: () => columnsWidth() / held.length,
    busy: () => gridDragging.current,
    nodes: pagedNodes,
    onPage: (q) => pinTo(addDays(days[0], q)),
    firstDay: days[0].getTime(),
  });

  const hover = useTimelineHover(month);
  useEffect(() => () => useAppStore.getState().setHover(null), []);
  const [used, markUsed] = useOnboardingUsed("timeline", segments.length > 0);
  const shownSegments = segments.filter((s) => s.dayIndex >= extra && s.dayIndex < extra + days.length);

  const strip = scrollWindow(daysBetween(today, days[0]), days.length, 60);
  const dayCount = (
    <Segmented
      label="Сколько дней показывать"
      value={mode}
      options={
        narrow
          ? [{ value: 1, label: "1", title: "1 день" }, { value: 3, label: "3", title: "3 дня" }, { value: 7, label: "7", title: "7 дней" }]
          : [{ value: 1, label: "1 день" }, { value: 3, label: "3 дня" }, { value: 7, label: "7 дней" }]
      }
      onChange={(m) => setMode(m)}
    />
  );
  const back = <Button size="sm" aria-label="Назад" onClick={() => page(-step)}><IconChevronLeft /></Button>;
  const forward = <Button size="sm" aria-label="Вперёд" onClick={() => page(step)}><IconChevronRight /></Button>;
  const todayButton = <Button size="sm" onClick={() => { setPinned(null); setAnchor(today); }}>Сегодня</Button>;

  return (
    <div className="screen timeline" style={{ ["--hour" as string]: `${hourHeight(zoom)}px` }}>
      {narrow ? (
        <PageHeader
          title={rangeTitle(days, true)}
          badge={<span className="badge">нед. {isoWeek(days[0])}</span>}
          actions={todayButton}
          nav={<nav className="head-row">{back}{dayCount}{forward}</nav>}
        />
      ) : (
        <PageHeader
          title={rangeTitle(days)}
          badge={<span className="badge">неделя {isoWeek(days[0])}</span>}
          nav={<nav className="head-row">{back}{forward}{todayButton}</nav>}
        >
          {dayCount}
        </PageHeader>
      )}
      <div className="tv-body" ref={bodyRef}>
        {!narrow && (
          <ScrollStrip
            start={strip.start}
            total={strip.total}
            visible={strip.visible}
            value={strip.value}
            label="Прокрутка по дням"
            onScroll={(v) => {
              const target = stripTarget(today, days[0], v);
              if (target) pinTo(target);
            }}
          />
        )}
        <TimelineDayHeader
          days={held}
          shown={days.length}
          today={today}
          onPickDay={(d) => { setPinned(null); setAnchor(startOfDay(d).getTime()); setMode(1); }}
        />
        <TimelineGrid
          days={held}
          shown={days.length}
          segments={segments}
          zoom={zoom}
          now={now}
          selected={selected}
          totals={totals}
          focusFacts={focusFacts}
          onDragging={(on) => { gridDragging.current = on; }}
          onSelect={setSelected}
          onOpen={(item) => workbench.openTask(item.taskId)}
          onMenu={(item, x, y) => void workbench.openMenu(item.taskId, { x, y })}
          onHover={hover}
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
        {shownSegments.length === 0 && used === false && (
          <EmptyWeekHint onCreate={() => quietly(() => core.taskCreate(newTaskAtNine(days[0])))} onDismiss={markUsed} />
        )}
        {!narrow && <ZoomControl zoom={zoom} onZoomIn={() => setZoom(zoomIn(zoom))} onZoomOut={() => setZoom(zoomOut(zoom))} />}
      </div>
      {workbench.panel}
      {workbench.overlays}
      {pending && <RecurringEditDialog title={pending.item.title} what="Время изменилось." onPick={(a) => void answer(a)} onCancel={() => setPending(null)} />}
    </div>
  );
}

// Monday 3 January 2000: the origin of the glide position.
const GLIDE_ORIGIN = new Date(2000, 0, 3);

function ZoomControl({ zoom, onZoomIn, onZoomOut }: { zoom: number; onZoomIn: () => void; onZoomOut: () => void }) {
  return (
    <div className="tv-zoom" role="group" aria-label="Масштаб">
      <Button variant="ghost" icon size="sm" aria-label="Уменьшить" onClick={onZoomOut}><IconMinus /></Button>
      <span>{zoom}%</span>
      <Button variant="ghost" icon size="sm" aria-label="Увеличить" onClick={onZoomIn}><IconPlus /></Button>
      <span className="hint">Ctrl + колесо</span>
    </div>
  );
}

// Focus time per task of the items that are not occurrences; none while the command is refused.
function useFocusTotals(items: readonly WindowItem[]): Map<string, TaskTotal> {
  const [totals, setTotals] = useState<Map<string, TaskTotal>>(new Map());
  useEffect(() => {
    if (!isNative) return;
    const ids: string[] = [];
    for (const i of items) if (!i.occurrenceDate && !ids.includes(i.taskId)) ids.push(i.taskId);
    if (ids.length === 0) return;
    let alive = true;
    (async () => {
      try {
        const list = await core.focusTaskTimes(ids);
        if (alive) setTotals(taskTotalsMap(list));
      } catch {
        // The previous totals stay.
      }
    })();
    return () => {
      alive = false;
    };
  }, [items]);
  return totals;
}

// Pointer over a block marks its days in the mini month; a repeating task's days are its
// occurrences in the shown month, read once per task and month.
function useTimelineHover(month: number): (item: WindowItem | null) => void {
  const cache = useRef(new Map<string, string[]>());
  const current = useRef<string | null>(null);
  return (item) => {
    const { setHover } = useAppStore.getState();
    if (!item) {
      current.current = null;
      setHover(null);
      return;
    }
    const key = itemKey(item);
    current.current = key;
    setHover({ title: item.title, days: itemDays(item), color: item.color });
    if (!item.occurrenceDate || !isNative) return;
    const cacheKey = `${item.taskId}|${month}`;
    const apply = (days: string[]) => {
      if (current.current === key) setHover({ title: item.title, days, color: item.color });
    };
    const known = cache.current.get(cacheKey);
    if (known) return apply(known);
    const from = startOfMonth(month).getTime();
    const to = addMonths(month, 1).getTime() - 1;
    (async () => {
      try {
        const list = await core.taskOccurrences(item.taskId, from, to);
        const days = list.map((o) => o.date);
        cache.current.set(cacheKey, days);
        apply(days);
      } catch {
        // The days of its own schedule stay.
      }
    })();
  };
}

// Finger swipes over the page body page by days (narrow layout).
function useSwipePaging(
  body: React.RefObject<HTMLElement | null>,
  opts: {
    enabled: boolean;
    extra: number;
    unit: () => number;
    busy: () => boolean;
    nodes: () => HTMLElement[];
    onPage: (days: number) => void;
    firstDay: number;
  },
): void {
  const latest = useRef(opts);
  latest.current = opts;
  const settling = useRef(false);
  useEffect(() => {
    // A new first day: the nodes start from their rest place again.
    settling.current = false;
    for (const n of latest.current.nodes()) {
      n.style.transform = "";
      n.style.transition = "";
      n.classList.remove("swiping");
    }
  }, [opts.firstDay]);
  useEffect(() => {
    const el = body.current;
    if (!el || !opts.enabled) return;
    let press: { id: number; x: number; y: number; state: "undecided" | "swipe"; lastX: number; lastT: number; speed: number } | null = null;
    const translate = (px: number, animate: boolean) => {
      for (const n of latest.current.nodes()) {
        n.style.transition = animate ? `transform ${SWIPE_SETTLE_MS}ms ease-out` : "";
        n.style.transform = px ? `translateX(${px}px)` : "";
        n.classList.toggle("swiping", !animate);
      }
    };
    const limit = (dx: number) => {
      const u = latest.current.unit();
      const max = latest.current.extra * u;
      return Math.max(-max, Math.min(max, dx));
    };
    const down = (e: PointerEvent) => {
      if (e.pointerType !== "touch" || settling.current || press) return;
      press = { id: e.pointerId, x: e.clientX, y: e.clientY, state: "undecided", lastX: e.clientX, lastT: e.timeStamp, speed: 0 };
    };
    const move = (e: PointerEvent) => {
      const p = press;
      if (!p || p.id !== e.pointerId) return;
      const dx = e.clientX - p.x;
      const dy = e.clientY - p.y;
      if (p.state === "undecided") {
        if (Math.abs(dx) < SWIPE_DECIDE_PX && Math.abs(dy) < SWIPE_DECIDE_PX) return;
        if (Math.abs(dx) > Math.abs(dy) && !latest.current.busy()) p.state = "swipe";
        else {
          press = null;
          return;
        }
      }
      const dt = e.timeStamp - p.lastT;
      if (dt > 0) p.speed = (e.clientX - p.lastX) / dt;
      p.lastX = e.clientX;
      p.lastT = e.timeStamp;
      translate(limit(dx), false);
    };
    const up = (e: PointerEvent) => {
      const p = press;
      if (!p || p.id !== e.pointerId) return;
      press = null;
      if (p.state !== "swipe") return;
      const u = latest.current.unit();
      const q = swipePages(limit(e.clientX - p.x), u, p.speed, latest.current.extra);
      settling.current = true;
      translate(-q * u, true);
      setTimeout(() => {
        if (q !== 0) latest.current.onPage(q);
        else {
          settling.current = false;
          translate(0, false);
        }
      }, SWIPE_SETTLE_MS);
    };
    const cancel = (e: PointerEvent) => {
      if (!press || press.id !== e.pointerId) return;
      press = null;
      translate(0, true);
    };
    el.addEventListener("pointerdown", down);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      el.removeEventListener("pointerdown", down);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
  }, [body, opts.enabled]);
}

function TimelineDayHeader({ days, shown, today, onPickDay }: { days: Date[]; shown: number; today: number; onPickDay: (d: Date) => void }) {
  const extra = (days.length - shown) / 2;
  return (
    <div className="tv-heads">
      <span />
      <div style={{ overflow: "hidden" }}>
        <div
          className="tv-days"
          style={{
            display: "grid",
            gridTemplateColumns: `repeat(${days.length}, 1fr)`,
            width: `${(days.length / shown) * 100}%`,
            marginLeft: `${(-extra / shown) * 100}%`,
          }}
        >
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
      </div>
    </div>
  );
}

type GridPoint = { x: number; y: number };

function TimelineGrid({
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
  onCreate: (start: number, end: number, title: string) => void;
  onReschedule: (item: WindowItem, start: number, end: number) => void;
  onZoom: (z: number) => void;
}) {
  const H = hourHeight(zoom);
  const S = snapStep(zoom);
  const scrollRef = useRef<HTMLDivElement>(null);
  const colsRef = useRef<HTMLDivElement>(null);
  const axisRef = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<TimelineDrag | null>(null);
  const [pointer, setPointer] = useState<GridPoint | null>(null);
  const [floatBox, setFloatBox] = useState<{ w: number; h: number; dx: number; dy: number } | null>(null);
  const [editor, setEditor] = useState<{ dayIndex: number; startMin: number; endMin: number; title: string } | null>(null);
  const [placement, setPlacement] = useState<{ key: string; dayIndex: number; startMin: number; endMin: number } | null>(null);
  const [full, setFull] = useState(false);
  const [pressMark, setPressMark] = useState<{ dayIndex: number; x: number; y: number } | null>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;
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
        onDragging(dragRef.current !== null);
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

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      setPointer({ x: e.clientX, y: e.clientY });
      const next = updateDrag(d, pointerMinute(e.clientY), d.kind === "move" ? dayUnder(e.clientX) : d.dayIndex, S);
      if (next !== d) setDrag(next);
    };
    const up = () => {
      const d = dragRef.current;
      setDrag(null);
      setPointer(null);
      if (!d) return;
      const out = releaseDrag(d, segments, days);
      if (out.kind === "full") setFull(true);
      else if (out.kind === "edit") setEditor({ dayIndex: out.dayIndex, startMin: out.startMin, endMin: out.endMin, title: "" });
      else if (out.kind === "reschedule") {
        setPlacement(out.placement);
        onReschedule(d.segment!.item as WindowItem, out.startMs, out.endMs);
      }
    };
    const cancel = () => {
      setDrag(null);
      setPointer(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
  }, [drag !== null]);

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

  // The dragged or just dropped block is drawn at its new place.
  const laidOut = useMemo(() => {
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
            <span className="tv-hl now" style={{ top: (nowMin / 60) * H }}>{formatMinutes(nowMin)}</span>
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
                  setDrag(beginCreate(i, m, S));
                  return;
                }
                const r = e.currentTarget.getBoundingClientRect();
                setPressMark({ dayIndex: i, x: e.clientX - r.left, y: e.clientY - r.top });
                waitForPress(e, 450, 4, () => setDrag(beginCreate(i, m, S)));
              }}
              onDoubleClick={(e) => {
                const span = doubleClickSpan(pointerMinute(e.clientY));
                const probe = releaseDrag({ ...beginCreate(i, span.startMin, 15), startMin: span.startMin, endMin: span.endMin, moved: true }, segments, days);
                if (probe.kind === "full") setFull(true);
                else setEditor({ dayIndex: i, ...span, title: "" });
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
                      const source = segments.find((x) => x.key === s.key) ?? s;
                      const minute = pointerMinute(e.clientY);
                      const box = e.currentTarget.closest<HTMLElement>(".tv-b")?.getBoundingClientRect();
                      if (box) setFloatBox({ w: box.width, h: box.height, dx: e.clientX - box.left, dy: e.clientY - box.top });
                      if (e.pointerType === "touch" && !wasSelected) {
                        const point = { x: e.clientX, y: e.clientY };
                        waitForPress(e, 300, 10, () => {
                          navigator.vibrate?.(10);
                          setPointer(point);
                          setDrag({ ...beginBlockDrag("move", source, minute), moved: true });
                        });
                        return;
                      }
                      setDrag(beginBlockDrag(kind, source, minute));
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
}: { segment: TimelineSegment<WindowItem>; hourPx: number; point: GridPoint; box: { w: number; h: number; dx: number; dy: number }; width: number }) {
  const dx = box.w > 0 ? (box.dx / box.w) * width : 0;
  const it = segment.item;
  return createPortal(
    <div
      className={`tv-b item is-dragging ${blockBox(segment, hourPx).size} ${colorClass(it.color)}`}
      style={{ position: "fixed", left: point.x - dx, top: point.y - box.dy, width, height: box.h, pointerEvents: "none", zIndex: 70 }}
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
  return (
    <div
      role="button"
      tabIndex={ghost ? -1 : 0}
      className={cls.join(" ")}
      style={{ top: box.top, height: box.height, left: box.left, width: box.width, zIndex: box.zIndex, pointerEvents: ghost ? "none" : undefined }}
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
      {box.size === "tall" && (it.importance > 0 || subtasks > 0 || it.occurrenceDate || focus) && (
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
