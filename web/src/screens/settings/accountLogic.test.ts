// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { AccountDevice, BackupStatus, SyncReport, SyncStatus } from "../../lib/api";
import {
  avatarInitials, deviceSeenText, emptySignInForm, forgetSecrets, passwordChangeCheck, registerNeed, resetInput,
  submitLabel, syncErrorDetails, syncReportMessage, syncView, usageState, type SignInMode,
} from "./accountLogic";

const fmt = (ms: number) => `t${ms}`;

describe("avatarInitials", () => {
  it.each([
    ["i.van@mail.ru", "IV"],
    ["@mail.ru", "?"],
    ["anna@x.ru", "AN"],
    ["я-на@почта.рф", "ЯН"],
    ["7@x", "7"],
    ["..--@x", "?"],
    ["no-at-sign", "NO"],
    ["", "?"],
  ])("%j gives %j", (email, initials) => {
    expect(avatarInitials(email)).toBe(initials);
  });
});

describe("syncView", () => {
  const status = (lastSyncedAt: number | null, pending = 0): SyncStatus => ({ signedIn: true, lastSyncedAt, pending });

  it.each([
    ["syncing wins over an error", true, status(5), "сбой", null, { kind: "syncing" }],
    ["synced, nothing pending", false, status(5), null, null, { kind: "ok", text: "Синхронизировано t5" }],
    ["never synced, rows pending", false, status(null, 3), null, null, { kind: "ok", text: "Ещё не синхронизировалось · ждут отправки: 3" }],
    ["the sync-now error before the run's", false, status(5), "отказ", "другой", { kind: "error", text: "отказ", last: "t5" }],
    ["the last run's error", false, status(null), null, "ошибка", { kind: "error", text: "ошибка", last: null }],
    ["an unreachable server", false, status(5), "сервер не отвечает: timeout", null,
      { kind: "error", text: "Не удалось подключиться к серверу. Проверьте интернет-соединение.", last: "t5" }],
    ["no status read and no error", false, null, null, null, null],
    ["no status read but an error", false, null, "отказ", null, { kind: "error", text: "отказ", last: null }],
  ])("%s", (_name, syncing, st, nowError, runError, view) => {
    expect(syncView(syncing, st, nowError, runError, fmt)).toEqual(view);
  });

  it.each([
    ["t5", "Последняя удачная синхронизация — t5. Изменения сохраняются и синхронизируются при соединении."],
    [null, "Изменения сохраняются и синхронизируются при соединении."],
  ])("error details with last %j", (last, text) => {
    expect(syncErrorDetails(last)).toBe(text);
  });
});

describe("syncReportMessage", () => {
  const report = (r: Partial<SyncReport>): SyncReport => ({
    pulled: 0, pushed: 0, conflicts: 0, newerSchema: 0, tooLarge: 0, filesUploaded: 0, filesDownloaded: 0, ...r,
  });

  it.each([
    ["newer-schema records, no images", { pulled: 3, pushed: 2, newerSchema: 5 },
      "Синхронизировано: забрано 3, отправлено 2, 5 записей из новой версии — обновите приложение."],
    ["two newer-schema records", { newerSchema: 2 },
      "Синхронизировано: забрано 0, отправлено 0, 2 записи из новой версии — обновите приложение."],
    ["nothing moved, conflicts unseen", { conflicts: 4 }, "Синхронизировано: забрано 0, отправлено 0."],
    ["images one way only", { filesDownloaded: 2 }, "Синхронизировано: забрано 0, отправлено 0, картинок: ↑0 ↓2."],
    ["everything", { pulled: 1, pushed: 1, filesUploaded: 1, filesDownloaded: 1, newerSchema: 1, tooLarge: 2 },
      "Синхронизировано: забрано 1, отправлено 1, картинок: ↑1 ↓1, 1 запись из новой версии — обновите приложение, 2 слишком велики для облака."],
  ])("%s", (_name, r, text) => {
    expect(syncReportMessage(report(r))).toBe(text);
  });
});

describe("usageState", () => {
  it.each([
    [0, 100, "ok"],
    [79, 100, "ok"],
    [80, 100, "soon"],
    [99, 100, "soon"],
    [100, 100, "off"],
    [150, 100, "off"],
    [5, 0, "ok"],
  ])("%d of %d is %s", (used, quota, state) => {
    expect(usageState(used, quota)).toBe(state);
  });
});

describe("sign-in form", () => {
  it.each<[SignInMode, boolean, string]>([
    ["login", false, "Войти"],
    ["login", true, "Вхожу…"],
    ["register", false, "Зарегистрироваться"],
    ["register", true, "Регистрирую…"],
    ["reset", false, "Сбросить пароль"],
    ["reset", true, "Проверяю слова…"],
  ])("submit label of %s, busy %s: %s", (mode, busy, label) => {
    expect(submitLabel(mode, busy)).toBe(label);
  });

  const backup = (hasKey: boolean, keyOnDevice: boolean): BackupStatus => ({
    hasKey, keyOnDevice, lastBackupAt: null, wordsCheckedAt: null, checkDue: false,
  });
  it.each<[string, SignInMode, BackupStatus | null, string | null]>([
    ["register without a key asks to write the words", "register", backup(false, false), "setup"],
    ["register with the key elsewhere asks to enter them", "register", backup(true, false), "unlock"],
    ["register with the key here is free", "register", backup(true, true), null],
    ["register before the status is known is free", "register", null, null],
    ["login never needs words", "login", backup(false, false), null],
    ["reset never needs words", "reset", backup(true, false), null],
  ])("%s", (_name, mode, status, need) => {
    expect(registerNeed(mode, status)).toBe(need);
  });

  it("sends the twelve words joined by single spaces, as typed", () => {
    const form = { ...emptySignInForm(), words: ["Abandon", ...Array(10).fill("ability"), " able"] };
    expect(resetInput(form).words).toBe(`Abandon ${Array(10).fill("ability").join(" ")}  able`);
  });

  it.each([
    ["closing keeps the invite", false, "X"],
    ["a success drops the invite too", true, ""],
  ])("forgetting the secrets: %s", (_name, invite, left) => {
    const form = { server: "https://s", email: "a@b.ru", password: "секрет", invite: "X", deviceName: "ПК", words: Array(12).fill("w") };
    expect(forgetSecrets(form, { invite })).toEqual({
      server: "https://s", email: "a@b.ru", password: "", invite: left, deviceName: "ПК", words: Array(12).fill(""),
    });
  });
});

describe("devices", () => {
  const device = (d: Partial<AccountDevice>): AccountDevice => ({
    id: "d", name: "ПК", platform: "linux", createdAt: 1, lastSeenAt: 0, current: false, ...d,
  });

  it.each([
    ["the current device", device({ current: true, lastSeenAt: 9 }), "на связи сейчас"],
    ["another seen device", device({ lastSeenAt: 9 }), "был на связи t9"],
    ["a device never seen", device({ lastSeenAt: 0 }), "ещё не выходил на связь"],
  ])("%s", (_name, d, text) => {
    expect(deviceSeenText(d, fmt)).toBe(text);
  });
});

describe("passwordChangeCheck", () => {
  it.each([
    ["all empty", { current: "", password: "", repeat: "" }, { mismatch: false, ready: false }],
    ["repeat still empty shows no mismatch", { current: "a", password: "b", repeat: "" }, { mismatch: false, ready: false }],
    ["repeat differs", { current: "a", password: "b", repeat: "c" }, { mismatch: true, ready: false }],
    ["repeat matches", { current: "a", password: "b", repeat: "b" }, { mismatch: false, ready: true }],
    ["no current password", { current: "", password: "b", repeat: "b" }, { mismatch: false, ready: false }],
  ])("%s", (_name, values, check) => {
    expect(passwordChangeCheck(values)).toEqual(check);
  });
});
