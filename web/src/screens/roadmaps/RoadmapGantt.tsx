// The "Гант" view: milestones and their tasks as bars on a calendar scale. Milestones and
// tasks are shifted by dragging their bars; day arithmetic lives in ganttMath.

import { type PointerEvent as ReactPointerEvent, type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useFloating } from "../../components/useFloating";
import { ScrollStrip } from "../../components/ScrollStrip";
import type { MilestoneTask, MilestoneView, RoadmapBoard } from "../../lib/api";
import { useDialogFocus } from "../../lib/dialogFocus";
import { useNoSelectWhile } from "../../lib/noSelect";
import { useOverlayClose } from "../../lib/overlay";
import { Segmented, colorClass } from "../../components/ui/kit";
import {
  type GanttScale, PX_PER_DAY, dateAt, dateOfEpochDay, daysBetween, dragDays, drawnSpan, headerCells, moveOrigin, pageDays,
  plusDays, rowAt, shiftLabel, spanGeometry, stretched, stripRange, undatedChipBesideNote, undatedChipLeft, undatedChipWidth, noteWidth,
  wheelSteps,
} from "./ganttMath";
import { dateRangeText } from "./roadmapText";
import { Bar, type Draft, DraftBar, DraftField, DragLabel, Ghost, type Span } from "./GanttBars";
import { MILESTONE_ROW, MilestoneNameRow, NewMilestoneRow, TASK_ROW, TaskNameRow } from "./GanttNames";
import { useOverrides } from "./useOverrides";

export type GanttSelection = { kind: "milestone" | "task"; id: string } | null;

export type GanttProps = {
  board: RoadmapBoard;
  boards: number;
  title: string;
  summary: string;
  scale: GanttScale;
  origin: string;
  today: string;
  expanded: ReadonlySet<string>;
  selected: GanttSelection;
  pickedIds: readonly string[];
  narrow: boolean;
  onPick(id: string): void;
  onScale(scale: GanttScale): void;
  onOrigin(date: string): void;
  onPageDays(n: number): void;
  onToggle(milestoneId: string): void;
  onSelect(selection: GanttSelection): void;
  onMilestoneMenu(id: string, point: { x: number; y: number }): void;
  onTaskMenu(taskId: string, point: { x: number; y: number }): void;
  onTaskStatus(taskId: string, done: boolean): void;
  onMilestoneShift(id: string, days: number): void;
  onTaskShift(id: string, days: number): void;
  onMilestoneCreate(title: string): void;
  onMilestoneRename(id: string, title: string): void;
  onTaskBounds(id: string, start: string, end: string): void;
  onTaskCreate(milestoneId: string, title: string, start: string, end: string): void;
};

const SCALES: { value: GanttScale; label: string }[] = [
  { value: "days", label: "Дни" }, { value: "weeks", label: "Недели" }, { value: "months", label: "Месяцы" },
];
const DEFAULT_PAGE_DAYS = 70;

type Drag =
  | { kind: "milestone" | "task"; id: string; startX: number; span: Span; days: number; deadline: boolean }
  | { kind: "stretch"; id: string; edge: "start" | "end"; startX: number; span: Span; days: number }
  | { kind: "draw"; milestoneId: string; anchor: string; day: string; changed: boolean }
  | { kind: "undated"; id: string; day: string | null };
type UndatedOpen = { milestoneId: string; chip: HTMLElement };
const UNDATED_W = 280;
// The least of a cut scale column that still carries its labels, ended by an ellipsis.
const CUT_CELL_LABEL_PX = 48;
// Half the «сегодня» tag's width: the tag is centred on today's line and kept whole inside
// the plot when today lies at either end of it.
const TODAY_TAG_HALF = 22;

const isDeadlineLike = (t: MilestoneTask) => t.task.schedule?.kind === "deadline" || t.task.schedule?.kind === "allDayDeadline";

export function RoadmapGantt(props: GanttProps) {
  const { board, scale, origin, today, expanded, selected } = props;
  const k = PX_PER_DAY[scale];
  const plot = useRef<HTMLDivElement>(null);
  const [plotWidth, setPlotWidth] = useState(DEFAULT_PAGE_DAYS * k);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [overrides, override] = useOverrides<Span>(props.boards);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [undated, setUndated] = useState<UndatedOpen | null>(null);
  const wheelSum = useRef(0);
  const latest = useRef({ props, drag, k, plotWidth });
  latest.current = { props, drag, k, plotWidth };

  useLayoutEffect(() => {
    const node = plot.current;
    const measure = () => {
      const w = node?.clientWidth ?? 0;
      if (w > 0) setPlotWidth(w);
    };
    measure();
    if (typeof ResizeObserver === "undefined" || !node) return;
    // The observer runs after layout and before the paint: drawn there and then, the new
    // width reaches the screen in the frame of the resize, not one frame late.
    const ro = new ResizeObserver(() => flushSync(measure));
    ro.observe(node);
    return () => ro.disconnect();
  }, []);
  const days = pageDays(plotWidth, k);
  useEffect(() => props.onPageDays(days), [days]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const node = plot.current;
    if (!node) return;
    const onWheel = (e: WheelEvent) => {
      let delta: number;
      if (e.shiftKey) delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
      else if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) delta = e.deltaX;
      else return;
      e.preventDefault();
      if (e.deltaMode === 1) delta *= 40;
      const p = latest.current.props;
      const { steps, rest } = wheelSteps(wheelSum.current, delta, p.scale);
      wheelSum.current = rest;
      if (steps !== 0) p.onOrigin(moveOrigin(p.origin, p.scale, steps));
    };
    node.addEventListener("wheel", onWheel, { passive: false });
    return () => node.removeEventListener("wheel", onWheel);
  }, []);

  useNoSelectWhile(drag !== null);
  useEffect(() => {
    if (!drag) return;
    // The drag as the pointer at `e` makes it.
    const follow = (d: Drag, e: PointerEvent): Drag => {
      if (d.kind === "draw") {
        const day = dayUnder(e);
        return day && day !== d.day ? { ...d, day, changed: true } : d;
      }
      if (d.kind === "undated") return { ...d, day: dayUnder(e) };
      return { ...d, days: dragDays(e.clientX - d.startX, latest.current.k) };
    };
    const onMove = (e: PointerEvent) => {
      const d = latest.current.drag;
      if (!d) return;
      const next = follow(d, e);
      latest.current.drag = next;
      if (next !== d) setDrag(next);
    };
    // The release point decides, not the last move drawn: a move and the release can come
    // before the page has drawn the move.
    const onUp = (e: PointerEvent) => {
      const held = latest.current.drag;
      const d = held && follow(held, e);
      const p = latest.current.props;
      latest.current.drag = null;
      setDrag(null);
      if (!d) return;
      if (d.kind === "draw") {
        if (d.changed) setDraft({ milestoneId: d.milestoneId, ...drawnSpan(d.anchor, d.day) });
        return;
      }
      if (d.kind === "undated") {
        if (!d.day) return;
        const span = { start: d.day, end: plusDays(d.day, 2) };
        override([[d.id, span]]);
        p.onTaskBounds(d.id, span.start, span.end);
        setUndated(null);
        return;
      }
      if (d.days === 0) return;
      if (d.kind === "stretch") {
        const span = stretched(d.span.start, d.span.end, d.edge, d.days);
        override([[d.id, span]]);
        p.onTaskBounds(d.id, span.start, span.end);
        return;
      }
      const shifted = (s: Span): Span => ({ start: plusDays(s.start, d.days), end: plusDays(s.end, d.days) });
      if (d.kind === "milestone") {
        const view = p.board.milestones.find((v) => v.milestone.id === d.id);
        const tasks = (view?.tasks ?? []).filter((t) => t.startDate && t.endDate);
        override([[d.id, shifted(d.span)], ...tasks.map((t): [string, Span] => [t.task.id, shifted({ start: t.startDate!, end: t.endDate! })])]);
        p.onMilestoneShift(d.id, d.days);
      } else {
        override([[d.id, shifted(d.span)]]);
        p.onTaskShift(d.id, d.days);
      }
    };
    const onCancel = () => setDrag(null);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [drag !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  // The day under the pointer, or null outside the plot.
  function dayUnder(e: { clientX: number; clientY: number }): string | null {
    const r = plot.current?.getBoundingClientRect();
    const left = r?.left ?? 0;
    const width = r && r.width > 0 ? r.width : latest.current.plotWidth;
    const top = r?.top ?? 0;
    const height = r && r.height > 0 ? r.height : Number.POSITIVE_INFINITY;
    const x = e.clientX - left;
    if (x < 0 || x > width || e.clientY < top || e.clientY > top + height) return null;
    const p = latest.current.props;
    return dateAt(p.origin, x, latest.current.k);
  }

  const rowMilestoneAt = (e: { clientX: number; clientY: number }, rowsTop: number): string | null => {
    const i = rowAt(e.clientY - rowsTop, rows.map((r) => (r.task ? TASK_ROW : MILESTONE_ROW)));
    return i >= 0 ? rows[i].view.milestone.id : null;
  };

  const pressEmpty = (e: ReactPointerEvent<HTMLDivElement>) => {
    props.onSelect(null);
    setUndated(null);
    if (e.button !== 0 || e.pointerType === "touch") return;
    const milestoneId = rowMilestoneAt(e, e.currentTarget.getBoundingClientRect().top);
    const day = dayUnder(e);
    if (milestoneId && day) setDrag({ kind: "draw", milestoneId, anchor: day, day, changed: false });
  };

  const startUndated = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    setDrag({ kind: "undated", id, day: null });
  };

  const press = (e: ReactPointerEvent, kind: "milestone" | "task", id: string, span: Span, deadline = false) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (e.ctrlKey || e.metaKey) {
      if (kind === "milestone") props.onPick(id);
      return;
    }
    const wasSelected = selected?.kind === kind && selected.id === id;
    props.onSelect({ kind, id });
    // On touch the first press only selects; the next one drags.
    if (e.pointerType === "touch" && !wasSelected) return;
    setDrag({ kind, id, startX: e.clientX, span, days: 0, deadline });
  };

  const spanOf = (id: string, start: string | null, end: string | null): Span | null =>
    overrides.get(id) ?? (start && end ? { start, end } : null);

  const cells = headerCells(origin, scale, plotWidth, today);
  const strip = stripRange(today, board.milestones, origin, days);
  const todayX = (daysBetween(origin, today) + 0.5) * k;
  const isSelected = (kind: "milestone" | "task", id: string) => selected?.kind === kind && selected.id === id;

  const rows: Array<{ view: MilestoneView; task?: MilestoneTask }> = [];
  for (const v of board.milestones) {
    rows.push({ view: v });
    if (expanded.has(v.milestone.id)) for (const t of v.tasks) rows.push({ view: v, task: t });
  }

  return (
    <div className={props.narrow ? "rg phone" : "rg"}>
      <div className="rg-top">
        {!props.narrow && (
          <>
            <div className="rg-heading">
              <b className="rg-title">{props.title}</b>
              <span className="rg-summary">{props.summary}</span>
            </div>
            <span className="spacer" />
            <span className="rg-caption">Масштаб</span>
          </>
        )}
        <Segmented options={SCALES} value={scale} label="Масштаб шкалы" onChange={props.onScale} />
      </div>
      <div className="rg-grid" onScroll={() => latest.current.drag?.kind !== "undated" && setUndated(null)}>
        <div className="rg-names">
          <div className="rg-head-cell" />
          {rows.map(({ view, task }) =>
            task ? (
              <TaskNameRow
                key={`${view.milestone.id}:${task.task.id}`}
                item={task}
                selected={isSelected("task", task.task.id)}
                onSelect={() => props.onSelect({ kind: "task", id: task.task.id })}
                onStatus={(done) => props.onTaskStatus(task.task.id, done)}
                onMenu={(p) => props.onTaskMenu(task.task.id, p)}
                onUndatedPress={task.startDate ? undefined : (e) => startUndated(e, task.task.id)}
              />
            ) : (
              <MilestoneNameRow
                key={view.milestone.id}
                view={view}
                expanded={expanded.has(view.milestone.id)}
                selected={isSelected("milestone", view.milestone.id) || props.pickedIds.includes(view.milestone.id)}
                onToggle={() => props.onToggle(view.milestone.id)}
                onClick={(e) => {
                  if (e.ctrlKey || e.metaKey) props.onPick(view.milestone.id);
                  else props.onSelect({ kind: "milestone", id: view.milestone.id });
                }}
                onMenu={(p) => props.onMilestoneMenu(view.milestone.id, p)}
                onRename={(title) => props.onMilestoneRename(view.milestone.id, title)}
              />
            ),
          )}
          <NewMilestoneRow onCreate={props.onMilestoneCreate} />
        </div>
        <div
          ref={plot}
          className="rg-plot"
          role="region"
          aria-label="Шкала роадмэпа"
        >
          <div className="rg-header">
            {cells.map((c) => (
              <div key={c.start} className={`rg-cell${c.today ? " today" : ""}${c.weekend ? " weekend" : ""}`} style={{ width: c.shown }}>
                {/* A column cut by the plot's edge is named only while enough of it shows. */}
                {c.shown >= Math.min(c.width, CUT_CELL_LABEL_PX) && (
                  <>
                    <small>{c.label}</small>
                    <span>{c.value}</span>
                  </>
                )}
              </div>
            ))}
            {todayX >= 0 && todayX <= plotWidth && <span className="rg-today-tag" style={{ left: Math.min(Math.max(todayX, TODAY_TAG_HALF), plotWidth - TODAY_TAG_HALF) }}>сегодня</span>}
          </div>
          <div
            className="rg-rows"
            onPointerDown={pressEmpty}
            onDoubleClick={(e) => {
              const milestoneId = rowMilestoneAt(e, e.currentTarget.getBoundingClientRect().top);
              const day = dayUnder(e);
              if (milestoneId && day) setDraft({ milestoneId, start: day, end: day });
            }}
          >
            {cells.map((c) => {
              const left = daysBetween(origin, c.start) * k;
              return <div key={c.start} className={`rg-line${c.weekend ? " weekend" : ""}`} style={{ left, width: c.weekend ? c.width : undefined }} />;
            })}
            {todayX >= 0 && todayX <= plotWidth && (
              <div className="rg-today" style={{ left: todayX }} />
            )}
            {rows.map(({ view, task }) => {
              const m = view.milestone;
              if (!task) {
                const span = spanOf(m.id, view.startDate, view.endDate);
                const moving = drag?.kind === "milestone" && drag.id === m.id ? drag : null;
                const note = view.total === 0 ? "Пока нет задач" : "Пока нет задач с датами";
                const chipText = `${view.undated} без даты`;
                const chip = span
                  ? { left: undatedChipLeft(spanGeometry(origin, span.start, span.end, k), undatedChipWidth(chipText), plotWidth), below: false }
                  : undatedChipBesideNote(undatedChipWidth(chipText), plotWidth, noteWidth(note));
                return (
                  <div key={m.id} className="rg-row rg-mrow" style={{ height: MILESTONE_ROW }}>
                    {span ? (
                      <Bar
                        className={`rg-mbar ${colorClass(m.color)}${view.total > 0 && view.done === view.total ? " faded" : ""}${isSelected("milestone", m.id) ? " sel" : ""}`}
                        label={`Полоса этапа «${m.title}»`}
                        geometry={spanGeometry(origin, span.start, span.end, k)}
                        fill={view.total === 0 ? 0 : view.done / view.total}
                        text={m.title}
                        onPress={(e) => press(e, "milestone", m.id, span)}
                        onMenu={(p) => props.onMilestoneMenu(m.id, p)}
                      />
                    ) : (
                      <span className={`rg-none${view.undated > 0 && chip.below ? " above" : ""}`}>{note}</span>
                    )}
                    {moving && span && <Ghost span={span} days={moving.days} origin={origin} k={k} room={plotWidth} label={`${shiftLabel(moving.days, span.start, span.end)} · задачи едут вместе`} />}
                    {drag?.kind === "stretch" && view.tasks.some((t) => t.task.id === drag.id) && (() => {
                      // The summary bar marks the stretched end of its task.
                      const g = stretched(drag.span.start, drag.span.end, drag.edge, drag.days);
                      const geo = spanGeometry(origin, g.start, g.end, k);
                      return <div className="rg-marker" style={{ left: drag.edge === "start" ? geo.left : geo.left + geo.width }} />;
                    })()}
                    {view.undated > 0 && (
                      <button
                        type="button"
                        className={`rg-undated${chip.below ? " below" : ""}`}
                        style={{ left: chip.left }}
                        onPointerDown={(e) => e.stopPropagation()}
                        onClick={(e) => {
                          const chip = e.currentTarget;
                          setUndated((u) => (u?.milestoneId === m.id ? null : { milestoneId: m.id, chip }));
                        }}
                      >
                        {chipText}
                      </button>
                    )}
                    {drag?.kind === "draw" && drag.milestoneId === m.id && (
                      <DraftBar room={plotWidth} span={drawnSpan(drag.anchor, drag.day)} origin={origin} k={k} color={m.color} label={dateRangeText(drawnSpan(drag.anchor, drag.day).start, drawnSpan(drag.anchor, drag.day).end)} />
                    )}
                    {drag?.kind === "undated" && drag.day && !expanded.has(m.id) && (() => {
                      // A folded milestone has no row for the dragged task: its ghost runs on the milestone's row.
                      const dragged = view.tasks.find((t) => t.task.id === drag.id);
                      return dragged && <DraftBar room={plotWidth} span={{ start: drag.day, end: plusDays(drag.day, 2) }} origin={origin} k={k} color={dragged.task.color} label={dateRangeText(drag.day, plusDays(drag.day, 2))} />;
                    })()}
                    {draft?.milestoneId === m.id && (
                      <DraftField
                        draft={draft}
                        origin={origin}
                        k={k}
                        color={m.color}
                        onDone={(title) => {
                          setDraft(null);
                          if (title) props.onTaskCreate(draft.milestoneId, title, draft.start, draft.end);
                        }}
                      />
                    )}
                  </div>
                );
              }
              const t = task.task;
              const span = spanOf(t.id, task.startDate, task.endDate);
              const moving = drag?.kind === "task" && drag.id === t.id ? drag : null;
              const deadline = isDeadlineLike(task);
              const overdue = deadline && t.status !== "done" && span !== null && daysBetween(today, span.end) < 0;
              return (
                <div key={`${m.id}:${t.id}`} className="rg-row rg-trow" style={{ height: TASK_ROW }}>
                  {!span ? (
                    <span className="rg-none">без даты</span>
                  ) : deadline ? (
                    <span
                      role="button"
                      aria-label={`Срок «${t.title}»`}
                      className={`rg-diamond ${colorClass(t.color)}${overdue ? " overdue" : ""}${isSelected("task", t.id) ? " sel" : ""}`}
                      style={{ left: (daysBetween(origin, span.end) + 0.5) * k }}
                      onPointerDown={(e) => press(e, "task", t.id, span, true)}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        props.onTaskMenu(t.id, { x: e.clientX, y: e.clientY });
                      }}
                    />
                  ) : (
                    <Bar
                      className={`rg-tbar ${colorClass(t.color)}${t.status === "done" ? " faded" : ""}${isSelected("task", t.id) ? " sel" : ""}`}
                      label={`Полоса задачи «${t.title}»`}
                      geometry={spanGeometry(origin, span.start, span.end, k)}
                      onPress={(e) => press(e, "task", t.id, span)}
                      onMenu={(p) => props.onTaskMenu(t.id, p)}
                    >
                      {isSelected("task", t.id) && (["start", "end"] as const).map((edge) => (
                        <span
                          key={edge}
                          role="separator"
                          aria-label={edge === "start" ? `Начало «${t.title}»` : `Конец «${t.title}»`}
                          className={`rg-stretch rg-stretch-${edge}`}
                          onPointerDown={(e) => {
                            if (e.button !== 0) return;
                            e.stopPropagation();
                            setDrag({ kind: "stretch", id: t.id, edge, startX: e.clientX, span, days: 0 });
                          }}
                        />
                      ))}
                    </Bar>
                  )}
                  {drag?.kind === "stretch" && drag.id === t.id && span && (() => {
                    const g = stretched(span.start, span.end, drag.edge, drag.days);
                    const geo = spanGeometry(origin, g.start, g.end, k);
                    return (
                      <>
                        <div className="rg-ghost rg-ghost-task" style={{ left: geo.left, width: geo.width }} />
                        <div className="rg-guide" style={{ left: drag.edge === "start" ? geo.left : geo.left + geo.width }} />
                        <DragLabel left={geo.left} right={geo.left + geo.width} room={plotWidth}>{dateRangeText(g.start, g.end)}</DragLabel>
                      </>
                    );
                  })()}
                  {drag?.kind === "undated" && drag.id === t.id && drag.day && (
                    <DraftBar room={plotWidth} span={{ start: drag.day, end: plusDays(drag.day, 2) }} origin={origin} k={k} color={t.color} label={dateRangeText(drag.day, plusDays(drag.day, 2))} />
                  )}
                  {moving && span && <Ghost span={span} days={moving.days} origin={origin} k={k} room={plotWidth} label={shiftLabel(moving.days, span.start, span.end)} diamond={deadline} />}
                </div>
              );
            })}
            <div className="rg-row" style={{ height: MILESTONE_ROW }} />
          </div>
        </div>
      </div>
      <div className="rg-strip">
        <ScrollStrip
          label="Прокрутка шкалы"
          start={strip.start}
          total={strip.total}
          visible={days}
          value={strip.value}
          onScroll={(v) => props.onOrigin(dateOfEpochDay(v))}
        />
      </div>
      {undated && !(drag?.kind === "undated") && (() => {
        const view = board.milestones.find((v) => v.milestone.id === undated.milestoneId);
        if (!view) return null;
        return (
          <UndatedList chip={undated.chip} onClose={() => setUndated(null)}>
            {view.tasks.filter((t) => !t.startDate).map((t) => (
              <div key={t.task.id} className="rg-pop-item" onPointerDown={(e) => startUndated(e, t.task.id)}>
                <i className={`dot ${colorClass(t.task.color)}`} /> {t.task.title}
              </div>
            ))}
          </UndatedList>
        );
      })()}
    </div>
  );
}

// The milestone's tasks without dates, under its chip, or over it where the window has no
// room below. A pop-up of the keyboard too: it takes the focus, keeps Tab, closes on Escape
// and gives the focus back to its chip.
function UndatedList({ chip, onClose, children }: { chip: HTMLElement; onClose: () => void; children: ReactNode }) {
  const ref = useFloating(chip, { placement: "bottom-start", gap: 4 }, onClose);
  useOverlayClose(onClose);
  useDialogFocus(ref);
  return (
    <div ref={ref} className="rg-pop" role="dialog" aria-label="Без даты" style={{ width: UNDATED_W }}>
      <div className="rg-pop-head">Без даты — тяни на шкалу, чтобы назначить</div>
      {children}
    </div>
  );
}
