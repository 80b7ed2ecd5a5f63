// The menu of one session: edit, link to a task, duplicate, delete.

import { IconDelete, IconDuplicate, IconEdit, IconTasks } from "../../components/icons";
import type { FocusSession } from "../../lib/api";
import { sessionTimeRange } from "../../lib/focusTime";
import { MenuGroupLabel, MenuItem, MenuSeparator, PopoverMenu } from "../../components/ui/kit";

export type SessionMenuActions = {
  onEdit(): void;
  onLinkTask(): void;
  onDuplicate(): void;
  onDelete(): void;
};

export type SessionMenuProps = {
  session: FocusSession;
  anchor: { x: number; y: number };
  onClose(): void;
  actions: SessionMenuActions;
};

export function SessionMenu({ session, anchor, onClose, actions }: SessionMenuProps) {
  const act = (run: () => void) => () => {
    run();
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} label="Сессия" onClose={onClose}>
      <MenuGroupLabel>Сессия {sessionTimeRange(session)}</MenuGroupLabel>
      <MenuItem icon={<IconEdit />} shortcut="E" onSelect={act(actions.onEdit)}>Изменить</MenuItem>
      {session.kind === "focus" && (
        <MenuItem icon={<IconTasks />} onSelect={act(actions.onLinkTask)}>Привязать к задаче…</MenuItem>
      )}
      <MenuItem icon={<IconDuplicate />} onSelect={act(actions.onDuplicate)}>Дублировать</MenuItem>
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger shortcut="Del" onSelect={act(actions.onDelete)}>Удалить сессию</MenuItem>
    </PopoverMenu>
  );
}
