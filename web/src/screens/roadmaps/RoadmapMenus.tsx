// The context menus of a roadmap and of a milestone.

import type { MilestoneView } from "../../lib/api";
import { IconDelete, IconEdit, IconExpandVertical, IconPullIn } from "../../components/icons";
import { type Anchor, MenuItem, MenuRow, MenuSeparator, PopoverMenu, SwatchRow } from "../../components/ui/kit";
import { milestoneTasksLine } from "./roadmapText";

export function RoadmapMenu({ anchor, onClose, onRename, onDelete }: {
  anchor: Anchor;
  onClose(): void;
  onRename(): void;
  onDelete(): void;
}) {
  const choose = (action: () => void) => () => {
    action();
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label="Роадмэп">
      <MenuItem icon={<IconEdit />} onSelect={choose(onRename)}>Переименовать</MenuItem>
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger onSelect={choose(onDelete)}>Удалить роадмэп</MenuItem>
    </PopoverMenu>
  );
}

export interface MilestoneMenuActions {
  onRename(): void;
  // The current colour chosen again removes it.
  onColor(color: string | null): void;
  onCollapsed(collapsed: boolean): void;
  onTaskInside(): void;
  onDelete(): void;
}

export function MilestoneMenu({ view, anchor, onClose, actions }: {
  view: MilestoneView;
  anchor: Anchor;
  onClose(): void;
  actions: MilestoneMenuActions;
}) {
  const m = view.milestone;
  const choose = (action: () => void) => () => {
    action();
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label={`Этап «${m.title}»`} heading={{ title: `Оболочка «${m.title}»` }}>
      <MenuItem icon={<IconEdit />} shortcut="F2" onSelect={choose(actions.onRename)}>Переименовать</MenuItem>
      <MenuRow>
        <SwatchRow value={m.color} onSelect={(c) => actions.onColor(c === m.color ? null : c)} />
      </MenuRow>
      <MenuItem icon={<IconExpandVertical />} onSelect={choose(() => actions.onCollapsed(!m.collapsed))}>
        {m.collapsed ? "Развернуть" : "Свернуть до заголовка"}
      </MenuItem>
      <MenuItem icon={<IconPullIn />} onSelect={choose(actions.onTaskInside)}>Задача внутрь</MenuItem>
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger onSelect={choose(actions.onDelete)}>Удалить оболочку</MenuItem>
      <div className="menu-note">{milestoneTasksLine(view.total)}</div>
    </PopoverMenu>
  );
}
