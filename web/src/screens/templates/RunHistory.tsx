// The past runs under the template editor, newest first as the core gives them.

import { IconChevronRight } from "../../components/icons";
import type { RunSummary } from "../../lib/api";
import { UNTITLED_RUN, progressPercent, runCountText, runDateLabel, runStateBadge } from "./templateText";

type Point = { x: number; y: number };

export function RunHistory({ runs, picked, onOpen, onPick, onMenu }: {
  runs: RunSummary[];
  picked: readonly string[];
  onOpen(id: string): void;
  onPick(id: string): void;
  onMenu(id: string, point: Point): void;
}) {
  if (runs.length === 0) return null;
  return (
    <section className="tp-history" aria-label="Прогоны">
      <div className="h3">
        <span>Прогоны</span>
        <span className="hint">{runs.length} · новые сверху</span>
      </div>
      {runs.map((r) => (
        <button
          key={r.run.id}
          type="button"
          className={`run-row li${picked.includes(r.run.id) ? " sel" : ""}`}
          onClick={(e) => (e.ctrlKey || e.metaKey ? onPick(r.run.id) : onOpen(r.run.id))}
          onContextMenu={(e) => {
            e.preventDefault();
            onMenu(r.run.id, { x: e.clientX, y: e.clientY });
          }}
        >
          <span>{runDateLabel(r.run.runDate)}</span>
          <span className={r.run.name ? "run-name" : "run-name hint"}>{r.run.name || UNTITLED_RUN}</span>
          <span className="tp-progress">
            <span className="rprog"><i style={{ width: `${progressPercent(r.done, r.total)}%` }} /></span>
            {runCountText(r.done, r.total)}
          </span>
          <span className="badge">{runStateBadge(r)}</span>
          <IconChevronRight aria-hidden="true" />
        </button>
      ))}
    </section>
  );
}
