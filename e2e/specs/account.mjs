// The account through the real program and the project's sync server, as a new user
// meets it in Настройки: the server address, a registration that first asks for the
// recovery words, signing out and in again, and the device list.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { shot } from '../lib/shots.mjs';
import { SyncServer } from '../lib/syncServer.mjs';

const EMAIL = 'anna@example.org';
const PASSWORD = 'Лунный кит спит по пятницам 42';

let server;
let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
  await server?.stop();
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);


async function click(text) {
  await waitFor(() => exec((t) => {
    // The topmost dialog, or the page when none is open.
    const scope = [...document.querySelectorAll('[role="dialog"]')].pop() ?? document;
    const button = [...scope.querySelectorAll('button')]
      .find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, text), `the button ${text}`);
}

// A field found by its caption (the label around it) or its own accessible name; React
// reads the value through its own setter, so the native one plus an input event types it.
async function fill(label, value) {
  await waitFor(() => exec((l, v) => {
    const scope = [...document.querySelectorAll('[role="dialog"]')].pop() ?? document;
    const field = [...scope.querySelectorAll('input, textarea')].find((f) =>
      f.getAttribute('aria-label') === l || f.closest('label')?.querySelector('.label')?.textContent.trim() === l);
    if (!field) return false;
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, v);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }, label, value), `the field ${label}`);
}

const accountBlock = () => exec(() =>
  [...document.querySelectorAll('section')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Аккаунт и синхронизация')?.textContent ?? '');

// The account block is the third of the settings column; the shots show it at the top.
const showAccount = () => exec(() => {
  [...document.querySelectorAll('section')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Аккаунт и синхронизация')
    ?.scrollIntoView({ block: 'start' });
});

test('a new user registers on the sync server after writing down the recovery words', async () => {
  server = await new SyncServer().start();
  program = new Program();
  Object.assign(program.env, server.clientEnv());
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.goTo('Настройки');
  await waitFor(async () => (await accountBlock()).includes('Без аккаунта приложение работает целиком'), 'the signed-out account block');

  await click('Войти или создать аккаунт');
  await click('Регистрация');
  await click('Записать слова');
  await click('Показать слова');
  const words = await waitFor(() => exec(() => {
    const list = document.querySelector('[aria-label="Слова восстановления"]');
    const words = list ? [...list.querySelectorAll('li b')].map((b) => b.textContent.trim()) : [];
    return words.length === 12 ? words : null;
  }), 'the twelve words');
  await click('Слова записаны');
  const positions = await waitFor(() => exec(() =>
    [...document.querySelectorAll('[role="dialog"] input[aria-label^="Слово "]')].map((f) => Number(f.getAttribute('aria-label').slice(6)))),
  'the words to type back');
  for (const position of positions) await fill(`Слово ${position}`, words[position - 1]);
  await click('Подтвердить');
  await waitFor(async () => (await program.call('backup_status')).hasKey, 'the words are kept');

  await fill('Адрес сервера', server.url);
  await fill('Код приглашения', 'приглашение');
  await fill('Email', EMAIL);
  await fill('Пароль', PASSWORD);
  await click('Зарегистрироваться');
  await waitFor(async () => (await accountBlock()).includes(EMAIL), 'the account card with the e-mail', 30000);
  assert(!(await exec(() => !!document.querySelector('[role="dialog"]'))), 'the dialog closed');
  const status = await program.call('account_status');
  assert(status.signedIn && status.email === EMAIL && status.server === server.url, `signed in: ${JSON.stringify(status)}`);
  await showAccount();
  await shot(program.browser, 'account-registered');
});

test('signing out and in again, then the device list', async () => {
  await click('Выйти');
  await waitFor(async () => (await accountBlock()).includes('Устройство вышло из аккаунта. Данные на нём остались.'), 'the sign-out message');
  assert(!(await program.call('account_status')).signedIn, 'signed out');

  await click('Войти или создать аккаунт');
  // The dialog forgot the password when it closed; the rest of the form stays.
  const kept = await exec(() => [...document.querySelectorAll('[role="dialog"] input')].map((f) => f.value));
  assert(!kept.includes(PASSWORD), 'the password is not kept');
  await click('Вход');
  await fill('Адрес сервера', server.url);
  await fill('Email', EMAIL);
  await fill('Пароль', PASSWORD);
  await click('Войти');
  await waitFor(async () => (await accountBlock()).includes(EMAIL), 'signed in again', 30000);

  const devices = await waitFor(() => exec(() => {
    const section = [...document.querySelectorAll('section')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Устройства');
    const rows = section ? [...section.querySelectorAll('li')].map((li) => li.textContent) : [];
    return rows.length ? { rows, text: section.textContent } : null;
  }), 'the device list');
  const name = await program.call('account_device_name');
  assert(devices.rows.some((row) => row.includes(name)), `this device is listed: ${JSON.stringify(devices)}`);
  assert(/\d+ подключено/.test(devices.text), `the count badge: ${devices.text}`);
  await showAccount();
  await shot(program.browser, 'account-devices');
});
