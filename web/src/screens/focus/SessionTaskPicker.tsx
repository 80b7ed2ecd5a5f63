// Choosing what a session is about: the chip that shows the task and opens the picker, and
// the picker with today's planned tasks, the recent ones and "no task".

import { type ReactNode, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { IconClose, IconSearch } from "../../components/icons";
import type { Task } from "../../lib/api";
import { useOverlayClose } from "../../lib/overlay";
import { useDialogFocus } from "../../lib/dialogFocus";
import { useNarrowScreen } from "../../lib/screen";
import { BottomSheet, Button, MenuSeparator, colorClass } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { useFloating } from "../../components/useFloating";
import { pickerGroups } from "./focusLogic";

export type SessionTaskChipProps = {
  taskId: string | null;
  taskTitle: string | null;
  taskColor: string | null;
  onOpen(anchor: HTMLElement): void;
  onClear?: () => void;
  wide?: boolean;
};

export function SessionTaskChip({ taskId, taskTitle, taskColor, onOpen, onClear, wide }: SessionTaskChipProps) {
  const hasTask = taskId !== null;
  return (
    <span className={`fs-chip${wide ? " wide" : ""}`}>
      <button type="button" className={`fs-pick ${colorClass(taskColor)}`} onClick={(e) => onOpen(e.currentTarget)}>
        {hasTask ? <span className="tdot" aria-hidden="true" /> : <IconSearch aria-hidden="true" />}
        <span className="fs-pick-t">{hasTask ? taskTitle ?? "" : "Без задачи · можно выбрать"}</span>
      </button>
      {hasTask && onClear && (
        <Button variant="ghost" icon size="sm" aria-label="Убрать задачу" onClick={onClear}>
          <IconClose />
        </Button>
      )}
    </span>
  );
}

export type SessionTaskPickerProps = {
  tasks: readonly Task[];
  today: string;
  anchor: HTMLElement;
  onPick(task: Task | null): void;
  onClose(): void;
};

export function SessionTaskPicker({ tasks, today, anchor, onPick, onClose }: SessionTaskPickerProps) {
  const narrow = useNarrowScreen();
  const [query, setQuery] = useState("");
  const groups = pickerGroups(tasks, today, query);
  const body = (
    <PickerBody
      query={query}
      onQuery={setQuery}
      focus={!narrow}
      planned={groups.planned}
      recent={groups.recent}
      onPick={(task) => {
        onPick(task);
        onClose();
      }}
    />
  );
  if (narrow) {
    return (
      <BottomSheet label="Задача для сессии" onClose={onClose}>
        {body}
      </BottomSheet>
    );
  }
  return <FloatingPicker anchor={anchor} onClose={onClose}>{body}</FloatingPicker>;
}

function FloatingPicker({ anchor, onClose, children }: { anchor: HTMLElement; onClose(): void; children: ReactNode }) {
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  useOverlayClose(onClose);
  // Under its button, or above it where the window has no room below; its height follows
  // the query, and its place follows its height.
  const box = useFloating(anchor, { placement: "bottom-start", gap: 6, margin: 6 }, onClose);
  useDialogFocus(box);

  // Installed a tick after opening, so the click that opened the picker does not close it.
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !box.current?.contains(e.target)) latestClose.current();
    };
    const t = setTimeout(() => document.addEventListener("pointerdown", onPress, true), 0);
    return () => {
      clearTimeout(t);
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, []);

  return createPortal(
    <div
      ref={box}
      className="menu fs-pop"
      role="dialog"
      aria-label="Задача для сессии"
    >
      {children}
    </div>,
    document.body,
  );
}

function PickerBody({ query, onQuery, focus, planned, recent, onPick }: {
  query: string;
  onQuery(text: string): void;
  focus: boolean;
  planned: Task[];
  recent: Task[];
  onPick(task: Task | null): void;
}) {
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focus) search.current?.focus();
  }, [focus]);
  const group = (title: string, list: Task[]) =>
    list.length > 0 && (
      <div role="group" aria-label={title} className="fs-pick-group">
        <div className="sec-h">{title}</div>
        {list.map((t) => (
          <button key={t.id} type="button" className={`menu-item ${colorClass(t.color)}`} onClick={() => onPick(t)}>
            <span className="tdot" aria-hidden="true" />
            <span className="label">{t.title}</span>
          </button>
        ))}
      </div>
    );
  return (
    <>
      <TextField
        ref={search}
        placeholder="Найти задачу…"
        aria-label="Поиск задачи"
        value={query}
        onChange={(e) => onQuery(e.target.value)}
      />
      {group("Сегодня по плану", planned)}
      {group("Недавние", recent)}
      <MenuSeparator />
      <button type="button" className="menu-item" onClick={() => onPick(null)}>
        <span className="label">Без задачи — просто время</span>
      </button>
    </>
  );
}
