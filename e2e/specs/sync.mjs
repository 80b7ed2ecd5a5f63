// Sync between two devices of one account, as a new user meets it: the account is made on
// the first installation from Настройки (the recovery words first), the second signs in
// to it, a task made in Задачи on the first reaches the second after «Синхронизировать»
// on both, and a title changed on the second comes back to the first. Each installation
// runs in a desktop session of its own (its own bus and key store, the display shared),
// since the program keeps one account session per key store and one instance per bus.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { shot } from '../lib/shots.mjs';
import { formsOf } from '../lib/forms.mjs';
import { SyncServer } from '../lib/syncServer.mjs';
import { DesktopSession } from '../lib/session.mjs';

const EMAIL = 'boris@example.org';
const PASSWORD = 'Зелёный трамвай едет на север 17';
const TITLE = 'Забронировать столик на пятницу';
const RENAMED = 'Забронировать столик на субботу';

const ACCOUNT = 'Аккаунт и синхронизация';
// The card's own line ("Синхронизировано 15 декабря 2026, 22:10"), not the message under it.
const SYNCED_AT = /^Синхронизировано \d{1,2} [а-яё]+ \d{4}, \d{2}:\d{2}$/;
const USAGE = /^В облаке занято \d+(,\d)? (КБ|МБ) из \d+(,\d)? (КБ|МБ)$/;
const REPORT = /^Синхронизировано: забрано (\d+), отправлено (\d+)[,.]/;

let server;
const devices = [];
cleanup(async () => {
  for (const device of devices) {
    try { await device.program.stop(); } catch { /* already gone */ }
    await device.session.stop();
  }
  await server?.stop();
});

async function startDevice() {
  const session = await new DesktopSession().start();
  const program = new Program();
  Object.assign(program.env, server.clientEnv(), session.env());
  const device = { session, program, forms: formsOf(program), exec: (fn, ...args) => program.browser.execute(fn, ...args) };
  devices.push(device);
  await program.start();
  await waitFor(() => device.exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  return device;
}

async function openAccount(device) {
  await device.program.goTo('Настройки');
  await waitFor(async () => (await device.forms.block(ACCOUNT)).length > ACCOUNT.length, 'the account block');
  await device.forms.scrollTo(ACCOUNT);
}

// The card's status line and the usage line, '' while either is not shown.
const cardLines = (device) => device.exec(() => {
  const card = document.querySelector('.acct-card');
  return {
    status: card?.querySelector('[role="status"]')?.textContent.trim() ?? '',
    usage: document.querySelector('.acct-usage')?.textContent.trim() ?? '',
    button: card ? [...card.querySelectorAll('button')].map((b) => b.textContent.trim()) : [],
    warning: card?.querySelector('[role="alert"]')?.textContent.trim() ?? '',
  };
});

// Presses «Синхронизировать» on the card and waits for the run's report under it; answers
// the numbers it reports.
async function syncNow(device) {
  await openAccount(device);
  await device.forms.click('Синхронизировать');
  const report = await waitFor(async () => {
    const message = await device.exec((t) => {
      const line = [...document.querySelectorAll('section')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === t)
        ?.querySelector('.st-line');
      return line ? { text: line.textContent.trim(), error: line.classList.contains('bad') } : null;
    }, ACCOUNT);
    const lines = await cardLines(device);
    if (lines.warning || message?.error) throw new Error(`the sync failed: ${JSON.stringify({ lines, message })}`);
    return message && REPORT.test(message.text) && !lines.button.includes('Синхронизирую…') ? message.text : null;
  }, 'the report of the sync run', 30000);
  const [, pulled, pushed] = report.match(REPORT);
  return { pulled: Number(pulled), pushed: Number(pushed), text: report };
}

const taskTitles = (device) => device.exec(() =>
  [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr-name')].map((e) => e.textContent.trim()));

// Waits for the account card with the e-mail; a failure names what the block and the
// dialog say instead.
async function awaitSignedIn(device, what) {
  try {
    await waitFor(async () => (await device.forms.block(ACCOUNT)).includes(EMAIL), what, 40000);
  } catch (error) {
    const seen = await device.exec(() => ({
      dialog: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.innerText),
      alerts: [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent),
    }));
    throw new Error(`${error.message}; block: ${await device.forms.block(ACCOUNT)}; page: ${JSON.stringify(seen)}`);
  }
}

let first;
let second;

test('the account is made on the first device after the recovery words', async () => {
  server = await new SyncServer().start();
  first = await startDevice();

  await openAccount(first);
  await first.forms.click('Войти или создать аккаунт');
  await first.forms.click('Регистрация');
  await first.forms.click('Записать слова');
  await first.forms.writeDownWords();
  await waitFor(async () => (await first.program.call('backup_status')).hasKey, 'the words are kept', 20000);
  await first.forms.fill('Адрес сервера', server.url);
  await first.forms.fill('Код приглашения', 'приглашение');
  await first.forms.fill('Email', EMAIL);
  await first.forms.fill('Пароль', PASSWORD);
  await first.forms.click('Зарегистрироваться');
  await awaitSignedIn(first, 'the first device shows the account');
  const status = await first.program.call('account_status');
  assert(status.signedIn && status.email === EMAIL && status.server === server.url, `signed in: ${JSON.stringify(status)}`);
});

test('the second device, on its own data folder and key store, signs in to the same account', async () => {
  assert(first, 'the first device of the previous check');
  second = await startDevice();
  await openAccount(second);
  assert((await second.forms.block(ACCOUNT)).includes('Без аккаунта приложение работает целиком'),
    'the second device starts signed out: its key store is its own');
  await second.forms.click('Войти или создать аккаунт');
  await second.forms.click('Вход');
  await second.forms.fill('Адрес сервера', server.url);
  await second.forms.fill('Email', EMAIL);
  await second.forms.fill('Пароль', PASSWORD);
  await second.forms.click('Войти');
  await awaitSignedIn(second, 'the second device shows the account');

  const [a, b] = [await first.program.call('account_status'), await second.program.call('account_status')];
  assert(a.signedIn && b.signedIn && a.email === EMAIL && b.email === EMAIL, `both signed in: ${JSON.stringify([a, b])}`);
  assert(a.deviceId && b.deviceId && a.deviceId !== b.deviceId, `two devices of the account: ${JSON.stringify([a, b])}`);
});

test('a task made in Задачи on the first device shows in Задачи on the second after both sync', async () => {
  assert(first && second, 'both devices of the first test');
  await first.program.goTo('Задачи');
  const field = await first.program.browser.$('input[aria-label="Новая задача"]');
  await field.waitForDisplayed({ timeout: 5000 });
  await field.click();
  await field.setValue(TITLE);
  await first.program.browser.keys('Enter');
  await waitFor(async () => (await taskTitles(first)).includes(TITLE), 'the task shows on the first device');

  const sent = await syncNow(first);
  assert(sent.pushed >= 1 || (await first.program.call('sync_status')).pending === 0, `the task went out: ${sent.text}`);
  const lines = await cardLines(first);
  assert(SYNCED_AT.test(lines.status), `the card's status line: ${JSON.stringify(lines)}`);
  assert(USAGE.test(lines.usage), `the usage line: ${JSON.stringify(lines)}`);
  const usage = await first.program.call('sync_usage');
  assert(usage.usedBytes > 0 && usage.usedBytes < usage.quotaBytes, `the pushed task takes room in the cloud: ${JSON.stringify(usage)}`);
  await shot(first.program.browser, 'sync-account-card');

  await syncNow(second);
  await second.program.goTo('Задачи');
  await waitFor(async () => (await taskTitles(second)).includes(TITLE), 'the task shows on the second device', 15000);
  assertEqual((await taskTitles(second)).filter((t) => t === TITLE).length, 1, 'the task once on the second device');
  await shot(second.program.browser, 'sync-second-tasks');
});

test('a title changed on the second device comes back to the first after both sync', async () => {
  assert(first && second, 'both devices of the first test');
  await waitFor(() => second.exec((t) => {
    const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((e) => e.querySelector('.tr-name')?.textContent.trim() === t);
    row?.click();
    return !!row;
  }, TITLE), 'the synced task row');
  const title = await second.program.browser.$('input[aria-label="Название задачи"]');
  await title.waitForDisplayed({ timeout: 5000 });
  await title.click();
  await title.setValue(RENAMED);
  await second.program.browser.keys('Enter');
  await waitFor(async () => (await taskTitles(second)).includes(RENAMED), 'the new title on the second device');

  await syncNow(second);
  await syncNow(first);
  await first.program.goTo('Задачи');
  await waitFor(async () => {
    const titles = await taskTitles(first);
    return titles.includes(RENAMED) && !titles.includes(TITLE);
  }, 'the first device lists the task under its new title', 15000);
  const mine = (await first.program.call('tasks_in_folder', { folderId: null })).filter((t) => t.title.startsWith('Забронировать'));
  assertEqual(mine.map((t) => t.title), [RENAMED], 'one task, renamed, not a copy beside the old one');

  await openAccount(first);
  const lines = await cardLines(first);
  assert(SYNCED_AT.test(lines.status), `the card's status line after the second round: ${JSON.stringify(lines)}`);
  assertEqual((await first.program.call('sync_status')).pending, 0, 'nothing waits to be sent');
});
