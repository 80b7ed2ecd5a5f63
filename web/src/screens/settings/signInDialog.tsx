// The sign-in dialog: login, register or reset, with the note that sends a registration
// to the recovery words first, and the words dialogs that note opens over it.
import { IconLock } from "../../components/icons";
import { api } from "../../lib/api";
import { Button, Segmented } from "../../components/ui/kit";
import { AccountForm } from "./accountForm";
import { MODE_CHOICES, type SignInForm, type SignInMode, type WordsNeed } from "./accountLogic";
import { Modal } from "./parts";
import { RecoveryWordsSetup } from "./RecoveryWordsSetup";
import { WordsEntryDialog } from "./WordsEntryDialog";

const RESET_LEAD =
  "Забыли пароль? Введите 12 слов восстановления и новый пароль. Данные останутся на месте: слова открывают ключ к ним. Все устройства аккаунта выйдут, и на них нужно будет войти с новым паролем.";

const NEED_NOTES: Record<WordsNeed, { text: string; button: string }> = {
  unlock: {
    text: "Ключа копий нет на этом устройстве. Введите 12 слов восстановления — они же восстановят аккаунт.",
    button: "Ввести слова",
  },
  setup: {
    text: "Сначала запишите 12 слов восстановления. Они открывают резервные копии и восстановят доступ к аккаунту, если пароль забудется.",
    button: "Записать слова",
  },
};

export function SignInDialog({
  mode, values, onChange, passwordProblem, busy, error, need, onSubmit, onModeChange, onSwitchMode, onWords, onClose,
}: {
  mode: SignInMode;
  values: SignInForm;
  onChange: (values: SignInForm) => void;
  passwordProblem: string | null;
  busy: boolean;
  error: string | null;
  need: WordsNeed | null;
  onSubmit: () => void;
  onModeChange: (mode: SignInMode) => void;
  onSwitchMode: (mode: SignInMode) => void;
  onWords: (need: WordsNeed) => void;
  onClose: () => void;
}) {
  return (
    <Modal title={mode === "reset" ? "Сбросить пароль" : "Аккаунт"} onClose={onClose}>
      {mode === "reset" ? (
        <p>{RESET_LEAD}</p>
      ) : (
        <Segmented options={MODE_CHOICES} value={mode} label="Вход или регистрация" onChange={onModeChange} />
      )}
      {need && (
        <div className="note6 acct-need">
          <IconLock width={16} height={16} />
          <span>{NEED_NOTES[need].text}</span>
          <Button size="sm" onClick={() => onWords(need)}>{NEED_NOTES[need].button}</Button>
        </div>
      )}
      <AccountForm
        mode={mode}
        values={values}
        onChange={onChange}
        passwordProblem={passwordProblem}
        busy={busy}
        error={error}
        blocked={need !== null}
        onSubmit={onSubmit}
        onModeChange={onSwitchMode}
      />
    </Modal>
  );
}

export function SignInWords({
  need, onDone, onCancelSetup, onUnlock, onClose,
}: {
  need: WordsNeed;
  onDone: () => void;
  onCancelSetup: () => void;
  onUnlock: (phrase: string) => Promise<unknown>;
  onClose: () => void;
}) {
  if (need === "setup") {
    return (
      <RecoveryWordsSetup
        mode="first"
        load={() => api.backupWordsNew()}
        confirm={(checks) => api.backupWordsConfirm(checks)}
        onDone={onDone}
        onCancel={onCancelSetup}
      />
    );
  }
  return (
    <WordsEntryDialog
      title="Ввести слова восстановления"
      text="Введите 12 слов с бумажки, и приложение снова запомнит ключ на этом устройстве."
      submitLabel="Готово"
      onSubmit={onUnlock}
      onClose={onClose}
    />
  );
}
