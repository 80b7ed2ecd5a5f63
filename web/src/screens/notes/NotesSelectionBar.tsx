// The bar of selection mode. Unlike the shared selection bar it stays while nothing is
// picked: selection mode is entered on purpose and ended with "Готово".
import { Button } from "../../components/ui/kit";

export type NotesSelectionBarProps = { count: number; onToTasks: () => void; onPin: () => void; onDelete: () => void; onDone: () => void };

export function NotesSelectionBar({ count, onToTasks, onPin, onDelete, onDone }: NotesSelectionBarProps) {
  const none = count === 0;
  return (
    <div className="bulk flex items-center gap-2" role="toolbar" aria-label="Выбранные записки">
      <span className="font-semibold">{count} выбрано</span>
      <Button size="sm" disabled={none} onClick={onToTasks}>В задачи</Button>
      <Button size="sm" disabled={none} onClick={onPin}>Закрепить</Button>
      <Button size="sm" variant="danger" disabled={none} onClick={onDelete}>Удалить</Button>
      <Button size="sm" variant="ghost" onClick={onDone}>Готово</Button>
    </div>
  );
}
