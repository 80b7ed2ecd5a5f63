// The Templates screen: the template list beside the opened template or run, one selection
// bar for picked templates and runs, and the menus and attach picker of both.

import "../../styles/templates.css";
import { useMemo, useState } from "react";
import { AttachTaskPicker } from "../../components/AttachTaskPicker";
import { PageHeader } from "../../components/PageHeader";
import { SidePanel } from "../../components/SidePanel";
import { SelectionBar, useMultiPick } from "../../components/multiPick";
import { IconClose, IconMoreVertical } from "../../components/icons";
import { useAttachPicker } from "../../components/useAttachPicker";
import { useNarrowScreen } from "../../lib/screen";
import { type Anchor, Badge, Button, useOverlayClose } from "../../components/ui/kit";
import { TemplateDetail } from "./TemplateDetail";
import { TemplateList } from "./TemplateList";
import { type MenuState, RunItemMenu, RunMenu, TemplateItemMenu, TemplateMenu } from "./TemplateMenus";
import { RUN_MENU_TEMPLATE_NAME, templatesBadge } from "./templateText";
import { type Opened, useTemplates } from "./useTemplates";

export function TemplatesPage() {
  const narrow = useNarrowScreen();
  const [detailShown, setDetailShown] = useState(false);
  const data = useTemplates(() => setDetailShown(true));
  const { templates, opened, detail, actions } = data;
  const [creating, setCreating] = useState(false);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [suggested, setSuggested] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [attachTo, setAttachTo] = useState<{ runId: string; anchor: Anchor } | null>(null);
  const picker = useAttachPicker("run", attachTo?.runId ?? null);
  useOverlayClose(() => setDetailShown(false), narrow && detailShown);

  const templateIds = useMemo(() => templates.map((t) => t.template.id), [templates]);
  const runIds = useMemo(() => {
    const ids = templates.flatMap((t) => (t.runningRunId ? [t.runningRunId] : []));
    if (detail?.kind === "template") ids.push(...detail.view.runs.map((r) => r.run.id));
    return ids;
  }, [templates, detail]);
  const templatePick = useMultiPick(templateIds, actions.deleteTemplates);
  const runPick = useMultiPick(runIds, actions.deleteRuns);
  // The two picks exclude each other; the opened entry is the anchor of a Ctrl click.
  const pickTemplate = (id: string) => {
    runPick.clear();
    templatePick.toggle(id, opened?.kind === "template" ? opened.id : null);
  };
  const pickRun = (id: string) => {
    templatePick.clear();
    runPick.toggle(id, opened?.kind === "run" ? opened.id : null);
  };

  const open = (entry: Opened) => {
    setSuggested(null);
    data.open(entry);
  };
  const toggleFold = (key: string) => setFolded((s) => {
    const next = new Set(s);
    if (!next.delete(key)) next.add(key);
    return next;
  });
  const running = templates.filter((t) => t.runningRunId).length;
  const pickedCount = templatePick.picked.length + runPick.picked.length;
  const menuTemplate = menu?.kind === "template" ? templates.find((t) => t.template.id === menu.id) : undefined;

  const notice = data.notice && (
    <div className="tp-notice" role="alert">
      <span>{data.notice}</span>
      <Button variant="ghost" size="sm" icon aria-label="Скрыть" onClick={data.clearNotice}><IconClose /></Button>
    </div>
  );
  const bar = pickedCount > 0 && (
    <SelectionBar
      count={pickedCount}
      onDelete={() => {
        templatePick.remove();
        runPick.remove();
      }}
      onClear={() => {
        templatePick.clear();
        runPick.clear();
      }}
    />
  );
  const list = (
    <TemplateList
      templates={templates}
      reads={data.listReads}
      opened={opened}
      pickedTemplates={templatePick.picked}
      pickedRuns={runPick.picked}
      creating={creating}
      renamingId={renamingId}
      onStartCreate={() => setCreating(true)}
      onCreate={(name) => actions.createTemplate(name).then(() => setCreating(false))}
      onCancelCreate={() => setCreating(false)}
      onRename={(id, name) => actions.renameTemplate(id, name).then(() => setRenamingId(null))}
      onCancelRename={() => setRenamingId(null)}
      onOpen={open}
      onPickTemplate={pickTemplate}
      onPickRun={pickRun}
      onMenu={(id, anchor) => setMenu({ kind: "template", id, anchor })}
      onMove={actions.moveTemplate}
    />
  );
  const detailPane = (
    <TemplateDetail
      opened={opened}
      detail={detail}
      reads={data.viewReads}
      actions={actions}
      folded={folded}
      onToggleFold={toggleFold}
      suggested={suggested}
      onSuggest={setSuggested}
      pickedRuns={runPick.picked}
      onPickRun={pickRun}
      onOpen={open}
      onTemplateMenu={(id, anchor) => setMenu({ kind: "template", id, anchor })}
      onTemplateItemMenu={(item, anchor) => setMenu({ kind: "templateItem", item, anchor })}
      onRunMenu={(id, anchor) => setMenu({ kind: "run", id, anchor })}
      onRunItemMenu={(item, templateAlive, anchor) => setMenu({ kind: "runItem", item, templateAlive, anchor })}
      onNewTemplate={() => {
        setCreating(true);
        setDetailShown(false);
      }}
      onRenameInList={setRenamingId}
    />
  );

  const closeMenu = () => setMenu(null);
  const overlays = (
    <>
      {menu?.kind === "template" && menuTemplate && (
        <TemplateMenu
          summary={menuTemplate}
          anchor={menu.anchor}
          onClose={closeMenu}
          onUse={() => actions.startRun(menu.id)}
          onRename={() => {
            setRenamingId(menu.id);
            setDetailShown(false);
          }}
          onDuplicate={() => actions.duplicateTemplate(menu.id)}
          onDelete={() => actions.deleteTemplate(menu.id)}
        />
      )}
      {menu?.kind === "templateItem" && (
        <TemplateItemMenu anchor={menu.anchor} onClose={closeMenu} onDelete={() => actions.deleteItem(menu.item.id)} />
      )}
      {menu?.kind === "runItem" && (
        <RunItemMenu
          item={menu.item}
          templateAlive={menu.templateAlive}
          anchor={menu.anchor}
          onClose={closeMenu}
          onToTemplate={() => {
            actions.itemToTemplate(menu.item.id);
            if (suggested === menu.item.id) setSuggested(null);
          }}
          onDelete={() => actions.deleteRunItem(menu.item.id)}
        />
      )}
      {menu?.kind === "run" && (
        <RunMenu
          anchor={menu.anchor}
          onClose={closeMenu}
          onOpen={() => open({ kind: "run", id: menu.id })}
          onSaveAsTemplate={() => {
            // runToTemplate puts a refusal in the screen's notice itself.
            actions.runToTemplate(menu.id, RUN_MENU_TEMPLATE_NAME).then((t) => setRenamingId(t.id)).catch(() => {});
          }}
          onAttach={() => setAttachTo({ runId: menu.id, anchor: menu.anchor })}
          onDelete={() => actions.deleteRun(menu.id)}
        />
      )}
      {attachTo && (
        <AttachTaskPicker
          kind="run"
          query={picker.query}
          onQuery={picker.setQuery}
          tasks={picker.tasks}
          folders={picker.folders}
          attached={picker.attached}
          onToggle={picker.toggle}
          onClose={() => setAttachTo(null)}
          anchor={attachTo.anchor}
          style={{ width: 380 }}
        />
      )}
    </>
  );

  const badge = <Badge>{templatesBadge(templates.length, running)}</Badge>;
  if (narrow && detailShown && opened) {
    const title = detail?.kind === "template"
      ? detail.view.template.name
      : detail?.kind === "run" ? detail.view.run.name || detail.view.templateName : "";
    return (
      <div className="screen tp">
        <PageHeader
          title={title}
          back={{ label: "К шаблонам", onBack: () => setDetailShown(false), caption: opened.kind === "template" ? "Шаблон" : "Прогон" }}
          actions={
            <Button
              aria-label="Ещё"
              onClick={(e) => setMenu(opened.kind === "template"
                ? { kind: "template", id: opened.id, anchor: e.currentTarget }
                : { kind: "run", id: opened.id, anchor: e.currentTarget })}
            >
              <IconMoreVertical />
            </Button>
          }
        />
        {bar}
        {notice}
        {detailPane}
        {overlays}
      </div>
    );
  }
  if (narrow) {
    return (
      <div className="screen tp">
        <PageHeader title="Шаблоны" badge={badge} />
        {bar}
        {notice}
        {opened ? list : detailPane}
        {overlays}
      </div>
    );
  }
  return (
    <div className="screen tp">
      <PageHeader title="Шаблоны" badge={badge} />
      {bar}
      {notice}
      <div className="tp-body">
        <SidePanel id="templates" defaultWidth={272}>{list}</SidePanel>
        {detailPane}
      </div>
      {overlays}
    </div>
  );
}
