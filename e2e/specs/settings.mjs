// Настройки as a new user finds them: the dark theme chosen there and kept after a
// restart, and the first backup made from the backups block, which first asks for the
// recovery words (the save dialog is answered by PLAVO_E2E_SAVE_PATH).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { formsOf } from '../lib/forms.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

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

// The check of new words, a wrong word typed into the second field and Enter: the error
// shows in the dialog, which keeps both fields where they were, so a press where the field
// was still lands in it; the error names the person's mistake in the check's own words.
test('a wrong word in the words check shows its error without moving the fields', async () => {
  const seen = [];
  const wanted = [];
  for (const size of [[900, 600], [1440, 900]]) {
    await program.resize(size);
    const x = await new XInput(program).attach();
    await forms.scrollTo('Слова восстановления');
    await forms.click('Сменить слова');
    await forms.click('Показать слова');
    const words = await waitFor(() => exec(() => {
      const shown = [...document.querySelectorAll('[aria-label="Слова восстановления"] li b')].map((b) => b.textContent.trim());
      return shown.length === 12 ? shown : null;
    }), 'the twelve words');
    await forms.click('Слова записаны');
    const asked = await waitFor(() => exec(() => {
      const fields = [...document.querySelectorAll('[role="dialog"] input[aria-label^="Слово "]')];
      return fields.length === 2 && fields.map((f) => Number(f.getAttribute('aria-label').slice(6)));
    }), 'the two words to type back');
    const boxes = () => exec(() => {
      const dialog = document.querySelector('[role="dialog"]');
      const at = (el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
      };
      return { fields: [...dialog.querySelectorAll('input[aria-label^="Слово "]')].map(at), top: at(dialog)[1] };
    });
    await forms.fill(`Слово ${asked[0]}`, words[asked[0] - 1]);
    await forms.fill(`Слово ${asked[1]}`, 'неслово');
    const before = await boxes();
    await shot(program.browser, `settings-words-check-${size.join('x')}`);
    x.click(await x.pointOf(`[role="dialog"] input[aria-label="Слово ${asked[1]}"]`));
    x.key('Return');
    const error = await waitFor(() => exec(() => document.querySelector('[role="dialog"] [role="alert"]')?.textContent), 'the error shows');
    // The dialog has settled once two frames pass with the same boxes.
    let after = null;
    await waitFor(async () => {
      const now = JSON.stringify(await boxes());
      const still = now === after;
      after = now;
      return still;
    }, 'the dialog rests', 5000, 150);
    after = JSON.parse(after);
    // A press where the first field was before the error, then typing: it goes into that field.
    const [left, top, width, height] = before.fields[0];
    x.click({ x: left + Math.round(width / 2), y: top + Math.round(height / 2) });
    x.type('q');
    const typed = await waitFor(() => exec(() => {
      const field = document.activeElement;
      return field?.value?.includes('q') && field.getAttribute('aria-label');
    }), 'the press lands in a field', 3000).catch(() => 'no field');
    await shot(program.browser, `settings-words-error-${size.join('x')}`);
    await darkShot(program.browser, `settings-words-error-${size.join('x')}-dark`);
    console.log(`     at ${size.join('×')}: fields ${JSON.stringify(before)} → ${JSON.stringify(after)}, «${error}», the press typed into: ${typed}`);
    seen.push({ size, fields: after.fields, error, typed });
    wanted.push({ size, fields: before.fields, error: `Слово ${asked[1]} не совпадает`, typed: `Слово ${asked[0]}` });
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('[role="dialog"]')), 'Escape closes the dialog');
  }
  assertEqual(seen, wanted, 'the error shows below the fields, which stay where they were, and names the mistake');
});
