// Small building blocks of the screens: overlay registration, menus, buttons, form controls,
// swatches and importance marks.

import {
  type ButtonHTMLAttributes, type CSSProperties, type ReactNode, useEffect, useRef, useState,
} from "react";
import { createPortal } from "react-dom";
import {
  SHEET_LEAVE_MS, type SheetMove, sheetClosesOnRelease, sheetOffset, sheetScrimOpacity, sheetSpeed, startsSheetDrag,
} from "../sheetSwipe";
import { useOverlayClose } from "../../lib/overlay";
import { useNarrowScreen } from "../../lib/screen";
import { IconCheck, IconChevronRight } from "../icons";
import type { FloatAnchor, FloatPlace } from "../floating";
import { useFloating } from "../useFloating";
import { useDialogFocus } from "../../lib/dialogFocus";

export { useOverlayClose };

type Variant = "default" | "primary" | "ghost" | "danger";

export function Button({
  variant = "default", size = "md", icon = false, type = "button", className, ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "sm" | "md" | "lg"; icon?: boolean }) {
  const cls = ["btn"];
  if (variant !== "default") cls.push(`btn-${variant}`);
  if (size !== "md") cls.push(`btn-${size}`);
  if (icon) cls.push("btn-icon");
  if (className) cls.push(className);
  return <button type={type} className={cls.join(" ")} {...rest} />;
}

export function Kbd({ children }: { children: ReactNode }) {
  return <span className="kbd">{children}</span>;
}

export function Badge({ tone = "default", children }: { tone?: string; children: ReactNode }) {
  return <span className={tone === "default" ? "badge" : `badge ${tone}`}>{children}</span>;
}

export type Anchor = { x: number; y: number } | HTMLElement;

// A menu opens 4 px under its element's bottom-left corner, or with its corner at the
// point. A menu at a point slides inside the window by as much as it must and never jumps
// to the other side, so one that grows while open keeps its items under the pointer. A
// menu of an element opens above it where the window has no room below, and beside it
// where it has room on neither side: slid up instead, it would cover the very «⋯» that
// opened it.
export function menuPlace(anchor: FloatAnchor): FloatPlace {
  const element = anchor instanceof Element;
  return { placement: "bottom-start", gap: element ? 4 : 0, flips: element ? "aside" : false };
}

// Checkable items are menu items too: the keys must reach them.
const MENU_ITEM = '[role="menuitem"], [role="menuitemcheckbox"]';
const ENABLED_ITEM = '[role="menuitem"]:not([aria-disabled="true"]), [role="menuitemcheckbox"]:not([aria-disabled="true"])';

export function PopoverMenu({
  anchor, onClose, label, wide = false, heading, search, children,
}: {
  anchor: Anchor;
  onClose: () => void;
  label: string;
  wide?: boolean;
  heading?: { caption?: string; title: string };
  // A field above the items that narrows them; a menu holds only items, so the field
  // sits beside the menu inside the same box.
  search?: ReactNode;
  children: ReactNode;
}) {
  const narrow = useNarrowScreen();
  useOverlayClose(onClose);
  const ref = useFloating(narrow ? null : anchor, menuPlace(anchor), onClose);
  // In compact layout the bottom sheet holds the focus.
  useDialogFocus(ref, !narrow);

  useEffect(() => {
    const first = ref.current?.querySelector<HTMLElement>(MENU_ITEM);
    if (first && first.getAttribute("aria-disabled") !== "true") first.focus();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      const items = Array.from(ref.current?.querySelectorAll<HTMLElement>(ENABLED_ITEM) ?? []);
      if (items.length === 0) return;
      e.preventDefault();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = at < 0 ? 0 : (at + (e.key === "ArrowDown" ? 1 : -1) + items.length) % items.length;
      items[next].focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  if (narrow) {
    return (
      <BottomSheet label={label} onClose={onClose} role={search ? "dialog" : "menu"}>
        {heading && (
          <div className="bs-head" data-sheet-handle="">
            {heading.caption && <div className="head-caption">{heading.caption}</div>}
            <div className="head-title">{heading.title}</div>
          </div>
        )}
        <div ref={ref}>
          {search}
          {search ? <div role="menu" aria-label={label}>{children}</div> : children}
        </div>
      </BottomSheet>
    );
  }

  return createPortal(
    <div
      className="menu-layer"
      onPointerDown={onClose}
      onContextMenu={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <div
        ref={ref}
        role={search ? undefined : "menu"}
        aria-label={search ? undefined : label}
        className={wide ? "menu wide" : "menu"}
        onPointerDown={(e) => e.stopPropagation()}
        onContextMenu={(e) => e.stopPropagation()}
      >
        {search}
        {search ? <div role="menu" aria-label={label}>{children}</div> : children}
      </div>
    </div>,
    document.body,
  );
}

export function MenuItem({
  icon, children, shortcut, submenu, danger, disabled, checked, onSelect,
}: {
  icon?: ReactNode;
  children: ReactNode;
  shortcut?: string;
  submenu?: boolean;
  danger?: boolean;
  disabled?: boolean;
  checked?: boolean;
  onSelect: () => void;
}) {
  const run = () => {
    if (!disabled) onSelect();
  };
  return (
    <div
      role={checked === undefined ? "menuitem" : "menuitemcheckbox"}
      aria-checked={checked === undefined ? undefined : checked}
      tabIndex={-1}
      aria-disabled={disabled || undefined}
      className={`menu-item${danger ? " danger" : ""}`}
      onClick={run}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          run();
        }
      }}
    >
      {checked !== undefined && <span className="chk" aria-hidden="true">{checked && <IconCheck />}</span>}
      {icon && <span className="ic" aria-hidden="true">{icon}</span>}
      <span className="label">{children}</span>
      {shortcut && <Kbd>{shortcut}</Kbd>}
      {submenu && <IconChevronRight />}
    </div>
  );
}

export function MenuSeparator() {
  return <div role="separator" className="menu-sep" />;
}

export function MenuGroupLabel({ children }: { children: ReactNode }) {
  return <div className="sec-h">{children}</div>;
}

export function MenuRow({ children }: { children: ReactNode }) {
  return <div className="srow">{children}</div>;
}

export function BottomSheet({
  label, onClose, closing, role = "dialog", className, style, sheetRef, children,
}: {
  label: string;
  onClose: () => void;
  // Given by an owner that animates the close itself: a close request then calls onClose at once.
  closing?: boolean;
  role?: string;
  className?: string;
  style?: CSSProperties;
  sheetRef?: (el: HTMLDivElement | null) => void;
  children: ReactNode;
}) {
  const [leaving, setLeaving] = useState(false);
  // The swipe: how far the sheet is pulled down, and whether a finger holds it now.
  const [offset, setOffset] = useState(0);
  const [held, setHeld] = useState(false);
  const sheet = useRef<HTMLDivElement | null>(null);
  const drag = useRef<{ y0: number; moves: SheetMove[] } | null>(null);
  const owned = closing !== undefined;
  const close = () => {
    if (owned) {
      onClose();
      return;
    }
    if (leaving) return;
    setLeaving(true);
    setTimeout(onClose, SHEET_LEAVE_MS);
  };
  useOverlayClose(close);
  useDialogFocus(sheet);

  const height = () => sheet.current?.getBoundingClientRect().height ?? 0;
  const onPointerDown = (e: React.PointerEvent) => {
    if (!startsSheetDrag(e.target, leaving || !!closing)) return;
    drag.current = { y0: e.clientY, moves: [{ y: e.clientY, t: e.timeStamp }] };
    setHeld(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    d.moves.push({ y: e.clientY, t: e.timeStamp });
    setOffset(sheetOffset(e.clientY - d.y0));
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    setHeld(false);
    const pulled = sheetOffset(e.clientY - d.y0);
    const h = height();
    if (sheetClosesOnRelease(pulled, h, sheetSpeed(d.moves))) {
      setOffset(h);
      close();
    } else {
      setOffset(0);
    }
  };
  const onPointerCancel = () => {
    drag.current = null;
    setHeld(false);
    setOffset(0);
  };

  const sheetStyle: CSSProperties = { ...style };
  if (offset > 0) {
    sheetStyle.transform = `translateY(${offset}px)`;
    sheetStyle.transition = held ? "none" : "transform 0.18s ease-out";
  }
  const scrimStyle: CSSProperties | undefined = offset > 0
    ? { opacity: sheetScrimOpacity(offset, height()), transition: held ? "none" : "opacity 0.18s" }
    : undefined;
  return createPortal(
    <>
      <div
        className={`bs-scrim${leaving ? " closing" : ""}`}
        style={scrimStyle}
        onPointerDown={close}
        onContextMenu={(e) => e.preventDefault()}
      />
      <div
        ref={(el) => {
          sheet.current = el;
          sheetRef?.(el);
        }}
        className={`bs${leaving ? " closing" : ""}${className ? ` ${className}` : ""}`}
        style={sheetStyle}
        role={role}
        aria-label={label}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
      >
        <div className="bs-grab" aria-hidden="true" />
        {children}
      </div>
    </>,
    document.body,
  );
}

export const PALETTE_ORDER = ["rose", "orange", "honey", "olive", "sky", "indigo", "plum", "clay", "slate"] as const;

export function isPaletteColor(c: unknown): c is (typeof PALETTE_ORDER)[number] {
  return typeof c === "string" && (PALETTE_ORDER as readonly string[]).includes(c);
}

export function colorClass(c: string | null | undefined): string {
  return isPaletteColor(c) ? `c-${c}` : "";
}

export function Swatch({ color, selected, onSelect }: { color: string | null; selected?: boolean; onSelect?: (c: string | null) => void }) {
  const cls = `swatch ${color ? colorClass(color) : "none"}${selected ? " sel" : ""}`;
  if (!onSelect) return <span className={cls} />;
  return (
    <button
      type="button"
      className={cls}
      aria-label={color ? `Цвет: ${color}` : "Без цвета"}
      aria-pressed={!!selected}
      onClick={() => onSelect(color)}
    />
  );
}

export function SwatchRow({ value, onSelect }: { value: string | null; onSelect: (c: string) => void }) {
  return (
    <span className="sw-grid">
      {PALETTE_ORDER.map((c) => (
        <Swatch key={c} color={c} selected={value === c} onSelect={() => onSelect(c)} />
      ))}
    </span>
  );
}

export const IMPORTANCE_LABELS: Record<number, string> = { 1: "Обычная", 2: "Заметная", 3: "Важная", 4: "Срочная" };

export function ImportanceBars({
  level, caption, selected, bare, onSelect,
}: { level: number; caption?: string; selected?: boolean; bare?: boolean; onSelect?: (level: number) => void }) {
  const bars = (
    <>
      <span className={`imp l${level}${bare ? " bare" : ""}`} aria-hidden="true">
        {[1, 2, 3, 4].map((i) => <i key={i} className={i <= level ? "on" : ""} />)}
      </span>
      {caption && <span className="cap">{caption}</span>}
    </>
  );
  if (!onSelect) return <span className="imp-w">{bars}</span>;
  return (
    <button
      type="button"
      className={`imp-b${selected ? " sel" : ""}`}
      aria-label={`Важность ${level}`}
      aria-pressed={!!selected}
      onClick={() => onSelect(level)}
    >
      {bars}
    </button>
  );
}

// Choosing the chosen level again clears the importance.
export function nextImportance(current: number, chosen: number): number {
  return chosen === current ? 0 : chosen;
}

export function ImportancePicker({ value, onSelect }: { value: number; onSelect: (level: number) => void }) {
  return (
    <span className="imp-pick">
      {[1, 2, 3, 4].map((l) => (
        <ImportanceBars
          key={l}
          level={l}
          selected={value === l}
          caption={value === l ? IMPORTANCE_LABELS[l] : undefined}
          onSelect={(chosen) => onSelect(nextImportance(value, chosen))}
        />
      ))}
    </span>
  );
}

export function Checkbox({
  checked, mixed, disabled, label, onChange,
}: { checked: boolean; mixed?: boolean; disabled?: boolean; label: string; onChange: (checked: boolean) => void }) {
  return (
    <button
      type="button"
      role="checkbox"
      className={`cb${checked ? " on" : ""}${mixed ? " mix" : ""}`}
      aria-checked={mixed ? "mixed" : checked}
      aria-label={label}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onChange(!checked);
      }}
    >
      {checked && !mixed && <IconCheck />}
    </button>
  );
}

export function Switch({
  on, label, disabled, caption, onChange,
}: { on: boolean; label: string; disabled?: boolean; caption?: string; onChange: (on: boolean, el: HTMLElement) => void }) {
  return (
    <label className="switch-row">
      <button
        type="button"
        role="switch"
        className={`switch${on ? " on" : ""}`}
        aria-checked={on}
        aria-label={label}
        disabled={disabled}
        onClick={(e) => onChange(!on, e.currentTarget)}
      />
      {caption && <span>{caption}</span>}
    </label>
  );
}

export function Segmented<T extends string | number>({
  options, value, label, onChange,
}: { options: { value: T; label: string; title?: string }[]; value: T; label: string; onChange: (v: T) => void }) {
  return (
    <div role="group" aria-label={label} className="seg">
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          aria-pressed={o.value === value}
          aria-label={o.title}
          className={o.value === value ? "on" : ""}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export { isEditableTarget } from "../../lib/keys";
