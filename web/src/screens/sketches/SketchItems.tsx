// One sketch of the catalogue: a card of the grid or a row of the list.
import { type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode, useEffect, useState } from "react";
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { touchDragProps } from "../../components/dragSensors";
import { IconAttach, IconCheck, IconMoreVertical, IconPencil } from "../../components/icons";
import { api, type Sketch } from "../../lib/api";
import { isNative } from "../../lib/native";
import { useAppStore } from "../../lib/store";
import { nameParts, sketchTimeLabel, tasksLabel } from "./catalogue";
import { RenameField } from "./RenameField";

export type ItemProps = {
  sketch: Sketch;
  query: string;
  picking: boolean;
  picked: boolean;
  current: boolean;
  renaming: boolean;
  // Manual order: the item can be dragged onto another one.
  draggable: boolean;
  onClick: (id: string, ctrl: boolean) => void;
  onFocusItem: (id: string) => void;
  onMenu: (id: string, anchor: HTMLElement | { x: number; y: number }) => void;
  onRenamed: (id: string, name: string | null) => void;
};

export function SketchName({ sketch, query }: { sketch: Sketch; query: string }) {
  return (
    <>
      {nameParts(sketch.name, query).map((p, i) => (p.marked ? <mark key={i} className="sk-mark">{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </>
  );
}

// In the dark theme the thumbnail is darkened as the editor darkens its canvas; its
// pictures are shown again on top, as they are, through the mask of where they lie. The
// editor's code that measures the scene loads only for a sketch that holds a picture.
function usePictureMask(sketch: Sketch): string | null {
  const dark = useAppStore((s) => s.theme === "dark");
  const [mask, setMask] = useState<string | null>(null);
  const shown = dark && !!sketch.thumbnail && isNative;
  useEffect(() => {
    setMask(null);
    if (!shown) return;
    let live = true;
    api.sketchScene(sketch.id)
      .then(async (scene) => {
        if (!scene.includes('"image"')) return null;
        const { storedPictureMask } = await import("./SketchCanvas");
        return storedPictureMask(scene);
      })
      .then((m) => { if (live) setMask(m); })
      // Without the scene the thumbnail stays darkened whole, as it was before.
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [shown, sketch.id, sketch.thumbnail]);
  return mask;
}

function Thumb({ sketch, caption }: { sketch: Sketch; caption?: string }) {
  const mask = usePictureMask(sketch);
  const masked = mask ? { maskImage: `url("${mask}")`, WebkitMaskImage: `url("${mask}")` } : undefined;
  return (
    <div className="sk-thumb">
      {sketch.thumbnail && <img src={sketch.thumbnail} alt="" draggable={false} />}
      {sketch.thumbnail && masked && <img className="sk-thumb-pictures" src={sketch.thumbnail} alt="" draggable={false} style={masked} />}
      {caption && <span className="sk-open"><IconPencil width={14} height={14} aria-hidden="true" /> {caption}</span>}
    </div>
  );
}

// Every item is a drag source and a drop target of the same id; only the selected item
// lets a finger start a drag.
function useItemDrag(p: ItemProps) {
  const drag = useDraggable({ id: p.sketch.id, disabled: !p.draggable });
  const drop = useDroppable({ id: p.sketch.id, disabled: !p.draggable });
  const ref = (el: HTMLElement | null) => {
    drag.setNodeRef(el);
    drop.setNodeRef(el);
  };
  const style: CSSProperties | undefined = drag.transform
    ? { transform: `translate(${drag.transform.x}px, ${drag.transform.y}px)`, zIndex: 5, position: "relative" }
    : undefined;
  const props = p.draggable ? { ...drag.listeners, ...touchDragProps(p.current) } : {};
  const className = drop.isOver && !drag.isDragging ? " drop" : "";
  return { ref, style, props, className };
}

// The rules every item shares: click, keys, focus and the context menu.
function itemHandlers(p: ItemProps) {
  const { sketch, renaming } = p;
  return {
    onClick: (e: MouseEvent) => {
      if (!renaming) p.onClick(sketch.id, e.ctrlKey || e.metaKey);
    },
    onKeyDown: (e: KeyboardEvent) => {
      if (renaming || e.target !== e.currentTarget) return;
      if (e.key === "Enter") {
        e.preventDefault();
        p.onClick(sketch.id, false);
      } else if (e.key === " ") {
        e.preventDefault();
        p.onClick(sketch.id, true);
      }
    },
    onFocus: (e: React.FocusEvent) => {
      if (e.target === e.currentTarget) p.onFocusItem(sketch.id);
    },
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      p.onMenu(sketch.id, { x: e.clientX, y: e.clientY });
    },
  };
}

function MenuButton({ p }: { p: ItemProps }) {
  if (p.picking) return null;
  return (
    <button
      type="button"
      className="btn btn-ghost btn-icon btn-sm sk-menu-btn"
      aria-label="Действия"
      onClick={(e) => {
        e.stopPropagation();
        p.onMenu(p.sketch.id, e.currentTarget);
      }}
    >
      <IconMoreVertical />
    </button>
  );
}

function Check({ p }: { p: ItemProps }): ReactNode {
  return p.picking ? <span className={p.picked ? "sk-check on" : "sk-check"} aria-hidden="true">{p.picked && <IconCheck />}</span> : null;
}

export function SketchCard(p: ItemProps) {
  const { sketch } = p;
  const drag = useItemDrag(p);
  return (
    <li
      ref={drag.ref}
      role="option"
      aria-selected={p.picking ? p.picked : p.current}
      tabIndex={p.current ? 0 : -1}
      className={(p.current ? "sk-card current" : "sk-card") + drag.className}
      style={drag.style}
      data-id={sketch.id}
      {...drag.props}
      {...itemHandlers(p)}
    >
      <Check p={p} />
      <Thumb sketch={sketch} caption="Открыть холст" />
      {p.renaming ? (
        <RenameField initial={sketch.name} onDone={(name) => p.onRenamed(sketch.id, name)} />
      ) : (
        <div className="sk-card-name" aria-label={sketch.name}><SketchName sketch={sketch} query={p.query} /></div>
      )}
      <div className="sk-card-meta">
        <span>{sketchTimeLabel(sketch.updatedAt)}</span>
        {sketch.tasks > 0 && (
          <span className="sk-attached" aria-label="Прикреплён к задачам"><IconAttach width={12} height={12} />{sketch.tasks}</span>
        )}
      </div>
      <MenuButton p={p} />
    </li>
  );
}

export function SketchRow(p: ItemProps) {
  const { sketch } = p;
  const drag = useItemDrag(p);
  return (
    <li
      ref={drag.ref}
      role="option"
      aria-selected={p.picking ? p.picked : p.current}
      tabIndex={p.current ? 0 : -1}
      className={(p.current ? "sk-row current" : "sk-row") + drag.className}
      style={drag.style}
      data-id={sketch.id}
      {...drag.props}
      {...itemHandlers(p)}
    >
      <span style={{ position: "relative" }}><Check p={p} /><Thumb sketch={sketch} /></span>
      {p.renaming ? (
        <RenameField initial={sketch.name} onDone={(name) => p.onRenamed(sketch.id, name)} />
      ) : (
        <span className="sk-card-name"><SketchName sketch={sketch} query={p.query} /></span>
      )}
      <span>{tasksLabel(sketch.tasks)}</span>
      <span>{sketchTimeLabel(sketch.updatedAt)}</span>
      <span>{sketchTimeLabel(sketch.createdAt)}</span>
      <MenuButton p={p} />
    </li>
  );
}
