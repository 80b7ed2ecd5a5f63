// Closing the main window with and without a tray host on the session bus. Without one
// (stock GNOME) a hidden window could never be reached again, so closing ends the
// program as the tray menu's "quit" does; with one it only hides. The program follows the
// host coming and going.
import { execFileSync } from 'node:child_process';
import { assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Program } from '../lib/program.mjs';
import { Invoker } from '../lib/seed.mjs';
import { TrayHost } from '../lib/trayHost.mjs';

const app = new Program();
const host = new TrayHost();
cleanup(() => app.stop());
cleanup(() => host.stop());

const watcherOwned = () => execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
  '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
  'org.kde.StatusNotifierWatcher']).toString().includes('true');
const loaded = () => waitFor(() => app.browser.execute(() => !!document.querySelector('.titlebar button[aria-label="Закрыть"]')),
  'the title bar renders', 15000);
const pressClose = () => app.browser.execute(() => {
  document.querySelector('.titlebar button[aria-label="Закрыть"]').click();
});
// Presses Закрыть where the press is to end the program: the program may be gone before the
// press's answer comes back, which is then no failure but the press taking effect; a press
// that leaves the program running and unanswered still fails.
const pressCloseToQuit = async () => {
  assertEqual(app.program.child.exitCode ?? app.program.child.signalCode, null, 'the program\'s end before Закрыть is pressed');
  await pressClose().catch(async (error) => {
    const exit = await Promise.race([app.program.exited, new Promise((r) => setTimeout(() => r(null), 5000))]);
    if (!exit) throw error;
  });
};
const itemName = () => `org.kde.StatusNotifierItem-${app.program.child.pid}-1`;
const stillRunningAfter = async (ms) => {
  const exit = await Promise.race([app.program.exited, new Promise((r) => setTimeout(() => r(null), ms))]);
  assertEqual(exit, null, 'the program keeps running in the tray');
};
const hidesOnClose = async () => {
  await pressClose();
  await waitFor(async () => (await app.visibility()) === 'hidden', 'the main window hides');
  await stillRunningAfter(1500);
};

test('without a tray host, Закрыть ends the program with 0 and its pending saves kept', async () => {
  assertEqual(watcherOwned(), false, 'a tray host on the bus before the start');
  await app.start();
  await loaded();
  // The rail's state is saved a moment after the change; the close comes well inside that.
  await app.browser.execute(() => document.querySelector('button[aria-label="Свернуть панель"]').click());
  await pressCloseToQuit();
  assertEqual(await app.exit(), { code: 0, signal: null }, 'exit after Закрыть');

  const invoker = new Invoker(app.dataDir);
  const memory = JSON.parse(await invoker.call('settings_get', { key: 'view.memory' }));
  assertEqual(await invoker.close(), 0, 'plavo-invoke exit');
  assertEqual(memory['shell.rail'], true, 'the rail folded just before the close is stored');
});

test('with a tray host, closing only hides; once the host is gone, closing quits', async () => {
  await host.start();
  await app.start();
  await loaded();
  await waitFor(() => host.registered().includes(itemName()), 'the icon registers with the tray host');
  await hidesOnClose();

  await host.stop();
  assertEqual(watcherOwned(), false, 'the tray host has left the bus');
  assertEqual(await app.startAgain(), { code: 0, signal: null }, 'second start exit');
  await waitFor(async () => (await app.visibility()) === 'visible', 'a second start shows the window again');
  await pressCloseToQuit();
  assertEqual(await app.exit(), { code: 0, signal: null }, 'exit once the host is gone');
});

test('a tray host that comes after the start makes closing hide', async () => {
  await app.start();
  await loaded();
  await host.start();
  await waitFor(() => host.registered().includes(itemName()), 'the icon registers with the late tray host');
  await hidesOnClose();
  assertEqual(await app.quit(), { code: 0, signal: null }, 'exit after the tray menu\'s quit');
});
