// The context menu of one habit.

import type { Habit } from "../../lib/api";
import { IconArchive, IconDelete, IconEdit } from "../../components/icons";
import { type Anchor, MenuItem, MenuRow, MenuSeparator, PopoverMenu, SwatchRow } from "../../components/ui/kit";

export interface HabitMenuActions {
  onEdit(): void;
  onColor(color: string): void;
  onArchive(): void;
  onDelete(): void;
}

export function HabitMenu({
  habit, anchor, onClose, actions,
}: { habit: Habit; anchor: Anchor; onClose: () => void; actions: HabitMenuActions }) {
  const title = `Привычка «${habit.name}»`;
  const choose = (action: () => void) => () => {
    action();
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label={title} heading={{ title }}>
      <MenuItem icon={<IconEdit />} shortcut="E" onSelect={choose(actions.onEdit)}>Редактировать</MenuItem>
      {/* A colour is tried on in place: the menu stays open. */}
      <MenuRow>
        <SwatchRow value={habit.color} onSelect={actions.onColor} />
      </MenuRow>
      <MenuItem icon={<IconArchive />} onSelect={choose(actions.onArchive)}>
        Архивировать <span className="hint">история останется</span>
      </MenuItem>
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger shortcut="Del" onSelect={choose(actions.onDelete)}>Удалить с историей</MenuItem>
    </PopoverMenu>
  );
}
