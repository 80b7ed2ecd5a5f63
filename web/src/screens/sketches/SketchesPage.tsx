// The Sketches screen: the catalogue of all sketches (search, sort, grid or list, picks,
// the sketch menu, export and delete), or the editor of the open sketch.
import "../../styles/sketches.css";
import { Suspense, lazy, useCallback, useEffect, useRef, useState } from "react";
import { DndContext, type DragEndEvent } from "@dnd-kit/core";
import { useDragSensors } from "../../components/dragSensors";
import { PageHeader } from "../../components/PageHeader";
import { SortMenu } from "../../components/SortMenu";
import { IconClose, IconSearch, IconSort } from "../../components/icons";
import { api, type Sketch } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { useListShortcuts } from "../../lib/shortcuts";
import { useNarrowScreen } from "../../lib/screen";
import { useAppStore } from "../../lib/store";
import { SearchField } from "../../components/ui/fields";
import { type Anchor, Badge, Button, Segmented, useOverlayClose } from "../../components/ui/kit";
import {
  type CatalogueLook, INITIAL_LOOK, SKETCH_SORTS, type Picks, chooseSort, clickItem, countBadge, dragEnabled, dropMove,
  sortShortLabel, stillListed,
} from "./catalogue";
import { ColumnButton, EmptyState, SketchMenu } from "./CatalogueParts";
import { AttachPanel } from "./SketchAttach";
import type { ExportOptions } from "./sketchModule";
import { SketchCard, SketchRow } from "./SketchItems";
import { useSketches } from "./useSketches";

// The drawing editor takes its drawing fonts from our own scheme (see vite.config.ts). The
// root is given absolute: a root-relative one is resolved against location.origin, which
// is "null" for a custom scheme, and the editor then falls back to its CDN.
declare global {
  interface Window {
    EXCALIDRAW_ASSET_PATH?: string | string[];
  }
}
window.EXCALIDRAW_ASSET_PATH = new URL("/excalidraw-assets/", window.location.href).href;

const SketchCanvas = lazy(() => import("./SketchCanvas").then((m) => ({ default: m.SketchCanvas })));

const CATALOGUE_EXPORT = (format: "png" | "svg"): ExportOptions => ({ format, scale: 2, background: true, dark: false, onlySelected: false });

export type ExportRun = (sketches: readonly Sketch[], format: "png" | "svg") => Promise<void>;

// Single sketches go to the save dialog, several to the folder dialog.
export const exportSketches: ExportRun = async (sketches, format) => {
  if (sketches.length === 0) return;
  const { exportStored } = await import("./SketchCanvas");
  const items = [];
  for (const s of sketches) items.push({ name: s.name, dataUrl: await exportStored(s.id, CATALOGUE_EXPORT(format)) });
  if (items.length === 1) await api.sketchExportSave(items[0].name, items[0].dataUrl);
  else await api.sketchesExportSave(items);
};

type Menu = { id: string; anchor: HTMLElement | { x: number; y: number } } | null;

export function SketchesPage({ runExport = exportSketches }: { runExport?: ExportRun }) {
  const takePending = useAppStore((s) => s.takePending);
  const pendingOpen = useAppStore((s) => s.pendingOpen);
  const [open, setOpen] = useState<string | null>(null);
  const [look, setLook] = useState<CatalogueLook>(INITIAL_LOOK);

  useEffect(() => {
    const id = takePending("sketch");
    if (id) setOpen(id);
  }, [pendingOpen, takePending]);

  if (open) {
    return (
      <Suspense fallback={null}>
        <SketchCanvas key={open} sketchId={open} onBack={() => setOpen(null)} onOpen={setOpen} />
      </Suspense>
    );
  }
  return <Catalogue look={look} setLook={setLook} onOpen={setOpen} runExport={runExport} />;
}

function Catalogue({ look, setLook, onOpen, runExport }: {
  look: CatalogueLook;
  setLook: (change: (l: CatalogueLook) => CatalogueLook) => void;
  onOpen: (id: string) => void;
  runExport: ExportRun;
}) {
  const narrow = useNarrowScreen();
  const { list, setList, total } = useSketches(look);
  const sensors = useDragSensors();
  // The click that ends a drag does not open the sketch.
  const justDragged = useRef(false);
  const [picks, setPicks] = useState<Picks>({ picking: false, picked: [], current: null });
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu>(null);
  const [sortAnchor, setSortAnchor] = useState<HTMLElement | null>(null);
  const [exporting, setExporting] = useState(false);
  const [attach, setAttach] = useState<{ id: string; anchor: Anchor } | null>(null);
  const [phoneSearch, setPhoneSearch] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const view = narrow ? "grid" : look.view;
  const sketches = list ?? [];
  const byId = (id: string | null) => sketches.find((s) => s.id === id) ?? null;

  const create = useCallback(async (name: string | null) => {
    try {
      const sketch = await api.sketchCreate(name);
      setLook((l) => ({ ...l, query: "" }));
      setPicks((p) => ({ ...p, current: sketch.id }));
      onOpen(sketch.id);
    } catch {
      // A refused create shows nothing; the catalogue stays.
    }
  }, [onOpen, setLook]);

  const duplicate = (id: string | null) => {
    if (!id) return;
    void reported(async () => {
      const copy = await api.sketchDuplicate(id);
      setPicks((p) => ({ ...p, current: copy.id }));
    });
  };

  const remove = async (ids: readonly string[]) => {
    const sent = stillListed(ids, sketches);
    if (sent.length === 0) return;
    try {
      await api.sketchesDelete(sent);
      setPicks((p) => ({ ...p, current: p.current && sent.includes(p.current) ? null : p.current }));
    } catch (error) {
      window.alert(`Эскизы не удалились: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  const exportMany = async (ids: readonly string[], format: "png" | "svg") => {
    const chosen = sketches.filter((s) => ids.includes(s.id));
    if (chosen.length === 0) return;
    setExporting(true);
    try {
      await runExport(chosen, format);
    } catch {
      // A failed export brings the buttons back and shows nothing.
    } finally {
      setExporting(false);
    }
  };

  const leavePicking = () => setPicks((p) => ({ ...p, picking: false, picked: [] }));
  const selectedIds = picks.picking ? picks.picked : picks.current ? [picks.current] : [];

  useListShortcuts(
    !renaming && !menu && !sortAnchor && !attach,
    selectedIds.length > 0,
    picks.picking,
    () => void create(null),
    () => {
      if (narrow) setPhoneSearch(true);
      search.current?.focus();
    },
    () => picks.current && setRenaming(picks.current),
    () => duplicate(picks.current),
    () => {
      void remove(selectedIds);
      if (picks.picking) leavePicking();
    },
  );
  useEffect(() => {
    if (!picks.picking) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") leavePicking();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [picks.picking]);
  useOverlayClose(() => {
    setPhoneSearch(false);
    setLook((l) => ({ ...l, query: "" }));
  }, narrow && phoneSearch);

  const draggable = dragEnabled(look, picks.picking, renaming !== null);
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    justDragged.current = true;
    setTimeout(() => {
      justDragged.current = false;
    }, 0);
    if (!over) return;
    const moved = dropMove(sketches, String(active.id), String(over.id));
    if (!moved) return;
    setList(moved.list);
    void reported(() => api.sketchMove(String(active.id), moved.position));
  };

  const onClick = (id: string, ctrl: boolean) => {
    if (justDragged.current) return;
    const result = clickItem(picks, id, ctrl);
    setPicks(result.picks);
    if (result.open) onOpen(result.open);
  };
  const onRenamed = (id: string, name: string | null) => {
    setRenaming(null);
    if (name) void reported(() => api.sketchRename(id, name));
  };
  const itemProps = (s: Sketch) => ({
    sketch: s,
    query: look.query,
    picking: picks.picking,
    picked: picks.picked.includes(s.id),
    current: picks.current === s.id,
    renaming: renaming === s.id,
    draggable,
    onClick,
    onFocusItem: (id: string) => !picks.picking && setPicks((p) => ({ ...p, current: id })),
    onMenu: (id: string, anchor: HTMLElement | { x: number; y: number }) => setMenu({ id, anchor }),
    onRenamed,
  });

  const badge = countBadge(total, look.query, sketches.length);
  const searchField = (
    <SearchField
      ref={search}
      hint={look.query ? undefined : "Ctrl F"}
      placeholder="Искать по названию"
      aria-label="Искать эскиз по названию"
      value={look.query}
      autoFocus={narrow}
      onChange={(e) => setLook((l) => ({ ...l, query: e.target.value }))}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          setLook((l) => ({ ...l, query: "" }));
          e.currentTarget.blur();
        }
      }}
    />
  );

  return (
    <div className="sk-page">
      <PageHeader
        title="Эскизы"
        badge={badge ? <Badge>{badge}</Badge> : null}
        actions={narrow ? (
          <>
            <Button variant="ghost" icon aria-label="Поиск" aria-pressed={phoneSearch} onClick={() => {
              if (phoneSearch) setLook((l) => ({ ...l, query: "" }));
              setPhoneSearch(!phoneSearch);
            }}><IconSearch /></Button>
            <Button variant="ghost" icon aria-label="Сортировка" onClick={(e) => setSortAnchor(e.currentTarget)}><IconSort /></Button>
          </>
        ) : null}
      >
        {narrow ? (phoneSearch ? searchField : null) : (
          <>
            {searchField}
            <Button variant="ghost" onClick={(e) => setSortAnchor(e.currentTarget)}><IconSort /> {sortShortLabel(look.sort)}</Button>
            <Segmented label="Вид каталога" value={look.view} onChange={(v) => setLook((l) => ({ ...l, view: v }))}
              options={[{ value: "grid", label: "Сетка" }, { value: "list", label: "Список" }]} />
          </>
        )}
      </PageHeader>
      <DndContext sensors={sensors} onDragEnd={onDragEnd}>
        <div className="sk-scroll">
          {list === null ? null : sketches.length === 0 ? (
            <EmptyState query={look.query.trim()} onReset={() => setLook((l) => ({ ...l, query: "" }))} onCreate={create} />
          ) : view === "grid" ? (
            // The card that makes a new sketch ends the grid but is no option of the list:
            // the list's box gives its cards to the grid around it.
            <div className="sk-grid">
              <ul role="listbox" aria-label="Эскизы" aria-multiselectable={picks.picking || undefined} className="sk-grid-list">
                {sketches.map((s) => <SketchCard key={s.id} {...itemProps(s)} />)}
              </ul>
              {!look.query && !picks.picking && (
                <button type="button" className="sk-card sk-new" onClick={() => void create(null)}>
                  <span>Новый эскиз</span>
                  <small>или N</small>
                </button>
              )}
            </div>
          ) : (
            <div className="sk-list">
              <div className="sk-list-head">
                <span />
                <ColumnButton sort="name" label="Название" look={look} setLook={setLook} />
                <span>Задачи</span>
                <ColumnButton sort="updated" label="Изменён" look={look} setLook={setLook} />
                <ColumnButton sort="created" label="Создан" look={look} setLook={setLook} />
                <span />
              </div>
              <ul role="listbox" aria-label="Эскизы" aria-multiselectable={picks.picking || undefined} className="sk-list">
                {sketches.map((s) => <SketchRow key={s.id} {...itemProps(s)} />)}
              </ul>
            </div>
          )}
        </div>
      </DndContext>
      {picks.picking && (
        <div className="sk-bulk" role="toolbar" aria-label="Выбранные эскизы">
          <span>{picks.picked.length} выбрано</span>
          <Button disabled={picks.picked.length === 0 || exporting} onClick={() => void exportMany(picks.picked, "png")}>Экспорт PNG</Button>
          <Button disabled={picks.picked.length === 0 || exporting} onClick={() => void exportMany(picks.picked, "svg")}>SVG</Button>
          <Button onClick={() => setPicks((p) => ({ ...p, picked: sketches.map((s) => s.id) }))}>Выбрать все</Button>
          <Button variant="danger" disabled={picks.picked.length === 0} onClick={() => {
            void remove(picks.picked);
            leavePicking();
          }}>Удалить</Button>
          <Button variant="ghost" icon aria-label="Снять выделение" onClick={leavePicking}><IconClose /></Button>
        </div>
      )}
      {menu && byId(menu.id) && (
        <SketchMenu
          sketch={byId(menu.id)!}
          anchor={menu.anchor}
          onClose={() => setMenu(null)}
          onOpen={() => onOpen(menu.id)}
          onRename={() => setRenaming(menu.id)}
          onDuplicate={() => duplicate(menu.id)}
          onPick={() => setPicks({ picking: true, picked: [menu.id], current: menu.id })}
          onExport={(format) => void exportMany([menu.id], format)}
          onAttach={() => setAttach({ id: menu.id, anchor: menu.anchor })}
          onDelete={() => void remove([menu.id])}
        />
      )}
      {attach && (
        <AttachPanel sketchId={attach.id} anchor={attach.anchor} onClose={() => setAttach(null)} />
      )}
      {sortAnchor && (
        <SortMenu
          anchor={sortAnchor}
          options={SKETCH_SORTS}
          sort={look.sort}
          descending={look.descending}
          onClose={() => setSortAnchor(null)}
          onChange={(sort) => setLook((l) => ({ ...l, ...chooseSort(l, sort) }))}
        />
      )}
    </div>
  );
}
