// The text controls of the screens, all in the one field style of the kit: a one-line field,
// a multi-line one, a search field with its magnifier and key hint, and a button that shows
// a chosen value and opens the choice.

import { type ComponentProps, type CSSProperties, type ReactNode, useRef } from "react";
import { IconChevronDown, IconSearch } from "../icons";
import { Kbd } from "./kit";

const joined = (...names: (string | false | undefined)[]) => names.filter(Boolean).join(" ");

// Every other property, the ref among them, is the input's own.
export function TextField({ invalid = false, className, ...input }: ComponentProps<"input"> & { invalid?: boolean }) {
  return <input className={joined("field", invalid && "bad", className)} aria-invalid={invalid || undefined} {...input} />;
}

export function TextArea({ className, ...area }: ComponentProps<"textarea">) {
  return <textarea className={joined("field-area", className)} {...area} />;
}

// The class and style belong to the visible box, which holds the magnifier, the input and
// the hint (a press anywhere on it reaches the input); everything else is the input's.
export function SearchField({
  hint, className, style, type = "search", ...input
}: ComponentProps<"input"> & { hint?: ReactNode }) {
  return (
    <label className={joined("field field-search", className)} style={style}>
      <IconSearch aria-hidden="true" />
      <input type={type} {...input} />
      {hint && <Kbd>{hint}</Kbd>}
    </label>
  );
}

// `openAt` is what the screen's open pop-up is anchored at: when that is this button, the
// button shows itself open.
export function SelectButton({
  value, label, width, openAt = null, onClick,
}: { value: ReactNode; label: string; width?: number; openAt?: unknown; onClick: (button: HTMLButtonElement) => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const style: CSSProperties | undefined = width === undefined ? undefined : { width };
  const open = openAt !== null && openAt === button.current;
  return (
    <button
      ref={button}
      type="button"
      className={open ? "select is-open" : "select"}
      aria-label={label}
      aria-expanded={open}
      style={style}
      onClick={(e) => onClick(e.currentTarget)}
    >
      <span className="select-v">{value}</span>
      <IconChevronDown aria-hidden="true" />
    </button>
  );
}
