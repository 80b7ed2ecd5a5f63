// The root of the main window: title bar, sidebar and the current section's screen, with
// the global shortcuts, undo and redo, the command palette and the quick note around them.

import { type CSSProperties, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { applyAppearance, loadAppearance } from "../lib/appearance";
import { useFocusRunning } from "../lib/focus";
import { isControlTarget, isInsideOverlay } from "./overlayTarget";
import { isEditableTarget } from "../lib/keys";
import { isNative } from "../lib/native";
import { useCoarsePointer, useNarrowScreen } from "../lib/screen";
import { rememberSection, takeReopenedSection } from "../lib/reopen";
import { useAppStore } from "../lib/store";
import {
  isBoolean, isStringList, isViewMemoryLoaded, loadViewMemory, restoreTimelineMemory, trackTimelineMemory, useViewMemory,
} from "../lib/viewMemory";
import { api, quietly } from "../lib/api";
import { reported } from "../lib/refusal";
import { RefusalNotice } from "../components/RefusalNotice";
import { HomePage } from "../screens/home/HomePage";
import { startHomeReads } from "../screens/home/useHomeData";
import { RecoveryCheckPrompt } from "../screens/settings/RecoveryCheckPrompt";
import { UpdateNotice } from "../screens/settings/UpdateSettings";
import { QuickNotePopover } from "../components/notes/QuickNotePopover";
import { CommandPalette } from "./CommandPalette";
import { type LazyPage, lazyPage, preloadWhenIdle } from "./lazyPage";
import { NavDrawer } from "./NavDrawer";
import { useKeyboardInset, useNoContextMenu, useTitlesAsLabels } from "./pageHooks";
import { usePaletteItems } from "./usePaletteItems";
import { type PageId, type Section, type SectionId, fallbackSection, isSectionId, toggleHidden, visibleSections } from "./sections";
import {
  RAIL_SLIDE_MS, RAIL_W, SIDEBAR_W, pxToken, shellClass, shellFlags, slidingPageWidth,
} from "./shellLayout";
import { shortcutAction } from "./shortcuts";
import { OWNER_NAME, Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";

export { OWNER_NAME };

// Home is in the start-up script; every other screen is a script of its own, with its
// dialogs and the style sheets it imports, loaded the first time it is shown or while the
// window is idle after the start. The Sketches screen loads the drawing editor only when a
// sketch opens.
const LAZY_PAGES = {
  timeline: lazyPage(() => import("../screens/timeline/TimelinePage").then((m) => m.TimelinePage)),
  calendar: lazyPage(() => import("../screens/calendar/CalendarPage").then((m) => m.CalendarPage)),
  tasks: lazyPage(() => import("../screens/tasks/TasksPage").then((m) => m.TasksPage)),
  roadmaps: lazyPage(() => import("../screens/roadmaps/RoadmapsPage").then((m) => m.RoadmapsPage)),
  habits: lazyPage(() => import("../screens/habits/HabitsPage").then((m) => m.HabitsPage)),
  focus: lazyPage(() => import("../screens/focus/FocusPage").then((m) => m.FocusPage)),
  templates: lazyPage(() => import("../screens/templates/TemplatesPage").then((m) => m.TemplatesPage)),
  notes: lazyPage(() => import("../screens/notes/NotesPage").then((m) => m.NotesPage)),
  sketches: lazyPage(() => import("../screens/sketches/SketchesPage").then((m) => m.SketchesPage)),
  settings: lazyPage(() => import("../screens/settings/SettingsPage").then((m) => m.SettingsPage)),
} satisfies Record<Exclude<PageId, "home">, LazyPage>;

// The sync thread gets a nudge at start and on every change of section.
function useSyncNudge(section: PageId): void {
  useEffect(() => {
    // A sync round the program starts by itself; the account settings show how it went.
    if (isNative) quietly(() => api.syncNudge());
  }, [section]);
}

// One document key listener for the application's shortcuts; shortcutAction decides.
function useGlobalShortcuts(visible: readonly Section[]): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const state = useAppStore.getState();
      const action = shortcutAction(
        {
          key: e.key, code: e.code, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey,
          editable: isEditableTarget(e.target), insideOverlay: isInsideOverlay(e.target),
          onControl: isControlTarget(e.target),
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
          reported(() => api.undo());
          break;
        case "redo":
          reported(() => api.redo());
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
}

// Section id to screen.
function Page({ section }: { section: PageId }) {
  if (section === "home") return <HomePage owner={OWNER_NAME} />;
  const { Page: Lazy } = LAZY_PAGES[section];
  return <Lazy />;
}

// The view memory put in place once per page: the timeline's and the calendar's places, and
// the section a reload after a crash reopens.
let memoryApplied: Promise<void> | null = null;
function applyViewMemory(): Promise<void> {
  memoryApplied ??= loadViewMemory().then(() => {
    restoreTimelineMemory();
    const reopened = takeReopenedSection();
    if (reopened !== null && (isSectionId(reopened) || reopened === "settings")) useAppStore.getState().setSection(reopened);
    performance.mark("view-memory-read");
  });
  return memoryApplied;
}

// The appearance settings read once per page into the store.
let appearanceRead: Promise<void> | null = null;
function readAppearance(): Promise<void> {
  appearanceRead ??= loadAppearance()
    .then((a) => {
      const s = useAppStore.getState();
      s.setTheme(a.theme);
      s.setFont(a.font);
      s.setNoteLines(a.noteLines);
      s.setFocusFacts(a.focusFacts);
    })
    // Unread settings leave the default look, which is what a first start shows.
    .catch(() => {});
  return appearanceRead;
}

// What the shell's first frame needs from the core: the view memory, the appearance and
// Home's first data. The page's entry starts these reads before it mounts the interface,
// all at once, and mounts it once they have settled: the shell then draws once, whole,
// with the page area and Home's blocks in it and the look already applied. Settles
// either way; a failed read leaves its defaults, as it would after the mount.
export function startShellReads(): Promise<void> {
  return Promise.all([applyViewMemory(), readAppearance(), startHomeReads()]).then(() => {});
}

// The title bar and the sidebar draw at once; only the page area waits for the view memory,
// so that a screen opens where the user left it instead of jumping there.
export default function App() {
  const [ready, setReady] = useState(() => !isNative || isViewMemoryLoaded());
  useEffect(() => {
    const stopTracking = trackTimelineMemory();
    void applyViewMemory().then(() => setReady(true));
    void readAppearance();
    return stopTracking;
  }, []);
  usePreloadAfterStart(ready);
  return <AppShell ready={ready} />;
}

// Home's data and its first frame come first: the other screens load a moment after the
// page area is up, each in an idle period of its own.
const PRELOAD_AFTER_MS = 1000;

function usePreloadAfterStart(ready: boolean): void {
  useEffect(() => {
    if (!ready || !isNative) return;
    const timer = setTimeout(() => preloadWhenIdle(Object.values(LAZY_PAGES)), PRELOAD_AFTER_MS);
    return () => clearTimeout(timer);
  }, [ready]);
}

function AppShell({ ready }: { ready: boolean }) {
  const section = useAppStore((s) => s.section) as PageId;
  const setSection = useAppStore((s) => s.setSection);
  const paletteOpen = useAppStore((s) => s.paletteOpen);
  const setPaletteOpen = useAppStore((s) => s.setPaletteOpen);
  const noteOpen = useAppStore((s) => s.noteOpen);
  const setNoteOpen = useAppStore((s) => s.setNoteOpen);
  const navOpen = useAppStore((s) => s.navOpen);
  const setNavOpen = useAppStore((s) => s.setNavOpen);
  const running = useAppStore((s) => s.running);
  const theme = useAppStore((s) => s.theme);
  const font = useAppStore((s) => s.font);
  const noteLines = useAppStore((s) => s.noteLines);
  const compact = useNarrowScreen();
  const touch = useCoarsePointer();

  const [order, setOrder] = useViewMemory<string[]>("shell.order", [], isStringList);
  const [hidden, setHidden] = useViewMemory<string[]>("shell.hidden", [], isStringList);
  const [rail, setRail] = useViewMemory<boolean>("shell.rail", false, isBoolean);
  const flags = shellFlags(compact, touch, rail);
  const paletteItems = usePaletteItems();
  useFocusRunning();
  useNoContextMenu();
  useTitlesAsLabels();
  useKeyboardInset();

  useEffect(() => {
    applyAppearance({ theme, font, noteLines, focusFacts: true });
  }, [theme, font, noteLines]);

  useSyncNudge(section);
  // Once the memory is read: a write before would pass for a newer value than the stored one.
  useEffect(() => {
    if (ready) rememberSection(section);
  }, [ready, section]);

  useEffect(() => {
    if (!compact) setNavOpen(false);
  }, [compact, setNavOpen]);

  const mainRef = useRef<HTMLElement>(null);
  const slideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastRail = useRef(flags.rail);
  const wasReady = useRef(ready);
  const [slideWidth, setSlideWidth] = useState<number | null>(null);
  // Runs before the first frame of the new column width, while the page still has its old
  // width: the page takes its end width at once and the sidebar alone animates.
  useLayoutEffect(() => {
    const settled = wasReady.current;
    wasReady.current = ready;
    if (lastRail.current === flags.rail) return;
    lastRail.current = flags.rail;
    // A rail remembered in the view memory is where the shell starts, not a slide.
    if (compact || !settled) return;
    const token = getComputedStyle(document.documentElement).getPropertyValue(flags.rail ? "--rail-w" : "--sidebar-w");
    const target = pxToken(token, flags.rail ? RAIL_W : SIDEBAR_W);
    const current = mainRef.current?.getBoundingClientRect().width ?? 0;
    setSlideWidth(slidingPageWidth(current, window.innerWidth, target));
    if (slideTimer.current) clearTimeout(slideTimer.current);
    slideTimer.current = setTimeout(() => setSlideWidth(null), RAIL_SLIDE_MS);
  }, [flags.rail, compact, ready]);
  useEffect(() => () => {
    if (slideTimer.current) clearTimeout(slideTimer.current);
  }, []);

  const visible = useMemo(() => visibleSections(order, hidden), [order, hidden]);

  useGlobalShortcuts(visible);

  const toggle = (id: SectionId) => {
    const next = toggleHidden(order, hidden, id);
    setHidden(next);
    if (next.includes(section) && isSectionId(section)) setSection(fallbackSection(order, next));
  };

  const sidebar = (
    <Sidebar
      section={section}
      order={order}
      hidden={hidden}
      flags={flags}
      running={running}
      onSelect={(id) => {
        setSection(id);
        setNavOpen(false);
      }}
      onOrder={setOrder}
      onToggle={toggle}
      onRail={() => setRail(!rail)}
      onCloseDrawer={compact ? () => setNavOpen(false) : undefined}
      drawerClosed={compact && !navOpen}
    />
  );

  const sliding = slideWidth !== null;
  return (
    <div className="app-shell">
      {isNative && !/Android|iPhone|iPad/.test(navigator.userAgent) && <TitleBar />}
      <div
        className={`${shellClass(flags)}${sliding ? " is-sliding" : ""}`}
        style={sliding ? ({ "--main-w": `${slideWidth}px` } as CSSProperties) : undefined}
      >
        {compact ? (
          <NavDrawer open={navOpen} onOpen={() => setNavOpen(true)} onClose={() => setNavOpen(false)}>
            {sidebar}
          </NavDrawer>
        ) : (
          sidebar
        )}
        <main ref={mainRef} className="main" data-section={section}>
          {ready && <Page section={section} />}
        </main>
      </div>
      {paletteOpen && (
        <CommandPalette
          items={paletteItems}
          onClose={() => setPaletteOpen(false)}
          onCreateNote={(text) => api.noteCreate(text)}
          onCreateTask={(title) =>
            api
              .taskCreate({
                title, description: null, folderId: null, parentId: null, schedule: null, importance: null,
                color: null, showInCalendar: null, position: null,
              })
              .then((task) => useAppStore.getState().openTarget({ kind: "task", id: task.id }))
          }
        />
      )}
      {noteOpen && <QuickNotePopover onClose={() => setNoteOpen(false)} />}
      <RecoveryCheckPrompt />
      <UpdateNotice />
      <RefusalNotice />
    </div>
  );
}
