// The sign-in form of the three modes, and the captioned field both account dialogs use.
import type { FormEvent, ReactNode } from "react";
import { Button } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { submitLabel, type SignInForm, type SignInMode } from "./accountLogic";
import { DialogError } from "./DialogError";
import { WordsGrid } from "./WordsGrid";

// The caption above the control is the control's accessible name.
export function FormField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="fld6 acct-fld">
      <span className="label">{label}</span>
      {children}
    </label>
  );
}

// Addresses, codes and e-mails are not prose.
const PLAIN_TEXT = { autoComplete: "off", spellCheck: false } as const;

export function AccountForm({
  mode, values, onChange, passwordProblem, busy, error, blocked, onSubmit, onModeChange,
}: {
  mode: SignInMode;
  values: SignInForm;
  onChange: (values: SignInForm) => void;
  passwordProblem: string | null;
  busy: boolean;
  error: string | null;
  blocked: boolean;
  onSubmit: () => void;
  onModeChange: (mode: SignInMode) => void;
}) {
  const set = (key: keyof Omit<SignInForm, "words">) => (e: { target: { value: string } }) =>
    onChange({ ...values, [key]: e.target.value });
  const submit = () => {
    if (!busy && !blocked) onSubmit();
  };
  const onFormSubmit = (e: FormEvent) => {
    e.preventDefault();
    submit();
  };
  const newPassword = mode !== "login";
  const problem = newPassword ? passwordProblem : null;

  return (
    <form className="acct-form" onSubmit={onFormSubmit} noValidate>
      {mode === "register" && (
        <FormField label="Код приглашения">
          <TextField placeholder="XXXX-XXXX-XXXX-XXXX" {...PLAIN_TEXT} value={values.invite} onChange={set("invite")} />
        </FormField>
      )}
      <FormField label="Email">
        <TextField type="email" autoComplete="email" spellCheck={false} value={values.email} onChange={set("email")} />
      </FormField>
      {mode === "reset" && (
        <div className="fld6 acct-fld" role="group" aria-label="12 слов восстановления">
          <span className="label">12 слов восстановления</span>
          <WordsGrid values={values.words} onChange={(words) => onChange({ ...values, words })} onEnter={submit} autoFocus={false} />
        </div>
      )}
      <FormField label={mode === "reset" ? "Новый пароль" : "Пароль"}>
        <TextField
          invalid={!!problem}
          type="password"
          autoComplete={newPassword ? "new-password" : "current-password"}
          value={values.password}
          onChange={set("password")}
        />
      </FormField>
      {newPassword &&
        (problem ? (
          <small className="acct-err">{problem}</small>
        ) : (
          <small className="hint">
            Не короче 12 знаков. Проще всего — несколько не связанных слов. Пароль не уходит на сервер и не хранится на
            устройстве.
          </small>
        ))}
      <FormField label="Название этого устройства">
        <TextField autoComplete="off" value={values.deviceName} onChange={set("deviceName")} />
      </FormField>
      <FormField label="Адрес сервера">
        <TextField placeholder="https://…" {...PLAIN_TEXT} value={values.server} onChange={set("server")} />
      </FormField>
      <DialogError text={error} />
      <div className="acts">
        {mode === "login" && (
          <Button variant="ghost" className="mr-auto" onClick={() => onModeChange("reset")}>Забыли пароль?</Button>
        )}
        {mode === "reset" && (
          <Button variant="ghost" className="mr-auto" onClick={() => onModeChange("login")}>Ко входу</Button>
        )}
        <Button type="submit" variant="primary" disabled={busy || blocked}>
          {submitLabel(mode, busy)}
        </Button>
      </div>
    </form>
  );
}
