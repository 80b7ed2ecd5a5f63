// The editor's export panel: format, scale and look, a preview, the clipboard and a file.
import { useEffect, useState } from "react";
import type { BinaryFiles } from "@excalidraw/excalidraw/types";
import { FloatingPanel } from "../../components/FloatingPanel";
import type { FloatAnchor } from "../../components/floating";
import { PANEL_PLACE } from "./panels";
import { Button, Segmented, Switch } from "../../components/ui/kit";
import { api, errorText } from "../../lib/api";
import { sizeLabel } from "./scene";
import { type ExportOptions, exportImage, exportPreview, exportSize } from "./sketchModule";
import type { SceneData } from "./useSketchEditor";

export function ExportPanel({
  scene, options, onOptions, onSave, onClose, anchor,
}: {
  scene: SceneData | null;
  options: ExportOptions;
  onOptions: (options: ExportOptions) => void;
  // Resolves true when the file was written, false when the dialog was cancelled.
  onSave: (dataUrl: string) => Promise<boolean>;
  onClose: () => void;
  anchor: FloatAnchor;
}) {
  const [preview, setPreview] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const elements = scene?.elements ?? [];
  const files = (scene?.files ?? {}) as BinaryFiles;
  const selected = new Set(Object.keys(scene?.appState.selectedElementIds ?? {}));
  const hasSelection = selected.size > 0;
  const effective = { ...options, onlySelected: options.onlySelected && hasSelection };
  const key = JSON.stringify(effective);

  useEffect(() => {
    let live = true;
    exportPreview(elements, files, selected, effective).then((url) => live && setPreview(url)).catch(() => live && setPreview(null));
    return () => {
      live = false;
    };
    // The preview follows the options; the scene is read as it is when the panel opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // A failed export keeps the panel open with the reason under the buttons that were pressed.
  const run = async (failed: string, action: () => Promise<void>) => {
    setBusy(true);
    setFailure(null);
    try {
      await action();
    } catch (error) {
      setFailure(`${failed}: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };
  const toClipboard = () => run("Не удалось скопировать", async () => {
    // The web view lets no page put a picture on the clipboard: the program puts the PNG there.
    await api.clipboardPicturePut(await exportImage(elements, files, selected, { ...effective, format: "png" }));
    onClose();
  });
  const toFile = () => run("Не удалось сохранить", async () => {
    if (await onSave(await exportImage(elements, files, selected, effective))) onClose();
  });

  const set = (change: Partial<ExportOptions>) => onOptions({ ...options, ...change });
  return (
    <FloatingPanel label="Экспорт" onClose={onClose} keepOn=".sk-export-btn" className="pop3 sk-export" anchor={anchor} place={PANEL_PLACE}>
      <div className="sk-export-head">
        <h2>Экспорт эскиза</h2>
        <span className="sk-export-size">{sizeLabel(exportSize(elements, selected, effective))}</span>
      </div>
      <div className={options.background ? "sk-preview" : "sk-preview checker"}>
        {preview && <img src={preview} alt="Превью экспорта" draggable={false} />}
      </div>
      <div className="sk-export-rows">
        <span>Формат</span>
        <Segmented label="Формат" value={options.format} onChange={(format) => set({ format })}
          options={[{ value: "png", label: "PNG" }, { value: "svg", label: "SVG" }]} />
        {options.format === "png" && (
          <>
            <span>Масштаб</span>
            <Segmented label="Масштаб" value={options.scale} onChange={(scale) => set({ scale })}
              options={[{ value: 1, label: "1×" }, { value: 2, label: "2×" }, { value: 3, label: "3×" }]} />
          </>
        )}
        <Toggle label="Фон холста" on={options.background} onChange={(background) => set({ background })} />
        <Toggle label="Тёмная тема" on={options.dark} onChange={(dark) => set({ dark })} />
        <Toggle label="Только выделенное" on={effective.onlySelected} disabled={!hasSelection} onChange={(onlySelected) => set({ onlySelected })} />
      </div>
      <div className="sk-export-actions">
        <Button disabled={busy} onClick={toClipboard}>В буфер</Button>
        <Button variant="primary" disabled={busy} onClick={toFile}>Сохранить файл</Button>
      </div>
      {failure && <p className="field-refusal" role="alert">{failure}</p>}
    </FloatingPanel>
  );
}

function Toggle({ label, on, disabled = false, onChange }: { label: string; on: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <>
      <span className={disabled ? "muted" : undefined}>{label}</span>
      <span inert={disabled || undefined}>
        <Switch label={label} on={on} disabled={disabled} onChange={(next) => onChange(next)} />
      </span>
    </>
  );
}
