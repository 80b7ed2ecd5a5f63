// The small editing pieces the template editor and the run view share: the inline name
// field, a section header and the add row.

import { type ReactNode, useEffect, useRef, useState } from "react";
import { IconChevronDown, IconChevronRight, IconPlus } from "../../components/icons";
import { Kbd } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { hiddenItemsLabel } from "./templateText";

export const RENAME_TIP = "Двойной щелчок — переименовать";

// onDone may answer a promise: while it is pending the field takes no second commit, and
// when it is refused the typed text stays (a kept-open field gets it back), so the user
// can correct it instead of typing it again.
export type InlineNameInputProps = {
  value: string;
  placeholder?: string;
  onDone(text: string): void | Promise<unknown>;
  onCancel(): void;
  keepOpen?: boolean;
  className?: string;
};

export function InlineNameInput({ value, placeholder, onDone, onCancel, keepOpen = false, className }: InlineNameInputProps) {
  const [text, setText] = useState(value);
  const field = useRef<HTMLInputElement>(null);
  // Escape closes the field; the loss of focus that follows must not commit.
  const escaped = useRef(false);
  const busy = useRef(false);
  // A field that closes after its commit takes no second one from the blur of its removal.
  const finished = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    field.current?.focus();
    field.current?.select();
    return () => {
      alive.current = false;
    };
  }, []);

  const commit = (viaEnter: boolean) => {
    if (escaped.current || busy.current || finished.current) return;
    const trimmed = text.trim();
    if (trimmed === "" || trimmed === value.trim()) {
      // An add row takes Enter on nothing as done too: it stays open, empty.
      if (keepOpen && viaEnter) {
        setText("");
        return;
      }
      onCancel();
      return;
    }
    const answer = onDone(trimmed);
    const clears = keepOpen && viaEnter;
    if (clears) setText("");
    if (!keepOpen) finished.current = true;
    if (!answer) return;
    busy.current = true;
    answer.then(
      () => {
        busy.current = false;
      },
      () => {
        busy.current = false;
        finished.current = false;
        if (alive.current && clears) setText((now) => (now === "" ? text : now));
      },
    );
  };

  return (
    <TextField
      ref={field}
      className={className ? `tp-name ${className}` : "tp-name"}
      aria-label={placeholder ?? "Название"}
      placeholder={placeholder}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onBlur={() => commit(false)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          commit(true);
          field.current?.focus();
        } else if (e.key === "Escape") {
          e.preventDefault();
          escaped.current = true;
          onCancel();
        }
      }}
    />
  );
}

export type SectionHeaderProps = {
  title: string;
  count: number;
  open: boolean;
  onToggle(): void;
  onRename?: (title: string) => void | Promise<unknown>;
  extra?: ReactNode;
  dropMark?: boolean;
};

export function SectionHeader({ title, count, open, onToggle, onRename, extra, dropMark }: SectionHeaderProps) {
  const [renaming, setRenaming] = useState(false);
  return (
    <div className={`sec-h tp-sec${dropMark ? " drop" : ""}`}>
      <button type="button" className="btn btn-ghost btn-icon btn-sm" aria-label={open ? "Свернуть" : "Развернуть"} aria-expanded={open} onClick={onToggle}>
        {open ? <IconChevronDown /> : <IconChevronRight />}
      </button>
      {renaming && onRename ? (
        <InlineNameInput
          value={title}
          placeholder="Название секции"
          onDone={(next) => {
            const answer = onRename(next);
            return answer ? answer.then(() => setRenaming(false)) : setRenaming(false);
          }}
          onCancel={() => setRenaming(false)}
        />
      ) : (
        <h3 className="tp-sec-title" title={onRename ? RENAME_TIP : undefined} onDoubleClick={onRename ? () => setRenaming(true) : undefined}>
          {title}
        </h3>
      )}
      <span className="hint">{open ? count : hiddenItemsLabel(count)}</span>
      {extra}
      <span className="tp-rule" aria-hidden="true" />
    </div>
  );
}

export function AddItemRow({ onAdd, openAtFirst = false }: { onAdd(text: string): void | Promise<unknown>; openAtFirst?: boolean }) {
  const [open, setOpen] = useState(openAtFirst);
  if (!open) {
    return (
      <button type="button" className="it tp-add" onClick={() => setOpen(true)}>
        <IconPlus /> Добавить пункт
      </button>
    );
  }
  return (
    <div className="it tp-add open">
      <InlineNameInput value="" placeholder="Пункт, или #Секция" keepOpen onDone={onAdd} onCancel={() => setOpen(false)} />
      <span className="hint"><Kbd>Enter</Kbd> — ещё</span>
    </div>
  );
}
