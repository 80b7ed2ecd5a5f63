// The date and time fields of the task panel through the real program: a typed date is
// stored as the day meant or refused with its reason, the month picker is the page's own
// (Russian months, Monday first, "Сегодня", Escape closes only it), and a time field takes
// what is typed in place of its text.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
let taskId;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const $ = (sel) => program.browser.$(sel);
const shot = (name) => shotOf(program.browser, `date-fields-${name}`);
const darkShot = (name) => darkShotOf(program.browser, `date-fields-${name}`);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const dateField = (caption) => `.panel input[aria-label="Дата «${caption}»"]`;
const pickerSel = (caption) => `.dpop[role="dialog"][aria-label="Дата «${caption}»"]`;
const schedule = async () => (await call('task', { id: taskId })).schedule;
// The page's own local time, as the fields read it.
const localMs = (y, m, d, h, min) => exec((...a) => new Date(a[0], a[1] - 1, a[2], a[3], a[4]).getTime(), y, m, d, h, min);
const localParts = (ms) => exec((t) => {
  const x = new Date(t);
  return [x.getFullYear(), x.getMonth() + 1, x.getDate(), x.getHours(), x.getMinutes()];
}, ms);

async function clickField(sel) {
  const el = await $(sel);
  await el.waitForDisplayed({ timeout: 5000 });
  await el.click();
}

test('a task opens in the panel with empty date fields', async () => {
  program = await new Program().start();
  const task = await call('task_create', { task: { title: 'Сдать отчёт', description: null, folderId: null, parentId: null,
    schedule: { kind: 'none' }, importance: null, color: null, showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  taskId = task.id;
  await program.goTo('Задачи');
  await waitFor(() => exec(() => {
    const folder = [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Без папки'));
    folder?.click();
    return !!folder;
  }), 'the folder without a name');
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((e) => e.textContent.includes('Сдать отчёт'));
    row?.click();
    return !!row;
  }), 'the task row');
  await waitFor(() => exec((s) => !!document.querySelector(s), dateField('до')), 'the panel shows the date fields');
  const shown = await exec((a, b) => [a, b].map((s) => {
    const input = document.querySelector(s);
    return [input.value, input.placeholder, !!input.closest('.datebtn').querySelector('svg')];
  }), dateField('с'), dateField('до'));
  assertEqual(shown, [['', 'дата', true], ['', 'дата', true]], 'both fields are empty, with a calendar mark');
  // The longest text a field shows, of every month, fits without being cut.
  const [longest, room] = await exec((s) => {
    const input = document.querySelector(s);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = getComputedStyle(input).font;
    const widths = Array.from({ length: 12 }, (_, m) => ctx.measureText(
      new Date(2026, m, 28).toLocaleDateString('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' })).width);
    return [Math.ceil(Math.max(...widths)), input.clientWidth];
  }, dateField('до'));
  assert(longest <= room, `a date of ${longest} px fits the field's ${room} px`);
  const rowsOnOneLine = await exec(() => [...document.querySelectorAll('.panel .dt-row')].every((row) => {
    const [date, time] = [row.querySelector('.datebtn'), row.querySelector('.time')].map((e) => e.getBoundingClientRect());
    return Math.abs(date.top - time.top) < 2;
  }));
  assert(rowsOnOneLine, 'the date and the time of a row sit side by side');
});

test('typing 16.12.2026 into «до» stores that day and nothing on the way', async () => {
  await clickField(dateField('до'));
  await program.browser.keys('16.12.2'.split(''));
  await pause(400);
  assertEqual((await schedule()).kind, 'none', 'a half-typed date stores nothing');
  await program.browser.keys('026'.split(''));
  await pause(400);
  assertEqual((await schedule()).kind, 'none', 'the whole text is stored only on Enter or leaving');
  await program.browser.keys('Enter');
  const want = await localMs(2026, 12, 16, 10, 0);
  await waitFor(async () => (await schedule()).end_at === want, 'a deadline at 10:00 on 16 December 2026');
  assertEqual((await schedule()).kind, 'deadline', 'a lone end date is a deadline');
  await exec((s) => document.querySelector(s).blur(), dateField('до'));
  await waitFor(() => exec((s) => document.querySelector(s).value === '16 дек. 2026 г.', dateField('до')), 'the field shows the day in words');
});

test('a date with a slash in the month-first order is read as meant', async () => {
  await clickField(dateField('до'));
  await program.browser.keys('12/18/2026'.split(''));
  await program.browser.keys('Enter');
  const want = await localMs(2026, 12, 18, 10, 0);
  await waitFor(async () => (await schedule()).end_at === want, 'the deadline moves to 18 December 2026');
  await exec((s) => document.querySelector(s).blur(), dateField('до'));
});

test('31.02.2026 is refused with its reason and leaves the stored day alone', async () => {
  const before = await schedule();
  await clickField(dateField('с'));
  await program.browser.keys('31.02.2026'.split(''));
  await program.browser.keys('Enter');
  const reason = await waitFor(() => exec((s) => {
    const input = document.querySelector(s);
    const id = input.getAttribute('aria-describedby');
    return input.getAttribute('aria-invalid') === 'true' && id ? document.getElementById(id)?.textContent : null;
  }, dateField('с')), 'the field says why');
  assertEqual(reason, 'Такой даты нет', 'the reason');
  const reasonSeen = await exec((s) => {
    const el = document.getElementById(document.querySelector(s).getAttribute('aria-describedby'));
    const r = el.getBoundingClientRect();
    return document.elementFromPoint(r.left + 4, r.top + r.height / 2) === el;
  }, dateField('с'));
  assert(reasonSeen, 'the reason is not covered by the picker');
  await shot('refused');
  await pause(400);
  assertEqual(await schedule(), before, 'nothing was stored');
  assertEqual(await exec((s) => document.querySelector(s).value, dateField('с')), '31.02.2026', 'the typed text stays to be mended');
  // A real day typed over it clears the reason and is stored.
  await exec((s) => document.querySelector(s).select(), dateField('с'));
  await program.browser.keys('17.12.2026'.split(''));
  await program.browser.keys('Enter');
  const start = await localMs(2026, 12, 17, 9, 0);
  await waitFor(async () => (await schedule()).start_at === start, 'the start is stored');
  assert(await exec((s) => document.querySelector(s).getAttribute('aria-invalid') !== 'true', dateField('с')), 'the reason is gone');
  await exec((s) => document.querySelector(s).blur(), dateField('с'));
});

test('the picker: Russian month, weeks from Monday, a picked day', async () => {
  await clickField(dateField('до'));
  await waitFor(() => exec((s) => !!document.querySelector(s), pickerSel('до')), 'the picker opens');
  // An array, as the driver does not keep the order of an object's keys.
  const sheet = await exec((s) => {
    const p = document.querySelector(s);
    return [
      p.querySelector('.dp-title').textContent,
      [...p.querySelectorAll('.dp-wd')].map((e) => e.textContent),
      p.querySelectorAll('.dp-day').length,
      p.querySelector('.dp-day').getAttribute('aria-label'),
      [...p.querySelectorAll('.dp-day[aria-pressed="true"]')].map((e) => e.getAttribute('aria-label')),
      [...p.querySelectorAll('button')].some((b) => b.textContent === 'Сегодня'),
      p.parentElement === document.body,
    ];
  }, pickerSel('до'));
  assertEqual(sheet, ['Декабрь', ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'], 42, '30 ноября', ['18 декабря'], true, true],
    'the month sheet: title, weekday heads, days, first day, picked day, Сегодня, in the page body');
  await shot('picker');
  await darkShot('picker-dark');

  await clickField(`${pickerSel('до')} button[aria-label="23 декабря"]`);
  const want = await localMs(2026, 12, 23, 10, 0);
  await waitFor(async () => (await schedule()).end_at === want, 'the picked day is the end');
  await waitFor(() => exec((s) => !document.querySelector(s), pickerSel('до')), 'a pick closes the picker');
});

test('«Сегодня» picks today; Escape closes only the picker', async () => {
  await clickField(dateField('с'));
  await waitFor(() => exec((s) => !!document.querySelector(s), pickerSel('с')), 'the start picker opens');
  await program.browser.execute((s) => [...document.querySelector(s).querySelectorAll('button')].find((b) => b.textContent === 'Сегодня').click(), pickerSel('с'));
  const [y, m, d] = await exec(() => { const n = new Date(); return [n.getFullYear(), n.getMonth() + 1, n.getDate()]; });
  await waitFor(async () => {
    const s = await schedule();
    const parts = await localParts(s.start_at);
    return s.kind === 'interval' && parts[0] === y && parts[1] === m && parts[2] === d && parts[3] === 9;
  }, 'the start is today at 09:00');
  await waitFor(() => exec((s) => !document.querySelector(s), pickerSel('с')), 'Сегодня closes the picker');

  await clickField(dateField('до'));
  await waitFor(() => exec((s) => !!document.querySelector(s), pickerSel('до')), 'the picker opens again');
  await program.browser.keys('Escape');
  await waitFor(() => exec((s) => !document.querySelector(s), pickerSel('до')), 'Escape closes the picker');
  await pause(400);
  assert(await exec(() => !!document.querySelector('.panel') && !document.querySelector('.panel.closing')), 'the task panel stays open');
});

test('a time field takes the typed hours in place of its text', async () => {
  await exec(() => document.activeElement?.blur());
  const hours = 'input[aria-label="Часы «до»"]';
  await waitFor(() => exec((s) => document.querySelector(s)?.value === '10', hours), 'the end shows 10 hours');
  await clickField(hours);
  await program.browser.keys(['1', '4']);
  assertEqual(await exec((s) => document.querySelector(s).value, hours), '14', 'the field shows what was typed');
  await program.browser.keys('Enter');
  await waitFor(async () => (await localParts((await schedule()).end_at))[3] === 14, 'the end is stored at 14:00');
  assertEqual((await localParts((await schedule()).end_at))[4], 0, 'the minutes stay 00');
});
