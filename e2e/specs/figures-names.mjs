// What a person reads on the habits screen and in the small pages, in the real program:
// a habit made today whose earlier days were ticked shows the same days in its streak
// and in its percentages; a rule the editor cannot make is told whole, its count in
// Russian; and the tray and focus pages name the program as its window does.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { dayFrom, dayKeyOf } from '../lib/seed.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const now = new Date();
const today = dayKeyOf(now);
const daysAgo = (n) => dayKeyOf(dayFrom(now, -n));
const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);

const LAST_WEEKDAY = 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1';

async function addHabit(name, rrule, ticked) {
  const habit = await call('habit_create', { habit: { name, kind: 'bool', target: null, direction: null, unit: null,
    color: null, rrule, startedOn: today, position: null } });
  for (const day of ticked) await call('habit_set_entry', { habitId: habit.id, day, value: 1, today });
  return habit;
}

// The panel's four tiles as drawn: each figure over its caption, and the bar's drawn width
// as a share of its track.
const panelTiles = () => exec(() => [...document.querySelectorAll('aside[aria-label="Привычка"] .h-tile')].map((tile) => {
  const bar = tile.querySelector('.h-bar');
  const fill = bar?.querySelector('i');
  return {
    caption: tile.querySelector('.hint')?.textContent,
    figure: tile.querySelector('b')?.textContent,
    bar: bar && fill ? Math.round((fill.getBoundingClientRect().width / bar.getBoundingClientRect().width) * 100) : null,
  };
}));

async function openPanel(habit) {
  await exec((id) => document.querySelector(`.hn[data-habit="${id}"]`)?.click(), habit.id);
  await waitFor(async () => (await panelTiles()).length === 4, `the panel of ${habit.name} shows its figures`);
}

// The panel's repeat button as drawn: its text, whether the text runs past the button, and
// whether the button stays within the panel.
const repeatBox = () => exec(() => {
  const row = [...document.querySelectorAll('aside[aria-label="Привычка"] .pn-row')].find((r) => r.querySelector('.label')?.textContent === 'Повтор');
  const button = row?.querySelector('button');
  if (!button) return null;
  const box = button.getBoundingClientRect();
  const panel = row.closest('aside').getBoundingClientRect();
  return { text: button.textContent.trim(), clipped: button.scrollWidth > button.clientWidth + 1, inside: box.right <= panel.right + 0.5 };
});

let madeToday;
let threeOfFour;
let ruled;

test('a habit made today with earlier days ticked counts those days in every figure', async () => {
  program = new Program();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  madeToday = await addHabit('Зарядка', 'FREQ=DAILY', [daysAgo(2), daysAgo(1)]);
  threeOfFour = await addHabit('Чтение', 'FREQ=DAILY', [daysAgo(3), daysAgo(1), today]);
  ruled = await addHabit('Отчёт', `${LAST_WEEKDAY};COUNT=3`, []);
  await program.resize([1440, 900]);
  await program.goTo('Привычки');
  await waitFor(() => exec(() => document.querySelectorAll('.hb-names .hn').length === 3), 'the three habits are listed');

  // The panel's week is today and the six days before; its period, today's month, holds
  // the ticked days unless the month began less than four days ago.
  const periodHoldsThem = now.getDate() > 3;
  for (const [habit, streak, percent] of [[madeToday, '2 дн.', '67%'], [threeOfFour, '2 дн.', '75%']]) {
    await openPanel(habit);
    const tiles = await panelTiles();
    const by = Object.fromEntries(tiles.map((t) => [t.caption, t]));
    assertEqual(by['текущая серия']?.figure, streak, `${habit.name}: the streak`);
    assertEqual(by['за неделю']?.figure, percent, `${habit.name}: the week`);
    assertEqual(by['за неделю']?.bar, parseInt(percent, 10), `${habit.name}: the week's bar as drawn`);
    if (periodHoldsThem) assertEqual(by['за период']?.figure, percent, `${habit.name}: the period`);
  }

  await shot(program.browser, 'figures-habits-1440');
  await darkShot(program.browser, 'figures-habits-1440-dark');
  await program.resize([900, 600]);
  await exec(() => document.querySelector('aside[aria-label="Привычка"] .h-tiles')?.scrollIntoView({ block: 'end' }));
  await shot(program.browser, 'figures-habits-900');
  await darkShot(program.browser, 'figures-habits-900-dark');
});

test('a rule the editor cannot make is told whole, with its count in Russian', async () => {
  await program.resize([1440, 900]);
  const want = 'каждый месяц, по пн, вт, ср, чт, пт, из них только последний, 3 раза';
  const caption = await waitFor(() => exec((id) => document.querySelector(`.hn[data-habit="${id}"] .hint`)?.textContent, ruled.id),
    'the habit row shows its rule');
  assertEqual(caption, `да / нет · ${want}`, 'the row caption');
  await openPanel(ruled);
  const repeat = await repeatBox();
  await shot(program.browser, 'figures-rule-1440');
  await darkShot(program.browser, 'figures-rule-1440-dark');
  assertEqual(repeat?.text, want, 'the panel names the whole rule');
  assert(!repeat.clipped && repeat.inside, `the panel draws the whole rule inside itself at 1440×900: ${JSON.stringify(repeat)}`);
  await program.resize([900, 600]);
  await shot(program.browser, 'figures-rule-900');
  await darkShot(program.browser, 'figures-rule-900-dark');
  const narrow = await repeatBox();
  assert(!narrow.clipped && narrow.inside, `the panel draws the whole rule inside itself at 900×600: ${JSON.stringify(narrow)}`);
});

test('the tray and focus pages name the program as its window does', async () => {
  await program.resize([1440, 900]);
  const origin = await exec(() => location.origin);
  await program.browser.url(`${origin}/tray.html`);
  const tray = await waitFor(() => exec(() => {
    const items = [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent.trim());
    return items.length === 2 && { title: document.title, items };
  }), 'the tray page loads');
  assertEqual(tray, { title: 'Plavo', items: ['Открыть Plavo', 'Выйти'] }, 'the tray page');
  await shot(program.browser, 'figures-tray');
  await darkShot(program.browser, 'figures-tray-dark');

  await program.browser.url(`${origin}/mini.html`);
  const mini = await waitFor(() => exec(() => {
    const pill = document.getElementById('pill');
    return pill && { title: document.title, tip: pill.title };
  }), 'the focus page loads');
  assertEqual(mini, { title: 'Plavo — Фокус', tip: 'Открыть Plavo · перетащите, чтобы передвинуть' }, 'the focus page');
  await shot(program.browser, 'figures-mini');
  await darkShot(program.browser, 'figures-mini-dark');
});
