// The bar over a selection of several tasks: move, colour, importance, delete.

import { IconClose, IconMoveToFolder } from "../../components/icons";
import { Button, ImportanceBars, PALETTE_ORDER, Swatch } from "../../components/ui/kit";

export function BulkBar({
  count, onMove, onColor, onImportance, onDelete, onClear,
}: { count: number; onMove: () => void; onColor: (c: string) => void; onImportance: () => void; onDelete: () => void; onClear: () => void }) {
  return (
    <div className="bulk" role="toolbar" aria-label="Действия над выбранными">
      <span>{count} выбрано</span>
      <Button size="sm" onClick={onMove}><IconMoveToFolder aria-hidden="true" /> Переместить</Button>
      {PALETTE_ORDER.slice(0, 5).map((c) => <Swatch key={c} color={c} onSelect={() => onColor(c)} />)}
      <Button size="sm" onClick={onImportance}>
        <ImportanceBars level={3} bare /> Важность
      </Button>
      <Button size="sm" variant="danger" onClick={onDelete}>Удалить</Button>
      <Button size="sm" variant="ghost" icon aria-label="Снять выделение" onClick={onClear}><IconClose aria-hidden="true" /></Button>
    </div>
  );
}
