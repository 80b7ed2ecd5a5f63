// One session through the pieces of the program that hand memory to the engine and the
// toolkit, in the order a person met them before a crash: a picture pasted from the X
// clipboard with a real Ctrl+V, the sketch exported to the clipboard and to a file, the
// focus mini window shown and removed, then new recovery words typed back and an encrypted
// backup saved. The program must still be running and answering afterwards, and say
// nothing of a memory fault on its standard error (an AddressSanitizer build of the program
// reports there; scripts/e2e.sh build-asan picture-to-backup).
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { readPng, solidPngBytes } from '../lib/png.mjs';
import { TrayHost } from '../lib/trayHost.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
let clipboardOwner;
let x;
const host = new TrayHost();
cleanup(async () => {
  clipboardOwner?.kill();
  try { await program?.stop(); } catch { /* already gone */ }
});
cleanup(() => host.stop());

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const saved = () => path.join(program.home, 'saved');
const YELLOW = [255, 214, 10];

// What a memory fault leaves on the standard error: the sanitizer's report, or the
// engine's own allocator giving up.
const FAULT = /ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|pas panic|free\(\): |double free|corrupted/;

function alive(step) {
  assertEqual([program.program.child.exitCode, program.program.child.signalCode], [null, null], `the program runs after ${step}`);
  const fault = FAULT.exec(program.stderr);
  assert(!fault, `no memory fault after ${step}: ${program.stderr.slice(Math.max(0, fault?.index - 200), fault?.index + 2000)}`);
}

// The clipboard as another program reads it, or null when it has no such target.
function clipboard(target) {
  return new Promise((resolve) => {
    const chunks = [];
    const reader = spawn('xclip', ['-o', '-selection', 'clipboard', '-t', target], { stdio: ['ignore', 'pipe', 'ignore'] });
    reader.stdout.on('data', (d) => chunks.push(d));
    reader.once('exit', (code) => resolve(code === 0 ? Buffer.concat(chunks) : null));
  });
}

test('a picture pasted from the X clipboard with a real Ctrl+V is stored in a new sketch', async () => {
  await host.start();
  program = new Program();
  program.env.PLAVO_E2E_SAVE_PATH = saved();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize([900, 600]);
  await program.goTo('Эскизы');
  const sketchId = await program.newSketch();

  const file = path.join(program.home, 'copied.png');
  writeFileSync(file, solidPngBytes(160, 100, YELLOW));
  clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', file], { stdio: 'ignore' });
  await waitFor(async () => (await clipboard('TARGETS'))?.toString('utf8').split('\n').includes('image/png'), 'xclip holds the picture');

  x = await new XInput(program).attach();
  x.click(await x.pointOf('.sk-body'));
  await waitFor(() => exec(() => !!document.activeElement?.closest('.sk-body .excalidraw')), 'the drawing editor has the focus');
  xdotool('key', '--clearmodifiers', 'ctrl+v');
  await waitFor(async () => (await call('sketch_files', { sketchId })).length === 1, 'the pasted picture is stored', 10000);
  clipboardOwner.kill();
  clipboardOwner = undefined;
  alive('the paste');
});

test('the sketch is exported to the clipboard and to a file', async () => {
  const openExport = async () => {
    x.click(await x.pointOf('.sk-export-btn'));
    await waitFor(() => exec(() => document.querySelector('img[alt="Превью экспорта"]')?.complete ?? false), 'the export preview');
  };
  await openExport();
  x.click(await x.pointOf('.sk-export-actions button:not(.btn-primary)'));
  await waitFor(async () => (await clipboard('TARGETS'))?.toString('utf8').split('\n').includes('image/png'), 'the X clipboard offers the export');
  const copied = readPng(await clipboard('image/png'));
  assert(copied.width > 0 && copied.height > 0, 'the clipboard holds a whole PNG');
  await waitFor(() => exec(() => !document.querySelector('.sk-export')), 'the export panel closes');

  await openExport();
  x.click(await x.pointOf('.sk-export-actions button.btn-primary'));
  await waitFor(() => existsSync(saved()) && statSync(saved()).size > 0, 'the export file is written');
  assertEqual([readPng(readFileSync(saved())).width, readPng(readFileSync(saved())).height], [copied.width, copied.height], 'the file is the export');
  alive('the exports');
});

test('the mini window comes with the main window closed during a session and goes when it is back', async () => {
  const miniExists = async () => (await program.invoke('plugin:window|is_visible', { label: 'focus-mini' })).ok;
  await program.goTo('Фокус');
  await waitFor(() => exec(() => {
    const button = [...document.querySelectorAll('section[aria-label="Таймер"] button')].find((b) => b.textContent.trim() === 'Старт');
    button?.click();
    return !!button;
  }), 'the start button');
  await waitFor(() => call('focus_running'), 'the session starts');
  await call('plugin:window|close');
  await waitFor(async () => (await program.visibility()) === 'hidden', 'the main window hides');
  await waitFor(miniExists, 'the mini window appears', 10000);
  assertEqual(await program.startAgain(), { code: 0, signal: null }, 'the later start');
  await waitFor(async () => (await program.visibility()) === 'visible', 'the main window shows again');
  await waitFor(async () => !(await miniExists()), 'the mini window goes');
  alive('the mini window');
});

test('new words typed back, then an encrypted backup: the program keeps running and answering', async () => {
  const fresh = await call('backup_words_new');
  await call('backup_words_confirm', { checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] })) });
  const before = statSync(saved()).mtimeMs;
  assertEqual(await call('backup_save', { suggestedName: 'plavo' }), saved(), 'the backup goes where the dialog said');
  assert(statSync(saved()).mtimeMs >= before && readFileSync(saved()).subarray(0, 4).toString('latin1') === 'PVBK', 'a backup file');
  // The page takes in the new state, as after a person's backup, and goes on.
  await program.goTo('Настройки');
  const status = await call('backup_status');
  assert(status.lastBackupAt !== null && status.keyOnDevice, `the backup is recorded: ${JSON.stringify(status)}`);
  await program.goTo('Эскизы');
  await waitFor(() => exec(() => document.querySelectorAll('img').length > 0), 'the sketch catalogue shows its thumbnail');
  alive('the backup');
});
