// The main screens on a planner of years: 100,000 tasks, 10,000 of them repeating, seeded
// through the real commands before the program starts. The weeks around today hold
// 10,000 of them (1,000 repeating); the other 90,000 lie in the four years before, nine
// in ten done, and their 9,000 repeating ones end before those weeks. Every switch of
// screen and every scroll step is timed in the page, from the action to the frame after
// the view shows the data it was asked for; a step over FREEZE_MS counts as a frozen view.
import { Program } from '../lib/program.mjs';
import { dayFrom, dayKeyOf, seedPlanner } from '../lib/seed.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';

const FREEZE_MS = 8000;
// How long the page waits for a marker before it answers "never".
const GIVE_UP_MS = 20000;
// The weeks around today, and the years before them.
const RECENT = 10000;
const RECENT_REPEATING = 1000;
const HISTORY = 90000;
const HISTORY_REPEATING = 9000;
const TASKS = RECENT + HISTORY;
const REPEATING = RECENT_REPEATING + HISTORY_REPEATING;
// Seeding takes 45 to 60 s alone on two cores, 150 s beside the other specs and over 240 s
// where a busy machine leaves them half of those: it is bounded by its progress (the
// seeding ends plavo-invoke once it has answered nothing for a minute), and this is only
// a bound for a runner that hangs.
const SEED_TIMEOUT_MS = 900000;
// Marker tasks cover these days around today: every view below stays inside them.
const MARKER_DAYS = [-42, 150];

const today = new Date();
const markerRange = [dayKeyOf(dayFrom(today, MARKER_DAYS[0])), dayKeyOf(dayFrom(today, MARKER_DAYS[1]))];

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const timings = [];
function report(what, ms) {
  timings.push({ what, ms });
  console.log(`     ${what}: ${ms} ms`);
}

// Runs one action in the page and polls every animation frame until the marker holds;
// answers {ms, sig}: the time to the frame after the marker first held, and the marker's
// signature (so the next step can wait for a different one). ms is -1 when it never held.
async function measure(action, marker, { arg = null, prev = null } = {}) {
  const result = await program.browser.executeAsync(function (action, marker, arg, prev, range, giveUpMs, done) {
    const $$ = (sel) => [...document.querySelectorAll(sel)];
    const section = () => document.querySelector('main')?.getAttribute('data-section');
    const wheel = (sel, init) => document.querySelector(sel).dispatchEvent(
      new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true, ...init }));
    const actions = {
      nav: () => $$('nav[aria-label="Разделы"] .sb-item').find((b) => b.textContent.trim() === arg).click(),
      click: () => document.querySelector(arg).click(),
      scrollTrack: () => { document.querySelector('.tv-track').scrollTop += arg; },
      dayWheel: () => wheel('.tv-body', { shiftKey: true }),
      weekWheel: () => wheel('.mg-weeks', {}),
      none: () => {},
    };
    const markers = {
      home: () => section() === 'home' && document.querySelector('section[aria-label="Сегодня"] .sec-h') && 'home',
      tasks: () => section() === 'tasks' && $$('[role="listbox"][aria-label="Задачи"] .tr').length > 0 && document.querySelector('.list-title')?.textContent,
      // Every day column shows its own marker, and the days are not the ones shown before.
      timeline: () => {
        if (section() !== 'timeline') return null;
        const names = [...new Set($$('.tv-b .nm').map((e) => e.textContent).filter((t) => t.startsWith('Веха ')))].sort();
        const columns = document.querySelector('.tv-cols')?.children.length ?? 0;
        const sig = names.join('|');
        return columns > 0 && names.length === columns && sig !== prev && sig;
      },
      // Every cell of the seeded days shows chips, and the first week is not the one shown before.
      calendar: () => {
        if (section() !== 'calendar') return null;
        const cells = $$('.mg-weeks [data-day]');
        const first = cells[0]?.getAttribute('data-day');
        const seeded = cells.filter((c) => c.getAttribute('data-day') >= range[0] && c.getAttribute('data-day') <= range[1]);
        const filled = seeded.every((c) => c.querySelector('.mc, .more-link'));
        return cells.length >= 28 && seeded.length === cells.length && filled && first !== prev && first;
      },
      frame: () => 'frame',
    };
    // What a failure message shows of the view that never got there.
    const describe = () => {
      const cells = $$('.mg-weeks [data-day]');
      return JSON.stringify({
        section: section(),
        heading: document.querySelector('h1')?.textContent,
        cells: cells.length && `${cells[0].getAttribute('data-day')}..${cells.at(-1).getAttribute('data-day')}`,
        emptyCells: cells.filter((c) => !c.querySelector('.mc, .more-link')).map((c) => c.getAttribute('data-day')),
        markers: [...new Set($$('.tv-b .nm').map((e) => e.textContent).filter((t) => t.startsWith('Веха ')))],
        rows: $$('[role="listbox"][aria-label="Задачи"] .tr').length,
      });
    };
    const started = performance.now();
    actions[action]();
    const tick = () => {
      const sig = markers[marker]();
      if (sig) {
        requestAnimationFrame(() => done({ ms: Math.round(performance.now() - started), sig }));
        return;
      }
      if (performance.now() - started > giveUpMs) return done({ ms: -1, sig: null, state: describe() });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, action, marker, arg, prev, markerRange, GIVE_UP_MS);
  return result;
}

function assertResponsive(what, { ms, state }) {
  assert(ms >= 0, `${what}: the view never showed its data; it shows ${state}`);
  report(what, ms);
  assert(ms < FREEZE_MS, `${what} took ${ms} ms (bound ${FREEZE_MS} ms)`);
}

const count = (n) => n.toLocaleString('en-US');

test(`seeding ${count(TASKS)} tasks, ${count(REPEATING)} repeating, ${count(HISTORY)} of them in past years, through plavo-invoke`, async () => {
  program = new Program();
  const started = Date.now();
  const seeded = await seedPlanner(program.dataDir, {
    total: RECENT, repeating: RECENT_REPEATING, markerDays: MARKER_DAYS, today, history: HISTORY, historyRepeating: HISTORY_REPEATING,
  });
  console.log(`     seeded ${seeded.tasks} tasks (${seeded.done} done) in ${seeded.folders} folders, ${seeded.recurrences} rules, in ${Date.now() - started} ms`);
  assertEqual([seeded.tasks, seeded.recurrences], [TASKS, REPEATING], 'tasks and rules created');
}, { timeoutMs: SEED_TIMEOUT_MS });

test('the program starts on the seeded data and Home shows today', async () => {
  const started = Date.now();
  await program.start();
  await waitFor(() => program.browser.execute(() => !!document.querySelector('main')), 'the main page renders', 30000);
  const home = await measure('none', 'home');
  assertResponsive('Home after the start (from the page being up)', home);
  console.log(`     start to Home: ${Date.now() - started} ms`);
});

test('switching to each screen shows its data without freezing', async () => {
  for (const [title, marker] of [['Задачи', 'tasks'], ['Календарь', 'calendar'], ['Timeline', 'timeline'], ['Дом', 'home'], ['Timeline', 'timeline'], ['Календарь', 'calendar']]) {
    assertResponsive(`${title} rendered after the click`, await measure('nav', marker, { arg: title }));
  }
});

test('scrolling the timeline stays responsive', async () => {
  let shown = await measure('nav', 'timeline', { arg: 'Timeline' });
  for (let i = 0; i < 6; i++) assertResponsive(`timeline scroll by 300 px #${i + 1}`, await measure('scrollTrack', 'frame', { arg: 300 }));
  for (let i = 0; i < 7; i++) {
    shown = await measure('dayWheel', 'timeline', { prev: shown.sig });
    assertResponsive(`timeline a day on #${i + 1}`, shown);
  }
  for (let i = 0; i < 3; i++) {
    shown = await measure('click', 'timeline', { arg: 'button[aria-label="Вперёд"]', prev: shown.sig });
    assertResponsive(`timeline a page on #${i + 1}`, shown);
  }
});

test('scrolling the calendar stays responsive', async () => {
  let shown = await measure('nav', 'calendar', { arg: 'Календарь' });
  for (let i = 0; i < 5; i++) {
    shown = await measure('weekWheel', 'calendar', { prev: shown.sig });
    assertResponsive(`calendar a week on #${i + 1}`, shown);
  }
  shown = await measure('click', 'calendar', { arg: 'button[aria-label="Вперёд"]', prev: shown.sig });
  assertResponsive('calendar the next month', shown);
  const slowest = timings.reduce((a, b) => (b.ms > a.ms ? b : a));
  console.log(`     slowest step: ${slowest.what}, ${slowest.ms} ms`);
});
