// State of the password change dialog. The values exist only while the dialog is open:
// cancelling or succeeding drops them.
import { useState } from "react";
import { api } from "../../lib/api";
import { usePasswordProblem } from "../../lib/status";
import { errorText } from "../../lib/texts";
import { EMPTY_PASSWORD_CHANGE, PASSWORD_CHANGED_MESSAGE, passwordChangeCheck, type PasswordChangeValues } from "./accountLogic";

export type PasswordChangeDeps = {
  email: string;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  showMessage: (text: string | null) => void;
};

export function usePasswordChange({ email, busy, setBusy, showMessage }: PasswordChangeDeps) {
  const [values, setValues] = useState<PasswordChangeValues | null>(null);
  const [error, setError] = useState<string | null>(null);
  const problem = usePasswordProblem(values?.password ?? "", email, values !== null);

  const open = () => {
    setValues(EMPTY_PASSWORD_CHANGE);
    setError(null);
  };
  const cancel = () => setValues(null);

  // A policy problem does not block: the core checks the policy again and says why.
  const submit = async () => {
    if (!values || busy || !passwordChangeCheck(values).ready) return;
    setBusy(true);
    setError(null);
    showMessage(null);
    try {
      await api.accountPasswordChange({ current: values.current, password: values.password });
      setValues(null);
      showMessage(PASSWORD_CHANGED_MESSAGE);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };

  return { values, setValues, error, problem, open, cancel, submit };
}
