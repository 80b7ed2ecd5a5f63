// The editor's own keys, read in the capture phase so they run before the drawing editor
// reads the same press: letter shortcuts under any layout, F2 to rename, Escape to
// drop the selection and then leave.
import { useEffect, useRef } from "react";
import type { ExcalidrawImperativeAPI } from "@excalidraw/excalidraw/types";
import { isEditableTarget } from "../../lib/keys";
import { escapeAction, latinRetype } from "./editorKeys";
import { clearSelection } from "./sketchModule";

export type EditorKeyState = { renaming: boolean; overlay: boolean; onRename: () => void; onBack: () => void };

export function useEditorKeys(editor: ExcalidrawImperativeAPI | null, current: EditorKeyState): void {
  const state = useRef(current);
  state.current = current;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const inField = isEditableTarget(e.target);
      if (e.isTrusted) {
        const letter = latinRetype(e, inField);
        if (letter) {
          e.stopImmediatePropagation();
          if (e.ctrlKey || e.metaKey) e.preventDefault();
          e.target?.dispatchEvent(new KeyboardEvent("keydown", {
            key: letter, code: e.code, bubbles: true, cancelable: true,
            ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey,
          }));
          return;
        }
      }
      if (e.key === "F2" && !inField && !state.current.renaming) {
        e.preventDefault();
        state.current.onRename();
        return;
      }
      if (e.key !== "Escape" || !editor) return;
      const app = editor.getAppState();
      const action = escapeAction({
        realPress: e.isTrusted,
        ownOverlayOpen: state.current.overlay,
        renaming: state.current.renaming,
        inField: inField || !!(e.target as Element | null)?.closest?.('[role="menu"], [role="dialog"]'),
        selectedCount: Object.keys(app.selectedElementIds).length,
        tool: app.activeTool.type,
        editingText: !!app.editingTextElement,
        drawing: !!app.newElement || !!app.selectionElement,
      });
      if (action === "close") state.current.onBack();
      else if (action === "deselect") clearSelection(editor);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [editor]);
}
