// The right side of the templates screen: the opened template with its runs, the opened
// run, or the empty state; each wired to the screen's commands.

import type { RunItem, TemplateItem } from "../../lib/api";
import type { Anchor } from "../../components/ui/kit";
import { RunEditor } from "./RunEditor";
import { RunHistory } from "./RunHistory";
import { TemplateEditor } from "./TemplateEditor";
import { TemplatesEmpty } from "./TemplatesEmpty";
import { runFromTemplateName } from "./templateText";
import type { Detail, Opened, TemplateActions } from "./useTemplates";

export type TemplateDetailProps = {
  opened: Opened | null;
  detail: Detail | null;
  reads: number;
  actions: TemplateActions;
  folded: ReadonlySet<string>;
  onToggleFold(key: string): void;
  suggested: string | null;
  onSuggest(id: string | null): void;
  pickedRuns: readonly string[];
  onPickRun(id: string): void;
  onOpen(entry: Opened): void;
  onTemplateMenu(id: string, anchor: Anchor): void;
  onTemplateItemMenu(item: TemplateItem, anchor: Anchor): void;
  onRunMenu(id: string, anchor: Anchor): void;
  onRunItemMenu(item: RunItem, templateAlive: boolean, anchor: Anchor): void;
  onNewTemplate(): void;
  onRenameInList(id: string): void;
};

export function TemplateDetail(p: TemplateDetailProps) {
  const { actions: a, detail } = p;
  // createTemplate puts a refusal in the screen's notice itself.
  if (!p.opened) return <TemplatesEmpty onNew={p.onNewTemplate} onExample={(name) => void a.createTemplate(name).catch(() => {})} />;
  // The opened entry's view is still on its way.
  if (!detail) return <div className="tp-detail" />;

  if (detail.kind === "template") {
    const view = detail.view;
    const id = view.template.id;
    return (
      <div className="tp-pane">
        <TemplateEditor
          view={view}
          reads={p.reads}
          folded={p.folded}
          onToggleSection={p.onToggleFold}
          onUse={() => a.startRun(id)}
          onMenu={(anchor) => p.onTemplateMenu(id, anchor)}
          onRename={(name) => a.renameTemplate(id, name)}
          onDescription={(text) => a.describeTemplate(id, text)}
          onSectionRename={(sectionId, title) => a.renameSection(sectionId, title)}
          onItemRename={(itemId, text) => a.renameItem(itemId, text)}
          onItemMenu={p.onTemplateItemMenu}
          onAddItem={(sectionId, text) => a.addItem(id, sectionId, text)}
          onAddSection={(title) => a.addSection(id, title)}
          onMoveItem={a.moveItem}
        />
        <RunHistory
          runs={view.runs}
          picked={p.pickedRuns}
          onOpen={(runId) => p.onOpen({ kind: "run", id: runId })}
          onPick={p.onPickRun}
          onMenu={p.onRunMenu}
        />
      </div>
    );
  }

  const view = detail.view;
  const runId = view.run.id;
  return (
    <div className="tp-pane">
      <RunEditor
        view={view}
        folded={p.folded}
        suggested={p.suggested}
        onToggleSection={p.onToggleFold}
        onOpenTemplate={() => p.onOpen({ kind: "template", id: view.run.templateId })}
        onMenu={(anchor) => p.onRunMenu(runId, anchor)}
        onRename={(name) => a.renameRun(runId, name)}
        onCheck={(item, checked) => a.checkItem(item.id, checked)}
        onCheckAll={(checked) => a.checkAll(runId, checked)}
        onAdd={(sectionTitle, text) =>
          a.addRunItem(runId, sectionTitle, text).then((item) => {
            // A run whose template is gone has nowhere to take the item to.
            if (view.templateAlive) p.onSuggest(item.id);
          })}
        onItemMenu={(item, point) => p.onRunItemMenu(item, view.templateAlive, point)}
        onAcceptSuggestion={(item) => {
          a.itemToTemplate(item.id);
          p.onSuggest(null);
        }}
        onDismissSuggestion={() => p.onSuggest(null)}
        onFinish={(finished) => a.finishRun(runId, finished)}
        onSaveAsTemplate={() => {
          a.runToTemplate(runId, runFromTemplateName(view.templateName))
            .then((t) => p.onRenameInList(t.id))
            // runToTemplate puts a refusal in the screen's notice itself.
            .catch(() => {});
        }}
      />
    </div>
  );
}
