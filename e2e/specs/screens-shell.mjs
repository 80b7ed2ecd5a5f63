// The main window's own title bar through the real program: its buttons and drag region,
// and its close button only hiding the window. Maximising is not checked here: the bare X
// server of these runs has no window manager to grant the request.
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Program } from '../lib/program.mjs';
import { TrayHost } from '../lib/trayHost.mjs';

const app = new Program();
// Closing the main window only hides it while a tray host can bring it back.
const host = new TrayHost();
cleanup(() => app.stop());
cleanup(() => host.stop());

const labels = () => app.browser.execute(() =>
  [...document.querySelectorAll('.titlebar button')].map((b) => b.getAttribute('aria-label')));
const press = (label) => app.browser.execute((l) => {
  document.querySelector(`.titlebar button[aria-label="${l}"]`).click();
}, label);

test('the title bar carries the history and window buttons inside the drag region', async () => {
  await host.start();
  await app.start();
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.titlebar')), 'the title bar renders', 15000);
  assertEqual(await labels(), ['Отменить', 'Повторить', 'Свернуть', 'Развернуть', 'Закрыть'], 'buttons of a fresh start');
  const regions = await app.browser.execute(() => document.querySelectorAll('.titlebar[data-drag-region] [data-drag-region]').length);
  assertEqual(regions, 3, 'the bar and its three parts are drag regions');
});

const sectionTitles = () => app.browser.execute(() =>
  [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-label')].map((e) => e.textContent));

test('a held press drags a section to a new place, and the order is remembered', async () => {
  const entry = async (title) => {
    for (const el of await app.browser.$$('nav[aria-label="Разделы"] .sb-item')) {
      if ((await el.getText()).trim() === title) return el;
    }
    throw new Error(`no entry ${title}`);
  };
  const source = await entry('Эскизы');
  const target = await entry('Дом');
  await app.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: source })
    .down({ button: 0 })
    .pause(400)
    .move({ origin: source, x: 0, y: -20, duration: 100 })
    .move({ origin: target, duration: 400 })
    .pause(100)
    .up({ button: 0 })
    .perform();
  await waitFor(async () => (await sectionTitles())[0] === 'Эскизы', 'Эскизы moves to the top');
  assertEqual((await sectionTitles()).slice(0, 3), ['Эскизы', 'Дом', 'Timeline'], 'order after the drag');
  // The press that ended the drag selected nothing.
  const section = await app.browser.execute(() => document.querySelector('main')?.getAttribute('data-section'));
  assertEqual(section, 'home', 'the section stays');
  const stored = await waitFor(async () => {
    const r = await app.invoke('settings_get', { key: 'view.memory' });
    const memory = r.ok && r.value ? JSON.parse(r.value) : {};
    return Array.isArray(memory['shell.order']) && memory['shell.order'];
  }, 'the order is saved in the view memory');
  assertEqual(stored[0], 'sketches', 'stored order');
});

test('Закрыть hides the main window and the program keeps running', async () => {
  assertEqual(await app.visibility(), 'visible', 'visible before');
  await press('Закрыть');
  await waitFor(async () => (await app.visibility()) === 'hidden', 'the main window hides');
  assertEqual((await app.invoke('history_labels')).ok, true, 'the program still answers');
  const later = await app.startAgain();
  assertEqual(later, { code: 0, signal: null }, 'second start exit');
  await waitFor(async () => (await app.visibility()) === 'visible', 'a second start shows the window again');
  assert((await labels()).length === 5, 'the title bar is still there');
});
