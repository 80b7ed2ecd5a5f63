// Attaches one note, run or sketch to any number of tasks.
import { useEffect, useRef, type CSSProperties } from "react";
import { FloatingPanel } from "./FloatingPanel";
import { IconCheck, IconPlus, IconTime } from "./icons";
import { colorClass, menuPlace, MenuItem, MenuSeparator, PopoverMenu, type Anchor } from "./ui/kit";
import { scheduleLabel } from "./schedule/scheduleFields";
import { SearchField } from "./ui/fields";
import { taskSubtitle, type PickerFolder, type PickerTask } from "./taskSubtitle";
import type { AttachmentKind } from "../lib/api";
import type { FloatAnchor, FloatPlace } from "./floating";


const CAPTIONS: Record<AttachmentKind, string> = {
  note: "Записка появится во вложениях задачи. Сама записка остаётся в ленте.",
  run: "Прогон появится во вложениях задачи. Сам прогон остаётся в истории шаблона.",
  sketch: "Эскиз появится во вложениях задачи, миниатюрой. Сам эскиз остаётся здесь.",
};

export function emptyPickerText(query: string): string {
  const q = query.trim();
  return q ? `Задачи «${q}» нет` : "Задач пока нет";
}

export type AttachTaskPickerProps = {
  kind: AttachmentKind;
  query: string;
  onQuery: (text: string) => void;
  tasks: PickerTask[];
  folders: PickerFolder[];
  attached: string[];
  onToggle: (taskId: string, attach: boolean) => void;
  onClose: () => void;
  keepOn?: string;
  // Where it opens: as a menu does, at the point or under the element, unless `place` says otherwise.
  anchor: FloatAnchor;
  place?: FloatPlace;
  style?: CSSProperties;
};

export function AttachTaskPicker({ kind, query, onQuery, tasks, folders, attached, onToggle, onClose, keepOn, anchor, place, style }: AttachTaskPickerProps) {
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => search.current?.focus(), []);
  return (
    <FloatingPanel label="Прикрепить к задаче" onClose={onClose} keepOn={keepOn} style={style} anchor={anchor} place={place ?? menuPlace(anchor)}>
      <div className="h3">
        <span>Прикрепить к задаче</span>
        <span className="cap">можно к нескольким</span>
      </div>
      <SearchField
        ref={search}
        placeholder="Найти задачу"
        aria-label="Найти задачу"
        value={query}
        onChange={(e) => onQuery(e.target.value)}
      />
      {tasks.length === 0 ? (
        <p className="hint">{emptyPickerText(query)}</p>
      ) : (
        <div role="listbox" aria-multiselectable="true" aria-label="Задачи" className="flex flex-col gap-1 overflow-auto" style={{ maxHeight: 320 }}>
          {tasks.map((task) => {
            const on = attached.includes(task.id);
            return (
              <div
                key={task.id}
                role="option"
                aria-selected={on}
                className={`menu-item ${colorClass(task.color)}`}
                style={{ height: "auto", minHeight: 44 }}
                onClick={() => onToggle(task.id, !on)}
              >
                <span className={on ? "cb on" : "cb"} aria-hidden="true">{on ? <IconCheck /> : null}</span>
                <span className="tdot" aria-hidden="true" />
                <span className="flex flex-col min-w-0">
                  <span className="truncate">{task.title}</span>
                  <span className="hint truncate">{taskSubtitle(task, folders)}</span>
                </span>
              </div>
            );
          })}
        </div>
      )}
      <p className="hint">{CAPTIONS[kind]}</p>
    </FloatingPanel>
  );
}

export type AttachedTasksMenuProps = {
  title: string;
  tasks: PickerTask[];
  anchor: Anchor;
  onOpen: (task: PickerTask) => void;
  onMore: () => void;
  onClose: () => void;
};

export function AttachedTasksMenu({ title, tasks, anchor, onOpen, onMore, onClose }: AttachedTasksMenuProps) {
  const choose = (act: () => void) => () => {
    act();
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} label={title} wide heading={{ title }} onClose={onClose}>
      {tasks.map((task) => (
        <MenuItem key={task.id} icon={<span className={`tdot ${colorClass(task.color)}`} />} onSelect={choose(() => onOpen(task))}>
          <span className="truncate">{task.title}</span>
          <span className="end">{task.schedule.kind === "none" ? <IconTime /> : scheduleLabel(task.schedule)}</span>
        </MenuItem>
      ))}
      <MenuSeparator />
      <MenuItem icon={<IconPlus />} onSelect={choose(onMore)}>
        Прикрепить ещё…
      </MenuItem>
    </PopoverMenu>
  );
}
