// The navigation sidebar: the sections in the user's order with separators, reordered by
// dragging, a context menu to add separators and show or hide sections, an edit mode for
// touch screens, and the settings entry at its foot.

import {
  DndContext, type DragEndEvent, type DragMoveEvent, PointerSensor, closestCenter, useDraggable, useDroppable,
  useSensor, useSensors,
} from "@dnd-kit/core";
import { type ComponentType, type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  IconCalendar, IconClose, IconFocus, IconGrip, IconHabits, IconHome, IconNotes, IconPlus, IconRoadmaps, IconSettings,
  IconSidebar, IconSketches, IconTasks, IconTemplates, IconTimeline, type IconProps,
} from "../components/icons";
import type { FocusSession } from "../lib/api";
import { useOverlayClose } from "../lib/overlay";
import { TimelineMiniMonth } from "../screens/timeline/TimelineMiniMonth";
import { Button, MenuGroupLabel, MenuItem, MenuSeparator, PopoverMenu } from "../components/ui/kit";
import { LiveSessionPill } from "./LiveSessionPill";
import {
  type PageId, type SectionId, displayedIds, isDefaultOrder, moveEntry, newSeparatorId, sectionLayout,
  visibleSections, withSeparatorAfter, withoutEntry,
} from "./sections";
import { type ExtraRegionState, type ShellFlags, nextExtraRegion } from "./shellLayout";

export const OWNER_NAME = "Друг";

export const SECTION_ICONS: Record<SectionId, ComponentType<IconProps>> = {
  home: IconHome,
  timeline: IconTimeline,
  calendar: IconCalendar,
  tasks: IconTasks,
  roadmaps: IconRoadmaps,
  habits: IconHabits,
  focus: IconFocus,
  templates: IconTemplates,
  notes: IconNotes,
  sketches: IconSketches,
};

// A drag starts after a still hold on a fine pointer, so a plain click still selects; in
// edit mode the entries are there to be moved and a short travel is enough.
const HOLD_MS = 175;
const HOLD_TOLERANCE_PX = 8;
const EDIT_DISTANCE_PX = 4;
// A drag that travelled this far was meant as a drag, not as the long press of a menu.
const MOVED_PX = 6;

export function brandLetter(name: string): string {
  const trimmed = name.trim();
  return trimmed ? trimmed[0].toUpperCase() : "?";
}

type MenuTarget = { kind: "section" | "separator"; id: string } | null;

export interface SidebarProps {
  section: PageId;
  order: string[];
  hidden: string[];
  flags: ShellFlags;
  running: FocusSession | null;
  onSelect: (id: PageId) => void;
  onOrder: (ids: string[]) => void;
  onToggle: (id: SectionId) => void;
  onRail: () => void;
  // Only in the compact layout, where the sidebar lives in the drawer.
  onCloseDrawer?: () => void;
  drawerClosed?: boolean;
}

export function Sidebar({
  section, order, hidden, flags, running, onSelect, onOrder, onToggle, onRail, onCloseDrawer, drawerClosed = false,
}: SidebarProps) {
  const { rail, compact, touch } = flags;
  const [menu, setMenu] = useState<{ x: number; y: number; on: MenuTarget } | null>(null);
  const [edit, setEdit] = useState(false);
  const dragging = useRef(false);
  const moved = useRef(false);
  const navRef = useRef<HTMLElement>(null);
  const spacerRef = useRef<HTMLDivElement>(null);
  useOverlayClose(() => setEdit(false), edit);
  // A closed drawer leaves edit mode, or an unseen edit mode would swallow the next Escape.
  useEffect(() => {
    if (drawerClosed) setEdit(false);
  }, [drawerClosed]);

  const layout = sectionLayout(order, hidden);
  const ids = displayedIds(order, hidden);
  const visibleCount = visibleSections(order, hidden).length;
  const userOrder = sectionLayout(order, []).flatMap((e) => (e.kind === "section" ? [e.section] : []));

  const sensors = useSensors(
    useSensor(PointerSensor, {
      activationConstraint: edit ? { distance: EDIT_DISTANCE_PX } : { delay: HOLD_MS, tolerance: HOLD_TOLERANCE_PX },
    }),
  );

  const openMenu = (e: React.MouseEvent, on: MenuTarget) => {
    e.preventDefault();
    e.stopPropagation();
    if (moved.current) return;
    if (on && edit) return;
    setMenu({ x: e.clientX, y: e.clientY, on });
  };

  const onEmptyMenu = (e: React.MouseEvent) => {
    // Menus are portals: their events bubble here through the component tree.
    const target = e.target as Element;
    if (target.closest(".sb-item, .sb-sep, .sb-brand, .sb-extra, .menu-layer, .menu, .bs, .bs-scrim")) return;
    openMenu(e, null);
  };

  const select = (id: PageId) => {
    if (dragging.current || edit) return;
    onSelect(id);
  };

  const endDrag = () => {
    // Cleared after the click that ends the drag has been seen and ignored.
    setTimeout(() => {
      dragging.current = false;
      moved.current = false;
    }, 0);
  };

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    endDrag();
    if (over && active.id !== over.id) onOrder(moveEntry(ids, String(active.id), String(over.id)));
  };

  const closeMenu = () => setMenu(null);
  const menuAction = (action: () => void) => () => {
    action();
    closeMenu();
  };

  return (
    <nav ref={navRef} className="sb" aria-label="Разделы" onContextMenu={onEmptyMenu}>
      <div className="sb-brand">
        <span className="sb-logo" aria-hidden="true">{brandLetter(OWNER_NAME)}</span>
        {!rail && <span className="sb-name">{OWNER_NAME}</span>}
        {compact && (
          <Button
            variant="ghost" icon size="sm" className="nav-close" aria-label="Закрыть"
            onClick={() => {
              setEdit(false);
              onCloseDrawer?.();
            }}
          >
            <IconClose />
          </Button>
        )}
        {flags.railButton && (
          <Button variant="ghost" icon size="sm" aria-label={rail ? "Развернуть панель" : "Свернуть панель"} onClick={onRail}>
            <IconSidebar />
          </Button>
        )}
      </div>
      {edit && (
        <div className="sb-edit">
          <span>Порядок разделов</span>
          <Button variant="primary" size="sm" onClick={() => setEdit(false)}>Готово</Button>
        </div>
      )}
      <DndContext
        sensors={sensors}
        collisionDetection={closestCenter}
        onDragStart={() => {
          dragging.current = true;
          moved.current = false;
        }}
        onDragMove={({ delta }: DragMoveEvent) => {
          if (Math.abs(delta.y) > MOVED_PX) moved.current = true;
        }}
        onDragEnd={onDragEnd}
        onDragCancel={endDrag}
      >
        {layout.map((entry) =>
          entry.kind === "separator" ? (
            <Entry key={entry.id} id={entry.id} touch={touch} edit={edit}>
              {(drag) => (
                <div
                  ref={drag.ref}
                  {...drag.listeners}
                  style={drag.style}
                  className={`sb-sep${drag.lifted ? " drag" : ""}`}
                  role="separator"
                  aria-label="Разделитель"
                  onClick={(e) => {
                    if (touch && !edit) openMenu(e, { kind: "separator", id: entry.id });
                  }}
                  onContextMenu={(e) => openMenu(e, { kind: "separator", id: entry.id })}
                >
                  {edit && (
                    <button
                      type="button" className="sb-remove" aria-label="Удалить разделитель"
                      onClick={() => onOrder(withoutEntry(ids, entry.id))}
                    >
                      <IconClose width={16} height={16} />
                    </button>
                  )}
                  {drag.grip}
                </div>
              )}
            </Entry>
          ) : (
            <Entry key={entry.id} id={entry.id} touch={touch} edit={edit}>
              {(drag) => {
                const Icon = SECTION_ICONS[entry.id];
                const current = section === entry.id;
                return (
                  <button
                    ref={drag.ref}
                    {...drag.listeners}
                    style={drag.style}
                    type="button"
                    className={`sb-item${current && !edit ? " on" : ""}${drag.lifted ? " lifted" : ""}`}
                    aria-current={current ? "page" : undefined}
                    aria-label={rail ? entry.section.title : undefined}
                    onClick={() => select(entry.id)}
                    onContextMenu={(e) => openMenu(e, { kind: "section", id: entry.id })}
                  >
                    <Icon />
                    {!rail && <span className="sb-label">{entry.section.title}</span>}
                    {entry.id === "focus" && running && <LiveSessionPill session={running} />}
                    {drag.grip}
                  </button>
                );
              }}
            </Entry>
          ),
        )}
      </DndContext>
      {edit && (
        <button type="button" className="sb-add" onClick={() => onOrder([...ids, newSeparatorId()])}>
          <IconPlus />
          <span>Разделитель</span>
        </button>
      )}
      <div ref={spacerRef} className="spacer" />
      {section === "timeline" && !rail && !edit && (
        <ExtraRegion nav={navRef} spacer={spacerRef}>
          <TimelineMiniMonth />
        </ExtraRegion>
      )}
      <div className="sb-rule" aria-hidden="true" />
      <button
        type="button"
        className={`sb-item${section === "settings" ? " on" : ""}`}
        aria-current={section === "settings" ? "page" : undefined}
        aria-label={rail ? "Настройки" : undefined}
        onClick={() => onSelect("settings")}
      >
        <IconSettings />
        {!rail && <span className="sb-label">Настройки</span>}
      </button>
      {menu && (
        <PopoverMenu anchor={{ x: menu.x, y: menu.y }} label="Боковая панель" onClose={closeMenu}>
          {touch && !edit && (
            <>
              <MenuItem icon={<IconGrip />} onSelect={menuAction(() => setEdit(true))}>Изменить порядок</MenuItem>
              <MenuSeparator />
            </>
          )}
          {menu.on?.kind === "separator" && (
            <MenuItem danger onSelect={menuAction(() => onOrder(withoutEntry(ids, menu.on!.id)))}>
              Удалить разделитель
            </MenuItem>
          )}
          {menu.on?.kind === "section" && (
            <MenuItem onSelect={menuAction(() => onOrder(withSeparatorAfter(ids, menu.on!.id, newSeparatorId())))}>
              Добавить разделитель ниже
            </MenuItem>
          )}
          {!menu.on && (
            <MenuItem onSelect={menuAction(() => onOrder([...ids, newSeparatorId()]))}>Добавить разделитель</MenuItem>
          )}
          <MenuSeparator />
          <MenuGroupLabel>Показывать разделы</MenuGroupLabel>
          {userOrder.map((s) => {
            const shown = !hidden.includes(s.id);
            const Icon = SECTION_ICONS[s.id];
            return (
              <MenuItem
                key={s.id}
                icon={<Icon />}
                checked={shown}
                disabled={shown && visibleCount <= 1}
                onSelect={() => onToggle(s.id)}
              >
                {s.title}
              </MenuItem>
            );
          })}
          <MenuSeparator />
          <MenuItem disabled={isDefaultOrder(order)} onSelect={menuAction(() => onOrder([]))}>
            Сбросить порядок
          </MenuItem>
        </PopoverMenu>
      )}
    </nav>
  );
}

// Re-measured on every size change of the sidebar or of the region; see nextExtraRegion.
function ExtraRegion({
  nav, spacer, children,
}: { nav: RefObject<HTMLElement | null>; spacer: RefObject<HTMLDivElement | null>; children: ReactNode }) {
  const region = useRef<HTMLDivElement>(null);
  const state = useRef<ExtraRegionState>({ shown: true, recorded: 0 });
  const [shown, setShown] = useState(true);
  useLayoutEffect(() => {
    const sidebar = nav.current;
    if (!sidebar || typeof ResizeObserver === "undefined") return;
    const check = () => {
      state.current = nextExtraRegion(state.current, {
        contentHeight: sidebar.scrollHeight,
        visibleHeight: sidebar.clientHeight,
        spacerHeight: spacer.current?.getBoundingClientRect().height ?? 0,
        regionHeight: region.current?.getBoundingClientRect().height ?? 0,
      });
      setShown(state.current.shown);
    };
    const observer = new ResizeObserver(check);
    observer.observe(sidebar);
    // The region's own size changes too (its fonts and note line arrive late).
    if (region.current) observer.observe(region.current);
    return () => observer.disconnect();
  }, [nav, spacer]);
  return (
    <div ref={region} className="sb-extra" style={shown ? undefined : { display: "none" }}>
      {children}
    </div>
  );
}

interface DragParts {
  ref: (el: HTMLElement | null) => void;
  listeners: Record<string, unknown> | undefined;
  style: React.CSSProperties | undefined;
  lifted: boolean;
  grip: ReactNode;
}

// One sortable entry: both something to drag and a place to drop on. On touch screens only
// the grip of edit mode starts a drag, so outside it a finger scrolls and long-presses.
function Entry({
  id, touch, edit, children,
}: { id: string; touch: boolean; edit: boolean; children: (drag: DragParts) => ReactNode }) {
  const byGrip = touch;
  const draggable = useDraggable({ id, disabled: touch && !edit });
  const droppable = useDroppable({ id });
  const ref = (el: HTMLElement | null) => {
    draggable.setNodeRef(el);
    droppable.setNodeRef(el);
  };
  const t = draggable.transform;
  const grip = byGrip && edit ? (
    <span
      ref={draggable.setActivatorNodeRef}
      {...draggable.listeners}
      className="sb-grip"
      aria-hidden="true"
    >
      <IconGrip />
    </span>
  ) : null;
  return (
    <>
      {children({
        ref,
        listeners: byGrip ? undefined : draggable.listeners,
        style: t ? { transform: `translate3d(0, ${t.y}px, 0)`, zIndex: 2 } : undefined,
        lifted: draggable.isDragging,
        grip,
      })}
    </>
  );
}
