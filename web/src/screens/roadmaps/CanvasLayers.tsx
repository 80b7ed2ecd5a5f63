// The canvas layers under and over the shells: the arrows between milestones and the minimap.

import type { MilestoneLink, MilestoneView } from "../../lib/api";
import { colorClass } from "../../components/ui/kit";
import { type Box, type Minimap as MinimapLayout, type Point, arrowPath, minimapRect } from "./canvasMath";

// Arrows are drawn within this many canvas units of the origin in each direction.
const ARROW_LAYER = 4000;
const ARROW_TIP = "Стрелка между этапами — двойной щелчок снимает";

export function ArrowLayer({ links, boxOf, titleOf, live, onLinkRemove }: {
  links: readonly MilestoneLink[];
  boxOf(id: string): Box | undefined;
  titleOf(id: string): string;
  live: { path: string; bad: boolean } | null;
  onLinkRemove(linkId: string): void;
}) {
  return (
    <svg
      className="rc-arrows"
      style={{ left: -ARROW_LAYER, top: -ARROW_LAYER }}
      width={2 * ARROW_LAYER}
      height={2 * ARROW_LAYER}
      viewBox={`${-ARROW_LAYER} ${-ARROW_LAYER} ${2 * ARROW_LAYER} ${2 * ARROW_LAYER}`}
    >
      <defs>
        <marker id="rc-head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="8" markerHeight="8" orient="auto-start-reverse">
          <path d="M 0 0 L 10 5 L 0 10 z" className="rc-head" />
        </marker>
        <marker id="rc-head-live" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="8" markerHeight="8" orient="auto-start-reverse">
          <path d="M 0 0 L 10 5 L 0 10 z" className="rc-head-live" />
        </marker>
      </defs>
      {links.map((l) => {
        const a = boxOf(l.fromMilestoneId);
        const b = boxOf(l.toMilestoneId);
        // An arrow whose box is missing is skipped.
        if (!a || !b) return null;
        const d = arrowPath(a, b);
        return (
          <g key={l.id} className="rc-arrow" data-link={l.id}>
            <path d={d} className="rc-line" markerEnd="url(#rc-head)" />
            <path
              d={d}
              className="rc-hit"
              role="button"
              aria-label={`${ARROW_TIP}: «${titleOf(l.fromMilestoneId)}» → «${titleOf(l.toMilestoneId)}»`}
              onDoubleClick={(e) => {
                e.stopPropagation();
                onLinkRemove(l.id);
              }}
            >
              <title>{ARROW_TIP}</title>
            </path>
          </g>
        );
      })}
      {live && <path d={live.path} className={`rc-live${live.bad ? " bad" : ""}`} markerEnd="url(#rc-head-live)" />}
    </svg>
  );
}

export function Minimap({ map, milestones, boxes, visible, onCentre }: {
  map: MinimapLayout;
  milestones: readonly MilestoneView[];
  boxes: readonly Box[];
  visible: Box;
  onCentre(point: Point): void;
}) {
  const frame = minimapRect(map, visible);
  return (
    <div
      className="rc-minimap"
      role="button"
      aria-label="Мини-карта"
      // A press here never starts a pan.
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        onCentre({ x: e.clientX - r.left, y: e.clientY - r.top });
      }}
    >
      {milestones.map((v, i) => {
        const r = minimapRect(map, boxes[i]);
        return <i key={v.milestone.id} className={`mm-box ${colorClass(v.milestone.color)}`} style={{ left: r.x, top: r.y, width: r.w, height: r.h }} />;
      })}
      <i className="mm-window" style={{ left: frame.x, top: frame.y, width: frame.w, height: frame.h }} />
    </div>
  );
}
