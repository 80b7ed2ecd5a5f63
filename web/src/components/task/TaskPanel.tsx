// The side panel of one task with its editable detail, and the task's context menu.

import { useCallback, useEffect, useRef, useState } from "react";
import { RefusalLine, useSentText } from "../sentText";
import { useOverlayClose } from "../../lib/overlay";
import { useNarrowScreen } from "../../lib/screen";
import {
  IconCheck, IconClock, IconClose, IconCopy, IconDelete, IconMoveToFolder, IconNote, IconRepeat, IconRun, IconSchedule, IconStopwatch,
} from "../icons";
import type { Folder, Schedule, Task, TaskStatus, TaskView, Attachment, RoadmapTarget } from "../../lib/api";
import { DateTimeRow } from "../schedule/editors";
import { detailWithAllDay, scheduleFields, scheduleWithDate, scheduleWithTime } from "../schedule/scheduleFields";
import { TASK_VIEWS, isLastView, isShownIn } from "./taskList";
import {
  type Anchor, BottomSheet, Button, Checkbox, ImportanceBars, ImportancePicker, MenuGroupLabel, MenuItem,
  MenuRow, MenuSeparator, PALETTE_ORDER, PopoverMenu, Segmented, Swatch, SwatchRow, Switch, colorClass,
  nextImportance,
} from "../ui/kit";
import { SearchField, SelectButton, TextArea, TextField } from "../ui/fields";
import { addToMatches, attachmentCaption } from "./addTo";
import { matchesSearch } from "../../lib/search";

export const STATUS_OPTIONS: { value: TaskStatus; label: string }[] = [
  { value: "open", label: "Не начата" },
  { value: "doing", label: "В работе" },
  { value: "done", label: "Готово" },
];

export interface DetailActions {
  // May answer with a promise; a refusal stays in the field with its reason.
  onTitle(title: string): unknown;
  onDescription(text: string): void;
  onStatus(status: TaskStatus): void;
  onImportance(level: number): void;
  onColor(color: string): void;
  // Resolves false when the core refused the schedule (its reason is then on show).
  onSchedule(schedule: Schedule): Promise<boolean>;
  onShowIn(view: TaskView, show: boolean, el: HTMLElement): void;
  onFolder(el: HTMLElement): void;
  onRepeat(el: HTMLElement): void;
  onSubtaskStatus(id: string, checked: boolean): void;
  // May answer with a promise: the field clears when it resolves and keeps the text when it rejects.
  onAddSubtask(title: string): unknown;
  onOpenAttachment?(attachment: Attachment): void;
  onDetach?(attachment: Attachment): void;
  onDelete(): void;
  onClose(): void;
}

export interface DetailProps {
  task: Task;
  subtasks: Task[];
  folders: Folder[];
  recurrenceLabel: string;
  attachments?: Attachment[];
  // The record open on the current screen: its attachment is marked as open.
  openTargetId?: string | null;
  // Where the screen's open pop-up is anchored, so the control that opened it shows as open.
  popupAnchor?: Anchor | null;
  actions: DetailActions;
}

export function TaskDetail({
  task, subtasks, folders, recurrenceLabel, attachments = [], openTargetId = null, popupAnchor = null, actions,
}: DetailProps) {
  const title = useSentText(actions.onTitle, { initial: task.title, clearOnSuccess: false });
  const [description, setDescription] = useState(task.description ?? "");
  const newSub = useSentText(actions.onAddSubtask);
  // Each added subtask pushes the field down by a row; while the user keeps typing them
  // the field is kept in the panel's view.
  const newSubField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const field = newSubField.current;
    if (field && field.ownerDocument.activeElement === field) field.scrollIntoView?.({ block: "nearest" });
  }, [subtasks.length]);
  useEffect(() => {
    title.change(task.title);
    setDescription(task.description ?? "");
  }, [task.id, task.title, task.description]);

  const f = scheduleFields(task.schedule);
  const allDay = task.schedule.kind === "allDay" || task.schedule.kind === "allDayDeadline";
  const folder = folders.find((x) => x.id === task.folderId);
  const done = subtasks.filter((s) => s.status === "done").length;

  return (
    <div className="pn-body">
      <input
        className="pn-title"
        aria-label="Название задачи"
        aria-invalid={title.refusal ? true : undefined}
        value={title.text}
        onChange={(e) => title.change(e.target.value)}
        onBlur={() => {
          if (title.text.trim() !== task.title) void title.send();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
      />
      <RefusalLine text={title.refusal} />
      <TextArea
        className="pn-desc"
        aria-label="Описание задачи"
        placeholder="Описание"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
        onBlur={() => {
          if (description !== (task.description ?? "")) actions.onDescription(description);
        }}
      />
      <div className="pn-sec">
        <div className="pn-row">
          <span className="label">Статус</span>
          <Segmented options={STATUS_OPTIONS} value={task.status} label="Статус задачи" onChange={actions.onStatus} />
        </div>
        <div className="pn-row">
          <span className="label">Важность</span>
          <ImportancePicker value={task.importance} onSelect={actions.onImportance} />
        </div>
        <div className="pn-row">
          <span className="label">Цвет</span>
          <SwatchRow value={task.color} onSelect={actions.onColor} />
        </div>
        <div className="pn-row">
          <span className="label">Запланировано</span>
          <div>
            <DateTimeRow
              caption="с" date={f.startDate} time={f.startTime} allDay={allDay}
              onDate={(d, t) => actions.onSchedule(scheduleWithDate(task.schedule, "start", d, t))}
              onTime={(t) => actions.onSchedule(scheduleWithTime(task.schedule, "start", t))}
            />
            <DateTimeRow
              caption="до" date={f.endDate} time={f.endTime} allDay={allDay}
              onDate={(d, t) => actions.onSchedule(scheduleWithDate(task.schedule, "end", d, t))}
              onTime={(t) => actions.onSchedule(scheduleWithTime(task.schedule, "end", t))}
            />
            <Switch on={allDay} label="Весь день" caption="Весь день" onChange={(on) => {
              const next = detailWithAllDay(task.schedule, on);
              if (next !== task.schedule) void actions.onSchedule(next);
            }} />
          </div>
        </div>
        <div className="pn-row">
          <span className="label">Показывать</span>
          <div>
            {TASK_VIEWS.map((v) => (
              <Switch
                key={v.view}
                on={isShownIn(task, v.view)}
                label={v.label}
                caption={v.label}
                disabled={isLastView(task, v.view)}
                onChange={(on, el) => actions.onShowIn(v.view, on, el)}
              />
            ))}
          </div>
        </div>
        <div className="pn-row">
          <span className="label">Папка</span>
          <SelectButton value={folder ? folder.name : "Без папки"} label="Папка" width={220} openAt={popupAnchor} onClick={actions.onFolder} />
        </div>
        <div className="pn-row">
          <span className="label">Повторение</span>
          <SelectButton value={<><IconRepeat aria-hidden="true" /> {recurrenceLabel}</>} label="Повторение" width={220} openAt={popupAnchor} onClick={actions.onRepeat} />
        </div>
      </div>
      <div className="pn-sec">
        <div className="sec-h">Подзадачи · {done}/{subtasks.length}</div>
        {subtasks.map((s) => (
          <div key={s.id} className={`sub${s.status === "done" ? " is-done" : ""}`}>
            <Checkbox
              checked={s.status === "done"}
              mixed={s.status === "doing"}
              label={`Выполнить «${s.title}»`}
              onChange={(checked) => actions.onSubtaskStatus(s.id, checked)}
            />
            <span>{s.title}</span>
          </div>
        ))}
        <TextField
          ref={newSubField}
          placeholder="Новая подзадача"
          aria-label="Новая подзадача"
          invalid={!!newSub.refusal}
          value={newSub.text}
          onChange={(e) => newSub.change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void newSub.send();
          }}
        />
        <RefusalLine text={newSub.refusal} />
      </div>
      {attachments.length > 0 && (
        <div className="pn-sec">
          <div className="sec-h">Вложения · {attachments.length}</div>
          {attachments.map((a) => (
            <AttachmentRow
              key={a.id}
              attachment={a}
              current={a.targetId === openTargetId}
              onOpen={() => actions.onOpenAttachment?.(a)}
              onDetach={() => actions.onDetach?.(a)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

export function AttachmentRow({
  attachment, current, onOpen, onDetach,
}: { attachment: Attachment; current: boolean; onOpen: () => void; onDetach: () => void }) {
  const a = attachment;
  return (
    <div className={`att${current ? " cur" : ""}`}>
      <button type="button" className="att-open" aria-label={`Открыть: ${a.title}`} disabled={current} onClick={onOpen}>
        {a.kind === "sketch" && a.thumbnail ? (
          <img className="att-thumb" src={a.thumbnail} alt="" />
        ) : a.kind === "run" ? (
          <IconRun aria-hidden="true" />
        ) : (
          <IconNote aria-hidden="true" />
        )}
        <span className="att-text">
          <span className="nm">{a.title}</span>
          <span className="hint">{attachmentCaption(a, current)}</span>
        </span>
      </button>
      <Button variant="ghost" icon size="sm" aria-label="Открепить" onClick={onDetach}><IconClose aria-hidden="true" /></Button>
    </div>
  );
}

// Presses on these do not close an open panel, so picking another task keeps it open.
const KEEPS_PANEL = ".panel, .tr, .tv-b, .mc, [role=menu], .menu-layer, .pal, .bulk, .fi, .qa, .head, .cpop, .bs, .datepop, .scrim";

export const PANEL_CLOSE_MS = 180;

// A side panel's close plays its slide-out first; Escape and the back action close it
// the same way. In narrow layout the bottom sheet registers itself, so `overlay` is off.
export function usePanelClosing(onClose: () => void, id: string, overlay: boolean): { closing: boolean; requestClose: () => void } {
  const [closing, setClosing] = useState(false);
  useEffect(() => setClosing(false), [id]);
  useEffect(() => {
    if (!closing) return;
    const t = setTimeout(onClose, PANEL_CLOSE_MS);
    return () => clearTimeout(t);
  }, [closing, onClose]);
  const requestClose = useCallback(() => setClosing(true), []);
  useOverlayClose(requestClose, overlay);
  return { closing, requestClose };
}

// `focusRequest` above 0 moves the keyboard focus into the panel each time it changes.
export function TaskPanel({ focusRequest = 0, ...props }: DetailProps & { focusRequest?: number }) {
  const narrow = useNarrowScreen();
  const { closing, requestClose } = usePanelClosing(props.actions.onClose, props.task.id, !narrow);
  // The head is the landing place: it is in the panel in both layouts and edits nothing.
  const head = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focusRequest > 0) head.current?.focus();
  }, [focusRequest]);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const el = e.target as HTMLElement | null;
      if (el?.closest?.(KEEPS_PANEL)) return;
      requestClose();
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [requestClose]);

  const header = (
    <div className="pn-head" ref={head} tabIndex={-1}>
      <span>Задача</span>
      <span className="spacer" />
      <Button variant="ghost" icon aria-label="Удалить" onClick={props.actions.onDelete}><IconDelete aria-hidden="true" /></Button>
      <Button variant="ghost" icon aria-label="Закрыть" onClick={requestClose}><IconClose aria-hidden="true" /></Button>
    </div>
  );
  if (narrow) {
    return (
      <BottomSheet label="Задача" onClose={props.actions.onClose}>
        {header}
        <TaskDetail {...props} />
      </BottomSheet>
    );
  }
  return (
    <aside className={`panel ${colorClass(props.task.color)}${closing ? " closing" : ""}`} aria-label="Задача">
      {header}
      <TaskDetail {...props} />
    </aside>
  );
}

export interface MenuActions {
  onMoveToFolder(folderId: string | null): void;
  onAddToMilestone?(milestoneId: string): void;
  onRemoveFromMilestone?(milestoneId: string): void;
  onColor(color: string): void;
  onImportance(level: number): void;
  onSchedule(): void;
  onUnschedule(): void;
  onRepeat(): void;
  onDuplicate(): void;
  onDelete(): void;
  done?: { done: boolean; onToggle(): void };
  onShowIn?: (view: TaskView, show: boolean) => void;
  focusFacts?: { shown: boolean; onToggle(): void };
}

export function TaskMenu({
  task, folders, roadmaps = [], anchor, onClose, actions,
}: { task: Task; folders: Folder[]; roadmaps?: RoadmapTarget[]; anchor: Anchor; onClose: () => void; actions: MenuActions }) {
  const [addTo, setAddTo] = useState(false);
  const [query, setQuery] = useState("");
  const folder = folders.find((f) => f.id === task.folderId);
  const act = (fn: () => void) => () => {
    fn();
    onClose();
  };

  if (addTo) {
    const matches = addToMatches(folders, roadmaps, query);
    return (
      <PopoverMenu
        anchor={anchor}
        label="Добавить в…"
        onClose={onClose}
        search={
          <SearchField
            autoFocus
            placeholder="Найти папку или этап"
            aria-label="Найти папку или этап"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        }
      >
        <MenuGroupLabel>Папки</MenuGroupLabel>
        <MenuItem onSelect={act(() => actions.onMoveToFolder(null))}>Без папки</MenuItem>
        {matches.folders.map((f) => (
          <MenuItem key={f.id} onSelect={act(() => actions.onMoveToFolder(f.id))}>{f.name}</MenuItem>
        ))}
        {matches.roadmaps.map((r) => (
          <div key={r.id} role="group" aria-label={r.name}>
            <MenuGroupLabel>{r.name}</MenuGroupLabel>
            {r.milestones.map((m) => (
              <MenuItem
                key={m.id}
                checked={m.hasTask}
                onSelect={act(() => (m.hasTask ? actions.onRemoveFromMilestone?.(m.id) : actions.onAddToMilestone?.(m.id)))}
              >
                <span className={`dot ${colorClass(m.color)}`} aria-hidden="true" /> {m.title}
              </MenuItem>
            ))}
          </div>
        ))}
        {matches.folders.length === 0 && matches.roadmaps.length === 0 && <div className="empty">Ничего не найдено</div>}
      </PopoverMenu>
    );
  }

  return (
    <PopoverMenu
      anchor={anchor}
      label={`Задача «${task.title}»`}
      onClose={onClose}
      heading={{ caption: folder?.name ?? "Без папки", title: task.title }}
    >
      <MenuItem icon={<IconMoveToFolder />} submenu onSelect={() => setAddTo(true)}>Добавить в…</MenuItem>
      <MenuSeparator />
      <MenuRow>
        {PALETTE_ORDER.map((c) => (
          <Swatch key={c} color={c} selected={task.color === c} onSelect={() => { actions.onColor(c); onClose(); }} />
        ))}
      </MenuRow>
      <MenuRow>
        {[1, 2, 3, 4].map((l) => (
          <ImportanceBars
            key={l}
            level={l}
            selected={task.importance === l}
            onSelect={() => { actions.onImportance(nextImportance(task.importance, l)); onClose(); }}
          />
        ))}
      </MenuRow>
      <MenuSeparator />
      {actions.done && (
        <MenuItem icon={<IconCheck />} onSelect={act(actions.done.onToggle)}>{actions.done.done ? "Вернуть в работу" : "Выполнить"}</MenuItem>
      )}
      <MenuItem icon={<IconSchedule />} shortcut="S" onSelect={act(actions.onSchedule)}>Запланировать…</MenuItem>
      <MenuItem icon={<IconClock />} disabled={task.schedule.kind === "none"} onSelect={act(actions.onUnschedule)}>Убрать из расписания</MenuItem>
      <MenuItem icon={<IconRepeat />} onSelect={act(actions.onRepeat)}>Повторять…</MenuItem>
      <MenuItem icon={<IconCopy />} onSelect={act(actions.onDuplicate)}>Дублировать</MenuItem>
      {actions.onShowIn && (
        <>
          <MenuSeparator />
          <MenuGroupLabel>Показывать</MenuGroupLabel>
          {TASK_VIEWS.map((v) => (
            <MenuItem
              key={v.view}
              checked={isShownIn(task, v.view)}
              disabled={isLastView(task, v.view)}
              onSelect={act(() => actions.onShowIn!(v.view, !isShownIn(task, v.view)))}
            >
              {v.label}
            </MenuItem>
          ))}
        </>
      )}
      {actions.focusFacts && (
        <MenuItem icon={<IconStopwatch />} onSelect={act(actions.focusFacts.onToggle)}>
          {actions.focusFacts.shown ? "Скрыть полосу Фокуса" : "Показать полосу Фокуса"}
        </MenuItem>
      )}
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger shortcut="Del" onSelect={act(actions.onDelete)}>Удалить</MenuItem>
    </PopoverMenu>
  );
}

export function FolderPicker({
  folders, current, anchor, onPick, onClose,
}: { folders: Folder[]; current: string | null; anchor: Anchor; onPick: (id: string | null) => void; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const q = query.trim();
  const depth = (f: Folder) => (f.parentId ? 1 : 0);
  const pick = (id: string | null) => {
    onPick(id);
    onClose();
  };
  const matching = q ? folders.filter((f) => matchesSearch(f.name, q)) : folders;
  return (
    <PopoverMenu
      anchor={anchor}
      label="Папка"
      onClose={onClose}
      search={folders.length > 6 && (
        <SearchField autoFocus placeholder="Найти папку" aria-label="Найти папку" value={query} onChange={(e) => setQuery(e.target.value)} />
      )}
    >
      {!q && <MenuItem checked={current === null} onSelect={() => pick(null)}>Без папки</MenuItem>}
      {matching.map((f) => (
        <MenuItem key={f.id} checked={current === f.id} onSelect={() => pick(f.id)}>
          <span style={{ paddingLeft: q ? 0 : 16 * depth(f) }}>{f.name}</span>
        </MenuItem>
      ))}
      {q && matching.length === 0 && <div className="empty">Ничего не найдено</div>}
    </PopoverMenu>
  );
}
