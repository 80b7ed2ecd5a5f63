// The four menus of the templates screen: a template, a template item, a run item, a run.

import { IconAttach, IconDelete, IconDuplicate, IconEdit, IconSave, IconSheetCheck, IconUse } from "../../components/icons";
import type { RunItem, TemplateItem, TemplateSummary } from "../../lib/api";
import { type Anchor, MenuItem, MenuSeparator, PopoverMenu } from "../../components/ui/kit";
import { runsStayCaption } from "./templateText";

export type MenuState =
  | { kind: "template"; id: string; anchor: Anchor }
  | { kind: "templateItem"; item: TemplateItem; anchor: Anchor }
  | { kind: "runItem"; item: RunItem; templateAlive: boolean; anchor: Anchor }
  | { kind: "run"; id: string; anchor: Anchor };

// Every item closes its menu after its action.
const choosing = (onClose: () => void) => (action: () => void) => () => {
  action();
  onClose();
};

export function TemplateMenu({ summary, anchor, onClose, onUse, onRename, onDuplicate, onDelete }: {
  summary: TemplateSummary;
  anchor: Anchor;
  onClose(): void;
  onUse(): void;
  onRename(): void;
  onDuplicate(): void;
  onDelete(): void;
}) {
  const choose = choosing(onClose);
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label="Шаблон" heading={{ title: `Шаблон · ${summary.template.name}` }}>
      <MenuItem icon={<IconUse />} disabled={summary.items === 0} onSelect={choose(onUse)}>Использовать</MenuItem>
      <MenuItem icon={<IconEdit />} shortcut="F2" onSelect={choose(onRename)}>Переименовать</MenuItem>
      <MenuItem icon={<IconDuplicate />} onSelect={choose(onDuplicate)}>Дублировать</MenuItem>
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger shortcut="Del" onSelect={choose(onDelete)}>Удалить шаблон</MenuItem>
      {summary.runs > 0 && <div className="menu-note">{runsStayCaption(summary.runs)}</div>}
    </PopoverMenu>
  );
}

export function TemplateItemMenu({ anchor, onClose, onDelete }: { anchor: Anchor; onClose(): void; onDelete(): void }) {
  const choose = choosing(onClose);
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label="Пункт шаблона">
      <MenuItem icon={<IconDelete />} danger onSelect={choose(onDelete)}>Удалить пункт</MenuItem>
    </PopoverMenu>
  );
}

// "Добавить в шаблон" only where it can succeed: a one-off item of a run whose template lives.
export function RunItemMenu({ item, templateAlive, anchor, onClose, onToTemplate, onDelete }: {
  item: RunItem;
  templateAlive: boolean;
  anchor: Anchor;
  onClose(): void;
  onToTemplate(): void;
  onDelete(): void;
}) {
  const choose = choosing(onClose);
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label="Пункт прогона">
      {item.isExtra && templateAlive && <MenuItem icon={<IconSave />} onSelect={choose(onToTemplate)}>Добавить в шаблон</MenuItem>}
      <MenuItem icon={<IconDelete />} danger onSelect={choose(onDelete)}>Удалить пункт</MenuItem>
    </PopoverMenu>
  );
}

export function RunMenu({ anchor, onClose, onOpen, onSaveAsTemplate, onAttach, onDelete }: {
  anchor: Anchor;
  onClose(): void;
  onOpen(): void;
  onSaveAsTemplate(): void;
  onAttach(): void;
  onDelete(): void;
}) {
  const choose = choosing(onClose);
  return (
    <PopoverMenu anchor={anchor} onClose={onClose} label="Прогон">
      <MenuItem icon={<IconSheetCheck />} onSelect={choose(onOpen)}>Открыть прогон</MenuItem>
      <MenuItem icon={<IconSave />} onSelect={choose(onSaveAsTemplate)}>Сохранить как шаблон</MenuItem>
      <MenuItem icon={<IconAttach />} onSelect={choose(onAttach)}>Прикрепить к задаче…</MenuItem>
      <MenuSeparator />
      <MenuItem icon={<IconDelete />} danger shortcut="Del" onSelect={choose(onDelete)}>Удалить прогон</MenuItem>
    </PopoverMenu>
  );
}
