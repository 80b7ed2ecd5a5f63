// The start and the first open of every section, timed in the page. At the start it prints
// where the page's time went, from the engine's own entries (navigation, paint and the
// page's marks), and checks that the page declares font faces only for the scripts the
// interface writes in. Then each section is opened once, in sidebar order, as a user would
// after the window has been idle: the time from the click to the frame after its screen
// stopped changing.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { seedSamples } from '../lib/seed.mjs';
import { pageTrouble, watchPage } from '../lib/watch.mjs';
import { SECTIONS as ALL_SECTIONS } from '../lib/sections.mjs';

// Home is where the window starts: it is opened again last, once every other section was.
const SECTIONS = [...ALL_SECTIONS.slice(1), ALL_SECTIONS[0]];
// A screen counts as settled once its page area has not changed for this long.
const QUIET_MS = 400;
// A first open slower than this is a fault, whatever the machine.
const OPEN_BOUND_MS = 5000;

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const ms = (n) => `${Math.round(n)} ms`;

test('Home settles on a planner with a little of everything; the start is accounted for', async () => {
  program = new Program();
  await seedSamples(program.dataDir);
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('.screen.home[data-loaded]') && !document.getElementById('boot')),
    'Home shows its day and the boot screen is gone', 30000);
  await watchPage(program.browser);
  const start = await exec(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const marks = performance.getEntriesByType('mark').map((m) => ({ name: m.name, at: m.startTime }));
    const paints = performance.getEntriesByType('paint').map((p) => ({ name: p.name, at: p.startTime }));
    return {
      nav: nav && { response: nav.responseEnd, interactive: nav.domInteractive, loaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd },
      marks, paints, faces: [...document.fonts].map((f) => ({ family: f.family, range: f.unicodeRange, status: f.status })),
    };
  });
  if (start.nav) {
    console.log(`     page answered ${ms(start.nav.response)}, parsed ${ms(start.nav.interactive)}, scripts run ${ms(start.nav.loaded)}, load ${ms(start.nav.load)}`);
  }
  for (const p of start.paints) console.log(`     ${p.name} at ${ms(p.at)}`);
  for (const m of start.marks) console.log(`     mark ${m.name} at ${ms(m.at)}`);
  console.log(`     font faces: ${start.faces.length}, loaded: ${start.faces.filter((f) => f.status === 'loaded').map((f) => f.family).join(', ')}`);
  // Only the faces of the scripts the interface writes in; a face of another script costs
  // its rule at every start and a file in the program.
  const covers = (range, code) => range.split(',').some((part) => {
    const [from, to = from] = part.trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16));
    return code >= from && code <= to;
  });
  const GREEK_ALPHA = 0x391;
  const VIETNAMESE_A_DOT = 0x1ea0;
  const foreign = start.faces.filter((f) => covers(f.range, GREEK_ALPHA) || covers(f.range, VIETNAMESE_A_DOT));
  assert(foreign.length === 0, `the page declares faces of other scripts: ${foreign.map((f) => `${f.family} ${f.range}`).join('; ')}`);
});

test('every section opens after an idle moment and settles within the bound', async () => {
  // The window stands idle after the start: the page loads the other sections then.
  await waitFor(() => exec(() => performance.getEntriesByName('sections-loaded').length > 0),
    'the other sections are loaded once the window is idle', 30000);
  // The last of them is still settling in the engine; a person's click comes later, once
  // the page draws its frames on time again (ten in a row, none late by half a frame).
  await program.browser.executeAsync(function (done) {
    let onTime = 0;
    let last = performance.now();
    const started = last;
    const tick = (now) => {
      onTime = now - last < 25 ? onTime + 1 : 0;
      last = now;
      if (onTime >= 10 || now - started > 10000) return done();
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const opens = [];
  for (const { id, title } of SECTIONS) {
    const result = await program.browser.executeAsync(function (id, title, quietMs, giveUpMs, done) {
      const main = document.querySelector('main');
      const entry = [...document.querySelectorAll('.sb-item')]
        .find((b) => b.textContent.trim().startsWith(title) || b.getAttribute('aria-label') === title);
      if (!entry) return done({ ms: -1, state: `no sidebar entry ${title}` });
      let dirty = false;
      const observer = new MutationObserver(() => { dirty = true; });
      observer.observe(main, { subtree: true, childList: true, attributes: true, characterData: true });
      const started = performance.now();
      let lastFrame = started;
      entry.click();
      dirty = true;
      const tick = (now) => {
        if (dirty) {
          dirty = false;
          lastFrame = now;
        }
        const shown = main.getAttribute('data-section') === id && main.childElementCount > 0;
        if (shown && now - lastFrame >= quietMs) {
          observer.disconnect();
          return done({ ms: Math.round(lastFrame - started) });
        }
        if (now - started > giveUpMs) {
          observer.disconnect();
          return done({ ms: -1, state: `section ${main.getAttribute('data-section')}, ${main.childElementCount} children` });
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }, id, title, QUIET_MS, OPEN_BOUND_MS + QUIET_MS * 4);
    assert(result.ms >= 0, `${title} never settled: ${result.state}`);
    console.log(`     ${title}: ${result.ms} ms`);
    opens.push({ title, ms: result.ms });
    const trouble = await pageTrouble(program.browser);
    assert(trouble.length === 0, `${title}: ${trouble.join('; ')}`);
  }
  const slow = opens.filter((o) => o.ms > OPEN_BOUND_MS);
  assert(slow.length === 0, `slower than ${OPEN_BOUND_MS} ms: ${slow.map((o) => `${o.title} ${o.ms} ms`).join(', ')}`);
});
