// The program as a whole: start, the bridge, events, the allow-list, the page policy,
// hiding to the tray, the single instance and quitting from the tray menu.
import os from 'node:os';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Program, trayCall } from '../lib/program.mjs';
import { TrayHost } from '../lib/trayHost.mjs';

const app = new Program();
// A panel's tray on the bus: with it, closing the main window only hides it.
const host = new TrayHost();
cleanup(() => app.stop());
cleanup(() => host.stop());

test('starts on a fresh data folder and shows the main page', async () => {
  await host.start();
  await app.start();
  await waitFor(() => app.browser.execute(() => document.readyState === 'complete' && !!window.__PLAVO__),
    'the main page did not load');
  assertEqual(await app.browser.execute(() => window.__PLAVO__.label), 'main', 'page label');
  assertEqual(await app.browser.execute(() => location.origin + location.pathname), 'plavo://localhost/index.html',
    'page address');
  assertEqual(await app.visibility(), 'visible', 'main window visible');
});

test('an invoke answers through the bridge with the JSON the command wrote', async () => {
  // The first start switches autostart on.
  assertEqual(await app.invoke('autostart'), { ok: true, value: { supported: true, on: true } }, 'autostart');
  assertEqual(await app.invoke('update_state'), { ok: true, value: null }, 'no check has ended yet');
  assertEqual(await app.invoke('plugin:app|version'), { ok: true, value: '1.0.0' }, 'version');
  const unknown = await app.invoke('no_such_command');
  assertEqual(unknown, { ok: false, error: 'Command no_such_command not found' }, 'unknown command');
});

test('a write announces core-changed to the page', async () => {
  await app.browser.executeAsync(function (done) {
    window.__events = [];
    window.__PLAVO__.listen('core-changed', (e) => window.__events.push(e.payload)).then(() => done());
  });
  assertEqual(await app.invoke('autostart_set', { on: false }), { ok: true, value: null }, 'autostart_set');
  const events = await waitFor(() => app.browser.execute(() => window.__events.length && window.__events),
    'no core-changed arrived');
  assertEqual(events, [{ kinds: ['settings'] }], 'core-changed payloads');
  assertEqual(await app.invoke('autostart'), { ok: true, value: { supported: true, on: false } }, 'switched off');
  const refused = await app.invoke('autostart_set', { on: 'true' });
  assertEqual(refused, { ok: false, error: 'invalid args `on` for command `autostart_set`: invalid type: string "true", expected a boolean' }, 'string refused');
});

test('update_check answers its state and announces it as "update-state"', async () => {
  await app.browser.executeAsync(function (done) {
    window.__updates = [];
    window.__PLAVO__.listen('update-state', (e) => window.__updates.push(e.payload)).then(() => done());
  });
  const checked = await app.invoke('update_check');
  assert(checked.ok, `update_check: ${JSON.stringify(checked)}`);
  // Key order does not survive the driver; the unit tests pin the JSON text itself.
  assertEqual(Object.keys(checked.value).sort(), ['available', 'current', 'error', 'installable', 'notes'],
    'state keys');
  assertEqual(checked.value.current, '1.0.0', 'current version');
  // The test build has no update host: its check says so.
  assertEqual([checked.value.available, checked.value.error],
    [null, 'обновления в этой сборке не настроены — новую версию ставят так же, как поставили эту'],
    'the state of a build without an update host');
  const events = await waitFor(() => app.browser.execute(() => window.__updates.length && window.__updates),
    'no update-state arrived');
  assertEqual(events, [checked.value], 'update-state payload');
  assertEqual(await app.invoke('update_state'), { ok: true, value: checked.value }, 'last state kept');
});

test('framework commands outside the allow-list are refused with the exact text', async () => {
  for (const command of ['plugin:window|show', 'plugin:window|set_position', 'plugin:updater|check',
    'plugin:notification|notify']) {
    assertEqual(await app.invoke(command), { ok: false, error: `Command ${command} not allowed by ACL` }, command);
  }
  assertEqual(await app.invoke('plugin:window|is_maximized'), { ok: true, value: false }, 'is_maximized allowed');
});

test('pages carry the content-security policy as a response header', async () => {
  const policy = await app.browser.executeAsync(function (done) {
    fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done(String(e)));
  });
  assert(typeof policy === 'string' && policy.startsWith("default-src 'self'; img-src 'self' asset: data: blob:; "),
    `policy header: ${policy}`);
  assert(policy.includes("; connect-src 'self' ipc:; object-src 'none'; base-uri 'self'; form-action 'none'"),
    `policy tail: ${policy}`);
  // An inline script is not run under the policy.
  const ran = await app.browser.executeAsync(function (done) {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    setTimeout(() => done(window.__inlineRan === true), 100);
  });
  assertEqual(ran, false, 'inline script ran');
});

test('closing the main window hides it and the program keeps running', async () => {
  await waitFor(() => host.registered().includes(`org.kde.StatusNotifierItem-${app.program.child.pid}-1`),
    'the icon registers with the tray host');
  await app.invoke('plugin:window|close');
  await waitFor(async () => (await app.visibility()) === 'hidden', 'main window still visible');
  assertEqual(app.program.child.exitCode, null, 'program still running');
});

test('a left click on the tray icon shows the main window again', async () => {
  await app.browser.execute(() => { window.__kept = 'state'; });
  await trayCall('Activate');
  await waitFor(async () => (await app.visibility()) === 'visible', 'main window not shown');
  assertEqual(await app.browser.execute(() => window.__kept), 'state', 'page kept as it was');
});

test('every later start shows the first instance and exits with 0, whatever it passes', async () => {
  const starts = [
    { args: ['--hidden'] },
    { args: ['--other', 'value'], cwd: '/' },
    { args: [], cwd: os.tmpdir() },
  ];
  for (const { args, cwd } of starts) {
    await app.invoke('plugin:window|close');
    await waitFor(async () => (await app.visibility()) === 'hidden', 'main window still visible');
    const later = await app.startAgain(args, cwd);
    assertEqual(later, { code: 0, signal: null }, `second start exit (${args.join(' ')})`);
    await waitFor(async () => (await app.visibility()) === 'visible',
      `main window not shown by the later start (${args.join(' ')})`);
  }
  assertEqual(app.program.child.exitCode, null, 'first instance still running');
});

test('focus_mini_open and tray_menu "open" bring the hidden main window back', async () => {
  for (const [command, args] of [['focus_mini_open', {}], ['tray_menu', { action: 'open' }]]) {
    await app.invoke('plugin:window|close');
    await waitFor(async () => (await app.visibility()) === 'hidden', 'main window still visible');
    assertEqual(await app.invoke(command, args), { ok: true, value: null }, command);
    await waitFor(async () => (await app.visibility()) === 'visible', `main window not shown by ${command}`);
  }
});

test('tray_menu refuses an unknown action and quits with 0 on "quit"', async () => {
  const refused = await app.invoke('tray_menu', { action: 'close' });
  assertEqual(refused, { ok: false, error: 'invalid args `action` for command `tray_menu`: unknown variant `close`, expected one of `open`, `quit`, `dismiss`' }, 'unknown action');
  assertEqual(await app.invoke('tray_menu', { action: { dismiss: null } }), { ok: true, value: null }, 'dismiss');
  app.invoke('tray_menu', { action: 'quit' }).catch(() => {});
  const exit = await Promise.race([app.program.exited, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);
  assertEqual(exit, { code: 0, signal: null }, 'exit after quit');
});
