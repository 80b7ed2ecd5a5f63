// The sketch editor: the drawing editor inside the program's own chrome (header, tool bar,
// zoom and history bar, export panel), with autosave. Loaded with the drawing editor as a
// script of its own the first time a sketch opens.
import "./SketchCanvas.css";
import { useCallback, useEffect, useRef, useState } from "react";
import { Excalidraw } from "@excalidraw/excalidraw";
import type { ExcalidrawImperativeAPI } from "@excalidraw/excalidraw/types";
import { IconChevronLeft, IconExport, IconMoreHorizontal, IconRedo, IconUndo } from "../../components/icons";
import { api } from "../../lib/api";
import { isEditableTarget } from "../../lib/keys";
import { sendEscape, useOverlayClose } from "../../lib/overlay";
import { useNarrowScreen } from "../../lib/screen";
import { useAppStore } from "../../lib/store";
import { Button, MenuItem, MenuSeparator, PopoverMenu } from "../ui/kit";
import { saveStateLabel } from "./autosave";
import { escapeCloses, latinRetype } from "./editorKeys";
import { ExportPanel } from "./ExportPanel";
import { RenameField } from "./RenameField";
import { DEFAULT_EXPORT, type ExportOptions, hasContent, runCommand } from "./sketchModule";
import { TOOLS, type ToolId, toolTitle } from "./tools";
import { useSketchEditor } from "./useSketchEditor";

// The catalogue exports stored sketches through this chunk, which carries the editor.
export { exportStored } from "./sketchModule";

const CANVAS_ACTIONS = {
  changeViewBackgroundColor: false, clearCanvas: false, export: false as const, loadScene: false,
  saveAsImage: false, saveToActiveFile: false, toggleTheme: false,
};

export function SketchCanvas({ sketchId, onBack, onOpen }: { sketchId: string; onBack: () => void; onOpen: (id: string) => void }) {
  const narrow = useNarrowScreen();
  const theme = useAppStore((s) => s.theme);
  const setCanvasOpen = useAppStore((s) => s.setCanvasOpen);
  const { sketch, start, save, autosave, latest, onChange } = useSketchEditor(sketchId, onBack);
  const [editor, setEditor] = useState<ExcalidrawImperativeAPI | null>(null);
  const [tool, setTool] = useState<string>("selection");
  const [zoom, setZoom] = useState(100);
  const [empty, setEmpty] = useState(true);
  const [renaming, setRenaming] = useState(false);
  const [panel, setPanel] = useState<"export" | null>(null);
  const [more, setMore] = useState<HTMLElement | null>(null);
  const [exportOptions, setExportOptions] = useState<ExportOptions>(DEFAULT_EXPORT);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setCanvasOpen(true);
    return () => setCanvasOpen(false);
  }, [setCanvasOpen]);
  useOverlayClose(sendEscape);

  const change: typeof onChange = (elements, appState, files) => {
    onChange(elements, appState, files);
    setTool(appState.activeTool.type);
    setZoom(Math.round(appState.zoom.value * 100));
    setEmpty(!hasContent(elements));
  };

  // Capture phase: these run before the drawing editor reads the same press.
  const state = useRef({ renaming, overlay: panel !== null || more !== null, onBack });
  state.current = { renaming, overlay: panel !== null || more !== null, onBack };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const inField = isEditableTarget(e.target);
      if (e.isTrusted) {
        const letter = latinRetype(e, inField);
        if (letter) {
          e.stopImmediatePropagation();
          if (e.ctrlKey || e.metaKey) e.preventDefault();
          const code = e.code;
          e.target?.dispatchEvent(new KeyboardEvent("keydown", {
            key: letter, code, bubbles: true, cancelable: true,
            ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey,
          }));
          return;
        }
      }
      if (e.key === "F2" && !inField && !state.current.renaming) {
        e.preventDefault();
        setRenaming(true);
        return;
      }
      if (e.key !== "Escape" || !editor) return;
      const app = editor.getAppState();
      const closes = escapeCloses({
        realPress: e.isTrusted,
        ownOverlayOpen: state.current.overlay,
        renaming: state.current.renaming,
        inField: inField || !!(e.target as Element | null)?.closest?.('[role="menu"], [role="dialog"]'),
        selectedCount: Object.keys(app.selectedElementIds).length,
        tool: app.activeTool.type,
        editingText: !!app.editingTextElement,
        drawing: !!app.newElement || !!app.selectionElement,
      });
      if (closes) state.current.onBack();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [editor]);

  const chooseTool = (id: ToolId) => editor?.setActiveTool({ type: id });

  const rename = (name: string | null) => {
    setRenaming(false);
    if (name) api.sketchRename(sketchId, name).catch(() => {});
  };

  const duplicate = async () => {
    try {
      await autosave?.flush();
      const copy = await api.sketchDuplicate(sketchId);
      onOpen(copy.id);
    } catch {
      // The next re-read shows the stored state.
    }
  };
  const remove = async () => {
    try {
      await autosave?.drop();
      await api.sketchesDelete([sketchId]);
      onBack();
    } catch {
      // Nothing is shown; the sketch stays.
    }
  };
  const saveFile = useCallback(async (dataUrl: string) => {
    const path = await api.sketchExportSave(sketch?.name ?? "Без названия", dataUrl);
    return path !== null;
  }, [sketch?.name]);

  return (
    <div className="sk-editor">
      <header className="head sk-head">
        {narrow ? (
          <Button variant="ghost" icon aria-label="Каталог" onClick={onBack}><IconChevronLeft /></Button>
        ) : (
          <Button variant="ghost" onClick={onBack}><IconChevronLeft /> Каталог</Button>
        )}
        {renaming && sketch ? (
          <RenameField initial={sketch.name} fit onDone={rename} />
        ) : (
          <button type="button" className="sk-name" aria-label="Переименовать · F2" onClick={() => setRenaming(true)}>
            {sketch?.name ?? ""}
          </button>
        )}
        <span className="sk-save" aria-live="polite" title={!save.saving && save.problem ? save.problem : undefined}>
          {saveStateLabel(save)}
        </span>
        <span className="spacer" />
        <Button className="sk-export-btn" icon={narrow} aria-pressed={panel === "export"} onClick={() => setPanel(panel === "export" ? null : "export")}>
          <IconExport />{narrow ? null : " Экспорт"}
        </Button>
        <Button variant="ghost" icon aria-label="Ещё" onClick={(e) => setMore(e.currentTarget)}><IconMoreHorizontal /></Button>
      </header>
      <div className="sk-body" ref={body}>
        {start && (
          <Excalidraw
            excalidrawAPI={setEditor}
            initialData={start.initial}
            langCode="ru-RU"
            theme={theme}
            handleKeyboardGlobally
            autoFocus
            aiEnabled={false}
            UIOptions={{ canvasActions: CANVAS_ACTIONS, tools: { image: true } }}
            onChange={change}
          />
        )}
        <SketchToolbar active={tool} onChoose={chooseTool} />
        {empty && tool !== "text" && <EmptyHint narrow={narrow} />}
        <div className="sk-zoombar" role="toolbar" aria-label="Масштаб и история">
          <Button variant="ghost" icon aria-label="Уменьшить" onClick={() => runCommand("zoomOut")}>−</Button>
          <Button variant="ghost" aria-label={`Масштаб ${zoom}%, сбросить`} title="Масштаб 100% · Ctrl 0" onClick={() => runCommand("zoomReset")}>{zoom}%</Button>
          <Button variant="ghost" icon aria-label="Увеличить" onClick={() => runCommand("zoomIn")}>+</Button>
          <Button variant="ghost" icon aria-label="Вписать всё · Shift 1" onClick={() => runCommand("fit")}>⤢</Button>
          <span className="sk-divider" />
          <Button variant="ghost" icon aria-label="Отменить · Ctrl Z" onClick={() => runCommand("undo")}><IconUndo /></Button>
          <Button variant="ghost" icon aria-label="Повторить · Ctrl Shift Z" onClick={() => runCommand("redo")}><IconRedo /></Button>
        </div>
        {panel === "export" && (
          <ExportPanel
            scene={latest.current}
            options={exportOptions}
            onOptions={setExportOptions}
            onSave={saveFile}
            onClose={() => setPanel(null)}
            style={{ position: "absolute", top: 8, right: 8 }}
          />
        )}
      </div>
      {more && (
        <PopoverMenu anchor={more} label="Эскиз" onClose={() => setMore(null)}>
          <MenuItem shortcut="Shift 1" onSelect={() => { setMore(null); runCommand("fit"); }}>Вписать всё</MenuItem>
          <MenuItem onSelect={() => { setMore(null); void duplicate(); }}>Дублировать</MenuItem>
          <MenuSeparator />
          <MenuItem danger onSelect={() => { setMore(null); void remove(); }}>Удалить эскиз</MenuItem>
        </PopoverMenu>
      )}
    </div>
  );
}

function SketchToolbar({ active, onChoose }: { active: string; onChoose: (id: ToolId) => void }) {
  return (
    <div className="sk-tools" role="toolbar" aria-label="Инструменты">
      {TOOLS.map((t, i) => (
        <span key={t.id} className="sk-tool-slot">
          {i > 0 && TOOLS[i - 1].group !== t.group && <span className="sk-divider" />}
          <button
            type="button"
            className={active === t.id ? "sk-tool on" : "sk-tool"}
            aria-label={toolTitle(t)}
            aria-pressed={active === t.id}
            // The drawing keeps the focus, so its keys go on working.
            onPointerDown={(e) => e.preventDefault()}
            onClick={() => onChoose(t.id)}
          >
            <span className="sk-tool-key">{t.key}</span>
          </button>
        </span>
      ))}
    </div>
  );
}

function EmptyHint({ narrow }: { narrow: boolean }) {
  return (
    <div className="sk-hint" aria-hidden="true">
      <div className="sk-hint-title">Чистый лист</div>
      {narrow ? (
        <p>Выбери инструмент внизу и рисуй пальцем. Двумя пальцами холст двигается и масштабируется.</p>
      ) : (
        <>
          <p>Выбери инструмент сверху или просто начни рисовать карандашом. Двойной клик — надпись.</p>
          <p className="sk-hint-keys">
            <kbd>P</kbd> карандаш <kbd>R</kbd> прямоугольник <kbd>A</kbd> стрелка <kbd>Ctrl V</kbd> вставить картинку
          </p>
        </>
      )}
    </div>
  );
}
