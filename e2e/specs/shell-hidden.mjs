// A start through the autostart entry ("--hidden") keeps the main window hidden.
import { assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Program } from '../lib/program.mjs';

const app = new Program();
cleanup(() => app.stop());

test('"--hidden" starts with the main window hidden and the tray working', async () => {
  await app.start(['--hidden']);
  await waitFor(() => app.browser.execute(() => document.readyState === 'complete' && !!window.__PLAVO__),
    'the main page did not load');
  assertEqual(await app.visibility(), 'hidden', 'main window hidden');
  const later = await app.startAgain();
  assertEqual(later, { code: 0, signal: null }, 'second start exit');
  await waitFor(async () => (await app.visibility()) === 'visible', 'main window not shown');
});
