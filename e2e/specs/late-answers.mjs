// An answer that comes long after its message, as a save dialog's does while a person
// chooses a file. The engine makes a JavaScript context in the program's own process for
// the value a page sends, a virtual machine of its own, and lets it go once the message is
// handled; the next message gets a new one. Had the program held the first across the
// wait, two of the engine's virtual machines would live side by side, and the engine's
// allocator once ended the program so («pas panic … Alloc bit not set»). The program is preloaded with
// e2e/lib/js-machines.c, which notes every context made and let go.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';

let program;
let dialog;
cleanup(async () => {
  // A dialog still open holds the program's window thread in its own loop.
  if (dialog) xdotool('key', '--window', dialog, 'Escape');
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const xdotool = (...args) => {
  try { return execFileSync('xdotool', args.map(String), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim(); } catch { return ''; }
};
const log = () => path.join(program.home, 'js-machines.log');
const notes = () => (existsSync(log()) ? readFileSync(log(), 'utf8').trim().split('\n').map((l) => l.split(' ')) : []);
const mostAlive = () => Math.max(0, ...notes().map(([, n]) => Number(n)));

test('a save dialog held open while the page goes on sending leaves one JavaScript machine in the program', async () => {
  program = new Program();
  const shim = path.join(program.home, 'js-machines.so');
  execFileSync('sh', ['-c', `cc -shared -fPIC -O2 -o "$1" e2e/lib/js-machines.c $(pkg-config --cflags --libs gobject-2.0) -ldl`, 'cc', shim]);
  program.env.LD_PRELOAD = [shim, process.env.LD_PRELOAD].filter(Boolean).join(':');
  program.env.PLAVO_JS_MACHINES_LOG = log();
  // An AddressSanitizer build wants its runtime first of all; the preload only interposes.
  program.env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':');
  delete program.env.PLAVO_E2E_SAVE_PATH;
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  assert(notes().some(([what]) => what === 'made'), `the preload sees the engine's contexts: ${JSON.stringify(notes())}`);

  // Started, not awaited: the driver answers one script at a time.
  await exec((now) => {
    window.__saving = null;
    window.__PLAVO__.invoke('focus_csv_save', {
      fromMs: now - 86400000, toMs: now, timezone: 'UTC', separator: 'comma', suggestedName: 'focus.csv',
    }).then((value) => { window.__saving = { ok: true, value }; }, (failure) => { window.__saving = { ok: false, failure }; });
  }, Date.now());
  dialog = await waitFor(() => xdotool('search', '--onlyvisible', '--name', 'Сохранить CSV').split('\n')[0], 'the save dialog opens', 15000);
  const before = notes().length;
  // The export's message has been handled: the engine lets its context go.
  await waitFor(() => notes().slice(before).some(([what]) => what === 'gone'),
    'the engine lets its context go while the answer waits', 25000, 250);
  // A message during the wait (the export holds the queue of ordered commands, so one the
  // window answers itself): the engine makes a context for it.
  assertEqual(await program.invoke('plugin:event|emit', { event: 'late-answers', payload: null }), { ok: true, value: null },
    'the window answers during the wait');
  // As a person would: Escape in the dialog (there is no window manager to raise it).
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', 'Escape');
  assertEqual(await waitFor(() => exec(() => window.__saving), 'the export answers'), { ok: true, value: null }, 'the cancelled dialog answers «none»');
  dialog = undefined;
  assertEqual(await program.call('core_info', {}).then(() => 'answered', (e) => String(e)), 'answered', 'the program answers after');
  assertEqual(mostAlive(), 1, `at most one JavaScript context lived at once (${notes().map((n) => n.join(' ')).join(', ')})`);
}, { timeoutMs: 90000 });
