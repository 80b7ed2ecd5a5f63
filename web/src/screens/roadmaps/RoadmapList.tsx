// The list of roadmaps beside the current view: creating, renaming, choosing and picking.

import { useState } from "react";
import type { RoadmapSummary } from "../../lib/api";
import { IconPlus } from "../../components/icons";
import { countText, monthSpan, percentDone } from "./roadmapText";

export type RoadmapListProps = {
  roadmaps: RoadmapSummary[];
  currentId: string | null;
  pickedIds: readonly string[];
  creating: boolean;
  renamingId: string | null;
  onStartCreate(): void;
  onCreate(name: string | null): void;
  onRename(id: string, name: string | null): void;
  onChoose(id: string): void;
  onPick(id: string): void;
  onMenu(id: string, point: { x: number; y: number }): void;
};

// A field that answers the trimmed text on Enter or blur, or null for a blank text or Escape.
function NameField({ initial, label, onDone }: { initial: string; label: string; onDone(name: string | null): void }) {
  const [text, setText] = useState(initial);
  const [done, setDone] = useState(false);
  const finish = (name: string | null) => {
    if (done) return;
    setDone(true);
    onDone(name);
  };
  return (
    <input
      className="rl-field"
      aria-label={label}
      placeholder={label}
      value={text}
      autoFocus
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(text.trim() || null)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(text.trim() || null);
        else if (e.key === "Escape") finish(null);
      }}
    />
  );
}

export function RoadmapList(props: RoadmapListProps) {
  return (
    <nav className="rl" aria-label="Роадмэпы">
      {props.creating ? (
        <NameField initial="" label="Название роадмэпа" onDone={props.onCreate} />
      ) : (
        <button type="button" className="btn rl-new" onClick={props.onStartCreate}>
          <IconPlus /> Новый роадмэп
        </button>
      )}
      <h2 className="rl-heading">Роадмэпы</h2>
      <ul>
        {props.roadmaps.map((r) => {
          const current = r.id === props.currentId;
          const picked = props.pickedIds.includes(r.id);
          const span = monthSpan(r.startDate, r.endDate);
          return (
            <li key={r.id}>
              {props.renamingId === r.id ? (
                <NameField initial={r.name} label="Название роадмэпа" onDone={(name) => props.onRename(r.id, name)} />
              ) : (
                <button
                  type="button"
                  className={`rl-row${current ? " on" : ""}${picked ? " picked" : ""}`}
                  aria-current={current ? "true" : undefined}
                  onClick={(e) => (e.ctrlKey || e.metaKey ? props.onPick(r.id) : props.onChoose(r.id))}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    props.onMenu(r.id, { x: e.clientX, y: e.clientY });
                  }}
                >
                  <b>{r.name}</b>
                  <span className="rl-bar"><i style={{ width: `${percentDone(r.tasksDone, r.tasksTotal)}%` }} /></span>
                  <small>{span ? `${countText(r.tasksDone, r.tasksTotal)} · ${span}` : countText(r.tasksDone, r.tasksTotal)}</small>
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
