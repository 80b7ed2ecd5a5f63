// State of the sign-in dialog: its mode and entries, the recovery words that registering
// needs first, and the submission. The password and the words are forgotten whenever the
// dialog closes; they never reach a setting or the view memory.
import { useEffect, useState } from "react";
import { api, type AccountStatus } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { isNative } from "../../lib/native";
import { usePasswordProblem } from "../../lib/status";
import { errorText } from "../../lib/texts";
import {
  emptySignInForm, forgetSecrets, loginInput, loginMessage, registerInput, registerNeed, REGISTERED_MESSAGE, resetInput,
  resetMessage, type SignInForm, type SignInMode, type WordsNeed,
} from "./accountLogic";
import { useBackupStatus } from "./useBackupStatus";

export type SignInDeps = {
  account: AccountStatus | null;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  // Called as the submission starts (null: clear the block's message) and on success.
  showMessage: (text: string | null) => void;
  onSignedIn: () => void;
};

export function useSignIn({ account, busy, setBusy, showMessage, onSignedIn }: SignInDeps) {
  const { status: backup, reload: reloadBackup } = useBackupStatus();
  const [mode, setMode] = useState<SignInMode>("login");
  const [form, setForm] = useState<SignInForm>(emptySignInForm);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [wordsDialog, setWordsDialog] = useState<WordsNeed | null>(null);

  // The status gives the default server while signed out; an address the user typed stays.
  useEffect(() => {
    if (account) setForm((f) => (f.server === "" ? { ...f, server: account.server } : f));
  }, [account]);

  useEffect(() => {
    if (!isNative) return;
    api.accountDeviceName().then(
      (name) => setForm((f) => (f.deviceName === "" ? { ...f, deviceName: name } : f)),
      () => {},
    );
  }, []);

  const passwordProblem = usePasswordProblem(form.password, form.email, open && mode !== "login");
  const need = registerNeed(mode, backup);

  const show = () => {
    setError(null);
    setOpen(true);
  };

  const close = () => {
    setOpen(false);
    setForm((f) => forgetSecrets(f, { invite: false }));
  };

  // The form's own switches ("Забыли пароль?", "Ко входу") start the new mode without the
  // old mode's error; the segmented control only switches.
  const switchMode = (next: SignInMode) => {
    setMode(next);
    setError(null);
  };

  const submit = async () => {
    if (busy || need !== null) return;
    setBusy(true);
    setError(null);
    showMessage(null);
    try {
      let text: string;
      if (mode === "register") {
        await api.accountRegister(registerInput(form));
        text = REGISTERED_MESSAGE;
      } else if (mode === "reset") {
        text = resetMessage(await api.accountReset(resetInput(form)));
        setMode("login");
      } else {
        text = loginMessage(await api.accountLogin(loginInput(form)));
      }
      showMessage(text);
      setForm((f) => forgetSecrets(f, { invite: true }));
      setOpen(false);
      reloadBackup();
      onSignedIn();
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };

  const words = {
    need: wordsDialog,
    open: setWordsDialog,
    cancelSetup: () => {
      reported(() => api.backupWordsCancel());
      setWordsDialog(null);
    },
    done: () => {
      setWordsDialog(null);
      reloadBackup();
    },
    unlock: async (phrase: string) => {
      await api.backupUnlock(phrase);
      setWordsDialog(null);
      reloadBackup();
    },
    close: () => setWordsDialog(null),
  };

  return {
    mode, setMode, switchMode, form, setForm, open, show, close, error, passwordProblem, need, submit, words,
  };
}
