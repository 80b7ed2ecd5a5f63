// The sketch editor: the drawing editor inside the program's own chrome (header, tool bar,
// properties panel, zoom and history bar, attach and export panels), with autosave. Loaded
// with the drawing editor as a script of its own the first time a sketch opens.
import "./SketchCanvas.css";
import { useCallback, useEffect, useRef, useState } from "react";
import { Excalidraw } from "@excalidraw/excalidraw";
import type { ExcalidrawImperativeAPI } from "@excalidraw/excalidraw/types";
import { IconAttach, IconChevronLeft, IconExport, IconMoreHorizontal } from "../../components/icons";
import { api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { sendEscape, useOverlayClose } from "../../lib/overlay";
import { useNarrowScreen } from "../../lib/screen";
import { useAppStore } from "../../lib/store";
import { BottomSheet, Button, MenuItem, MenuSeparator, PopoverMenu } from "../../components/ui/kit";
import type { FloatAnchor } from "../../components/floating";
import { ExportPanel } from "./ExportPanel";
import { PANEL_PLACE, panelAnchor } from "./panels";
import { RenameField } from "./RenameField";
import { SaveStateLine } from "./SaveStateLine";
import { ATTACH_BUTTON, AttachPanel, AttachedTasksButton } from "./SketchAttach";
import { EmptyHint, ZoomBar } from "./SketchBars";
import {
  DEFAULT_EXPORT, type ExportOptions, type PropsState, applyStyle, hasContent, moveLayer, propsState, runCommand,
} from "./sketchModule";
import { SketchPropsPanel } from "./SketchPropsPanel";
import { SketchToolbar } from "./SketchToolbar";
import type { StyleChange } from "./style";
import type { ToolId } from "./tools";
import { useClipboardPicture } from "./useClipboardPicture";
import { useEditorKeys } from "./useEditorKeys";
import { usePictureLayer } from "./usePictureLayer";
import { useSketchEditor } from "./useSketchEditor";

// The catalogue exports stored sketches through this chunk, which carries the editor.
export { exportStored, storedPictureMask } from "./sketchModule";

const CANVAS_ACTIONS = {
  changeViewBackgroundColor: false, clearCanvas: false, export: false as const, loadScene: false,
  saveAsImage: false, saveToActiveFile: false, toggleTheme: false,
};

type Panel = { kind: "export" | "attach"; anchor: FloatAnchor } | null;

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
  const [panel, setPanel] = useState<Panel>(null);
  const [more, setMore] = useState<HTMLElement | null>(null);
  const [props, setProps] = useState<PropsState | null>(null);
  const [propsSheet, setPropsSheet] = useState(false);
  const [exportOptions, setExportOptions] = useState<ExportOptions>(DEFAULT_EXPORT);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setCanvasOpen(true);
    return () => setCanvasOpen(false);
  }, [setCanvasOpen]);
  useOverlayClose(sendEscape);

  const drawPictures = usePictureLayer(body, theme === "dark");

  const change: typeof onChange = (elements, appState, files) => {
    onChange(elements, appState, files);
    drawPictures({ elements, appState, files });
    setTool(appState.activeTool.type);
    setZoom(Math.round(appState.zoom.value * 100));
    setEmpty(!hasContent(elements));
    setProps((previous) => propsState(elements, appState, previous));
  };

  useClipboardPicture(body);
  useEditorKeys(editor, {
    renaming,
    overlay: panel !== null || more !== null || propsSheet,
    onRename: () => setRenaming(true),
    onBack,
  });

  const chooseTool = (id: ToolId) => editor?.setActiveTool({ type: id });
  const restyle = (styleChange: StyleChange) => {
    if (editor) applyStyle(editor, styleChange);
  };

  // One panel at a time: opening one closes the other.
  const showPanel = (kind: "export" | "attach", button: HTMLElement | null) => {
    if (body.current) setPanel({ kind, anchor: panelAnchor(body.current, button) });
  };
  // Pressing the button of the open panel closes it.
  const togglePanel = (kind: "export" | "attach", button: HTMLElement | null) => {
    if (panel?.kind === kind) setPanel(null);
    else showPanel(kind, button);
  };
  const attachButton = () => document.querySelector<HTMLElement>(`.${ATTACH_BUTTON}`);

  const rename = (name: string | null) => {
    setRenaming(false);
    if (name) void reported(() => api.sketchRename(sketchId, name));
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

  const propsPanel = props?.title ? (
    <SketchPropsPanel title={props.title} view={props.view} selected={props.selected} onChange={restyle} onLayer={moveLayer} asGroup={!narrow} />
  ) : null;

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
          <button type="button" className="sk-name" aria-label="Переименовать · F2" title="Переименовать · F2" onClick={() => setRenaming(true)}>
            {sketch?.name ?? ""}
          </button>
        )}
        <SaveStateLine save={save} />
        <span className="spacer" />
        <AttachedTasksButton sketchId={sketchId} narrow={narrow} onMore={() => showPanel("attach", attachButton())} />
        {!narrow && (
          <Button className={ATTACH_BUTTON} aria-pressed={panel?.kind === "attach"} onClick={(e) => togglePanel("attach", e.currentTarget)}>
            <IconAttach /> Прикрепить к задаче
          </Button>
        )}
        <Button className="sk-export-btn" icon={narrow} aria-label={narrow ? "Экспорт" : undefined} aria-pressed={panel?.kind === "export"}
          onClick={(e) => togglePanel("export", e.currentTarget)}>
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
        <SketchToolbar active={tool} narrow={narrow} onChoose={chooseTool} />
        {empty && tool !== "text" && <EmptyHint narrow={narrow} />}
        {!narrow && propsPanel}
        <ZoomBar narrow={narrow} zoom={zoom} propsAvailable={!!props?.title} onProps={() => setPropsSheet(true)} />
        {panel?.kind === "export" && (
          <ExportPanel
            scene={latest.current}
            options={exportOptions}
            onOptions={setExportOptions}
            onSave={saveFile}
            onClose={() => setPanel(null)}
            anchor={panel.anchor}
          />
        )}
        {panel?.kind === "attach" && <AttachPanel sketchId={sketchId} anchor={panel.anchor} place={PANEL_PLACE} onClose={() => setPanel(null)} />}
      </div>
      {narrow && propsSheet && props?.title && (
        <BottomSheet label={`Свойства: ${props.title}`} onClose={() => setPropsSheet(false)}>
          {propsPanel}
        </BottomSheet>
      )}
      {more && (
        <PopoverMenu anchor={more} label="Эскиз" onClose={() => setMore(null)}>
          <MenuItem shortcut="Shift 1" onSelect={() => { setMore(null); runCommand("fit"); }}>Вписать всё</MenuItem>
          {narrow && (
            <MenuItem onSelect={() => { setMore(null); showPanel("attach", null); }}>Прикрепить к задаче</MenuItem>
          )}
          <MenuItem onSelect={() => { setMore(null); void duplicate(); }}>Дублировать</MenuItem>
          <MenuSeparator />
          <MenuItem danger onSelect={() => { setMore(null); void remove(); }}>Удалить эскиз</MenuItem>
        </PopoverMenu>
      )}
    </div>
  );
}
