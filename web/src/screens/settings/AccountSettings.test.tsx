import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { AccountSettings } = await import("./AccountSettings");
import type { AccountDevice, AccountStatus, BackupStatus, SyncReport, SyncStatus, SyncUsage } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });

const DEFAULT_SERVER = "https://sync.plavo.app";
const SYNCED_AT = new Date(2025, 2, 5, 9, 7).getTime();
const WORDS = ["abandon", "ability", "able", "about", "above", "absent", "absorb", "abstract", "absurd", "abuse", "access", "accident"];

// A small core: the account, sync and backup state these tests change, answered the way
// the commands answer. A refused command throws its message; a held one waits for release.
let account: AccountStatus;
let backup: BackupStatus;
let syncState: SyncStatus | null;
let devices: AccountDevice[];
let usage: SyncUsage | null;
let report: SyncReport;
let outcome: { wordsReplaced: boolean; serverNotified: boolean };
let passwordProblem: string | null;
let refuse: Record<string, string>;
let held: Record<string, Array<() => void>>;

const device = (id: string, name: string, extra: Partial<AccountDevice> = {}): AccountDevice => ({
  id, name, platform: "linux", createdAt: 1, lastSeenAt: SYNCED_AT, current: false, ...extra,
});

function signIn(email: string) {
  account = { signedIn: true, email, server: account.server, deviceId: "d1" };
}

function answer(cmd: string, args: Record<string, unknown>): unknown {
  if (refuse[cmd]) throw { message: refuse[cmd] };
  const waiting = held[cmd];
  if (waiting) return new Promise((resolve) => waiting.push(() => resolve(answer(cmd, args))));
  const input = args.input as Record<string, string> | undefined;
  switch (cmd) {
    case "account_status": return account;
    case "account_device_name": return "Рабочий ПК";
    case "account_password_check": return { ok: passwordProblem === null, problem: passwordProblem };
    case "account_login":
    case "account_reset":
      signIn(input!.email);
      return { status: account, wordsReplaced: outcome.wordsReplaced };
    case "account_register":
      signIn(input!.email);
      return account;
    case "account_logout":
      account = { signedIn: false, email: null, server: DEFAULT_SERVER, deviceId: null };
      return { serverNotified: outcome.serverNotified };
    case "account_devices": return devices;
    case "account_device_revoke":
      devices = devices.filter((d) => d.id !== args.id);
      return null;
    case "account_password_change": return null;
    case "sync_status":
      if (!syncState) throw { message: "Command sync_status not found" };
      return syncState;
    case "sync_usage":
      if (!usage) throw { message: "сервер прислал пустой ответ" };
      return usage;
    case "sync_now": return report;
    case "backup_status": return backup;
    case "backup_words_new": return { words: WORDS, check: [2, 7] };
    case "backup_words_confirm":
      backup = { ...backup, hasKey: true, keyOnDevice: true };
      return null;
    case "backup_unlock":
      backup = { ...backup, keyOnDevice: true };
      return null;
    default: return null;
  }
}

beforeEach(() => {
  fake.reset();
  fake.answer = answer;
  account = { signedIn: false, email: null, server: DEFAULT_SERVER, deviceId: null };
  backup = { hasKey: true, keyOnDevice: true, lastBackupAt: null, wordsCheckedAt: null, checkDue: false };
  syncState = { signedIn: false, lastSyncedAt: null, pending: 0 };
  devices = [device("d1", "Рабочий ПК", { current: true }), device("d2", "Телефон", { platform: "android", lastSeenAt: 0 })];
  usage = { usedBytes: 10 * 1_048_576, quotaBytes: 100 * 1_048_576 };
  report = { pulled: 0, pushed: 0, conflicts: 0, newerSchema: 0, tooLarge: 0, filesUploaded: 0, filesDownloaded: 0 };
  outcome = { wordsReplaced: false, serverNotified: true };
  passwordProblem = null;
  refuse = {};
  held = {};
});

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const click = (name: string | RegExp, scope: HTMLElement = document.body) =>
  fireEvent.click(within(scope).getByRole("button", { name }));
const type = (scope: HTMLElement, label: string, value: string) =>
  fireEvent.change(within(scope).getByLabelText(label), { target: { value } });
const dialog = (name: string) => screen.getByRole("dialog", { name });

function hold(cmd: string) {
  const waiting: Array<() => void> = [];
  held[cmd] = waiting;
  return () => {
    delete held[cmd];
    for (const release of waiting) release();
  };
}

async function mount() {
  render(<AccountSettings />);
  await settle();
}

async function openSignIn() {
  await mount();
  click("Войти или создать аккаунт");
  await settle();
  return dialog("Аккаунт");
}

async function mountSignedIn() {
  signIn("i.van@mail.ru");
  syncState = { signedIn: true, lastSyncedAt: SYNCED_AT, pending: 0 };
  await mount();
}

describe("signed out", () => {
  it("invites to sign in and explains that the app works without an account", async () => {
    await mount();
    expect(screen.getByText(/Синхронизация переносит данные между устройствами/)).toBeTruthy();
    expect(screen.getByText("Без аккаунта приложение работает целиком — всё лежит на этом устройстве.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Войти или создать аккаунт" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Устройства" })).toBeNull();
    expect(sent("account_devices")).toEqual([]);
  });

  it("pre-fills the default server and the computer's name, keeping an address the user typed", async () => {
    const box = await openSignIn();
    expect((within(box).getByLabelText("Адрес сервера") as HTMLInputElement).value).toBe(DEFAULT_SERVER);
    expect((within(box).getByLabelText("Название этого устройства") as HTMLInputElement).value).toBe("Рабочий ПК");
    type(box, "Адрес сервера", "https://my.server");
    click("Регистрация", box);
    refuse.account_register = "код приглашения не подходит";
    click("Зарегистрироваться", box);
    await settle();
    expect(sent("account_status").length).toBeGreaterThan(0);
    expect((within(box).getByLabelText("Адрес сервера") as HTMLInputElement).value).toBe("https://my.server");
  });
});

describe("sign-in dialog modes", () => {
  it.each([
    ["login", [], "Аккаунт", "Войти", ["Email", "Пароль", "Название этого устройства", "Адрес сервера"]],
    ["register", ["Регистрация"], "Аккаунт", "Зарегистрироваться", ["Код приглашения", "Email", "Пароль", "Название этого устройства", "Адрес сервера"]],
    ["reset", ["Забыли пароль?"], "Сбросить пароль", "Сбросить пароль", ["Email", "Слово 1", "Слово 12", "Новый пароль", "Название этого устройства", "Адрес сервера"]],
    ["login again", ["Забыли пароль?", "Ко входу"], "Аккаунт", "Войти", ["Email", "Пароль"]],
  ])("%s: title, submit label and fields", async (_name, clicks, title, submit, fields) => {
    await openSignIn();
    for (const name of clicks) click(name);
    const box = dialog(title);
    expect(within(box).getByRole("button", { name: submit })).toBeTruthy();
    for (const label of fields) expect(within(box).getByLabelText(label)).toBeTruthy();
  });

  it("reset replaces the mode choice with its explanation", async () => {
    const box = await openSignIn();
    expect(within(box).getByRole("group", { name: "Вход или регистрация" })).toBeTruthy();
    click("Забыли пароль?", box);
    const reset = dialog("Сбросить пароль");
    expect(within(reset).queryByRole("group", { name: "Вход или регистрация" })).toBeNull();
    expect(within(reset).getByText(/^Забыли пароль\? Введите 12 слов восстановления/)).toBeTruthy();
  });

  it("shows the password hint in register and the core's problem once it answers", async () => {
    const box = await openSignIn();
    click("Регистрация", box);
    expect(within(box).getByText(/^Не короче 12 знаков\./)).toBeTruthy();
    passwordProblem = "пароль — не короче 12 знаков";
    type(box, "Пароль", "короткий");
    expect(await within(box).findByText("пароль — не короче 12 знаков")).toBeTruthy();
    expect(within(box).getByLabelText("Пароль").getAttribute("aria-invalid")).toBe("true");
    expect(sent("account_password_check")).toEqual([{ password: "короткий", email: "" }]);
  });
});

describe("signing in", () => {
  it("logs in with the form's values, closes, forgets the password and syncs in the background", async () => {
    const box = await openSignIn();
    type(box, "Email", "a@b.ru");
    type(box, "Пароль", "верный пароль");
    click("Войти", box);
    await settle();
    expect(sent("account_login")).toEqual([
      { input: { server: DEFAULT_SERVER, email: "a@b.ru", password: "верный пароль", deviceName: "Рабочий ПК" } },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Вход выполнен. Данные аккаунта и этого устройства объединятся.")).toBeTruthy();
    expect(sent("sync_now")).toHaveLength(1);
    expect(screen.getByText("a@b.ru")).toBeTruthy();
  });

  it("says the account's words now apply when they replaced this device's", async () => {
    outcome.wordsReplaced = true;
    const box = await openSignIn();
    click("Войти", box);
    await settle();
    expect(screen.getByText(/^Вход выполнен\. Теперь действуют слова восстановления аккаунта;/)).toBeTruthy();
  });

  it("registers with the invite", async () => {
    const box = await openSignIn();
    click("Регистрация", box);
    type(box, "Код приглашения", "AAAA-BBBB-CCCC-DDDD");
    type(box, "Email", "new@b.ru");
    type(box, "Пароль", "длинный пароль из слов");
    click("Зарегистрироваться", box);
    await settle();
    expect(sent("account_register")).toEqual([{
      input: { server: DEFAULT_SERVER, invite: "AAAA-BBBB-CCCC-DDDD", email: "new@b.ru", password: "длинный пароль из слов", deviceName: "Рабочий ПК" },
    }]);
    expect(screen.getByText("Аккаунт создан. Данные этого устройства уходят на сервер зашифрованными.")).toBeTruthy();
  });

  it("resets with the words and returns to login for the next opening", async () => {
    outcome.wordsReplaced = true;
    const box = await openSignIn();
    click("Забыли пароль?", box);
    const reset = dialog("Сбросить пароль");
    type(reset, "Email", "a@b.ru");
    WORDS.forEach((w, i) => type(reset, `Слово ${i + 1}`, w));
    type(reset, "Новый пароль", "новый длинный пароль");
    click("Сбросить пароль", reset);
    await settle();
    expect(sent("account_reset")).toEqual([{
      input: { server: DEFAULT_SERVER, email: "a@b.ru", words: WORDS.join(" "), password: "новый длинный пароль", deviceName: "Рабочий ПК" },
    }]);
    expect(screen.getByText(/ Теперь на этом устройстве действуют слова аккаунта\.$/)).toBeTruthy();
    click("Выйти");
    await settle();
    click("Войти или создать аккаунт");
    expect(dialog("Аккаунт")).toBeTruthy();
  });

  it("shows a refusal in the form and keeps the dialog open with its entries", async () => {
    refuse.account_login = "неверный email или пароль";
    const box = await openSignIn();
    type(box, "Email", "a@b.ru");
    type(box, "Пароль", "не тот");
    click("Войти", box);
    await settle();
    expect(within(box).getByRole("alert").textContent).toBe("неверный email или пароль");
    expect((within(box).getByLabelText("Пароль") as HTMLInputElement).value).toBe("не тот");
    expect(screen.getByText("Без аккаунта приложение работает целиком — всё лежит на этом устройстве.")).toBeTruthy();
  });

  it("shows the busy label and ignores a second submit while the command runs", async () => {
    const release = hold("account_login");
    const box = await openSignIn();
    click("Войти", box);
    await settle();
    const busy = within(box).getByRole("button", { name: "Вхожу…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fireEvent.submit(busy.closest("form")!);
    expect(sent("account_login")).toHaveLength(1);
    release();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["the close button", () => click("Закрыть")],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape", code: "Escape" })],
  ])("closing by %s forgets the password and the words but keeps the rest", async (_name, close) => {
    const box = await openSignIn();
    click("Забыли пароль?", box);
    let reset = dialog("Сбросить пароль");
    type(reset, "Email", "a@b.ru");
    type(reset, "Слово 1", "abandon");
    type(reset, "Новый пароль", "секрет");
    close();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    click("Войти или создать аккаунт");
    reset = dialog("Сбросить пароль");
    expect((within(reset).getByLabelText("Новый пароль") as HTMLInputElement).value).toBe("");
    expect((within(reset).getByLabelText("Слово 1") as HTMLInputElement).value).toBe("");
    expect((within(reset).getByLabelText("Email") as HTMLInputElement).value).toBe("a@b.ru");
  });
});

describe("registering needs the recovery words first", () => {
  it("without a key: writes the words first, then lets the registration through", async () => {
    backup = { ...backup, hasKey: false, keyOnDevice: false };
    const box = await openSignIn();
    click("Регистрация", box);
    expect(within(box).getByText(/^Сначала запишите 12 слов восстановления\./)).toBeTruthy();
    const submit = within(box).getByRole("button", { name: "Зарегистрироваться" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.submit(submit.closest("form")!);
    expect(sent("account_register")).toEqual([]);

    click("Записать слова", box);
    const setup = dialog("Слова восстановления");
    click("Показать слова", setup);
    await settle();
    click("Слова записаны", setup);
    type(setup, "Слово 2", "ability");
    type(setup, "Слово 7", "absorb");
    click("Подтвердить", setup);
    await settle();
    expect(sent("backup_words_confirm")).toEqual([{ checks: [{ position: 2, word: "ability" }, { position: 7, word: "absorb" }] }]);
    expect(screen.queryByRole("dialog", { name: "Слова восстановления" })).toBeNull();
    expect(dialog("Аккаунт")).toBe(box);
    expect(within(box).queryByText(/^Сначала запишите/)).toBeNull();
    expect(submit.disabled).toBe(false);
  });

  it("cancelling the new words drops them in the core and leaves the sign-in open", async () => {
    backup = { ...backup, hasKey: false, keyOnDevice: false };
    const box = await openSignIn();
    click("Регистрация", box);
    click("Записать слова", box);
    click("Отмена", dialog("Слова восстановления"));
    await settle();
    expect(sent("backup_words_cancel")).toEqual([{}]);
    expect(screen.getAllByRole("dialog")).toEqual([box]);
  });

  it("with the key elsewhere: enters the words to bring the key back", async () => {
    backup = { ...backup, hasKey: true, keyOnDevice: false };
    const box = await openSignIn();
    click("Регистрация", box);
    expect(within(box).getByText(/^Ключа копий нет на этом устройстве\./)).toBeTruthy();
    click("Ввести слова", box);
    const unlock = dialog("Ввести слова восстановления");
    expect(within(unlock).getByText("Введите 12 слов с бумажки, и приложение снова запомнит ключ на этом устройстве.")).toBeTruthy();
    WORDS.forEach((w, i) => type(unlock, `Слово ${i + 1}`, w));
    click("Готово", unlock);
    await settle();
    expect(sent("backup_unlock")).toEqual([{ words: WORDS.join(" ") }]);
    expect(screen.getAllByRole("dialog")).toEqual([box]);
    expect((within(box).getByRole("button", { name: "Зарегистрироваться" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("signed in", () => {
  it("shows the card with the initials, the sync state and the devices with their count", async () => {
    syncState = { signedIn: true, lastSyncedAt: SYNCED_AT, pending: 2 };
    signIn("i.van@mail.ru");
    await mount();
    expect(screen.getByText("IV")).toBeTruthy();
    expect(screen.getByText("Защищено e2e-шифрованием")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Синхронизировано 5 марта 2025, 09:07 · ждут отправки: 2");
    const list = screen.getByRole("region", { name: "Устройства" });
    expect(within(list).getByText("2 подключено")).toBeTruthy();
    const here = within(list).getByRole("listitem", { name: "Рабочий ПК" });
    expect(here.textContent).toContain("Рабочий ПК · Linux");
    expect(within(here).getByText("это устройство")).toBeTruthy();
    expect(within(here).getByText("на связи сейчас")).toBeTruthy();
    expect(within(here).queryByRole("button")).toBeNull();
    const phone = within(list).getByRole("listitem", { name: "Телефон" });
    expect(phone.textContent).toContain("Телефон · Android");
    expect(within(phone).getByText("ещё не выходил на связь")).toBeTruthy();
  });

  it.each([
    ["80 %", 80, "В облаке занято 80,0 МБ из 100 МБ", "soon"],
    ["100 %", 100, "Место в облаке закончилось: занято 100 МБ из 100 МБ", "off"],
    ["10 %", 10, "В облаке занято 10,0 МБ из 100 МБ", "ok"],
  ])("cloud usage at %s", async (_name, mib, text, state) => {
    usage = { usedBytes: mib * 1_048_576, quotaBytes: 100 * 1_048_576 };
    await mountSignedIn();
    expect(screen.getByText(text).parentElement!.className).toBe(`acct-usage ${state}`);
  });

  it.each([
    ["a failed usage read", null],
    ["no quota", { usedBytes: 5, quotaBytes: 0 }],
  ])("no cloud usage with %s", async (_name, u) => {
    usage = u;
    await mountSignedIn();
    expect(screen.queryByText(/В облаке занято|Место в облаке/)).toBeNull();
    expect(screen.getByText("i.van@mail.ru")).toBeTruthy();
  });

  it("keeps the card working when the sync status cannot be read", async () => {
    signIn("i.van@mail.ru");
    syncState = null;
    await mount();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("button", { name: "Синхронизировать" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "Устройства" })).toBeTruthy();
  });

  it("syncs now and reports what moved", async () => {
    report = { ...report, pulled: 3, pushed: 2, newerSchema: 5 };
    await mountSignedIn();
    const release = hold("sync_now");
    const before = sent("account_devices").length;
    click("Синхронизировать");
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Синхронизирую…");
    expect((screen.getByRole("button", { name: "Синхронизирую…" }) as HTMLButtonElement).disabled).toBe(true);
    release();
    await settle();
    expect(screen.getByText("Синхронизировано: забрано 3, отправлено 2, 5 записей из новой версии — обновите приложение.")).toBeTruthy();
    expect(sent("account_devices").length).toBe(before + 1);
  });

  it("shows a failed sync as a warning with the last good sync and offers to repeat", async () => {
    refuse.sync_now = "сервер не отвечает: timeout";
    await mountSignedIn();
    click("Синхронизировать");
    await settle();
    const card = screen.getByRole("region", { name: "Аккаунт и синхронизация" });
    const warning = within(card).getByRole("alert");
    expect(warning.textContent).toContain("Не удалось подключиться к серверу. Проверьте интернет-соединение.");
    expect(warning.textContent).toContain("Последняя удачная синхронизация — 5 марта 2025, 09:07. Изменения сохраняются и синхронизируются при соединении.");
    delete refuse.sync_now;
    click("Повторить", card);
    await settle();
    expect(within(card).queryByRole("alert")).toBeNull();
  });

  it("shows the last background sync error from the event", async () => {
    await mountSignedIn();
    act(() => fake.emit("sync-finished", { ok: false, error: "хранилище файлов не отвечает" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("Не удалось подключиться к серверу.");
  });

  it.each([
    [true, "Устройство вышло из аккаунта. Данные на нём остались."],
    [false, "Устройство вышло, но сервер недоступен: отзовите его в списке устройств на другом устройстве."],
  ])("signing out with the server notified: %s", async (notified, text) => {
    outcome.serverNotified = notified;
    await mountSignedIn();
    click("Выйти");
    await settle();
    expect(sent("account_logout")).toEqual([{}]);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Войти или создать аккаунт" })).toBeTruthy();
    expect(screen.queryByText(/^Без аккаунта/)).toBeNull();
  });

  it("shows a refused sign-out as an error message", async () => {
    refuse.account_logout = "база занята";
    await mountSignedIn();
    click("Выйти");
    await settle();
    expect(screen.getByText("база занята").closest(".st-line")!.className).toBe("st-line bad");
  });
});

describe("devices", () => {
  it("revokes another device after the confirmation and reloads the list", async () => {
    await mountSignedIn();
    const list = screen.getByRole("region", { name: "Устройства" });
    click("Отозвать", within(list).getByRole("listitem", { name: "Телефон" }));
    const confirm = dialog("Отозвать «Телефон»?");
    expect(within(confirm).getByText(/^Устройство перестанет получать и отправлять изменения\./)).toBeTruthy();
    const release = hold("account_device_revoke");
    click("Отозвать", confirm);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    const busy = within(list).getByRole("button", { name: "Отзываю…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    release();
    await settle();
    expect(sent("account_device_revoke")).toEqual([{ id: "d2" }]);
    expect(screen.getByText("«Телефон» отозвано: оно больше не получает и не отправляет изменения.")).toBeTruthy();
    expect(within(list).queryByRole("listitem", { name: "Телефон" })).toBeNull();
    expect(within(list).getByText("1 подключено")).toBeTruthy();
  });

  it("disables every revoke button while one revoke runs", async () => {
    devices.push(device("d3", "Ноутбук"));
    await mountSignedIn();
    const list = screen.getByRole("region", { name: "Устройства" });
    hold("account_device_revoke");
    click("Отозвать", within(list).getByRole("listitem", { name: "Телефон" }));
    click("Отозвать", dialog("Отозвать «Телефон»?"));
    await settle();
    const buttons = within(list).getAllByRole("button") as HTMLButtonElement[];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([["Отзываю…", true], ["Отозвать", true]]);
  });

  it.each([
    ["Отмена", () => click("Отмена", dialog("Отозвать «Телефон»?"))],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape", code: "Escape" })],
    ["a press outside", () => fireEvent.pointerDown(document.body)],
  ])("%s closes the confirmation without revoking", async (_name, close) => {
    await mountSignedIn();
    click("Отозвать", screen.getByRole("listitem", { name: "Телефон" }));
    close();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("account_device_revoke")).toEqual([]);
  });

  it("moves the confirmation to another device's revoke button", async () => {
    devices.push(device("d3", "Ноутбук"));
    await mountSignedIn();
    click("Отозвать", screen.getByRole("listitem", { name: "Телефон" }));
    const other = within(screen.getByRole("listitem", { name: "Ноутбук" })).getByRole("button", { name: "Отозвать" });
    fireEvent.pointerDown(other);
    fireEvent.click(other);
    expect(screen.getAllByRole("dialog").map((d) => d.getAttribute("aria-label"))).toEqual(["Отозвать «Ноутбук»?"]);
  });

  it("shows a revoke refusal as an error message", async () => {
    refuse.account_device_revoke = "неверный id устройства";
    await mountSignedIn();
    click("Отозвать", screen.getByRole("listitem", { name: "Телефон" }));
    click("Отозвать", dialog("Отозвать «Телефон»?"));
    await settle();
    expect(screen.getByText("неверный id устройства").closest(".st-line")!.className).toBe("st-line bad");
  });

  it("a failed list warns, re-reads the account and turns signed out when the server dropped this device", async () => {
    refuse.account_devices = "сервер не прислал список устройств";
    await mountSignedIn();
    const list = screen.getByRole("region", { name: "Устройства" });
    expect(within(list).getByRole("alert").textContent).toContain("Не удалось получить список устройств. Проверьте интернет-соединение.");
    expect(within(list).queryByText(/подключено$/)).toBeNull();

    account = { signedIn: false, email: null, server: DEFAULT_SERVER, deviceId: null };
    click("Повторить", list);
    await settle();
    expect(screen.queryByRole("region", { name: "Устройства" })).toBeNull();
    expect(screen.getByRole("button", { name: "Войти или создать аккаунт" })).toBeTruthy();
  });

  it("Повторить brings the list back once the server answers", async () => {
    refuse.account_devices = "сервер не отвечает";
    await mountSignedIn();
    delete refuse.account_devices;
    const list = screen.getByRole("region", { name: "Устройства" });
    click("Повторить", list);
    await settle();
    expect(within(list).queryByRole("alert")).toBeNull();
    expect(within(list).getByText("2 подключено")).toBeTruthy();
  });
});

describe("password change", () => {
  async function openChange() {
    await mountSignedIn();
    click("Сменить пароль");
    return dialog("Сменить пароль");
  }
  const submitButton = (box: HTMLElement) => within(box).getByRole("button", { name: "Сменить пароль" }) as HTMLButtonElement;

  it.each([
    ["an empty repeat shows no mismatch", "новый пароль", "", false],
    ["a different repeat shows the mismatch", "новый пароль", "другой", true],
    ["a matching repeat", "новый пароль", "новый пароль", false],
  ])("%s", async (_name, password, repeat, mismatch) => {
    const box = await openChange();
    type(box, "Текущий пароль", "старый");
    type(box, "Новый пароль", password);
    type(box, "Ещё раз", repeat);
    expect(within(box).queryByText("Пароли не совпадают") !== null).toBe(mismatch);
    expect(submitButton(box).disabled).toBe(repeat !== password);
  });

  it("changes the password, closes and tells the other devices stay", async () => {
    const box = await openChange();
    expect(document.activeElement).toBe(within(box).getByLabelText("Текущий пароль"));
    type(box, "Текущий пароль", "старый");
    type(box, "Новый пароль", "новый длинный пароль");
    type(box, "Ещё раз", "новый длинный пароль");
    expect(within(box).getByText("Подходящий пароль")).toBeTruthy();
    await waitFor(() => expect(sent("account_password_check")).toEqual([{ password: "новый длинный пароль", email: "i.van@mail.ru" }]));
    click("Сменить пароль", box);
    await settle();
    expect(sent("account_password_change")).toEqual([{ input: { current: "старый", password: "новый длинный пароль" } }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Пароль изменён. Остальные устройства остались в аккаунте.")).toBeTruthy();
  });

  it("keeps a refusal in the dialog, lets a policy problem through to the core, and opens empty next time", async () => {
    passwordProblem = "такой пароль легко подобрать: добавьте несколько не связанных слов";
    refuse.account_password_change = "неверный пароль";
    const box = await openChange();
    type(box, "Текущий пароль", "старый");
    type(box, "Новый пароль", "qwerty");
    type(box, "Ещё раз", "qwerty");
    expect(await within(box).findByText(passwordProblem)).toBeTruthy();
    expect(within(box).getByLabelText("Новый пароль").getAttribute("aria-invalid")).toBe("true");
    click("Сменить пароль", box);
    await settle();
    expect(within(box).getByRole("alert").textContent).toBe("неверный пароль");
    click("Отмена", box);
    click("Сменить пароль");
    const again = dialog("Сменить пароль");
    expect((within(again).getByLabelText("Текущий пароль") as HTMLInputElement).value).toBe("");
    expect(within(again).queryByRole("alert")).toBeNull();
  });
});
