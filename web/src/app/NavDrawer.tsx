// The sidebar of the compact layout: a panel that slides in from the left, opened from a
// screen's header or by a swipe from the window's left edge, closed by a swipe back, a tap
// on the scrim or Escape.

import { type ReactNode, useRef, useState } from "react";
import { useOverlayClose } from "../lib/overlay";
import { useDialogFocus } from "../lib/dialogFocus";
import {
  DRAWER_EDGE_PX, type DrawerGesture, type DrawerOrigin, drawerOpenAfter, drawerShown, moveDrawerGesture,
  startDrawerGesture,
} from "./shellLayout";

export function NavDrawer({
  open, onOpen, onClose, children,
}: { open: boolean; onOpen: () => void; onClose: () => void; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const gesture = useRef<DrawerGesture | null>(null);
  // The shown width while a finger drags the panel; null when nothing follows a finger.
  const [shown, setShown] = useState<number | null>(null);
  useOverlayClose(onClose, open);
  useDialogFocus(panel, open);

  const panelWidth = () => panel.current?.getBoundingClientRect().width ?? 0;

  const press = (origin: DrawerOrigin) => (e: React.PointerEvent) => {
    // Only a finger or a pen drags the open panel; a mouse there clicks its entries.
    if (origin === "panel" && e.pointerType === "mouse") return;
    gesture.current = startDrawerGesture(origin, e.clientX, e.clientY);
    // The strip is narrow: it keeps the finger from the start. The panel holds buttons, so
    // it takes the pointer only once the drag is sideways.
    if (origin === "edge") (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
  };

  const move = (e: React.PointerEvent) => {
    const g = gesture.current;
    if (!g) return;
    const next = moveDrawerGesture(g, e.clientX, e.clientY);
    gesture.current = next;
    if (next.phase === "abandoned") {
      gesture.current = null;
      setShown(null);
      return;
    }
    if (next.phase !== "horizontal") return;
    if (g.phase === "pending" && g.origin === "panel") (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setShown(drawerShown(next, e.clientX, panelWidth()));
  };

  const release = (e: React.PointerEvent) => {
    const g = gesture.current;
    gesture.current = null;
    setShown(null);
    if (!g || g.phase !== "horizontal") return;
    const opened = drawerOpenAfter(g.origin, drawerShown(g, e.clientX, panelWidth()), panelWidth());
    if (opened && !open) onOpen();
    if (!opened && open) onClose();
  };

  const abandon = () => {
    gesture.current = null;
    setShown(null);
  };

  const dragging = shown !== null;
  const width = panelWidth();
  const panelStyle: React.CSSProperties = dragging
    ? { transform: `translateX(${shown - width}px)`, transition: "none" }
    : { transform: open ? "translateX(0)" : "translateX(-105%)" };
  const scrimOpacity = dragging ? (width > 0 ? shown / width : 0) : 1;

  return (
    <>
      {!open && (
        <div
          className="nav-edge"
          style={{ width: `calc(${DRAWER_EDGE_PX}px + env(safe-area-inset-left, 0px))`, touchAction: "pan-y" }}
          onPointerDown={press("edge")}
          onPointerMove={move}
          onPointerUp={release}
          onPointerCancel={abandon}
        />
      )}
      {(open || dragging) && (
        <div className="nav-scrim" style={{ opacity: scrimOpacity }} onPointerDown={open ? onClose : undefined} />
      )}
      <div
        ref={panel}
        className="nav-drawer"
        role="dialog"
        aria-label="Разделы"
        aria-hidden={!open || undefined}
        inert={!open}
        style={panelStyle}
        onPointerDown={open ? press("panel") : undefined}
        onPointerMove={open ? move : undefined}
        onPointerUp={open ? release : undefined}
        onPointerCancel={open ? abandon : undefined}
      >
        {children}
      </div>
    </>
  );
}
