// Focus time by the day, through the real program: a session across midnight counts the
// same on the Focus screen and on Home, and the form for a past session offers the 45
// elapsed minutes before now on the local clock, adds them as offered, and refuses a time
// the clocks skip today with its reason. At a faked instant on a morning the clocks went
// forward (PLAVO_E2E_AT="2027-09-26 04:13" TZ=Pacific/Chatham) the form's offer and the
// refusal meet the skipped hour itself.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const MIN = 60_000;
const clock = (ms) => { const d = new Date(ms); return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`; };

// The instant a check reads as now, taken once as it begins, and that day's midnight.
let now;
let midnight;
const takeNow = () => {
  now = Date.now();
  midnight = new Date(now); midnight.setHours(0, 0, 0, 0);
};
const dayWindow = () => {
  const next = new Date(midnight); next.setDate(next.getDate() + 1);
  return { fromMs: midnight.getTime(), toMs: next.getTime() - 1, timezone: zone };
};

const focusBadge = () => exec(() => [...document.querySelectorAll('.badge, [class*="badge"]')].map((b) => b.textContent.trim()).find((t) => t.startsWith('сегодня')) ?? null);
// Runs a check on the day it begins. When the day turns while it runs, what it compared
// belongs to two days (the screens moved on to the new one): it runs once more, on the new day.
async function onOneDay(check) {
  takeNow();
  const began = midnight.getTime();
  try {
    await check();
  } catch (error) {
    const day = new Date(); day.setHours(0, 0, 0, 0);
    if (day.getTime() === began) throw error;
    console.log(`     the day turned while the check ran (${error.message}): once more on the new day`);
    takeNow();
    await check();
  }
}

const homeCount = () => exec(() => document.querySelector('section[aria-label="Фокус"] .blk-h .hint')?.textContent.trim() ?? null);

test('a session across midnight counts its part after midnight on the Focus screen and on Home alike', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize([1440, 900]);
  await onOneDay(sessionAcrossMidnight);
});

async function sessionAcrossMidnight() {
  // 13 minutes before midnight and up to one after it (less when the run is that close to midnight).
  const end = Math.min(midnight.getTime() + MIN, now - 1000);
  const { id } = await call('focus_session_add', { kind: 'focus', startedAt: midnight.getTime() - 13 * MIN, endedAt: end, taskId: null, note: 'через полночь' });
  const session = (await call('focus_sessions', dayWindow())).find((s) => s.id === id);
  const todayPart = session.days.at(-1).ms;
  assertEqual(todayPart, end - midnight.getTime(), 'the core gives today the part after midnight');
  // As the screens write a duration: whole minutes, to the nearest.
  const want = `${Math.round(todayPart / MIN)} мин`;
  const summary = await call('focus_summary', dayWindow());
  assertEqual(summary.totalMs, todayPart, 'the day\'s summary');

  await program.goTo('Фокус');
  await waitFor(() => exec(() => document.querySelector('.fs-today, .screen')?.textContent.includes('через полночь')), 'the session is listed');
  // The badge and the day's total under «Сегодня» count only today's part.
  await waitFor(async () => (await focusBadge()) === `сегодня ${want}`, `the Focus badge reads сегодня ${want}`)
    .catch(async (e) => { throw new Error(`${e.message}: it reads ${await focusBadge()}`); });
  const total = await exec(() => document.querySelector('.fs-total')?.textContent.trim());
  assertEqual(total, `00:${String(Math.floor(todayPart / MIN)).padStart(2, '0')}:${String(Math.floor((todayPart % MIN) / 1000)).padStart(2, '0')}`, 'the day\'s total beside «Сегодня»');
  await shot(program.browser, 'focus-days-across-midnight-1440x900');
  await program.goTo('Дом');
  assertEqual(await waitFor(homeCount, 'the Home focus block'), want, 'Home counts the same');
  await call('focus_session_delete', { id: session.id });
}

// The first minute of today the clocks skip, if they skip any.
function skippedToday() {
  for (let m = 0; m < 24 * 60; m += 1) {
    const d = new Date(midnight); d.setHours(Math.floor(m / 60), m % 60, 0, 0);
    if (d.getHours() * 60 + d.getMinutes() !== m) return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
  }
  return null;
}

// Writes a time field of the form as the page's own input would (a type="time" field takes no typed text here).
const setField = (label, value) => exec((l, v) => {
  const input = document.querySelector(`section[aria-label="Сессия задним числом"] input[aria-label="${l}"]`);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}, label, value);

// A form left open by a try on the day before is closed, as a person would.
const escapeForm = () => exec(() => [...document.querySelectorAll('section[aria-label="Сессия задним числом"] button')].find((b) => b.textContent.trim() === 'Отмена')?.click());

const form = () => exec(() => {
  const box = document.querySelector('section[aria-label="Сессия задним числом"]');
  if (!box) return null;
  const add = [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Добавить');
  return {
    start: box.querySelector('input[aria-label="Начало"]').value,
    end: box.querySelector('input[aria-label="Конец"]').value,
    length: box.querySelector('.hint b')?.textContent.trim(),
    refusal: box.querySelector('[role="alert"]')?.textContent.trim() ?? null,
    disabled: add.disabled,
  };
});

test('the past-session form offers the 45 elapsed minutes before now on the local clock and adds them as offered', () => onOneDay(async () => {
  await escapeForm();
  await program.goTo('Фокус');
  for (const size of [[900, 600], [1440, 900]]) {
    await program.resize(size);
    await waitFor(() => exec(() => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Добавить сессию');
      b?.click();
      return !!b;
    }), 'the «Добавить сессию» button');
    const offered = await waitFor(form, 'the form opens');
    // What the form should offer, from this run's own clock: the last whole 5 minutes of the
    // wall clock, and 45 elapsed minutes before that, not before midnight; after 19:15 the evening's.
    const opened = new Date();
    const evening = opened.getHours() * 60 + opened.getMinutes() >= 19 * 60 + 15;
    const endAt = new Date(opened); endAt.setSeconds(0, 0); endAt.setTime(endAt.getTime() - (endAt.getMinutes() % 5) * MIN);
    const startAt = Math.max(endAt.getTime() - 45 * MIN, midnight.getTime());
    // A span of no length (the first five minutes of the day) shows «—».
    const minutes = Math.round((endAt - startAt) / MIN);
    const want = evening ? { start: '18:30', end: '19:15', length: '45 мин' } : { start: clock(startAt), end: clock(endAt), length: minutes > 0 ? `${minutes} мин` : '—' };
    assertEqual({ start: offered.start, end: offered.end, length: offered.length }, want, `the offer at ${clock(opened)} (${size.join('×')})`);
    await shot(program.browser, `focus-days-manual-${size.join('x')}`);
    await darkShot(program.browser, `focus-days-manual-${size.join('x')}-dark`);
    if (size[0] === 900) {
      await exec(() => [...document.querySelectorAll('section[aria-label="Сессия задним числом"] button')].find((b) => b.textContent.trim() === 'Отмена').click());
      await waitFor(async () => !(await form()), '«Отмена» closes the form');
    }
  }
  const before = await call('focus_sessions', dayWindow());
  const offer = await form();
  if (offer.disabled) return; // the first five minutes of the day offer no length at all
  await exec(() => [...document.querySelectorAll('section[aria-label="Сессия задним числом"] button')].find((b) => b.textContent.trim() === 'Добавить').click());
  const added = await waitFor(async () => {
    const list = await call('focus_sessions', dayWindow());
    return list.length === before.length + 1 && list.find((s) => !before.some((b) => b.id === s.id));
  }, 'the session is added', 5000).catch(async (e) => { throw new Error(`${e.message}; the form: ${JSON.stringify(await form())}`); });
  assertEqual([clock(added.startedAt), clock(added.endedAt)], [offer.start, offer.end], 'the session is the one offered');
  assertEqual(`${Math.round(added.durationMs / MIN)} мин`, offer.length, 'of the length the form showed');
}));

test('a time the clocks skip today is refused in the form with its reason', async () => {
  takeNow();
  const skipped = skippedToday();
  if (!skipped) {
    console.log('     no clock change today: nothing skipped to type');
    return;
  }
  await exec(() => [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Добавить сессию')?.click());
  await waitFor(form, 'the form opens');
  await setField('Начало', skipped);
  const shown = await waitFor(async () => { const f = await form(); return f?.start === skipped && f; }, 'the typed start is shown');
  assertEqual([shown.refusal, shown.disabled, shown.length], ['в этот день в этом поясе такого времени нет', true, '—'], `${skipped} refused`);
  assert(!/раньше/.test(shown.refusal), 'never read as an end before the start');
  await shot(program.browser, 'focus-days-skipped-time');
});
