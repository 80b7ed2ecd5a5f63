// Layout pieces shared by every settings block, and the dialog frame of their dialogs.
import { type ReactNode, type PointerEvent, useEffect, useId, useRef } from "react";
import { IconClose, IconInfo, IconWarning } from "../../components/icons";
import { useOverlayClose } from "../../lib/overlay";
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
  return (
    <div className={narrow ? "scrim full" : "scrim"} onPointerDown={onScrimDown}>
      <div className={boxClass} role="dialog" aria-modal="true" aria-label={title}>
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
