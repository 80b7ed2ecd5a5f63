// The menu of one note (context click, the "Действия" button, a swipe to the left).
import { IconAttach, IconCopy, IconDelete, IconEdit, IconPin, IconWind } from "../../components/icons";
import type { Note } from "../../lib/api";
import { type Anchor, MenuItem, MenuRow, MenuSeparator, PALETTE_ORDER, PopoverMenu, Swatch } from "../../components/ui/kit";

export type NoteMenuProps = {
  note: Note;
  anchor: Anchor;
  onClose: () => void;
  onToTask: () => void;
  onAttach: () => void;
  onEdit: () => void;
  onPin: (pinned: boolean) => void;
  onColor: (color: string | null) => void;
  onCopy: () => void;
  onDelete: () => void;
};

export function NoteMenu({ note, anchor, onClose, onToTask, onAttach, onEdit, onPin, onColor, onCopy, onDelete }: NoteMenuProps) {
  const then = (action: () => void) => () => {
    action();
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label="Записка" heading={{ title: "Записка" }}>
      <MenuItem icon={<IconWind />} disabled={!!note.taskId} onSelect={then(onToTask)}>
        {note.taskId ? "Задача уже создана" : "Превратить в задачу"}
      </MenuItem>
      <MenuItem icon={<IconAttach />} onSelect={then(onAttach)}>Прикрепить к задаче…</MenuItem>
      <MenuItem icon={<IconEdit />} onSelect={then(onEdit)}>Править</MenuItem>
      <MenuItem icon={<IconPin />} shortcut="P" onSelect={then(() => onPin(!note.pinned))}>
        {note.pinned ? "Открепить" : "Закрепить"}
      </MenuItem>
      <MenuSeparator />
      <MenuRow>
        <Swatch color={null} selected={!note.color} onSelect={then(() => onColor(null))} />
        {PALETTE_ORDER.map((c) => <Swatch key={c} color={c} selected={note.color === c} onSelect={then(() => onColor(c))} />)}
      </MenuRow>
      <MenuSeparator />
      <MenuItem icon={<IconCopy />} shortcut="Ctrl C" onSelect={then(onCopy)}>Копировать текст</MenuItem>
      <MenuItem icon={<IconDelete />} shortcut="Del" danger onSelect={then(onDelete)}>Удалить записку</MenuItem>
    </PopoverMenu>
  );
}
