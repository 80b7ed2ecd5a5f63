// The Notes header: title and total, the search field and the view switch; on phones the
// bare total with "Поиск" and "Ещё", the search taking the whole header while open.
import type { RefObject } from "react";
import { PageHeader } from "../../components/PageHeader";
import { IconMoreVertical, IconSearch } from "../../components/icons";
import { notesWord } from "../../components/notes/noteText";
import { useOverlayClose } from "../../lib/overlay";
import { SearchField } from "../../components/ui/fields";
import { type Anchor, Badge, Button, MenuItem, MenuSeparator, PopoverMenu, Segmented } from "../../components/ui/kit";

export type NotesView = "feed" | "list";

export type NotesHeaderProps = {
  phone: boolean;
  total: number;
  query: string;
  onQuery: (text: string) => void;
  view: NotesView;
  onView: (view: NotesView) => void;
  onPickMany: () => void;
  searchRef: RefObject<HTMLInputElement | null>;
  searchOpen: boolean;
  onSearchOpen: (open: boolean) => void;
  more: Anchor | null;
  onMore: (anchor: Anchor | null) => void;
};

const VIEWS = [{ value: "feed" as const, label: "Лента" }, { value: "list" as const, label: "Список" }];

function NotesSearch({ p, autoFocus, hint }: { p: NotesHeaderProps; autoFocus?: boolean; hint?: string }) {
  return (
    <SearchField
      ref={p.searchRef}
      className="notes-search"
      placeholder="Искать в записках"
      aria-label="Искать в записках"
      hint={hint}
      autoFocus={autoFocus}
      value={p.query}
      onChange={(e) => p.onQuery(e.target.value)}
    />
  );
}

export function NotesHeader(p: NotesHeaderProps) {
  const closeSearch = () => {
    p.onSearchOpen(false);
    p.onQuery("");
  };
  useOverlayClose(closeSearch, p.phone && p.searchOpen);

  if (p.phone && p.searchOpen) {
    return (
      <header className="head notes-head">
        <NotesSearch p={p} autoFocus />
        <Button variant="ghost" onClick={closeSearch}>Отмена</Button>
      </header>
    );
  }
  if (p.phone) {
    return (
      <>
        <PageHeader
          title="Записки"
          badge={<Badge>{p.total}</Badge>}
          actions={
            <>
              <Button variant="ghost" icon aria-label="Поиск" onClick={() => p.onSearchOpen(true)}><IconSearch /></Button>
              <Button
                variant="ghost"
                icon
                aria-label="Ещё"
                onClick={(e) => p.onMore(e.currentTarget)}
              >
                <IconMoreVertical />
              </Button>
            </>
          }
        />
        {p.more && (
          <PopoverMenu anchor={p.more} label="Записки" heading={{ title: "Записки" }} onClose={() => p.onMore(null)}>
            {VIEWS.map((v) => (
              <MenuItem key={v.value} checked={p.view === v.value} onSelect={() => { p.onView(v.value); p.onMore(null); }}>{v.label}</MenuItem>
            ))}
            <MenuSeparator />
            <MenuItem onSelect={() => { p.onPickMany(); p.onMore(null); }}>Выбрать несколько</MenuItem>
          </PopoverMenu>
        )}
      </>
    );
  }
  return (
    <PageHeader title="Записки" badge={<Badge>{`${p.total} ${notesWord(p.total)}`}</Badge>}>
      <NotesSearch p={p} hint="Ctrl F" />
      <Segmented label="Вид ленты" options={VIEWS} value={p.view} onChange={p.onView} />
    </PageHeader>
  );
}
