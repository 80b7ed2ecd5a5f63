// The Tasks screen's header: the title and the sort button on wide windows; on narrow ones
// either the folders' title with the open total, or the shown folder's with the way back,
// its sort and folder menu. Both narrow forms carry undo and redo.

import { PageHeader } from "../../components/PageHeader";
import { IconChevronDown, IconMoreHorizontal, IconRedo, IconSort, IconUndo } from "../../components/icons";
import { type Anchor, Button } from "../../components/ui/kit";
import { api } from "../../lib/api";
import { reported } from "../../lib/refusal";

export function TasksHeader({
  narrow, listOpen, title, parentName, folderId, openTotal, sortShort, onSort, onBack, onFolderMenu,
}: {
  narrow: boolean;
  listOpen: boolean;
  title: string;
  parentName: string | undefined;
  folderId: string | null;
  openTotal: number;
  sortShort: string;
  onSort: (anchor: HTMLElement) => void;
  onBack: () => void;
  onFolderMenu: (anchor: Anchor) => void;
}) {
  const history = (
    <>
      <Button variant="ghost" icon size="sm" aria-label="Отменить" onClick={() => reported(() => api.undo())}><IconUndo /></Button>
      <Button variant="ghost" icon size="sm" aria-label="Повторить" onClick={() => reported(() => api.redo())}><IconRedo /></Button>
    </>
  );
  const sortLabel = `Сортировка: ${sortShort}`;
  if (!narrow) {
    return (
      <PageHeader title="Задачи">
        <Button size="sm" aria-label={sortLabel} onClick={(e) => onSort(e.currentTarget)}>
          <IconSort aria-hidden="true" /> {sortShort} <IconChevronDown aria-hidden="true" />
        </Button>
      </PageHeader>
    );
  }
  if (!listOpen) return <PageHeader title="Задачи" badge={<span className="badge">{openTotal}</span>} actions={history} />;
  return (
    <PageHeader
      title={title}
      back={{ label: "К папкам", onBack, caption: parentName }}
      actions={
        <>
          <Button variant="ghost" icon size="sm" aria-label={sortLabel} onClick={(e) => onSort(e.currentTarget)}><IconSort /></Button>
          {folderId !== null && (
            <Button
              variant="ghost"
              icon
              size="sm"
              aria-label="Действия с папкой"
              onClick={(e) => onFolderMenu(e.currentTarget)}
            >
              <IconMoreHorizontal />
            </Button>
          )}
          {history}
        </>
      }
    />
  );
}
