// The account block's decisions, kept out of the components: what the card says about
// sync, what a sync run reports, how full the cloud is, which mode the sign-in form is in
// and what each command is sent.
import type {
  AccountDevice, BackupStatus, LoginInput, LoginOutcome, LogoutOutcome, RegisterInput, ResetInput, SyncReport, SyncStatus,
} from "../../lib/api";
import { pluralRu } from "../../lib/plural";
import { serverErrorText } from "../../lib/texts";
import { emptyWords, wordsPhrase } from "./wordsLogic";

export type SignInMode = "login" | "register" | "reset";

// The reset mode is reached from the form's own switch, not from the segmented control.
export const MODE_CHOICES: { value: SignInMode; label: string }[] = [
  { value: "login", label: "Вход" },
  { value: "register", label: "Регистрация" },
];

const SUBMIT_LABELS: Record<SignInMode, { idle: string; busy: string }> = {
  login: { idle: "Войти", busy: "Вхожу…" },
  register: { idle: "Зарегистрироваться", busy: "Регистрирую…" },
  reset: { idle: "Сбросить пароль", busy: "Проверяю слова…" },
};

export function submitLabel(mode: SignInMode, busy: boolean): string {
  return busy ? SUBMIT_LABELS[mode].busy : SUBMIT_LABELS[mode].idle;
}

export type SignInForm = {
  server: string;
  email: string;
  password: string;
  invite: string;
  deviceName: string;
  words: string[];
};

export function emptySignInForm(): SignInForm {
  return { server: "", email: "", password: "", invite: "", deviceName: "", words: emptyWords() };
}

// The password and the words leave the page's memory whenever the dialog closes; what the
// user would only retype (server, e-mail, device name) stays. A used invite goes too.
export function forgetSecrets(form: SignInForm, { invite }: { invite: boolean }): SignInForm {
  return { ...form, password: "", invite: invite ? "" : form.invite, words: emptyWords() };
}

// Registering wraps this device's backup key for the account, so the key must exist and
// be here first. Which of the two notes the form shows, or none when it is not blocked.
export type WordsNeed = "setup" | "unlock";

export function registerNeed(mode: SignInMode, backup: BackupStatus | null): WordsNeed | null {
  if (mode !== "register" || !backup) return null;
  if (!backup.hasKey) return "setup";
  return backup.keyOnDevice ? null : "unlock";
}

export function registerInput(f: SignInForm): RegisterInput {
  return { server: f.server, invite: f.invite, email: f.email, password: f.password, deviceName: f.deviceName };
}

export function loginInput(f: SignInForm): LoginInput {
  return { server: f.server, email: f.email, password: f.password, deviceName: f.deviceName };
}

export function resetInput(f: SignInForm): ResetInput {
  return { server: f.server, email: f.email, words: wordsPhrase(f.words), password: f.password, deviceName: f.deviceName };
}

export const REGISTERED_MESSAGE = "Аккаунт создан. Данные этого устройства уходят на сервер зашифрованными.";

export function loginMessage(outcome: LoginOutcome): string {
  return outcome.wordsReplaced
    ? "Вход выполнен. Теперь действуют слова восстановления аккаунта; прежние слова этого устройства открывают только старые копии."
    : "Вход выполнен. Данные аккаунта и этого устройства объединятся.";
}

export function resetMessage(outcome: LoginOutcome): string {
  const base = "Пароль изменён, вход выполнен. Остальные устройства вышли из аккаунта — войдите на них с новым паролем.";
  return outcome.wordsReplaced ? `${base} Теперь на этом устройстве действуют слова аккаунта.` : base;
}

export function logoutMessage(outcome: LogoutOutcome): string {
  return outcome.serverNotified
    ? "Устройство вышло из аккаунта. Данные на нём остались."
    : "Устройство вышло, но сервер недоступен: отзовите его в списке устройств на другом устройстве.";
}

export const PASSWORD_CHANGED_MESSAGE = "Пароль изменён. Остальные устройства остались в аккаунте.";

export function revokedMessage(name: string): string {
  return `«${name}» отозвано: оно больше не получает и не отправляет изменения.`;
}

// What the account card shows of sync. Null when the sync status could not be read and
// there is nothing else to say: the card then leaves sync out instead of guessing.
export type SyncView =
  | { kind: "syncing" }
  | { kind: "error"; text: string; last: string | null }
  | { kind: "ok"; text: string };

export function syncView(
  syncing: boolean,
  status: SyncStatus | null,
  syncNowError: string | null,
  lastRunError: string | null,
  formatTime: (ms: number) => string,
): SyncView | null {
  if (syncing) return { kind: "syncing" };
  const last = status?.lastSyncedAt != null ? formatTime(status.lastSyncedAt) : null;
  const err = syncNowError ?? lastRunError;
  if (err !== null) return { kind: "error", text: serverErrorText(err), last };
  if (!status) return null;
  let text = last !== null ? `Синхронизировано ${last}` : "Ещё не синхронизировалось";
  if (status.pending > 0) text += ` · ждут отправки: ${status.pending}`;
  return { kind: "ok", text };
}

export function syncErrorDetails(last: string | null): string {
  const tail = "Изменения сохраняются и синхронизируются при соединении.";
  return last !== null ? `Последняя удачная синхронизация — ${last}. ${tail}` : tail;
}

// Conflicts are resolved by the core and are not the user's business.
export function syncReportMessage(r: SyncReport): string {
  const parts = [`забрано ${r.pulled}`, `отправлено ${r.pushed}`];
  if (r.filesUploaded + r.filesDownloaded > 0) parts.push(`картинок: ↑${r.filesUploaded} ↓${r.filesDownloaded}`);
  if (r.newerSchema > 0) parts.push(`${r.newerSchema} ${pluralRu(r.newerSchema, "запись", "записи", "записей")} из новой версии — обновите приложение`);
  if (r.tooLarge > 0) parts.push(`${r.tooLarge} слишком велики для облака`);
  return `Синхронизировано: ${parts.join(", ")}.`;
}

export type UsageState = "ok" | "soon" | "off";

export function usageState(used: number, quota: number): UsageState {
  const ratio = quota > 0 ? used / quota : 0;
  if (ratio >= 1) return "off";
  if (ratio >= 0.8) return "soon";
  return "ok";
}

export function avatarInitials(email: string): string {
  const at = email.indexOf("@");
  const name = at < 0 ? email : email.slice(0, at);
  const kept = Array.from(name.replace(/[^\p{L}\p{N}]/gu, "")).slice(0, 2).join("");
  return kept === "" ? "?" : kept.toUpperCase();
}

const PHONE_PLATFORMS = new Set(["android", "ios"]);

export function isPhone(platform: string): boolean {
  return PHONE_PLATFORMS.has(platform);
}

export function deviceSeenText(d: AccountDevice, formatTime: (ms: number) => string): string {
  if (d.current) return "на связи сейчас";
  if (d.lastSeenAt) return `был на связи ${formatTime(d.lastSeenAt)}`;
  return "ещё не выходил на связь";
}

export function devicesBadge(count: number): string {
  return `${count} подключено`;
}

export type PasswordChangeValues = { current: string; password: string; repeat: string };

export const EMPTY_PASSWORD_CHANGE: PasswordChangeValues = { current: "", password: "", repeat: "" };

export function passwordChangeCheck(v: PasswordChangeValues): { mismatch: boolean; ready: boolean } {
  return {
    mismatch: v.repeat !== "" && v.repeat !== v.password,
    ready: v.current !== "" && v.password !== "" && v.repeat === v.password,
  };
}
