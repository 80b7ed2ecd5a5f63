// The quick note of the shell (key N, Home's "Записка"): a small box at the lower right.
// It closes once the note is stored; a refused note stays in it with the reason.
import { useRef } from "react";
import { api } from "../../lib/api";
import { useDialogFocus } from "../../lib/dialogFocus";
import { useOverlayClose } from "../../lib/overlay";
import { Kbd } from "../ui/kit";
import { QuickNoteInput } from "./QuickNoteInput";

export function QuickNotePopover({ onClose }: { onClose: () => void }) {
  useOverlayClose(onClose);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  return (
    <div ref={box} className="qpop" role="dialog" aria-label="Быстрая записка">
      <QuickNoteInput
        autoFocus
        hint={false}
        onSave={async (text) => {
          await api.noteCreate(text);
          onClose();
        }}
        onCancel={onClose}
      />
      <div className="qpop-foot hint">
        попадёт в Записки, первой в ленту <span className="spacer" /> <Kbd>Esc</Kbd> <Kbd>Enter</Kbd>
      </div>
    </div>
  );
}
