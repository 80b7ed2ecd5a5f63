// A command answered long after the page asked: the backup's save dialog left open for
// half a minute, as a person choosing a folder may, then cancelled. The engine lets the
// JavaScript context of the page's messages go a while after they came; the late answer
// must still reach the page, and the program keep running and answering, with no memory
// fault on its standard error (an AddressSanitizer build reports there:
// scripts/e2e.sh build-asan late-answer).
import { execFileSync } from 'node:child_process';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';

const program = new Program();
cleanup(() => program.stop());
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const FAULT = /ERROR: AddressSanitizer|runtime error:|pas panic|free\(\): |double free|corrupted/;
// Longer than the engine keeps the messages' context unused (seen going within 25 s).
const OPEN_MS = 30000;

function running(step) {
  assertEqual([program.program.child.exitCode, program.program.child.signalCode], [null, null], `the program runs ${step}`);
  const fault = FAULT.exec(program.stderr);
  assert(!fault, `no memory fault ${step}: ${program.stderr.slice(Math.max(0, fault?.index - 200), fault?.index + 3000)}`);
}

test('a save dialog left open for half a minute, then cancelled: the answer comes and the program goes on', async () => {
  await program.start();
  await waitFor(() => program.browser.execute(() => !!document.querySelector('.screen.home[data-loaded]')), 'Home shows', 15000);
  await program.browser.execute(() => {
    window.__late = window.__PLAVO__.invoke('backup_save', { suggestedName: 'plavo' }).then((v) => ['ok', v], (e) => ['error', e]);
  });
  const dialog = await waitFor(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', 'Сохранить резервную копию').split('\n')[0] || null;
    } catch {
      return null;
    }
  }, 'the save dialog is on screen', 15000);
  // Other messages come and go meanwhile, as the page's own do.
  const until = performance.now() + OPEN_MS;
  while (performance.now() < until) {
    await new Promise((r) => setTimeout(r, 1000));
  }
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', 'Escape');
  const answer = await waitFor(() => program.browser.executeAsync((done) => window.__late.then(done)), 'the late answer', 10000);
  assertEqual(answer, ['ok', null], 'a cancelled dialog answers with no path');
  running('after the late answer');
  // Answers after it, now and once the engine has let the context go again.
  for (const pause of [0, OPEN_MS]) {
    await new Promise((r) => setTimeout(r, pause));
    for (let i = 0; i < 20; i++) assertEqual(await program.invoke('settings_get', { key: `late.${i}` }), { ok: true, value: null }, 'an answer');
    running(`${pause / 1000} s after the late answer`);
  }
}, { timeoutMs: 150000 });
