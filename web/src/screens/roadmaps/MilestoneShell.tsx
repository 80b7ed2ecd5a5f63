// One milestone box on the canvas: header, dates, progress, task cards and the quick add.

import { type PointerEvent as ReactPointerEvent, type RefObject, useLayoutEffect, useRef, useState } from "react";
import type { MilestoneTask, MilestoneView } from "../../lib/api";
import { IconCalendar, IconCheck, IconClock, IconDeadline, IconMilestone, IconPlus, IconRoadmaps } from "../../components/icons";
import { deadlineState, scheduleLabel } from "../../components/schedule/scheduleFields";
import { Checkbox, colorClass } from "../../components/ui/kit";
import { pluralRu } from "../../lib/plural";
import { type Box, type Corner, type Side, cardsCut } from "./canvasMath";
import { dateRangeText } from "./roadmapText";

export type ShellLook = { selected: boolean; target: boolean; bad: boolean; dragging: boolean };

export type ShellProps = {
  view: MilestoneView;
  box: Box;
  look: ShellLook;
  renaming: boolean;
  ghostTaskId: string | null;
  dropIndex: number | null;
  // The side handle an arrow is being drawn from.
  linkSide: Side | null;
  onPress(e: ReactPointerEvent): void;
  onHandle(e: ReactPointerEvent, handle: { side: Side } | { corner: Corner }): void;
  onCardPress(e: ReactPointerEvent, taskId: string): void;
  onMenu(point: { x: number; y: number }): void;
  onTaskMenu(taskId: string, point: { x: number; y: number }): void;
  onRename(title: string | null): void;
  onTaskStatus(taskId: string, done: boolean): void;
  onTaskCreate(title: string): void;
};

const SIDES: Array<[Side, string]> = [["top", "сверху"], ["right", "справа"], ["bottom", "снизу"], ["left", "слева"]];
const CORNERS: Array<[Corner, string]> = [["nw", "левый верхний"], ["ne", "правый верхний"], ["sw", "левый нижний"], ["se", "правый нижний"]];
const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function MilestoneShell(props: ShellProps) {
  const { view, box, look, renaming } = props;
  const m = view.milestone;
  const cardsRef = useRef<HTMLDivElement>(null);
  const cut = useCutCards(cardsRef, view.tasks.length, box.h);
  const done = view.total > 0 && view.done === view.total;
  const empty = view.total === 0 && !m.collapsed;
  const cls = [
    "ms", colorClass(m.color), done && "done", empty && "empty", look.selected && "sel", look.target && "target",
    look.bad && "bad", look.dragging && "dragging",
  ].filter(Boolean).join(" ");
  return (
    <div
      role="group"
      aria-label={`Этап «${m.title}»`}
      data-milestone={m.id}
      className={cls}
      style={{ left: box.x, top: box.y, width: box.w, height: box.h }}
      onPointerDown={props.onPress}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        props.onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <div className="ms-head">
        {done ? <IconCheck /> : <IconMilestone />}
        {renaming ? <RenameField title={m.title} onDone={props.onRename} /> : <b className="ms-title">{m.title}</b>}
        {view.total > 0 && <span className={`badge${done ? " badge-success" : ""}`}>{view.done}/{view.total}</span>}
      </div>
      {!m.collapsed && (
        <>
          {view.startDate && view.endDate && (
            <div className="ms-dates"><IconCalendar /> {dateRangeText(view.startDate, view.endDate)} · по задачам</div>
          )}
          {view.total > 0 && (
            <div className="ms-progress"><i style={{ width: `${(view.done / view.total) * 100}%` }} /></div>
          )}
          {view.total === 0 ? (
            <div className="ms-empty">Пусто. Перетащи задачу сюда или напиши ниже.</div>
          ) : (
            <div ref={cardsRef} className="ms-cards">
              {view.tasks.map((t, i) => (
                <div key={t.task.id}>
                  {props.dropIndex === i && <div className="ms-drop" />}
                  <TaskCard
                    item={t}
                    ghost={props.ghostTaskId === t.task.id}
                    onPress={(e) => props.onCardPress(e, t.task.id)}
                    onMenu={(p) => props.onTaskMenu(t.task.id, p)}
                    onStatus={(d) => props.onTaskStatus(t.task.id, d)}
                  />
                </div>
              ))}
              {props.dropIndex === view.tasks.length && <div className="ms-drop" />}
            </div>
          )}
          {cut > 0 && <div className="ms-cut">ещё {cut} {pluralRu(cut, "задача", "задачи", "задач")}</div>}
          <QuickAdd onCreate={props.onTaskCreate} />
        </>
      )}
      {look.selected && !look.dragging && (
        <>
          {SIDES.map(([side, word]) => (
            <button
              key={side}
              type="button"
              className={`ms-link ms-link-${side}${props.linkSide === side ? " live" : ""}`}
              aria-label={`Провести стрелку ${word}`}
              onPointerDown={(e) => props.onHandle(e, { side })}
            />
          ))}
          {CORNERS.map(([corner, word]) => (
            <span
              key={corner}
              role="separator"
              className={`ms-corner ms-corner-${corner}`}
              aria-label={`Размер: ${word} угол`}
              onPointerDown={(e) => props.onHandle(e, { corner })}
            />
          ))}
        </>
      )}
    </div>
  );
}

// A field in a stage may open past the canvas's edge: it takes the focus without the
// browser scrolling the canvas to show it (the canvas pans only by its own view).
const focusInPlace = (el: HTMLInputElement | null) => el?.focus({ preventScroll: true });

// How many of the box's cards its height leaves out, read again whenever the list's height
// or its number of cards changes: the box says so rather than hide them silently.
function useCutCards(list: RefObject<HTMLDivElement | null>, count: number, height: number): number {
  const [cut, setCut] = useState(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) {
      setCut(0);
      return;
    }
    // The cards and the list share the box as their offset parent.
    const read = () => setCut(cardsCut(el.clientHeight, [...el.querySelectorAll<HTMLElement>(".ms-card")]
      .map((c) => c.offsetTop + c.offsetHeight - el.offsetTop)));
    read();
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    watch?.observe(el);
    return () => watch?.disconnect();
  }, [list, count, height]);
  return cut;
}

function RenameField({ title, onDone }: { title: string; onDone: (title: string | null) => void }) {
  const [text, setText] = useState(title);
  const finish = () => {
    const t = text.trim();
    onDone(t !== "" && t !== title ? t : null);
  };
  return (
    <input
      className="ms-rename"
      ref={focusInPlace}
      aria-label="Название этапа"
      value={text}
      onFocus={(e) => e.currentTarget.select()}
      onPointerDown={stop}
      onChange={(e) => setText(e.target.value)}
      onBlur={finish}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish();
        else if (e.key === "Escape") onDone(null);
      }}
    />
  );
}

// `floatAt` draws the copy that follows the pointer while the card is dragged: the same
// card at that place, which takes no presses.
export function TaskCard({ item, ghost, floatAt, onPress, onMenu, onStatus }: {
  item: MilestoneTask;
  ghost: boolean;
  floatAt?: { left: number; top: number };
  onPress(e: ReactPointerEvent): void;
  onMenu(p: { x: number; y: number }): void;
  onStatus(done: boolean): void;
}) {
  const t = item.task;
  const s = t.schedule;
  const deadline = s && (s.kind === "deadline" || s.kind === "allDayDeadline");
  return (
    <div
      className={`ms-card${ghost ? " ghost" : ""}${floatAt ? " rc-float" : ""}`}
      data-task={floatAt ? undefined : t.id}
      style={floatAt}
      onPointerDown={(e) => {
        e.stopPropagation();
        onPress(e);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span onPointerDown={stop}>
        <Checkbox checked={t.status === "done"} mixed={t.status === "doing"} label={`Выполнить «${t.title}»`} onChange={onStatus} />
      </span>
      <i className={`dot ${colorClass(t.color)}`} />
      <span className="ms-card-title">{t.title}</span>
      {item.otherRoadmaps > 0 && <span className="ms-more"><IconRoadmaps />+{item.otherRoadmaps}</span>}
      {s && s.kind !== "none" && (
        <span className={`ms-when${deadline && deadlineState(s) === "overdue" ? " overdue" : ""}`}>
          {deadline ? <IconDeadline /> : <IconClock />} {scheduleLabel(s)}
        </span>
      )}
    </div>
  );
}

function QuickAdd({ onCreate }: { onCreate: (title: string) => void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  if (!open) {
    return (
      <button type="button" className="ms-add" onPointerDown={stop} onClick={() => setOpen(true)}>
        <IconPlus /> Задача…
      </button>
    );
  }
  return (
    <input
      ref={focusInPlace}
      className="ms-add-field"
      aria-label="Название задачи"
      placeholder="Задача…"
      value={text}
      onPointerDown={stop}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && text.trim() !== "") {
          onCreate(text.trim());
          setText("");
        } else if (e.key === "Escape") {
          setText("");
          setOpen(false);
        }
      }}
      onBlur={() => {
        if (text.trim() !== "") onCreate(text.trim());
        setText("");
        setOpen(false);
      }}
    />
  );
}
