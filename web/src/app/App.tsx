// The root of the main window: title bar, sidebar and the current section's screen, with
// the global shortcuts, undo and redo, and the command palette around them.

import { useEffect, useMemo, useState } from "react";
import { applyAppearance, loadAppearance } from "../lib/appearance";
import { useCoreChanged } from "../lib/coreChanged";
import { useFocusRunning } from "../lib/focus";
import { isInsideOverlay } from "./overlayTarget";
import { isEditableTarget } from "../lib/keys";
import { isNative } from "../lib/native";
import { useNarrowScreen } from "../lib/screen";
import { useAppStore } from "../lib/store";
import {
  isBoolean, isStringList, loadViewMemory, restoreTimelineMemory, trackTimelineMemory, useViewMemory,
} from "../lib/viewMemory";
import { coalesced } from "../screens/coalesce";
import { type HistoryLabels, core, quietly } from "../screens/core";
import { CalendarPage } from "../screens/calendar/CalendarPage";
import { HomePage } from "../screens/home/HomePage";
import { TasksPage } from "../screens/tasks/TasksPage";
import { TimelinePage } from "../screens/timeline/TimelinePage";
import { Button, MenuGroupLabel, MenuItem, MenuSeparator, PopoverMenu } from "../screens/ui/kit";
import { CommandPalette } from "./CommandPalette";
import type { PaletteItem } from "./paletteModel";
import {
  type PageId, type SectionId, SECTIONS, displayedIds, fallbackSection, isDefaultOrder, isSectionId,
  moveEntry, newSeparatorId, sectionLayout, toggleHidden, visibleSections, withSeparatorAfter, withoutEntry,
} from "./sections";
import { shortcutAction } from "./shortcuts";

export const OWNER_NAME = "Друг";

function useHistoryLabels(): HistoryLabels {
  const [labels, setLabels] = useState<HistoryLabels>({ undo: null, redo: null });
  const read = useMemo(
    () =>
      coalesced(async () => {
        if (!isNative) return;
        try {
          setLabels(await core.historyLabels());
        } catch {
          setLabels({ undo: null, redo: null });
        }
      }),
    [],
  );
  useEffect(read, [read]);
  useCoreChanged([], read);
  return labels;
}

function usePaletteItems(): PaletteItem[] {
  const [items, setItems] = useState<PaletteItem[]>([]);
  const read = useMemo(() => coalesced(async () => {
    if (!isNative) return;
    const { setSection, openTarget } = useAppStore.getState();
    {
      try {
        const [tasks, notes, templates, sketches] = await Promise.all([
          core.tasksInFolder(null),
          core.notes(null, null),
          core.templates(),
          core.sketches(null, "updated", true),
        ]);
        setItems([
          ...tasks.map((t) => ({ id: t.id, title: t.title, group: "Задачи", hint: t.description ?? undefined, onSelect: () => setSection("tasks") })),
          ...notes.map((n) => ({
            id: n.id, title: n.text.split("\n")[0], group: "Записки",
            hint: n.tags?.length ? n.tags.map((t) => `#${t}`).join(" ") : undefined,
            onSelect: () => setSection("notes"),
          })),
          ...templates.map((t) => ({ id: t.id, title: t.name, group: "Шаблоны", hint: t.description ?? undefined, onSelect: () => setSection("templates") })),
          ...sketches.map((s) => ({ id: s.id, title: s.name, group: "Эскизы", onSelect: () => openTarget({ kind: "sketch", id: s.id }) })),
        ]);
      } catch {
        // The previous list stays.
      }
    }
  }), []);
  useEffect(read, [read]);
  useCoreChanged(["tasks", "notes", "templates", "sketches"], read);
  return items;
}

function Page({ section }: { section: string }) {
  switch (section) {
    case "home":
      return <HomePage owner={OWNER_NAME} />;
    case "timeline":
      return <TimelinePage />;
    case "calendar":
      return <CalendarPage />;
    case "tasks":
      return <TasksPage />;
    default:
      return null;
  }
}

export default function App() {
  const [ready, setReady] = useState(!isNative);
  useEffect(() => {
    const stopTracking = trackTimelineMemory();
    loadViewMemory().then(() => {
      restoreTimelineMemory();
      setReady(true);
    });
    loadAppearance()
      .then((a) => {
        const s = useAppStore.getState();
        s.setTheme(a.theme);
        s.setFont(a.font);
        s.setNoteLines(a.noteLines);
        s.setFocusFacts(a.focusFacts);
      })
      .catch(() => {});
    return stopTracking;
  }, []);
  return ready ? <AppShell /> : <div className="app-win" />;
}

function AppShell() {
  const section = useAppStore((s) => s.section) as PageId;
  const setSection = useAppStore((s) => s.setSection);
  const paletteOpen = useAppStore((s) => s.paletteOpen);
  const setPaletteOpen = useAppStore((s) => s.setPaletteOpen);
  const theme = useAppStore((s) => s.theme);
  const font = useAppStore((s) => s.font);
  const noteLines = useAppStore((s) => s.noteLines);
  const compact = useNarrowScreen();

  const [order, setOrder] = useViewMemory<string[]>("shell.order", [], isStringList);
  const [hidden, setHidden] = useViewMemory<string[]>("shell.hidden", [], isStringList);
  const [rail, setRail] = useViewMemory<boolean>("shell.rail", false, isBoolean);
  const labels = useHistoryLabels();
  const paletteItems = usePaletteItems();
  useFocusRunning();

  useEffect(() => {
    applyAppearance({ theme, font, noteLines, focusFacts: true });
  }, [theme, font, noteLines]);

  useEffect(() => {
    if (isNative) quietly(() => core.syncNudge());
  }, [section]);

  // The browser menu only on editable elements; titles become accessible labels.
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (!isEditableTarget(e.target)) e.preventDefault();
    };
    document.addEventListener("contextmenu", onMenu);
    return () => document.removeEventListener("contextmenu", onMenu);
  }, []);

  const visible = useMemo(() => visibleSections(order, hidden), [order, hidden]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const state = useAppStore.getState();
      const action = shortcutAction(
        {
          key: e.key, code: e.code, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey,
          editable: isEditableTarget(e.target), insideOverlay: isInsideOverlay(e.target),
        },
        { section: state.section as PageId, visible, canvasOpen: state.canvasOpen },
      );
      if (!action) return;
      e.preventDefault();
      switch (action.kind) {
        case "togglePalette":
          state.setPaletteOpen(!state.paletteOpen);
          break;
        case "openPalette":
          state.setPaletteOpen(true);
          break;
        case "undo":
          quietly(() => core.undo());
          break;
        case "redo":
          quietly(() => core.redo());
          break;
        case "quickNote":
          state.setNoteOpen(true);
          break;
        case "section":
          state.setSection(action.id);
          break;
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [visible]);

  const hide = (id: SectionId) => {
    const next = toggleHidden(order, hidden, id);
    setHidden(next);
    if (next.includes(section) && isSectionId(section)) setSection(fallbackSection(order, next));
  };

  const railMode = !compact && rail;
  return (
    <div className="app-shell">
      {isNative && !/Android|iPhone|iPad/.test(navigator.userAgent) && (
        <TitleBar labels={labels} />
      )}
      <div className={`app-win${compact ? " compact" : ""}${railMode ? " rail" : ""}`}>
        <Sidebar
          section={section}
          order={order}
          hidden={hidden}
          rail={railMode}
          compact={compact}
          onSelect={setSection}
          onOrder={setOrder}
          onToggle={hide}
          onRail={() => setRail(!rail)}
        />
        <main className="main" data-section={section}>
          <Page section={section} />
        </main>
      </div>
      {paletteOpen && (
        <CommandPalette
          items={paletteItems}
          onClose={() => setPaletteOpen(false)}
          onCreateNote={(text) => quietly(() => core.noteCreate(text))}
          onCreateTask={(title) => {
            quietly(() =>
              core.taskCreate({
                title, description: null, folderId: null, parentId: null, schedule: null, importance: null,
                color: null, showInCalendar: null, position: null,
              }),
            );
            setSection("tasks");
          }}
        />
      )}
    </div>
  );
}

function TitleBar({ labels }: { labels: HistoryLabels }) {
  return (
    <div className="titlebar" data-window-drag="">
      <div className="titlebar-side" data-window-drag="">
        <Button
          variant="ghost" size="sm" className="titlebar-b"
          aria-label={labels.undo ? `Отменить: ${labels.undo}` : "Отменить"}
          disabled={!labels.undo}
          onClick={() => quietly(() => core.undo())}
        >
          ↶
        </Button>
        <Button
          variant="ghost" size="sm" className="titlebar-b"
          aria-label={labels.redo ? `Повторить: ${labels.redo}` : "Повторить"}
          disabled={!labels.redo}
          onClick={() => quietly(() => core.redo())}
        >
          ↷
        </Button>
      </div>
      <div className="titlebar-name" data-window-drag="">Plavo</div>
      <div className="titlebar-side" data-window-drag="" />
    </div>
  );
}

function Sidebar({
  section, order, hidden, rail, compact, onSelect, onOrder, onToggle, onRail,
}: {
  section: PageId;
  order: string[];
  hidden: string[];
  rail: boolean;
  compact: boolean;
  onSelect: (id: PageId) => void;
  onOrder: (ids: string[]) => void;
  onToggle: (id: SectionId) => void;
  onRail: () => void;
}) {
  const [menu, setMenu] = useState<{ x: number; y: number; on: { kind: "section" | "separator"; id: string } | null } | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const layout = sectionLayout(order, hidden);
  const ids = displayedIds(order, hidden);
  const visibleCount = visibleSections(order, hidden).length;
  const userOrder = sectionLayout(order, []).filter((e) => e.kind === "section");

  const openMenu = (e: React.MouseEvent, on: { kind: "section" | "separator"; id: string } | null) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, on });
  };

  return (
    <nav className="sb" aria-label="Разделы" onContextMenu={(e) => openMenu(e, null)}>
      <div className="sb-brand">
        <span className="sb-logo">{OWNER_NAME.trim() ? OWNER_NAME.trim()[0].toUpperCase() : "?"}</span>
        {!rail && <span className="sb-name">{OWNER_NAME}</span>}
        {!compact && (
          <Button variant="ghost" icon size="sm" aria-label={rail ? "Развернуть панель" : "Свернуть панель"} onClick={onRail}>
            {rail ? "»" : "«"}
          </Button>
        )}
      </div>
      {layout.map((entry) =>
        entry.kind === "separator" ? (
          <div
            key={entry.id}
            className="sb-sep"
            role="separator"
            aria-label="Разделитель"
            draggable
            onDragStart={() => setDragged(entry.id)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={() => dragged && onOrder(moveEntry(ids, dragged, entry.id))}
            onContextMenu={(e) => openMenu(e, { kind: "separator", id: entry.id })}
          />
        ) : (
          <button
            key={entry.id}
            type="button"
            className={`sb-item${section === entry.id ? " on" : ""}`}
            aria-current={section === entry.id ? "page" : undefined}
            aria-label={rail ? entry.section.title : undefined}
            draggable
            onDragStart={() => setDragged(entry.id)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={() => dragged && onOrder(moveEntry(ids, dragged, entry.id))}
            onDragEnd={() => setDragged(null)}
            onClick={() => onSelect(entry.id)}
            onContextMenu={(e) => openMenu(e, { kind: "section", id: entry.id })}
          >
            {!rail && <span className="sb-label">{entry.section.title}</span>}
          </button>
        ),
      )}
      <div className="spacer" />
      <hr />
      <button
        type="button"
        className={`sb-item${section === "settings" ? " on" : ""}`}
        aria-label={rail ? "Настройки" : undefined}
        onClick={() => onSelect("settings")}
      >
        {!rail && <span className="sb-label">Настройки</span>}
      </button>
      {menu && (
        <PopoverMenu anchor={{ x: menu.x, y: menu.y }} label="Боковая панель" onClose={() => setMenu(null)}>
          {menu.on?.kind === "separator" && (
            <MenuItem danger onSelect={() => { onOrder(withoutEntry(ids, menu.on!.id)); setMenu(null); }}>
              Удалить разделитель
            </MenuItem>
          )}
          {menu.on?.kind === "section" && (
            <MenuItem onSelect={() => { onOrder(withSeparatorAfter(ids, menu.on!.id, newSeparatorId())); setMenu(null); }}>
              Добавить разделитель ниже
            </MenuItem>
          )}
          {!menu.on && (
            <MenuItem onSelect={() => { onOrder([...ids, newSeparatorId()]); setMenu(null); }}>
              Добавить разделитель
            </MenuItem>
          )}
          <MenuSeparator />
          <MenuGroupLabel>Показывать разделы</MenuGroupLabel>
          {userOrder.map((e) => {
            const shown = !hidden.includes(e.id);
            return (
              <MenuItem
                key={e.id}
                checked={shown}
                disabled={shown && visibleCount <= 1}
                onSelect={() => onToggle(e.id as SectionId)}
              >
                {SECTIONS.find((s) => s.id === e.id)!.title}
              </MenuItem>
            );
          })}
          <MenuSeparator />
          <MenuItem disabled={isDefaultOrder(order)} onSelect={() => { onOrder([]); setMenu(null); }}>
            Сбросить порядок
          </MenuItem>
        </PopoverMenu>
      )}
    </nav>
  );
}
