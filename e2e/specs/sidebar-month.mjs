// The Timeline's month in the sidebar, through the real program: in a roomy window
// (1440×900) it shows whole under the sections, and in the least window (900×600), where
// the sidebar has no room left, it gives way, and comes back when the window grows again.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);

async function resize(w, h) {
  await program.browser.setWindowSize(w, h);
  await waitFor(() => exec((ww, hh) => window.innerWidth === ww && window.innerHeight === hh, w, h), `the window is ${w}×${h}`);
}

// Whether the region is shown, and whether the sidebar then still holds everything.
const sidebar = () => exec(() => {
  const nav = document.querySelector('nav[aria-label="Разделы"]');
  const region = nav.querySelector('.sb-extra');
  const shown = !!region && region.getClientRects().length > 0 && !!region.querySelector('.mini-month');
  return { shown, overflow: nav.scrollHeight - nav.clientHeight };
});

test('the mini month shows in a roomy window and gives way in the least one', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await resize(1440, 900);
  await program.goTo('Timeline');
  const roomy = await waitFor(async () => {
    const s = await sidebar();
    return s.shown ? s : null;
  }, 'the mini month shows at 1440×900');
  assert(roomy.overflow <= 1, `the sidebar holds the mini month without scrolling: ${JSON.stringify(roomy)}`);
  await shot(program.browser, 'sidebar-month-1440x900');
  await darkShot(program.browser, 'sidebar-month-1440x900-dark');

  await resize(900, 600);
  await waitFor(async () => !(await sidebar()).shown, 'the mini month gives way at 900×600');
  await shot(program.browser, 'sidebar-month-900x600');
  await darkShot(program.browser, 'sidebar-month-900x600-dark');

  await resize(1440, 900);
  await waitFor(async () => (await sidebar()).shown, 'the mini month comes back at 1440×900');
});
