// A panel that floats over the screen and closes on a press outside it, on Escape and on
// the system back action; a bottom sheet in narrow layout.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { useOverlayClose } from "../lib/overlay";
import { useDialogFocus } from "../lib/dialogFocus";
import { useNarrowScreen } from "../lib/screen";
import { BottomSheet } from "./ui/kit";
import type { FloatAnchor, FloatPlace } from "./floating";
import { useFloating } from "./useFloating";

export type FloatingPanelProps = {
  label: string;
  onClose: () => void;
  keepOn?: string;
  className?: string;
  style?: CSSProperties;
  // Where the panel floats: beside this anchor, placed as `place` says. Without an
  // anchor the panel stands where its class puts it.
  anchor?: FloatAnchor | null;
  place?: FloatPlace;
  children?: ReactNode;
};

export function isInsidePanel(target: EventTarget | null, panel: Element | null, keepOn?: string): boolean {
  if (!(target instanceof Element)) return false;
  if (panel?.contains(target)) return true;
  if (target.closest(".menu")) return true;
  return !!keepOn && !!target.closest(keepOn);
}

export function FloatingPanel({ label, onClose, keepOn, className = "pop3", style, anchor = null, place, children }: FloatingPanelProps) {
  const narrow = useNarrowScreen();
  const box = useFloating(narrow ? null : anchor, place, onClose);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  // In narrow layout the bottom sheet registers itself.
  useOverlayClose(onClose, !narrow);
  useDialogFocus(box, !narrow);

  useEffect(() => {
    // The bottom sheet's own scrim takes presses outside it.
    if (narrow) return;
    const onPress = (e: PointerEvent) => {
      if (!isInsidePanel(e.target, box.current, keepOn)) latestClose.current();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [keepOn, narrow]);

  if (narrow) {
    return (
      <BottomSheet label={label} onClose={onClose}>
        <div ref={box} className={className}>
          {children}
        </div>
      </BottomSheet>
    );
  }
  return (
    <div ref={box} className={className} style={style} role="dialog" aria-label={label}>
      {children}
    </div>
  );
}
