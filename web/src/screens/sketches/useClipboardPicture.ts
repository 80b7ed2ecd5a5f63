// Reads the picture of an empty paste from the program while the editor is open.
import { type RefObject, useEffect } from "react";
import { api } from "../../lib/api";
import { isEditableTarget } from "../../lib/keys";
import { pasteLacksData, pasteOf, pictureFile } from "./clipboardPicture";

export function useClipboardPicture(editorBody: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      // The event this sends again carries its file, and is the editor's.
      if (!e.isTrusted) return;
      const focused = document.activeElement;
      if (!editorBody.current?.contains(focused) || isEditableTarget(focused)) return;
      const data = e.clipboardData;
      const paste = { files: data?.files.length ?? 0, text: data?.getData("text/plain") ?? "", html: data?.getData("text/html") ?? "" };
      if (!pasteLacksData(paste)) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      api.clipboardPicture().then((url) => {
        const file = url ? pictureFile(url) : null;
        // Without a picture there is nothing to paste, as the empty event itself said.
        if (file) document.dispatchEvent(pasteOf(file));
      }, () => {
        // A clipboard that could not be read pastes nothing, as the empty paste itself did.
      });
    };
    document.addEventListener("paste", onPaste, true);
    return () => document.removeEventListener("paste", onPaste, true);
  }, [editorBody]);
}
