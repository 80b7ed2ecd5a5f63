// Parts of the catalogue: the list's column buttons, the sketch menu and the empty state.
import type { SketchSort, Sketch } from "../../lib/api";
import { IconArrowDown, IconArrowUp } from "../../components/icons";
import { Button, MenuItem, MenuSeparator, PopoverMenu } from "../../components/ui/kit";
import { type CatalogueLook, pressColumn } from "./catalogue";

export function ColumnButton({ sort, label, look, setLook }: {
  sort: SketchSort; label: string; look: CatalogueLook; setLook: (change: (l: CatalogueLook) => CatalogueLook) => void;
}) {
  return (
    <button type="button" className="btn btn-ghost btn-sm" aria-pressed={look.sort === sort}
      onClick={() => setLook((l) => ({ ...l, ...pressColumn(l, sort) }))}>
      {label}{look.sort === sort && (look.descending ? <IconArrowDown /> : <IconArrowUp />)}
    </button>
  );
}

export function SketchMenu({ sketch, anchor, onClose, onOpen, onRename, onDuplicate, onPick, onExport, onAttach, onDelete }: {
  sketch: Sketch;
  anchor: HTMLElement | { x: number; y: number };
  onClose: () => void;
  onOpen: () => void;
  onRename: () => void;
  onDuplicate: () => void;
  onPick: () => void;
  onExport: (format: "png" | "svg") => void;
  onAttach: () => void;
  onDelete: () => void;
}) {
  const act = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <PopoverMenu anchor={anchor} label="Эскиз" heading={{ title: sketch.name }} onClose={onClose}>
      <MenuItem shortcut="Enter" onSelect={act(onOpen)}>Открыть</MenuItem>
      <MenuItem shortcut="F2" onSelect={act(onRename)}>Переименовать</MenuItem>
      <MenuItem shortcut="Ctrl D" onSelect={act(onDuplicate)}>Дублировать</MenuItem>
      <MenuItem onSelect={act(onPick)}>Выбрать несколько</MenuItem>
      <MenuSeparator />
      <MenuItem onSelect={act(() => onExport("png"))}>Экспорт PNG</MenuItem>
      <MenuItem onSelect={act(() => onExport("svg"))}>Экспорт SVG</MenuItem>
      <MenuItem onSelect={act(onAttach)}>Прикрепить к задаче…</MenuItem>
      <MenuSeparator />
      <MenuItem danger shortcut="Del" onSelect={act(onDelete)}>Удалить</MenuItem>
    </PopoverMenu>
  );
}

export function EmptyState({ query, onReset, onCreate }: { query: string; onReset: () => void; onCreate: (name: string | null) => void }) {
  if (query) {
    return (
      <div className="sk-empty">
        <h2>Такого эскиза нет</h2>
        <p>Ищу по названию. Может, он назывался по-другому?</p>
        <div>
          <Button onClick={onReset}>Сбросить поиск</Button>{" "}
          <Button variant="primary" onClick={() => onCreate(query)}>Новый эскиз «{query}»</Button>
        </div>
      </div>
    );
  }
  return (
    <div className="sk-empty">
      <svg width="96" height="72" viewBox="0 0 96 72" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
        <rect x="8" y="10" width="44" height="30" rx="4" />
        <circle cx="70" cy="44" r="14" />
        <path d="M30 58c10-6 20 4 30-2" strokeLinecap="round" />
      </svg>
      <h2>Пока ни одного эскиза</h2>
      <p>Схема, набросок экрана, план комнаты — всё, что проще нарисовать, чем описать. Прикрепляй к задаче, чтобы не искать потом.</p>
      <Button variant="primary" onClick={() => onCreate(null)}>Новый эскиз</Button>
      <small>или клавиша N</small>
    </div>
  );
}
