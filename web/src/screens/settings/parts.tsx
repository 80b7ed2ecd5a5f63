// Layout pieces shared by every settings block, and the dialog frame of their dialogs.
import { type ReactNode, type PointerEvent, useEffect, useId, useLayoutEffect, useRef } from "react";
import { IconClose, IconInfo, IconWarning } from "../../components/icons";
import { useOverlayClose } from "../../lib/overlay";
import { useDialogFocus } from "../../lib/dialogFocus";
import { useNarrowScreen } from "../../lib/screen";
import { Button } from "../../components/ui/kit";

export function SettingsSection({ title, count, children }: { title: string; count?: string | number; children?: ReactNode }) {
  const headingId = useId();
  return (
    <section className="st-sec" aria-labelledby={headingId}>
      <div className="st-sec-h">
        <h2 id={headingId} className="h3">{title}</h2>
        {count !== undefined && <span className="badge">{count}</span>}
      </div>
      {children}
    </section>
  );
}

export function SettingsRow({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="srw">
      <div className="srw-l">
        <b>{label}</b>
        {hint && <small className="hint">{hint}</small>}
      </div>
      {children}
    </div>
  );
}

export function SettingsLead({ children }: { children: ReactNode }) {
  return <p className="st-lead">{children}</p>;
}

export function StatusLine({ icon, error = false, children }: { icon?: ReactNode; error?: boolean; children: ReactNode }) {
  return (
    <div className={error ? "st-line bad" : "st-line"}>
      {icon ?? <IconInfo width={15} height={15} />}
      <span>{children}</span>
    </div>
  );
}

export function WarningBox({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <div className="warn6" role="alert">
      <IconWarning width={16} height={16} />
      <div className="warn6-t">
        <b>{title}</b>
        {children && <small>{children}</small>}
      </div>
    </div>
  );
}

export function Spinner() {
  return <span className="spin" aria-hidden="true" />;
}

// The frame never closes itself: every way out calls onClose and the caller decides, so a
// dialog that must undo something on leaving (pending recovery words) sees every exit.
// The box opens centred, then keeps its top where it is as it grows (a message appears in
// it): centred again, its fields would move up from under the pointer, and the next press
// where one was would land on nothing. It moves up only as far as it needs to stay whole in
// the window.
function useSteadyTop(narrow: boolean) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    const scrim = el?.parentElement;
    if (!el || !scrim || narrow) return;
    let top: number | null = null;
    const place = () => {
      const style = getComputedStyle(scrim);
      const room = scrim.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      const height = el.getBoundingClientRect().height;
      top = Math.max(0, top === null ? (room - height) / 2 : Math.min(top, room - height));
      el.style.margin = `${top}px auto auto`;
    };
    place();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(place);
    observer.observe(el);
    observer.observe(scrim);
    return () => {
      observer.disconnect();
      el.style.margin = "";
    };
  }, [narrow]);
  return box;
}

export function Modal({
  title, onClose, className, children,
}: { title: string; onClose: () => void; className?: string; children?: ReactNode }) {
  const narrow = useNarrowScreen();
  const latest = useRef(onClose);
  latest.current = onClose;
  useOverlayClose(onClose);
  // The overlay stack takes Escape first and stops it; this hears only what the stack let
  // through, so one press never closes the frame twice.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.code === "Escape") latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onScrimDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onClose();
  };
  // The kit sizes every icon in a button to 16 px; the close cross keeps its own size.
  const closeIcon = narrow ? 22 : 18;
  const close = (
    <Button
      variant="ghost"
      size={narrow ? "md" : "sm"}
      icon
      aria-label="Закрыть"
      onClick={onClose}
    >
      <IconClose width={closeIcon} height={closeIcon} style={{ width: closeIcon, height: closeIcon }} />
    </Button>
  );
  const boxClass = ["modal", narrow ? "full" : "", className ?? ""].filter(Boolean).join(" ");
  const box = useSteadyTop(narrow);
  useDialogFocus(box);
  return (
    <div className={narrow ? "scrim full" : "scrim"} onPointerDown={onScrimDown}>
      <div ref={box} className={boxClass} role="dialog" aria-modal="true" aria-label={title}>
        <div className="dlg-h">
          {narrow && close}
          <h2 className="h-title">{title}</h2>
          {!narrow && (
            <>
              <span className="spacer" />
              {close}
            </>
          )}
        </div>
        <div className="dlg-b">{children}</div>
      </div>
    </div>
  );
}
