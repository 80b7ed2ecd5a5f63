// The last question before a backup replaces every record: which copy, what is lost, and
// the copy's words when its key is not on this device.
import { useState } from "react";
import { IconHistory } from "../../components/icons";
import type { BackupInfo } from "../../lib/api";
import { errorText } from "../../lib/texts";
import { Button, Checkbox } from "../../components/ui/kit";
import { formatDateTime } from "./dateText";
import { DialogError } from "./DialogError";
import { Modal } from "./parts";
import { WordsGrid } from "./WordsGrid";
import { emptyWords, wordsPhrase } from "./wordsLogic";

export function RestoreDialog({
  info, onRestore, onClose,
}: { info: BackupInfo; onRestore: (phrase: string | null) => Promise<unknown>; onClose: () => void }) {
  const [values, setValues] = useState(emptyWords);
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const date = formatDateTime(info.createdAt ?? 0);

  const submit = async () => {
    if (!ticked || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onRestore(info.keyOnDevice ? null : wordsPhrase(values));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Modal title="Восстановить из копии" onClose={onClose} className="bk">
      <div className="fileb">
        <span className="flex items-center gap-2"><IconHistory />Копия от {date}</span>
        <small>схема базы v{info.schemaVersion}</small>
      </div>
      <p className="note6">
        <b>Текущие данные будут полностью заменены.</b>
        {` Всё, что появилось на этом устройстве после ${date}, исчезнет. Текущая база перед этим сохранится в папке данных приложения.`}
      </p>
      {!info.keyOnDevice && (
        <>
          <p className="note6">Эта копия сделана с другим ключом. Введите её 12 слов восстановления.</p>
          <WordsGrid values={values} onChange={setValues} onEnter={submit} />
        </>
      )}
      <label className="st-confirm">
        <Checkbox checked={ticked} label="Понимаю, заменить данные копией" onChange={setTicked} />
        <span>Понимаю, заменить данные копией от {date}</span>
      </label>
      <DialogError text={error} />
      <div className="acts">
        <Button variant="ghost" onClick={onClose}>Отмена</Button>
        <Button variant="danger" disabled={busy || !ticked} onClick={submit}>
          {busy ? "Восстанавливаю…" : "Заменить данные"}
        </Button>
      </div>
    </Modal>
  );
}
