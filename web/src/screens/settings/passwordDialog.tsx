// Changing the account password, with the meter that shows whether the new one passes.
import type { FormEvent } from "react";
import { IconInfo } from "../../components/icons";
import { Button } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { FormField } from "./accountForm";
import { passwordChangeCheck, type PasswordChangeValues } from "./accountLogic";
import { DialogError } from "./DialogError";
import { Modal } from "./parts";

// The page never sees the strength score, only whether the core found a problem.
export function PasswordMeter({ password, problem }: { password: string; problem: string | null }) {
  if (password === "") return null;
  return (
    <div className="acct-meter">
      <div className="meter" aria-hidden="true">
        {problem ? (
          <>
            <i className="mid" />
            <i />
            <i />
          </>
        ) : (
          <>
            <i className="on" />
            <i className="on" />
            <i className="on" />
          </>
        )}
      </div>
      {problem ? <small className="acct-err">{problem}</small> : <small className="hint">Подходящий пароль</small>}
    </div>
  );
}

export function PasswordChangeDialog({
  values, onChange, passwordProblem, busy, error, onSubmit, onCancel,
}: {
  values: PasswordChangeValues;
  onChange: (values: PasswordChangeValues) => void;
  passwordProblem: string | null;
  busy: boolean;
  error: string | null;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const { mismatch, ready } = passwordChangeCheck(values);
  const set = (key: keyof PasswordChangeValues) => (e: { target: { value: string } }) =>
    onChange({ ...values, [key]: e.target.value });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!busy && ready) onSubmit();
  };
  return (
    <Modal title="Сменить пароль" onClose={onCancel}>
      <form className="acct-form" onSubmit={submit} noValidate>
        <FormField label="Текущий пароль">
          <TextField type="password" autoComplete="current-password" autoFocus value={values.current} onChange={set("current")} />
        </FormField>
        <FormField label="Новый пароль">
          <TextField
            invalid={!!passwordProblem}
            type="password"
            autoComplete="new-password"
            value={values.password}
            onChange={set("password")}
          />
        </FormField>
        <PasswordMeter password={values.password} problem={passwordProblem} />
        <FormField label="Ещё раз">
          <TextField
            invalid={mismatch}
            type="password"
            autoComplete="new-password"
            value={values.repeat}
            onChange={set("repeat")}
          />
        </FormField>
        {mismatch && <small className="acct-err">Пароли не совпадают</small>}
        <div className="note6 acct-need">
          <IconInfo width={16} height={16} />
          <span>
            Ключ данных не меняется — он просто перезаписывается новым паролем. Расшифровывать и загружать всё заново не
            придётся, другие устройства останутся в аккаунте.
          </span>
        </div>
        <DialogError text={error} />
        <div className="acts">
          <Button variant="ghost" onClick={onCancel}>Отмена</Button>
          <Button type="submit" variant="primary" disabled={busy || !ready}>
            {busy ? "Меняю…" : "Сменить пароль"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
