// The Habits screen through the real program, as a new user would use it: a yes/no and a
// number habit, days marked in the table and in the value pop-up, the week's percentage
// and the streak following the marks, archive and restore, a restart, and a CSV file.
//
// The save dialog of the CSV export is the desktop's file chooser. The program answers
// it without showing it when started with --automation and PLAVO_E2E_SAVE_PATH set (the
// path counts as the chosen file); that save is the last test, so a program without the
// hook fails it alone.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { dayFrom, dayKeyOf, mondayOf } from '../lib/seed.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

// The day the table marks as today, read at the step that uses it: a run that passes
// midnight would otherwise compare a day taken as the file loads with one the program
// took later.
const shownToday = () => waitFor(() => exec(() => document.querySelector('.hc.today button[aria-label]')
  ?.getAttribute('aria-label').split(', ').at(-1) ?? null), 'the table marks a day as today');
const dateOf = (key) => {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
};
// The day the marks were made on, as the table showed it; the later cases look for them there.
let markedDay;

const $ = (sel) => program.browser.$(sel);
const exec = (fn, ...args) => program.browser.execute(fn, ...args);

const call = (command, args) => program.call(command, args);

async function goTo(title) {
  await exec((t) => {
    [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-item')].find((b) => b.textContent.trim() === t).click();
  }, title);
}

// Clicks the button whose text is `text`, inside `scope` (a selector).
async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const button = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === t);
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
}

async function typeInto(selector, text, enter = false) {
  const el = await $(selector);
  await el.waitForDisplayed({ timeout: 5000 });
  await el.click();
  await el.setValue(text);
  if (enter) await program.browser.keys('Enter');
}

const habitsNow = () => call('habits', { includeArchived: true });
const byName = async (name) => (await habitsNow()).find((h) => h.name === name);
// The row of the week holding `day`, counted as of that day.
const windowRow = async (name, day) => {
  const monday = mondayOf(dateOf(day));
  const rows = await call('habit_window', { fromDay: dayKeyOf(monday), toDay: dayKeyOf(dayFrom(monday, 6)), today: day, includeArchived: false });
  return rows.find((r) => r.habit.name === name);
};
const shownNames = () => exec(() => [...document.querySelectorAll('.hb-names .hn b')].map((b) => b.textContent));

// The name cell's streak badge and the sum column's percentage of one habit, as shown.
const rowFigures = (id) => exec((habitId) => {
  const names = [...document.querySelectorAll('.hb-names .hn')];
  const at = names.findIndex((n) => n.getAttribute('data-habit') === habitId);
  if (at < 0) return null;
  const pct = document.querySelectorAll('.hb-sum .hb-pct')[at];
  return { streak: names[at].querySelector('.streak')?.textContent ?? null, percent: pct?.querySelector('b')?.textContent ?? null };
}, id);

const csvFile = () => path.join(program.home, 'habits-export.csv');

test('a new user adds a yes/no habit and a number habit on the screen', async () => {
  program = new Program();
  program.env.PLAVO_E2E_SAVE_PATH = path.join(program.home, 'habits-export.csv');
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await goTo('Привычки');
  await waitFor(() => exec(() => document.querySelector('.h-presets')?.textContent.includes('Пока ни одной привычки')), 'the empty screen offers ready-made habits');
  await shot(program.browser, 'habits-empty');

  await clickText('.h-presets', 'Новая привычка');
  await typeInto('input[aria-label="Название привычки"]', 'Зарядка', true);
  await waitFor(async () => (await shownNames()).includes('Зарядка'), 'the yes/no habit shows in the table');

  await clickText('.hb-body', 'Новая привычка');
  await typeInto('input[aria-label="Название привычки"]', 'Вода');
  await clickText('[role="group"][aria-label="Вид привычки"]', 'Число');
  await typeInto('.h-new input[aria-label="Цель"]', '8');
  await typeInto('.h-new input[aria-label="Единица измерения"]', 'стаканов');
  await clickText('.h-new', 'Добавить');
  await waitFor(async () => (await shownNames()).join('|') === 'Зарядка|Вода', 'both habits show, in the order they were added');

  const [stretch, water] = [await byName('Зарядка'), await byName('Вода')];
  const today = await shownToday();
  assertEqual([stretch.kind, stretch.target, stretch.rrule, stretch.startedOn], ['bool', null, 'FREQ=DAILY', today], 'the yes/no habit');
  assertEqual([water.kind, water.target, water.direction, water.unit], ['number', 8, 'atLeast', 'стаканов'], 'the number habit');
  const caption = await exec((id) => document.querySelector(`.hn[data-habit="${id}"] .hint`)?.textContent, water.id);
  assertEqual(caption, '≥ 8 стаканов', 'the number habit shows its target');
});

test('marking days moves the percentage and the streak', async () => {
  const stretch = await byName('Зарядка');
  const before = await rowFigures(stretch.id);
  assertEqual(before, { streak: '0 дн.', percent: '0%' }, 'nothing marked yet');
  const today = await shownToday();
  markedDay = today;
  const yesterday = dayKeyOf(dayFrom(dateOf(today), -1));

  await (await $(`button[aria-label="Зарядка, ${today}"]`)).click();
  await waitFor(async () => (await windowRow('Зарядка', today))?.days.find((d) => d.day === today)?.value === 1, 'today is marked in the core');
  const marked = await windowRow('Зарядка', today);
  assert(marked.percent > 0 && marked.streak === 1, `the core counts the mark: ${JSON.stringify([marked.percent, marked.streak])}`);
  await waitFor(async () => {
    const now = await rowFigures(stretch.id);
    return now.streak === '1 дн.' && now.percent === `${marked.percent}%`;
  }, 'the row shows the new streak and percentage');
  assert((await exec((d) => document.querySelector(`button[aria-label="Зарядка, ${d}"]`)?.className, today)).includes('yes'), 'the cell shows the tick state');

  // Yesterday is in the shown week unless today is a Monday; a tap marks it like today.
  if (await exec((d) => !!document.querySelector(`button[aria-label="Зарядка, ${d}"]`), yesterday)) {
    await (await $(`button[aria-label="Зарядка, ${yesterday}"]`)).click();
    await waitFor(async () => (await windowRow('Зарядка', today))?.days.find((d) => d.day === yesterday)?.value === 1, 'yesterday is marked too');
  }

  await (await $(`button[aria-label="Вода, ${today}"]`)).click();
  await typeInto('input[aria-label="Значение: Вода"]', '8', true);
  await waitFor(async () => {
    const day = (await windowRow('Вода', today))?.days.find((d) => d.day === today);
    return day?.value === 8 && day.met;
  }, 'the number is stored and meets the target');
  await waitFor(() => exec((d) => {
    const cell = document.querySelector(`button[aria-label="Вода, ${d}"]`);
    return cell?.textContent === '8' && cell.className.includes('met');
  }, today), 'the number cell shows the value as met');
  await exec(() => document.activeElement?.blur());
  await shot(program.browser, 'habits-week');
  await darkShot(program.browser, 'habits-week-dark');
});

test('a habit goes to the archive from its panel and comes back', async () => {
  const water = await byName('Вода');
  await exec((id) => document.querySelector(`.hn[data-habit="${id}"]`).click(), water.id);
  await waitFor(() => exec(() => !!document.querySelector('aside[aria-label="Привычка"]')), 'the panel opens');
  await shot(program.browser, 'habits-panel');
  await exec(() => document.querySelector('aside[aria-label="Привычка"] button[aria-label="В архив"]').click());
  await waitFor(async () => (await byName('Вода')).archived === true, 'the habit is archived');
  await waitFor(async () => (await shownNames()).join('|') === 'Зарядка', 'the table drops it');
  await waitFor(() => exec(() => !document.querySelector('aside[aria-label="Привычка"]')), 'the panel closes');

  await waitFor(() => exec(() => {
    const toggle = document.querySelector('.h-archive > button');
    if (toggle && toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
    return !!document.querySelector('.hr.archived');
  }), 'the archive opens');
  const line = await exec((id) => document.querySelector(`.hr.archived[data-habit="${id}"]`)?.textContent, water.id);
  assert(line.includes('история сохранена · 1 запись'), `the archive keeps the history: ${line}`);
  await shot(program.browser, 'habits-archive');
  await exec((id) => [...document.querySelectorAll(`.hr.archived[data-habit="${id}"] button`)].find((b) => b.textContent === 'Вернуть').click(), water.id);
  await waitFor(async () => (await byName('Вода')).archived === false, 'the habit is restored');
  await waitFor(async () => (await shownNames()).join('|') === 'Зарядка|Вода', 'it is back in its place');
  await waitFor(() => exec((d) => document.querySelector(`button[aria-label="Вода, ${d}"]`)?.textContent === '8', markedDay), 'with its mark');
});

test('after a restart the habits and their marks are still there', async () => {
  assertEqual(await program.quit(), { code: 0, signal: null }, 'exit after quitting from the tray menu');
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders again', 15000);
  await goTo('Привычки');
  await waitFor(async () => (await shownNames()).join('|') === 'Зарядка|Вода', 'both habits are listed');
  await waitFor(() => exec((d) => {
    const tick = document.querySelector(`button[aria-label="Зарядка, ${d}"]`)?.className ?? '';
    const cup = document.querySelector(`button[aria-label="Вода, ${d}"]`)?.textContent;
    return tick.includes('yes') && cup === '8';
  }, markedDay), 'the marked day keeps both marks');
  const stretch = await byName('Зарядка');
  const row = await windowRow('Зарядка', await shownToday());
  assertEqual(await rowFigures(stretch.id), { streak: `${row.streak} дн.`, percent: `${row.percent}%` }, 'the figures after the restart');
  assert(await exec(() => !document.querySelector('.h-archive')), 'nothing is archived');
});

test('at 900×600 and 1440×900 the week opens with today in sight, clear of the faded edges', async () => {
  const before = await exec(() => [window.innerWidth, window.innerHeight]);
  for (const [width, height] of [[900, 600], [1440, 900]]) {
    await program.resize([width, height]);
    // Another section and back: the table opens afresh at this size.
    await goTo('Задачи');
    await waitFor(() => exec(() => !document.querySelector('.hb-days')), 'the habits table goes');
    await goTo('Привычки');
    const seen = await waitFor(() => exec(() => {
      const box = document.querySelector('.hb-days');
      const cell = box?.querySelector('.hd-day.today');
      if (!box || !cell) return null;
      const b = box.getBoundingClientRect();
      const c = cell.getBoundingClientRect();
      // The mask dims 56 px at an edge beyond which more days lie.
      const fade = (side) => (box.classList.contains(`more-${side}`) ? 56 : 0);
      return {
        sight: [b.left + fade('before'), b.right - fade('after')], today: [c.left, c.right],
        scrollLeft: box.scrollLeft, hidden: box.scrollWidth - box.clientWidth,
      };
    }), 'the habits table shows today\'s column');
    assert(seen.today[0] >= seen.sight[0] - 0.5 && seen.today[1] <= seen.sight[1] + 0.5,
      `at ${width}×${height} today's column lies in sight: ${JSON.stringify(seen)}`);
    await shot(program.browser, `habits-week-${width}`);
    await darkShot(program.browser, `habits-week-${width}-dark`);
  }
  await program.resize(before);
});

test('the week is saved as a CSV file', async () => {
  await clickText('.head', 'Экспорт в CSV');
  await waitFor(() => exec(() => !!document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]')), 'the export dialog opens');
  await shot(program.browser, 'habits-export');
  await exec(() => [...document.querySelectorAll('[role="dialog"][aria-label="Экспорт в CSV"] button')]
    .find((b) => b.textContent.startsWith('Сохранить')).click());
  await waitFor(() => exec(() => !document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]')), 'the dialog closes once the file is written', 15000);
  assert(existsSync(csvFile()), `the file is written to ${csvFile()}`);
  const bytes = readFileSync(csvFile());
  assertEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 with a byte-order mark');
  const lines = bytes.subarray(3).toString('utf8').split(/\r?\n/).filter(Boolean);
  assert(lines[0].includes(markedDay) && lines[0].includes(';'), `a header of days split by semicolons: ${lines[0]}`);
  assert(lines.some((l) => l.startsWith('Зарядка;')) && lines.some((l) => l.startsWith('Вода;')), `one line per habit: ${lines.join(' / ')}`);
  assert(lines.find((l) => l.startsWith('Вода;')).split(';').includes('8'), 'the number is in its day column');
});
