// The pages in the real program: the dark boot with no light frame, the policy against
// inline scripts, and the tray menu page ending the program.
import { rmSync } from 'node:fs';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, test, waitFor } from '../lib/harness.mjs';

const DARK_BG = 'rgb(28, 29, 31)';
const LIGHT_BG = 'rgb(250, 246, 239)';

// The web processes may still write their shader cache while the home folder goes;
// such a removal is retried rather than failing the test.
async function stopProgram(program) {
  try {
    await program.stop();
  } catch (error) {
    if (error?.code !== 'ENOTEMPTY') throw error;
    rmSync(program.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

async function withProgram(fn) {
  const program = new Program();
  try {
    await program.start();
    await waitFor(() => program.browser.execute(() => document.readyState === 'complete'), 'main page loads');
    await fn(program);
  } finally {
    await stopProgram(program);
  }
}

// Loads /index.html in a frame of the main page and samples the frame's document as early
// as the page's event loop allows. The frame has no IPC bridge, so the interface code
// never sets the theme there: whatever theme it shows comes from the boot script.
async function frameLook(program, stored) {
  return program.browser.executeAsync(function (stored, done) {
    localStorage.setItem('quembly.theme', stored);
    const frame = document.createElement('iframe');
    frame.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;border:0';
    let first = null;
    const sample = () => {
      const doc = frame.contentDocument;
      if (doc && doc.body && doc.URL.endsWith('/index.html') && first === null) {
        first = {
          stored: localStorage.getItem('quembly.theme'),
          theme: doc.documentElement.getAttribute('data-theme'),
          background: getComputedStyle(doc.documentElement).backgroundColor,
          bootBackground: doc.getElementById('boot') ? getComputedStyle(doc.getElementById('boot')).backgroundColor : null,
          sheetsLoaded: doc.styleSheets.length,
        };
      }
      if (first === null) setTimeout(sample, 0);
    };
    frame.addEventListener('load', () => {
      if (first === null) sample();
      const doc = frame.contentDocument;
      const settled = getComputedStyle(doc.body).backgroundColor;
      frame.remove();
      done({ first, settled });
    });
    frame.src = '/index.html';
    document.body.appendChild(frame);
    sample();
  }, stored);
}

// The main page may apply its theme again (and remember it) at any moment; a look whose
// stored value was overwritten before the frame's boot script read it is taken again.
async function firstLook(program, stored) {
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const look = await frameLook(program, stored);
    if (look.first?.stored === stored) return look;
  }
  throw new Error(`the remembered theme "${stored}" kept being overwritten`);
}

test('a stored dark theme paints the boot screen dark from the start', async () => {
  await withProgram(async (program) => {
    // The main page remembers the applied theme locally; let it settle on dark first so
    // it does not overwrite the values the frames read.
    const saved = await program.invoke('settings_set', { key: 'appearance.theme', value: 'dark' });
    assert(saved.ok, `settings_set: ${JSON.stringify(saved)}`);
    await program.browser.refresh();
    await waitFor(() => program.browser.execute(() =>
      document.documentElement.dataset.theme === 'dark' && localStorage.getItem('quembly.theme') === 'dark'),
    'the main page applies the stored dark theme');
    const dark = await firstLook(program, 'dark');
    assert(dark.first, 'the frame was sampled');
    assertEqual(dark.first.theme, 'dark', 'theme at the first sample');
    assertEqual(dark.first.background, DARK_BG, 'page background at the first sample');
    if (dark.first.bootBackground !== null) assertEqual(dark.first.bootBackground, DARK_BG, 'boot screen background');
    assertEqual(dark.settled, DARK_BG, 'body background once loaded');

    for (const stored of ['Dark', 'system']) {
      const other = await firstLook(program, stored);
      assertEqual([other.first.theme, other.first.background], ['light', LIGHT_BG], `stored "${stored}" starts light`);
    }
  });
});

test('the page policy refuses an inline script', async () => {
  await withProgram(async (program) => {
    // An inline script allowed would run as it is inserted; the violation is reported in a
    // task of its own, which a busy machine may run well after any fixed moment.
    const result = await program.browser.executeAsync(function (done) {
      window.__inlineRan = false;
      const report = (violation) => done({ ran: window.__inlineRan, violation });
      const waited = setTimeout(() => report(null), 10000);
      document.addEventListener('securitypolicyviolation', (e) => {
        clearTimeout(waited);
        report(e.effectiveDirective || e.violatedDirective);
      }, { once: true });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
    });
    assertEqual(result.ran, false, 'inline script ran');
    assert(String(result.violation).startsWith('script-src'), `violation reported: ${result.violation}`);
  });
});

test('the tray page offers its two choices and "Выйти" ends the program', async () => {
  const program = new Program();
  try {
    await program.start();
    const origin = await waitFor(() => program.browser.execute(() => document.readyState === 'complete' && location.origin), 'main page loads');
    await program.browser.url(`${origin}/tray.html`);
    const items = await waitFor(async () => {
      const texts = await program.browser.execute(() =>
        [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent.trim()));
      return texts.length === 2 ? texts : null;
    }, 'tray menu items');
    assertEqual(items, ['Открыть Plavo', 'Выйти'], 'tray menu items');
    const quit = await program.browser.$('[data-action="quit"]');
    await quit.click().catch(() => {});
    const timeout = new Promise((resolve) => setTimeout(() => resolve('timeout'), 10000));
    const exit = await Promise.race([program.program.exited, timeout]);
    assert(exit !== 'timeout', 'the program ended after "Выйти"');
    assertEqual(exit.code, 0, 'exit status');
  } finally {
    await stopProgram(program);
  }
});
