// The one application-wide store of the page. It lives only in memory; the view memory
// restores and tracks the timeline fields separately.
import { create } from "zustand";
import type { AttachmentKind, FocusSession } from "./api";
import { rememberedTheme, type Font, type Theme } from "./appearance";
import { startOfDay, startOfMonth } from "./dates";
import { isCoarsePointer, isNarrowScreen } from "./screen";

export type HoverMark = { title: string; days: string[]; color: string | null };
// What another screen asks a section to open: an attached record, or a task, which Tasks
// shows selected in the folder that holds it.
export type OpenTarget = { kind: AttachmentKind | "task"; id: string };

export type AppState = {
  section: string;
  paletteOpen: boolean;
  noteOpen: boolean;
  theme: Theme;
  font: Font;
  noteLines: boolean;
  focusFacts: boolean;
  navOpen: boolean;
  anchor: number;
  mode: number;
  zoom: number;
  month: number;
  hover: HoverMark | null;
  running: FocusSession | null;
  canvasOpen: boolean;
  pendingOpen: OpenTarget | null;
  // The reason the core gave for refusing what the user last asked for, until dismissed.
  refusal: string | null;

  setSection(section: string): void;
  setPaletteOpen(open: boolean): void;
  setNoteOpen(open: boolean): void;
  setTheme(theme: Theme): void;
  setFont(font: Font): void;
  setNoteLines(on: boolean): void;
  setFocusFacts(on: boolean): void;
  setNavOpen(open: boolean): void;
  setAnchor(ms: number): void;
  setMode(mode: number): void;
  setZoom(zoom: number): void;
  setMonth(ms: number): void;
  setHover(hover: HoverMark | null): void;
  setRunning(session: FocusSession | null): void;
  setCanvasOpen(open: boolean): void;
  setRefusal(text: string | null): void;
  openTarget(target: OpenTarget): void;
  takePending(kind: OpenTarget["kind"]): string | null;
};

const SECTION_OF: Record<OpenTarget["kind"], string> = { sketch: "sketches", run: "templates", note: "notes", task: "tasks" };

export function initialState(now = Date.now()) {
  return {
    section: "home",
    paletteOpen: false,
    noteOpen: false,
    theme: rememberedTheme(),
    font: "hand" as Font,
    noteLines: false,
    focusFacts: true,
    navOpen: false,
    anchor: startOfDay(now).getTime(),
    mode: isNarrowScreen() || isCoarsePointer() ? 3 : 7,
    zoom: 100,
    month: startOfMonth(now).getTime(),
    hover: null,
    running: null,
    canvasOpen: false,
    refusal: null as string | null,
    pendingOpen: null,
  };
}

export const useAppStore = create<AppState>()((set, get) => ({
  ...initialState(),
  setSection: (section) => set({ section }),
  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  setNoteOpen: (noteOpen) => set({ noteOpen }),
  setTheme: (theme) => set({ theme }),
  setFont: (font) => set({ font }),
  setNoteLines: (noteLines) => set({ noteLines }),
  setFocusFacts: (focusFacts) => set({ focusFacts }),
  setNavOpen: (navOpen) => set({ navOpen }),
  setAnchor: (anchor) => set({ anchor, month: startOfMonth(anchor).getTime() }),
  setMode: (mode) => set({ mode }),
  setZoom: (zoom) => set({ zoom }),
  setMonth: (month) => set({ month }),
  setHover: (hover) => set({ hover }),
  setRunning: (running) => set({ running }),
  setCanvasOpen: (canvasOpen) => set({ canvasOpen }),
  setRefusal: (refusal) => set({ refusal }),
  openTarget: (target) => set({ pendingOpen: target, section: SECTION_OF[target.kind] }),
  takePending: (kind) => {
    const pending = get().pendingOpen;
    if (!pending || pending.kind !== kind) return null;
    set({ pendingOpen: null });
    return pending.id;
  },
}));
