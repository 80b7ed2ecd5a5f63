// Настройки as a new user finds them: the dark theme chosen there and kept after a
// restart, and the first backup made from the backups block, which first asks for the
// recovery words (the save dialog is answered by PLAVO_E2E_SAVE_PATH).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { formsOf } from '../lib/forms.mjs';
import { shot } from '../lib/shots.mjs';

let program;
let forms;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const theme = () => exec(() => document.documentElement.dataset.theme);

async function openSettings() {
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.goTo('Настройки');
  await waitFor(async () => (await forms.block('Внешний вид')).length > 0, 'the settings screen');
}

test('the dark theme is chosen in Настройки and kept after a restart', async () => {
  program = new Program();
  forms = formsOf(program);
  program.env.PLAVO_E2E_SAVE_PATH = path.join(program.home, 'first.pvbak');
  await program.start();
  await openSettings();
  await shot(program.browser, 'settings');
  assertEqual(await theme(), 'light', 'a new user starts light');
  await forms.click('Тёмная');
  await waitFor(async () => (await theme()) === 'dark', 'the page turns dark');
  assertEqual(await program.call('settings_get', { key: 'appearance.theme' }), 'dark', 'the choice is stored');
  await shot(program.browser, 'settings-dark');

  assertEqual(await program.quit(), { code: 0, signal: null }, 'exit after quitting from the tray menu');
  await program.start();
  await openSettings();
  assertEqual(await theme(), 'dark', 'dark after a restart');
  await forms.click('Светлая');
  await waitFor(async () => (await theme()) === 'light', 'back to light');
});

test('the first backup from Настройки asks for the words, then saves the file', async () => {
  const file = program.env.PLAVO_E2E_SAVE_PATH;
  assert(!existsSync(file), 'no backup yet');
  await forms.scrollTo('Резервные копии');
  await forms.click('Создать копию');
  await forms.writeDownWords();
  await waitFor(async () => (await forms.block('Резервные копии')).includes(`Копия сохранена: ${file}`), 'the saved message', 20000);
  assertEqual(readFileSync(file).subarray(0, 4).toString('latin1'), 'PVBK', 'a backup file');
  await waitFor(async () => (await forms.block('Слова восстановления')).length > 0, 'the words block once a key exists');
  await forms.scrollTo('Резервные копии');
  await shot(program.browser, 'settings-backup');
});
