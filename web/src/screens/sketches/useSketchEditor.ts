// The data of one open sketch: its record, the stored scene and files the drawing editor
// starts from, and the autosave that the editor's changes feed.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ExcalidrawElement } from "@excalidraw/excalidraw/element/types";
import type { AppState, BinaryFiles } from "@excalidraw/excalidraw/types";
import { api, type Sketch } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { Autosave, type SaveState } from "./autosave";
import { initialData, sceneHash, sceneJson, thumbnail } from "./sketchModule";

export type SceneData = { elements: readonly ExcalidrawElement[]; appState: AppState; files: BinaryFiles };

type Start = { initial: ReturnType<typeof initialData>; knownFiles: string[] };

export function useSketchEditor(sketchId: string, onBack: () => void) {
  const [sketch, setSketch] = useState<Sketch | null>(null);
  const [start, setStart] = useState<Start | null>(null);
  const [save, setSave] = useState<SaveState>({ saving: false, problem: null });
  const latest = useRef<SceneData | null>(null);
  const backRef = useRef(onBack);
  backRef.current = onBack;

  const readSketch = useCallback(() => {
    if (!isNative) return;
    // A failed read keeps the sketch on show; the next change of sketches reads again.
    api.sketch(sketchId).then((s) => (s ? setSketch(s) : backRef.current())).catch(() => {});
  }, [sketchId]);
  useEffect(readSketch, [readSketch]);
  useCoreChanged(["sketches"], readSketch);

  useEffect(() => {
    if (!isNative) {
      setStart({ initial: initialData("", []), knownFiles: [] });
      return;
    }
    let live = true;
    Promise.all([api.sketchScene(sketchId), api.sketchFiles(sketchId)])
      .then(([scene, files]) => {
        if (live) setStart({ initial: initialData(scene, files), knownFiles: files.map((f) => f.fileId) });
      })
      .catch(() => {
        if (live) setStart({ initial: initialData("", []), knownFiles: [] });
      });
    return () => {
      live = false;
    };
  }, [sketchId]);

  const autosave = useMemo(() => {
    if (!start) return null;
    return new Autosave<SceneData>(start.knownFiles, {
      storeFile: (fileId, data) => api.sketchFilePut(sketchId, fileId, data.files[fileId].dataURL),
      saveScene: async (data) => api.sketchSave(sketchId, sceneJson(data.elements, data.appState), await thumbnail(data.elements, data.files)),
      onState: setSave,
    });
  }, [start, sketchId]);

  // Closing the editor with a save scheduled saves at once.
  useEffect(() => () => void autosave?.flush(), [autosave]);

  const onChange = useCallback((elements: readonly ExcalidrawElement[], appState: AppState, files: BinaryFiles) => {
    latest.current = { elements, appState, files };
    autosave?.change({ hash: sceneHash(elements), fileIds: Object.keys(files), data: latest.current });
  }, [autosave]);

  return { sketch, start, save, autosave, latest, onChange };
}
