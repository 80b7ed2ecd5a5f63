// The Timeline screen: 1, 3 or 7 days side by side as columns of a 24-hour grid.

import { useEffect, useMemo, useRef, useState } from "react";
import { EmptyWeekHint } from "../../components/EmptyWeekHint";
import { IconChevronLeft, IconChevronRight, IconMinus, IconPlus } from "../../components/icons";
import { useOnboardingUsed } from "../../components/onboarding";
import { PageHeader } from "../../components/PageHeader";
import { ScrollStrip } from "../../components/ScrollStrip";
import { useGlide } from "../../components/glide";
import { useWheelSteps } from "../../components/wheel";
import { saveFocusFacts } from "../../lib/appearance";
import { type TaskTotal, taskTotalsMap } from "../../lib/focusTime";
import { isNative } from "../../lib/native";
import { useNarrowScreen } from "../../lib/screen";
import { useTaskShortcuts } from "../../lib/shortcuts";
import { useAppStore } from "../../lib/store";
import { type TimelineSegment, hourHeight, itemKey, layoutIntervalItems, scrollWindow, zoomIn, zoomOut } from "../../lib/timeline";
import { type WindowItem, type ChangeKind, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import {
  WEEKDAY_SHORT, addDays, addMonths, daysBetween, isoWeek, rangeTitle, startOfDay, startOfMonth,
} from "../../lib/dates";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { useScheduleChange } from "../../components/schedule/useScheduleChange";
import { useWindowItems } from "../../lib/useWindowItems";
import { TimelineGrid } from "./TimelineGrid";
import { Button, Segmented } from "../../components/ui/kit";
import {
  SWIPE_DECIDE_PX, SWIPE_SETTLE_MS, gridDays, itemDays, newTaskAtNine, shownDays, stripTarget, swipePages,
} from "./pageLogic";
import { useWallClock } from "../../lib/clock";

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
  const now = useWallClock(30_000).getTime();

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
            if (item?.occurrenceDate) reported(() => api.occurrenceSetStatus(task.id, item.occurrenceDate!, next));
            else reported(() => api.taskSetStatus(task.id, next));
          },
        },
        focusFacts: {
          shown: focusFacts,
          onToggle: () => {
            useAppStore.getState().setFocusFacts(!focusFacts);
            void reported(() => saveFocusFacts(!focusFacts));
          },
        },
        onUnschedule: () => {
          reported(() => api.taskUnschedule(task.id));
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
      reported(() => api.taskDelete(selectedItem.taskId));
      setSelected(null);
      workbench.closeTask();
    },
    () => selectedItem && void workbench.openSchedule(selectedItem.taskId, { x: window.innerWidth / 2 - 150, y: 200 }),
  );

  const step = mode === 7 ? 7 : mode;
  const today = startOfDay(now).getTime();

  const schedules = useScheduleChange("Время изменилось.");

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
          onOpen={(item) => workbench.openTask(item.taskId, { focus: true })}
          onMenu={(item, x, y) => void workbench.openMenu(item.taskId, { x, y })}
          onHover={hover}
          onCreate={(start, end, title) =>
            api.taskCreate({
              title, description: null, folderId: null, parentId: null,
              schedule: { kind: "interval", start_at: start, end_at: end }, importance: null, color: null,
              showInCalendar: null, position: null,
            })
          }
          onReschedule={(item, start, end) => schedules.change(item, { kind: "interval", start_at: start, end_at: end })}
          onZoom={(z) => setZoom(clampZoom(z))}
        />
        {shownSegments.length === 0 && used === false && (
          <EmptyWeekHint onCreate={() => reported(() => api.taskCreate(newTaskAtNine(days[0])))} onDismiss={markUsed} />
        )}
        {!narrow && <ZoomControl zoom={zoom} onZoomIn={() => setZoom(zoomIn(zoom))} onZoomOut={() => setZoom(zoomOut(zoom))} />}
      </div>
      {workbench.panel}
      {workbench.overlays}
      {schedules.dialog}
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
        const list = await api.focusTaskTimes(ids);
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
        const list = await api.taskOccurrences(item.taskId, from, to);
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
