// The opened run: its template, name and day, progress, the actions of an open or a
// finished run, and its items grouped by section title in two columns.

import { useEffect, useState } from "react";
import { IconCheck, IconGrip, IconMoreHorizontal } from "../../components/icons";
import type { RunItem, RunView } from "../../lib/api";
import { type Anchor, Button, Checkbox } from "../../components/ui/kit";
import { type RunGroup, balanceColumns, groupRunItems } from "./checklistLayout";
import { AddItemRow, InlineNameInput, RENAME_TIP, SectionHeader } from "./editorParts";
import {
  UNTITLED_RUN, finishedLabel, isComplete, progressPercent, runCountText, runDateLong, suggestionText,
} from "./templateText";

export type RunEditorProps = {
  view: RunView;
  folded: ReadonlySet<string>;
  suggested: string | null;
  onToggleSection(title: string): void;
  onOpenTemplate(): void;
  onMenu(anchor: HTMLElement): void;
  onRename(name: string): void | Promise<unknown>;
  onCheck(item: RunItem, checked: boolean): void;
  onCheckAll(checked: boolean): void;
  onAdd(sectionTitle: string | null, text: string): void | Promise<unknown>;
  onItemMenu(item: RunItem, anchor: Anchor): void;
  onAcceptSuggestion(item: RunItem): void;
  onDismissSuggestion(): void;
  onFinish(finished: boolean): void;
  onSaveAsTemplate(): void;
};

export function RunEditor(p: RunEditorProps) {
  const { run, items, done, total } = p.view;
  const finished = run.finishedAt !== null;
  const [renaming, setRenaming] = useState(false);
  useEffect(() => setRenaming(false), [run.id]);
  const [left, right] = balanceColumns(groupRunItems(items), (g) => g.title !== null);

  const column = (groups: RunGroup[]) => (
    <div className="tp-col">
      {groups.map((g) => {
        const open = !p.folded.has(g.key);
        return (
          <section key={g.key} className="tp-group" aria-label={g.title ?? "Без секции"}>
            {g.title !== null && (
              <SectionHeader title={g.title} count={g.items.length} open={open} onToggle={() => p.onToggleSection(g.key)} />
            )}
            {open && g.items.map((item) => (
              <div key={item.id}>
                <RunItemRow item={item} finished={finished} onCheck={(c) => p.onCheck(item, c)} onMenu={(anchor) => p.onItemMenu(item, anchor)} />
                {p.suggested === item.id && (
                  <div className="suggest" role="group" aria-label="Добавить в шаблон">
                    <span>{suggestionText(g.title)}</span>
                    <Button size="sm" variant="primary" onClick={() => p.onAcceptSuggestion(item)}>В шаблон</Button>
                    <Button size="sm" variant="ghost" onClick={p.onDismissSuggestion}>Не надо</Button>
                  </div>
                )}
              </div>
            ))}
            {/* A leading "#" means nothing in a run: the text goes as it is. */}
            {open && !finished && <AddItemRow onAdd={(text) => p.onAdd(g.title, text)} />}
          </section>
        );
      })}
    </div>
  );

  return (
    <article className={`tp-detail${finished ? " finished" : ""}`} aria-label="Прогон">
      <div className="tp-top">
        <span className="badge kind-pill">Прогон шаблона</span>
        {p.view.templateAlive ? (
          <button type="button" className="btn btn-ghost btn-sm tp-link" onClick={p.onOpenTemplate}>{p.view.templateName}</button>
        ) : (
          <span className="tp-link">{p.view.templateName}</span>
        )}
        <Button variant="ghost" icon aria-label="Действия с прогоном" onClick={(e) => p.onMenu(e.currentTarget)}>
          <IconMoreHorizontal />
        </Button>
      </div>
      <div className="tp-title-row">
        {renaming ? (
          <InlineNameInput
            value={run.name ?? ""}
            placeholder="Название необязательно"
            onDone={(name) => {
              const answer = p.onRename(name);
              return answer ? answer.then(() => setRenaming(false)) : setRenaming(false);
            }}
            onCancel={() => setRenaming(false)}
          />
        ) : (
          <h2 className={`tp-title h-title${run.name ? "" : " untitled"}`} title={RENAME_TIP} onDoubleClick={() => setRenaming(true)}>
            {run.name || UNTITLED_RUN}
          </h2>
        )}
        <span className="hint">{runDateLong(run.runDate)}</span>
      </div>
      <div className="tp-progress">
        <span className={`rprog${isComplete(done, total) ? " complete" : ""}`}>
          <i style={{ width: `${progressPercent(done, total)}%` }} />
        </span>
        <span className="tp-count">{runCountText(done, total)}</span>
        {finished ? (
          <span className="badge stamp"><IconCheck /> {finishedLabel(run.finishedAt)}</span>
        ) : (
          <span className="hint">осталось {total - done}</span>
        )}
      </div>
      <div className="tp-actions">
        {finished ? (
          <>
            <Button onClick={() => p.onFinish(false)}>Открыть снова</Button>
            <Button onClick={p.onSaveAsTemplate}>Сохранить как шаблон</Button>
            <span className="hint">В истории. Галочки больше не меняются</span>
          </>
        ) : (
          <>
            <Button onClick={() => p.onCheckAll(true)}>Отметить всё</Button>
            <Button onClick={() => p.onCheckAll(false)}>Сбросить</Button>
            <Button onClick={p.onSaveAsTemplate}>Сохранить как шаблон</Button>
            <Button variant="primary" onClick={() => p.onFinish(true)}>Завершить прогон</Button>
          </>
        )}
      </div>
      {items.length > 0 && (
        <div className="body2">
          {column(left)}
          {column(right)}
        </div>
      )}
    </article>
  );
}

function RunItemRow({ item, finished, onCheck, onMenu }: { item: RunItem; finished: boolean; onCheck(checked: boolean): void; onMenu(anchor: Anchor): void }) {
  return (
    <div
      className={`it tp-item${item.checked ? " done" : ""}`}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className="tp-grip" aria-hidden="true"><IconGrip /></span>
      <Checkbox checked={item.checked} disabled={finished} label={`Отметить «${item.text}»`} onChange={onCheck} />
      <span className="tp-text">{item.text}</span>
      {item.isExtra && <span className="oneoff hint">только здесь</span>}
      <button
        type="button"
        className="btn btn-ghost btn-icon btn-sm"
        aria-label="Действия"
        onClick={(e) => {
          onMenu(e.currentTarget);
        }}
      >
        <IconMoreHorizontal />
      </button>
    </div>
  );
}
