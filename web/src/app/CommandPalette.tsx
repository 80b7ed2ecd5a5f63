// The command palette: search over tasks, notes, templates and sketches, or create a task
// or a note from the typed text.

import { useMemo, useState } from "react";
import { IconPlus, IconSearch } from "../components/icons";
import { useOverlayClose } from "../lib/overlay";
import { Kbd } from "../components/ui/kit";
import { type PaletteEntry, type PaletteItem, paletteList, readQuery, splitTitle } from "./paletteModel";

// The title with the first case-insensitive occurrence of the query marked.
export function PaletteTitle({ title, query }: { title: string; query: string }) {
  const [before, hit, after] = splitTitle(title, query);
  return <div>{before}{hit && <mark>{hit}</mark>}{after}</div>;
}

export function CommandPalette({
  items, onCreateTask, onCreateNote, onClose,
}: {
  items: PaletteItem[];
  // Both settle once the task or note is stored or refused.
  onCreateTask: (text: string) => Promise<unknown>;
  onCreateNote: (text: string) => Promise<unknown>;
  onClose: () => void;
}) {
  const [input, setInput] = useState("");
  const [active, setActive] = useState(0);
  const [refusal, setRefusal] = useState<string | null>(null);
  useOverlayClose(onClose);

  const list = useMemo(() => paletteList(items, input), [items, input]);
  const query = readQuery(input).text;
  const flat: PaletteEntry[] = [...list.creations, ...list.groups.flatMap((g) => g.entries)];

  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    if (entry.kind === "create") {
      // The palette stays open with the typed text until the task or note is stored, so a
      // refused one is not lost and its reason is shown.
      const create = entry.what === "note" ? onCreateNote : onCreateTask;
      create(entry.text).then(onClose, (error: unknown) =>
        setRefusal(error instanceof Error ? error.message : String(error)),
      );
      return;
    }
    onClose();
    entry.item.onSelect();
  };

  const onKey = (e: React.KeyboardEvent) => {
    const ctrl = e.ctrlKey || e.metaKey;
    const down = e.key === "ArrowDown" || (ctrl && (e.key === "n" || e.key === "j"));
    const up = e.key === "ArrowUp" || (ctrl && e.key === "p");
    if (down || up) {
      e.preventDefault();
      if (flat.length) setActive((a) => (a + (down ? 1 : -1) + flat.length) % flat.length);
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      setActive(e.key === "Home" ? 0 : Math.max(0, flat.length - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(flat[active]);
    }
  };

  let index = -1;
  const row = (entry: PaletteEntry) => {
    index += 1;
    const i = index;
    const selected = i === active;
    const common = {
      role: "option" as const,
      "aria-selected": selected,
      className: `pal-it${selected ? " sel" : ""}${entry.kind === "create" ? " pal-new" : ""}`,
      onPointerMove: () => setActive(i),
      onClick: () => run(entry),
    };
    if (entry.kind === "create") {
      const word = entry.primary
        ? entry.what === "note" ? "Новая записка" : "Новая задача"
        : entry.what === "task" ? "Создать задачу" : "Создать записку";
      return (
        <div key={entry.value} {...common}>
          <IconPlus />
          <div>
            {entry.primary ? (
              <div>{word} <b>{entry.text}</b></div>
            ) : (
              <div>{word} «{entry.text}»</div>
            )}
            {entry.primary && entry.what === "note" && <div className="hint">сохранится в Записки, не уводя из этого раздела</div>}
          </div>
        </div>
      );
    }
    return (
      <div key={`${entry.item.group}:${entry.item.id}`} {...common}>
        <div>
          <PaletteTitle title={entry.item.title} query={query} />
          {entry.item.hint && <div className="hint">{entry.item.hint}</div>}
        </div>
      </div>
    );
  };

  return (
    <div className="pal-scrim" onPointerDown={onClose}>
      <div className="pal" onPointerDown={(e) => e.stopPropagation()}>
        <div className="pal-in">
          <IconSearch />
          <input
            autoFocus
            value={input}
            placeholder="Найти задачу или записку; > в начале — новая записка"
            aria-label="Командная палитра"
            onChange={(e) => {
              setInput(e.target.value);
              setActive(0);
              setRefusal(null);
            }}
            onKeyDown={onKey}
          />
        </div>
        {refusal && (
          <div role="alert" className="pal-error">
            {refusal}
          </div>
        )}
        <div role="listbox" aria-label="Командная палитра" className="pal-list">
          {list.creations.map(row)}
          {list.groups.map((g) => (
            <div key={g.heading} role="group" aria-label={g.heading}>
              <div className="sec-h">{g.heading}</div>
              {g.entries.map(row)}
            </div>
          ))}
          {flat.length === 0 && <div className="empty">Ничего не нашлось</div>}
        </div>
        <div className="pal-foot">
          <Kbd>↑↓</Kbd> выбрать <Kbd>Enter</Kbd> открыть <Kbd>Esc</Kbd> закрыть
          <span className="spacer" />
          <span>&gt; в начале — записка</span>
        </div>
      </div>
    </div>
  );
}
