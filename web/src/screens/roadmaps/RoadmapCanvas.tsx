// The "Холст" view: a pannable, zoomable surface of milestone boxes joined by arrows.
// Geometry lives in canvasMath; this file keeps the pointer gestures and draws.

import { type PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from "react";
import type { RoadmapBoard } from "../../lib/api";
import { IconDecrease, IconFitAll, IconIncrease } from "../../components/icons";
import { useNoSelectWhile } from "../../lib/noSelect";
import { readViewMemory, writeViewMemory } from "../../lib/viewMemory";
import {
  type Box, type CanvasView, type Corner, type Point, type Side, DRAG_THRESHOLD_PX, canvasViewKey,
  centredOn, closesCircle, fitAll, insertionIndex, isCanvasView, liveArrowPath, milestoneBox, minimap, movedBox,
  pinchView, placedInView, resizedBox, taskDrop, toCanvas, visiblePart, zoomAbout, zoomStep, DEFAULT_VIEW,
} from "./canvasMath";
import { ArrowLayer, Minimap } from "./CanvasLayers";
import { MilestoneShell, TaskCard } from "./MilestoneShell";
import { useOverrides } from "./useOverrides";

export type CanvasProps = {
  board: RoadmapBoard;
  boards: number;
  selectedId: string | null;
  pickedIds: readonly string[];
  renamingId: string | null;
  onPick(id: string): void;
  onSelect(id: string | null): void;
  onCreate(x: number, y: number): void;
  onMove(id: string, box: Box): void;
  onRename(id: string, title: string): void;
  onCancelRename(): void;
  onMenu(id: string, point: Point): void;
  onLinkAdd(fromId: string, toId: string): void;
  onLinkRemove(linkId: string): void;
  onTaskDrop(taskId: string, milestoneId: string, beforeTaskId: string | null): void;
  onTaskStatus(taskId: string, done: boolean): void;
  onTaskMenu(taskId: string, point: Point): void;
  onTaskCreate(milestoneId: string, title: string): void;
};

type Drag =
  | { kind: "pan"; start: Point; from: CanvasView }
  | { kind: "move"; id: string; start: Point; box: Box; moving: boolean; now: Box }
  | { kind: "resize"; id: string; corner: Corner; start: Point; box: Box; now: Box }
  | { kind: "link"; id: string; side: Side; pointer: Point; targetId: string | null; bad: boolean }
  | { kind: "card"; taskId: string; fromId: string; start: Point; moving: boolean; screen: Point; targetId: string | null; index: number };


function storedView(roadmapId: string): CanvasView | undefined {
  return readViewMemory(canvasViewKey(roadmapId), isCanvasView);
}

export function RoadmapCanvas(props: CanvasProps) {
  const { board } = props;
  const roadmapId = board.roadmap.id;
  const el = useRef<HTMLDivElement>(null);
  const [view, setViewState] = useState<CanvasView>(() => storedView(roadmapId) ?? DEFAULT_VIEW);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [overrides, override] = useOverrides<Box>(props.boards);
  const latest = useRef({ props, view, drag });
  latest.current = { props, view, drag };

  const setView = (next: CanvasView) => {
    setViewState(next);
    writeViewMemory(canvasViewKey(latest.current.props.board.roadmap.id), next);
  };

  // Another roadmap brings its own stored view; without one the view stays.
  useEffect(() => {
    const stored = storedView(roadmapId);
    if (stored) setViewState(stored);
  }, [roadmapId]);

  const boxOf = (id: string): Box | undefined => {
    const d = latest.current.drag;
    if (d && (d.kind === "move" || d.kind === "resize") && d.id === id) return d.now;
    const o = overrides.get(id);
    if (o) return o;
    const m = board.milestones.find((v) => v.milestone.id === id);
    return m ? milestoneBox(m.milestone) : undefined;
  };

  const local = (e: { clientX: number; clientY: number }): Point => {
    const r = el.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };
  const canvasPoint = (e: { clientX: number; clientY: number }) => toCanvas(latest.current.view, local(e));
  // Later milestones are drawn above earlier ones, so hits are tested from the last.
  const shellAt = (p: Point): string | null => {
    for (const v of [...latest.current.props.board.milestones].reverse()) {
      const b = boxOf(v.milestone.id);
      if (b && p.x >= b.x && p.x <= b.x + b.w && p.y >= b.y && p.y <= b.y + b.h) return v.milestone.id;
    }
    return null;
  };

  const titleOf = (id: string) => board.milestones.find((v) => v.milestone.id === id)?.milestone.title ?? "";

  useNoSelectWhile(drag !== null);
  // A drag follows the pointer over the whole window until release or cancel.
  useEffect(() => {
    if (!drag) return;
    const onMove = (e: PointerEvent) => {
      const d = latest.current.drag;
      if (!d) return;
      const z = latest.current.view.zoom / 100;
      const p = { x: e.clientX, y: e.clientY };
      if (d.kind === "pan") {
        setView({ ...d.from, x: d.from.x + p.x - d.start.x, y: d.from.y + p.y - d.start.y });
      } else if (d.kind === "move") {
        const dx = p.x - d.start.x;
        const dy = p.y - d.start.y;
        const moving = d.moving || Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
        setDrag({ ...d, moving, now: moving ? movedBox(d.box, dx, dy, latest.current.view.zoom) : d.box });
      } else if (d.kind === "resize") {
        setDrag({ ...d, now: resizedBox(d.box, d.corner, (p.x - d.start.x) / z, (p.y - d.start.y) / z) });
      } else if (d.kind === "link") {
        const c = canvasPoint(e);
        const hit = shellAt(c);
        const targetId = hit !== d.id ? hit : null;
        const bad = targetId !== null && closesCircle(latest.current.props.board.links, d.id, targetId);
        setDrag({ ...d, pointer: c, targetId, bad });
      } else {
        const moving = d.moving || Math.hypot(p.x - d.start.x, p.y - d.start.y) >= DRAG_THRESHOLD_PX;
        if (!moving) return;
        const c = canvasPoint(e);
        const targetId = shellAt(c);
        const target = targetId ? latest.current.props.board.milestones.find((v) => v.milestone.id === targetId) : undefined;
        const index = target ? insertionIndex(c.y, boxOf(targetId!)!, target.tasks.length) : 0;
        setDrag({ ...d, moving, screen: local(e), targetId, index });
      }
    };
    const onUp = () => {
      const d = latest.current.drag;
      const p = latest.current.props;
      setDrag(null);
      if (!d) return;
      if (d.kind === "move") {
        if (!d.moving) {
          p.onSelect(d.id);
          return;
        }
        override([[d.id, d.now]]);
        p.onMove(d.id, d.now);
      } else if (d.kind === "resize") {
        override([[d.id, d.now]]);
        p.onMove(d.id, d.now);
      } else if (d.kind === "link") {
        if (d.targetId && !d.bad) p.onLinkAdd(d.id, d.targetId);
      } else if (d.kind === "card" && d.moving && d.targetId) {
        const target = p.board.milestones.find((v) => v.milestone.id === d.targetId);
        const drop = taskDrop(d.fromId, d.targetId, d.index, target?.tasks.map((t) => t.task.id) ?? []);
        if (drop) p.onTaskDrop(d.taskId, d.targetId, drop.beforeTaskId);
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
    // The listeners read the drag through `latest`; they are set up once per drag.
  }, [drag !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  // The wheel listener is not passive, so the page never scrolls from the canvas.
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const v = latest.current.view;
      if (e.ctrlKey || e.metaKey) {
        setView(zoomAbout(v, zoomStep(v.zoom, e.deltaY < 0 ? 1 : -1), local(e)));
      } else if (e.shiftKey && e.deltaX === 0) {
        setView({ ...v, x: v.x - e.deltaY });
      } else {
        setView({ ...v, x: v.x - e.deltaX, y: v.y - e.deltaY });
      }
    };
    node.addEventListener("wheel", onWheel, { passive: false });
    return () => node.removeEventListener("wheel", onWheel);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Touch points on the canvas; a second finger turns any drag into a pinch.
  const touches = useRef(new Map<number, Point>());
  const pinch = useRef<{ distance: number; mid: Point; view: CanvasView } | null>(null);
  const twoFingers = () => {
    const [a, b] = [...touches.current.values()];
    return { distance: Math.hypot(a.x - b.x, a.y - b.y) || 1, mid: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 } };
  };
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const down = (e: PointerEvent) => {
      if (e.pointerType !== "touch") return;
      touches.current.set(e.pointerId, local(e));
      if (touches.current.size === 2) {
        setDrag(null);
        pinch.current = { ...twoFingers(), view: latest.current.view };
      }
    };
    const move = (e: PointerEvent) => {
      if (!touches.current.has(e.pointerId)) return;
      touches.current.set(e.pointerId, local(e));
      const p = pinch.current;
      if (p && touches.current.size >= 2) {
        const now = twoFingers();
        setView(pinchView(p.view, p.distance, now.distance, p.mid, now.mid));
      }
    };
    const up = (e: PointerEvent) => {
      touches.current.delete(e.pointerId);
      pinch.current = null;
    };
    node.addEventListener("pointerdown", down, true);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
    return () => {
      node.removeEventListener("pointerdown", down, true);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const isBackground = (e: ReactPointerEvent | React.MouseEvent) =>
    e.target === e.currentTarget || (e.target as HTMLElement).classList?.contains("rc-scene");

  const onBackgroundPress = (e: ReactPointerEvent) => {
    if (!isBackground(e) || (e.button !== 0 && e.button !== 1) || !e.isPrimary || pinch.current) return;
    props.onSelect(null);
    setDrag({ kind: "pan", start: { x: e.clientX, y: e.clientY }, from: view });
  };

  const size = () => {
    const r = el.current?.getBoundingClientRect();
    return { w: r?.width ?? 0, h: r?.height ?? 0 };
  };
  const zoomCentre = (dir: 1 | -1) => {
    const { w, h } = size();
    setView(zoomAbout(view, zoomStep(view.zoom, dir), { x: w / 2, y: h / 2 }));
  };
  const boxes = board.milestones.map((v) => boxOf(v.milestone.id)!);
  const canvasSize = size();
  const map = minimap(boxes, view, canvasSize.w, canvasSize.h);

  let tip: string | null = null;
  // Only the circle warning wraps; the other tips name milestones, whose names stay whole.
  let tipWraps = false;
  if (drag?.kind === "link" && drag.targetId) {
    tipWraps = drag.bad;
    tip = drag.bad
      ? "Так получится круг. Стрелка не прикрепится."
      : `Отпусти — «${titleOf(drag.targetId)}» пойдёт после «${titleOf(drag.id)}»`;
  } else if (drag?.kind === "card" && drag.moving && drag.targetId) {
    const task = board.milestones.flatMap((v) => v.tasks).find((t) => t.task.id === drag.taskId);
    if (task && (!task.task.schedule || task.task.schedule.kind === "none")) tip = "Без времени — встанет в конец, порядок задаёшь рукой";
  }
  const k = view.zoom / 100;
  const draggedCard = drag?.kind === "card" && drag.moving
    ? board.milestones.flatMap((v) => v.tasks).find((t) => t.task.id === drag.taskId)
    : undefined;

  return (
    <div
      ref={el}
      className={`rc${drag?.kind === "pan" ? " grabbing" : ""}`}
      role="application"
      aria-label="Холст роадмэпа"
      onPointerDown={onBackgroundPress}
      onDoubleClick={(e) => {
        if (!isBackground(e)) return;
        const { w, h } = size();
        const c = placedInView(canvasPoint(e), latest.current.view, w, h);
        props.onCreate(c.x, c.y);
      }}
    >
      <div className="rc-scene" style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${k})` }}>
        <ArrowLayer
          links={board.links}
          boxOf={boxOf}
          titleOf={titleOf}
          live={drag?.kind === "link" ? { path: liveArrowPath(boxOf(drag.id)!, drag.side, drag.pointer), bad: drag.bad } : null}
          onLinkRemove={props.onLinkRemove}
        />
        {board.milestones.map((v, i) => {
          const id = v.milestone.id;
          const selected = props.selectedId === id || props.pickedIds.includes(id);
          const dragging = (drag?.kind === "move" && drag.moving && drag.id === id) || (drag?.kind === "resize" && drag.id === id);
          const linkTarget = drag?.kind === "link" && drag.targetId === id;
          return (
            <MilestoneShell
              key={id}
              view={v}
              box={boxes[i]}
              look={{ selected, dragging, target: linkTarget && !drag.bad || (drag?.kind === "card" && drag.moving && drag.targetId === id), bad: linkTarget && drag.bad }}
              renaming={props.renamingId === id}
              ghostTaskId={drag?.kind === "card" && drag.moving ? drag.taskId : null}
              dropIndex={drag?.kind === "card" && drag.moving && drag.targetId === id ? drag.index : null}
              linkSide={drag?.kind === "link" && drag.id === id ? drag.side : null}
              onPress={(e) => {
                if (e.button !== 0 || !e.isPrimary || pinch.current) return;
                e.stopPropagation();
                if (e.ctrlKey || e.metaKey) {
                  props.onPick(id);
                  return;
                }
                setDrag({ kind: "move", id, start: { x: e.clientX, y: e.clientY }, box: boxes[i], moving: false, now: boxes[i] });
              }}
              onHandle={(e, handle) => {
                if (e.button !== 0) return;
                e.stopPropagation();
                if ("side" in handle) {
                  setDrag({ kind: "link", id, side: handle.side, pointer: canvasPoint(e), targetId: null, bad: false });
                } else {
                  setDrag({ kind: "resize", id, corner: handle.corner, start: { x: e.clientX, y: e.clientY }, box: boxes[i], now: boxes[i] });
                }
              }}
              onCardPress={(e, taskId) => {
                if (e.button !== 0) return;
                setDrag({ kind: "card", taskId, fromId: id, start: { x: e.clientX, y: e.clientY }, moving: false, screen: local(e), targetId: null, index: 0 });
              }}
              onMenu={(p) => props.onMenu(id, p)}
              onTaskMenu={props.onTaskMenu}
              onRename={(title) => (title === null ? props.onCancelRename() : props.onRename(id, title))}
              onTaskStatus={props.onTaskStatus}
              onTaskCreate={(title) => props.onTaskCreate(id, title)}
            />
          );
        })}
      </div>
      {draggedCard && drag?.kind === "card" && (
        <TaskCard
          item={draggedCard}
          ghost={false}
          floatAt={{ left: drag.screen.x - 120, top: drag.screen.y - 19 }}
          onPress={() => {}}
          onMenu={() => {}}
          onStatus={() => {}}
        />
      )}
      {tip && <div className={tipWraps ? "rc-tip wraps" : "rc-tip"} role="status">{tip}</div>}
      {map && (
        <Minimap
          map={map}
          milestones={board.milestones}
          boxes={boxes}
          visible={visiblePart(view, canvasSize.w, canvasSize.h)}
          onCentre={(p) => setView(centredOn(map, p, view, canvasSize.w, canvasSize.h))}
        />
      )}
      <div className="rc-zoom" onPointerDown={(e) => e.stopPropagation()}>
        <button type="button" className="btn btn-ghost btn-icon" aria-label="Уменьшить" onClick={() => zoomCentre(-1)}><IconDecrease /></button>
        <span className="rc-zoom-value">{`${view.zoom}%`}</span>
        <button type="button" className="btn btn-ghost btn-icon" aria-label="Увеличить" onClick={() => zoomCentre(1)}><IconIncrease /></button>
        <button
          type="button"
          className="btn btn-ghost btn-icon"
          aria-label="Вписать всё"
          disabled={board.milestones.length === 0}
          onClick={() => {
            const { w, h } = size();
            setView(fitAll(boxes, w, h));
          }}
        >
          <IconFitAll />
        </button>
      </div>
    </div>
  );
}
