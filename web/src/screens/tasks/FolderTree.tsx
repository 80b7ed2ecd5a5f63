// The folder tree of the Tasks screen: "Без папки", then each folder with its open-task
// count, renamed in place, with the folder menu (new folder or subfolder, rename, delete).
// A name stays in its field until the core took it. The tree sits in a resizable side panel
// on wide windows and fills the screen on narrow ones.

import { useDraggable, useDroppable } from "@dnd-kit/core";
import { type ReactNode, useRef, useState } from "react";
import { SidePanel } from "../../components/SidePanel";
import { touchDragProps } from "../../components/dragSensors";
import { RefusalLine, useSentText } from "../../components/sentText";
import { IconFolderAdd } from "../../components/icons";
import { TextField } from "../../components/ui/fields";
import { type Anchor, Button, MenuItem, MenuSeparator, PopoverMenu } from "../../components/ui/kit";
import { type Folder, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { FOLDER_END_ID, type FolderHint, folderDragId, folderTargetId } from "./dragDrop";
import { DropZone, type Dragging } from "./taskDrag";

export type FolderMenuAt = { id: string | null; anchor: Anchor };

// What the tree edits: a folder being named, a folder being renamed, the open folder menu.
// The menu opens from the narrow list's header too, where the tree is not shown.
export function useFolderEditing() {
  const [creating, setCreating] = useState<{ parentId: string | null } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<FolderMenuAt | null>(null);
  return { creating, setCreating, renaming, setRenaming, menu, setMenu };
}

export type FolderEditing = ReturnType<typeof useFolderEditing>;

function FolderPane({ narrow, children }: { narrow: boolean; children: ReactNode }) {
  if (narrow) return <>{children}</>;
  return <SidePanel id="folders" defaultWidth={248}>{children}</SidePanel>;
}

export function FolderTree({
  narrow, folders, counts, folderId, dragging, overId, hint, editing, onSelect,
}: {
  narrow: boolean;
  folders: Folder[];
  counts: Map<string, number>;
  folderId: string | null;
  dragging: Dragging;
  overId: string | null;
  hint: FolderHint | null;
  editing: FolderEditing;
  onSelect: (id: string | null) => void;
}) {
  const { creating, setCreating, renaming, setRenaming, setMenu } = editing;
  return (
    <FolderPane narrow={narrow}>
      <nav
        className="ft"
        aria-label="Папки"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ id: null, anchor: { x: e.clientX, y: e.clientY } });
        }}
      >
        <div className="head-row">
          <h2 className="h3">Папки</h2>
          <Button variant="ghost" icon size="sm" aria-label="Новая папка" onClick={() => setCreating({ parentId: null })}><IconFolderAdd /></Button>
        </div>
        <FolderRow
          id={null} name="Без папки" count={counts.get("") ?? 0} level={0} active={folderId === null}
          dropTarget={dragging?.kind === "task" && overId === folderTargetId(null)}
          onSelect={() => onSelect(null)}
        />
        <hr />
        {folders.map((f) => (
          <div key={f.id}>
            {renaming === f.id ? (
              <FolderNameInput
                initial={f.name}
                label={`Название папки «${f.name}»`}
                onDone={(name) => api.folderRename(f.id, name).then(() => setRenaming(null))}
                onCancel={() => setRenaming(null)}
              />
            ) : (
              <FolderRow
                id={f.id} name={f.name} count={counts.get(f.id) ?? 0} level={f.parentId ? 1 : 0} active={folderId === f.id}
                dropTarget={dragging?.kind === "task" && overId === folderTargetId(f.id)}
                hint={hint && hint.target === f.id ? hint.zone : null}
                lifted={dragging?.kind === "folder" && dragging.id === f.id}
                onSelect={() => onSelect(f.id)}
                onRename={() => setRenaming(f.id)}
                onMenu={(x, y) => setMenu({ id: f.id, anchor: { x, y } })}
              />
            )}
            {creating && creating.parentId === f.id && (
              <FolderNameInput
                label="Название новой подпапки"
                onDone={(name) => api.folderCreate(name, f.id).then(() => setCreating(null))}
                onCancel={() => setCreating(null)}
              />
            )}
          </div>
        ))}
        {creating && creating.parentId === null && (
          <FolderNameInput
            label="Название новой папки"
            onDone={(name) => api.folderCreate(name, null).then(() => setCreating(null))}
            onCancel={() => setCreating(null)}
          />
        )}
        <DropZone id={FOLDER_END_ID} />
      </nav>
    </FolderPane>
  );
}

// `onDeleted` runs once the delete is sent, for the folder the screen shows.
export function FolderMenu({
  folders, editing, onDeleted,
}: { folders: Folder[]; editing: FolderEditing; onDeleted: (id: string) => void }) {
  const { menu, setMenu, setCreating, setRenaming } = editing;
  if (!menu) return null;
  return (
    <PopoverMenu
      anchor={menu.anchor}
      label={menu.id ? "Действия с папкой" : "Папки"}
      onClose={() => setMenu(null)}
    >
      {menu.id === null && (
        <MenuItem onSelect={() => { setCreating({ parentId: null }); setMenu(null); }}>Новая папка</MenuItem>
      )}
      {menu.id !== null && !folders.find((f) => f.id === menu.id)?.parentId && (
        <MenuItem onSelect={() => { setCreating({ parentId: menu.id }); setMenu(null); }}>Новая подпапка</MenuItem>
      )}
      {menu.id !== null && (
        <>
          <MenuItem onSelect={() => { setRenaming(menu.id); setMenu(null); }}>Переименовать</MenuItem>
          <MenuSeparator />
          <MenuItem
            danger
            onSelect={() => {
              const id = menu.id!;
              reported(() => api.folderDelete(id));
              onDeleted(id);
              setMenu(null);
            }}
          >
            Удалить папку
          </MenuItem>
        </>
      )}
    </PopoverMenu>
  );
}

function FolderRow({
  id, name, count, level, active, dropTarget, hint, lifted, onSelect, onRename, onMenu,
}: {
  id: string | null;
  name: string;
  count: number;
  level: number;
  active: boolean;
  dropTarget: boolean;
  hint?: "before" | "into" | "after" | null;
  lifted?: boolean;
  onSelect: () => void;
  onRename?: () => void;
  onMenu?: (x: number, y: number) => void;
}) {
  const drop = useDroppable({ id: folderTargetId(id) });
  const folderDrop = useDroppable({ id: id ? folderDragId(id) : "folder-drag:none", disabled: !id });
  const drag = useDraggable({ id: id ? folderDragId(id) : "folder-drag-none", disabled: !id });
  const ref = (el: HTMLElement | null) => {
    drop.setNodeRef(el);
    folderDrop.setNodeRef(el);
    drag.setNodeRef(el);
  };
  const cls = ["fi"];
  if (active) cls.push("sel");
  if (dropTarget || hint === "into") cls.push("is-drop");
  if (hint === "before") cls.push("drop-before");
  if (hint === "after") cls.push("drop-after");
  if (lifted) cls.push("lifted");
  return (
    <button
      ref={ref}
      type="button"
      className={cls.join(" ")}
      style={{ paddingLeft: 10 + 16 * level }}
      aria-current={active || undefined}
      {...(id ? drag.listeners : {})}
      {...(id ? drag.attributes : {})}
      {...touchDragProps(active && id !== null)}
      onClick={onSelect}
      onDoubleClick={onRename}
      onContextMenu={(e) => {
        if (!onMenu) return;
        e.preventDefault();
        e.stopPropagation();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <span className="nm">{name}</span>
      {count > 0 && <span className="n">{count}</span>}
    </button>
  );
}

// Stays open with the typed name until the core took it, so a refused name is not lost.
function FolderNameInput({
  initial = "", label, onDone, onCancel,
}: { initial?: string; label: string; onDone: (name: string) => Promise<unknown>; onCancel: () => void }) {
  const name = useSentText(onDone, { initial, clearOnSuccess: false });
  const cancelled = useRef(false);
  return (
    <>
      <TextField
        autoFocus
        className="is-renaming"
        invalid={!!name.refusal}
        placeholder="Название папки"
        aria-label={label}
        value={name.text}
        onChange={(e) => name.change(e.target.value)}
        onBlur={() => {
          if (cancelled.current) return;
          if (!name.text.trim()) onCancel();
          else void name.send();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
          if (e.key === "Escape") {
            cancelled.current = true;
            onCancel();
          }
        }}
      />
      <RefusalLine text={name.refusal} />
    </>
  );
}
