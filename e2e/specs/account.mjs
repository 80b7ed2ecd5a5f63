// The account through the real program and the project's sync server, as a new user
// meets it in Настройки: the server address, a registration that first asks for the
// recovery words, signing out and in again, and the device list.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { shot } from '../lib/shots.mjs';
import { formsOf } from '../lib/forms.mjs';
import { SyncServer } from '../lib/syncServer.mjs';

const EMAIL = 'anna@example.org';
const PASSWORD = 'Лунный кит спит по пятницам 42';

let server;
let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
  await server?.stop();
});

let forms;
const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const click = (text) => forms.click(text);
const fill = (label, value) => forms.fill(label, value);
const accountBlock = () => forms.block('Аккаунт и синхронизация');
// The account block is the third of the settings column; the shots show it at the top.
const showAccount = () => forms.scrollTo('Аккаунт и синхронизация');

test('a new user registers on the sync server after writing down the recovery words', async () => {
  server = await new SyncServer().start();
  program = new Program();
  forms = formsOf(program);
  Object.assign(program.env, server.clientEnv());
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.goTo('Настройки');
  await waitFor(async () => (await accountBlock()).includes('Без аккаунта приложение работает целиком'), 'the signed-out account block');

  await click('Войти или создать аккаунт');
  await click('Регистрация');
  await click('Записать слова');
  await forms.writeDownWords();
  await waitFor(async () => (await program.call('backup_status')).hasKey, 'the words are kept', 20000);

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
    const section = [...document.querySelectorAll('section')].find((e) => e.querySelector('h2, h3')?.textContent.trim() === 'Устройства');
    const rows = section ? [...section.querySelectorAll('li')].map((li) => li.textContent) : [];
    return rows.length ? { rows, text: section.textContent } : null;
  }), 'the device list');
  const name = await program.call('account_device_name');
  assert(devices.rows.some((row) => row.includes(name)), `this device is listed: ${JSON.stringify(devices)}`);
  assert(/\d+ подключено/.test(devices.text), `the count badge: ${devices.text}`);
  await showAccount();
  await shot(program.browser, 'account-devices');
});
