// The backup block's state and actions: saving a copy (with new words or an unlock first
// when the key needs them), picking and restoring a copy, and the word dialogs' outcomes.
import { useState } from "react";
import { api, type BackupInfo } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { loadAppearance } from "../../lib/appearance";
import { useAppStore } from "../../lib/store";
import { errorText } from "../../lib/texts";
import { verifyWords } from "./backupActions";
import { backupFileName } from "./dateText";
import { useBackupStatus } from "./useBackupStatus";

export type BackupDialog =
  | { kind: "unlock"; thenSave: boolean }
  | { kind: "setup"; mode: "first" | "change"; thenSave: boolean }
  | { kind: "verify" }
  | { kind: "restore"; info: BackupInfo };

export type BackupMessage = { text: string; error: boolean };

export function useBackupFlow() {
  const { status, reload } = useBackupStatus();
  const [dialog, setDialog] = useState<BackupDialog | null>(null);
  const [message, setMessage] = useState<BackupMessage | null>(null);
  const [saving, setSaving] = useState(false);
  const close = () => setDialog(null);

  const save = async () => {
    setSaving(true);
    setMessage(null);
    try {
      // Null: the user closed the save dialog, which needs no word.
      const path = await api.backupSave(backupFileName());
      if (path !== null) setMessage({ text: `Копия сохранена: ${path}`, error: false });
    } catch (e) {
      setMessage({ text: errorText(e), error: true });
    }
    setSaving(false);
    reload();
  };

  return {
    status, dialog, message, saving,
    create() {
      if (!status) return;
      if (!status.hasKey) setDialog({ kind: "setup", mode: "first", thenSave: true });
      else if (!status.keyOnDevice) setDialog({ kind: "unlock", thenSave: true });
      else void save();
    },
    async pick() {
      setMessage(null);
      try {
        const info = await api.backupPick();
        if (info) setDialog({ kind: "restore", info });
      } catch (e) {
        setMessage({ text: errorText(e), error: true });
      }
    },
    openUnlock: () => setDialog({ kind: "unlock", thenSave: false }),
    openVerify: () => setDialog({ kind: "verify" }),
    openChange: () => setDialog({ kind: "setup", mode: "change", thenSave: false }),
    // Every way out of the setup but success drops the words the core holds pending.
    cancelSetup() {
      reported(() => api.backupWordsCancel());
      close();
    },
    setupDone(thenSave: boolean) {
      close();
      reload();
      if (thenSave) void save();
      else setMessage({ text: "Новые слова сохранены. Сделайте свежую копию.", error: false });
    },
    async unlock(phrase: string, thenSave: boolean) {
      await api.backupUnlock(phrase);
      close();
      reload();
      if (thenSave) void save();
    },
    async verify(phrase: string) {
      await verifyWords(phrase, "Слова не подходят. Если бумажка потерялась, смените слова.");
      close();
      setMessage({ text: "Слова верны.", error: false });
      reload();
    },
    // The restored settings come with the data: the look follows them without a restart.
    async restore(phrase: string | null) {
      await api.backupRestore(phrase);
      const appearance = await loadAppearance();
      const store = useAppStore.getState();
      store.setTheme(appearance.theme);
      store.setFont(appearance.font);
      store.setNoteLines(appearance.noteLines);
      close();
      setMessage({ text: "Данные восстановлены из копии.", error: false });
      reload();
    },
    close,
  };
}
