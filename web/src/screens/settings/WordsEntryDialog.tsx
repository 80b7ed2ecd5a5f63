// All twelve words typed in, for unlocking the key on this device or checking the paper.
import { useState } from "react";
import { errorText } from "../../lib/texts";
import { Button } from "../../components/ui/kit";
import { DialogError } from "./DialogError";
import { Modal } from "./parts";
import { WordsGrid } from "./WordsGrid";
import { emptyWords, wordsPhrase } from "./wordsLogic";

export function WordsEntryDialog({
  title, text, submitLabel, onSubmit, onClose,
}: { title: string; text: string; submitLabel: string; onSubmit: (phrase: string) => Promise<unknown>; onClose: () => void }) {
  const [values, setValues] = useState(emptyWords);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Success leaves busy set: the caller closes the dialog.
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await onSubmit(wordsPhrase(values));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Modal title={title} onClose={onClose} className="bk">
      <p>{text}</p>
      <WordsGrid values={values} onChange={setValues} onEnter={submit} />
      <DialogError text={error} />
      <div className="acts">
        <Button variant="ghost" onClick={onClose}>Отмена</Button>
        <Button variant="primary" disabled={busy} onClick={submit}>{busy ? "Проверяю…" : submitLabel}</Button>
      </div>
    </Modal>
  );
}
