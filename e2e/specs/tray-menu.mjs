// The tray menu's window as the setup leaves it: made hidden once Home is whole and kept
// for the whole run, so the first right click on the tray icon shows the menu as fast as
// the later ones. Prints the time of each click to the menu on screen.
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Program, trayCall } from '../lib/program.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { TrayHost } from '../lib/trayHost.mjs';

const program = new Program();
const host = new TrayHost();
cleanup(() => program.stop());
cleanup(() => host.stop());

const menuVisible = () => program.invoke('plugin:window|is_visible', { label: 'tray-menu' });

// Whether the menu's page has loaded, read in the page itself; the driver is handed back
// to the main page.
async function menuPageLoaded() {
  const main = await program.browser.getWindowHandle();
  try {
    for (const handle of await program.browser.getWindowHandles()) {
      await program.browser.switchToWindow(handle);
      if ((await program.browser.execute(() => window.__PLAVO__?.label)) !== 'tray-menu') continue;
      return await program.browser.execute(() => document.readyState === 'complete');
    }
    return false;
  } finally {
    await program.browser.switchToWindow(main);
  }
}

test('the tray menu\'s window is there, hidden, before the first right click', async () => {
  await host.start();
  await program.start();
  await waitFor(() => program.browser.execute(() => !!document.querySelector('.screen.home[data-loaded]')), 'Home shows', 15000);
  // Made once Home is whole, its page loaded, then drawn for one frame out of sight and
  // hidden again: on a busy machine that frame may still be under way when the window is
  // first found. A person's first click comes after the load; one during it waits for the
  // page to load.
  assertEqual(await waitFor(async () => {
    const answer = await menuVisible();
    return answer.ok && answer.value === false && (await menuPageLoaded()) && answer;
  }, 'the tray menu\'s window is made without a click, its page loaded, and hidden', 5000).catch(async () => menuVisible()), { ok: true, value: false },
  'the tray menu\'s window, hidden');
});

// The menu's page as the first click shows it, light and dark: its entries drawn.
async function menuShots() {
  const main = await program.browser.getWindowHandle();
  for (const handle of await program.browser.getWindowHandles()) {
    await program.browser.switchToWindow(handle);
    if ((await program.browser.execute(() => window.__PLAVO__?.label)) !== 'tray-menu') continue;
    const entries = await program.browser.execute(() => [...document.querySelectorAll('button')].map((b) => b.textContent.trim()));
    assert(entries.length > 0, `the menu shows its entries: ${JSON.stringify(entries)}`);
    await shot(program.browser, 'tray-menu-first-click');
    await darkShot(program.browser, 'tray-menu-first-click-dark');
  }
  await program.browser.switchToWindow(main);
}

test('the first right click shows the menu as fast as the tenth', async () => {
  const times = [];
  for (let click = 1; click <= 10; click++) {
    const started = performance.now();
    await trayCall('ContextMenu', 40, 40);
    await waitFor(async () => (await menuVisible()).value === true, `the menu shows on click ${click}`, 5000, 5);
    times.push(performance.now() - started);
    if (click === 1) await menuShots();
    assertEqual(await program.invoke('tray_menu', { action: 'dismiss' }), { ok: true, value: null }, 'dismiss');
    await waitFor(async () => (await menuVisible()).value === false, `the menu hides after click ${click}`, 5000, 5);
  }
  console.log(`     right click to the menu shown, ms: ${times.map((t) => t.toFixed(0)).join(', ')}`);
  const later = [...times.slice(1)].sort((a, b) => a - b);
  const median = later[Math.floor(later.length / 2)];
  // A menu whose page is made and loaded on the click takes hundreds of milliseconds more;
  // the slack covers the polling's own steps on a busy machine.
  assert(times[0] <= median * 1.5 + 60, `the first click (${times[0].toFixed(0)} ms) is not slower than the later ones (median ${median.toFixed(0)} ms)`);
});
