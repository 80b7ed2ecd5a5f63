// The date and time fields of the task panel through the real program, as a new user meets
// them: a date is a button with a calendar mark that opens the page's own month picker
// (Russian months, Monday first, "Сегодня", Escape closes only it) and closes on a second
// press; a picked deadline shows as the day in words; a time field takes what is typed in
// place of its text.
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

const dateButton = (caption) => `.panel button.datebtn[aria-label="Дата «${caption}»"]`;
const pickerSel = (caption) => `.datepop[role="dialog"][aria-label="Дата «${caption}»"]`;
const schedule = async () => (await call('task', { id: taskId })).schedule;
const pickerOpen = (caption) => exec((s) => !!document.querySelector(s), pickerSel(caption));
const buttonText = (caption) => exec((s) => document.querySelector(s)?.textContent, dateButton(caption));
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

test('a new task opens in the panel with date buttons that read "дата"', async () => {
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
  await waitFor(() => exec((s) => !!document.querySelector(s), dateButton('до')), 'the panel shows the date buttons');
  const shown = await exec((a, b) => [a, b].map((s) => {
    const button = document.querySelector(s);
    return [button.textContent, !!button.querySelector('svg'), button.querySelectorAll('input').length];
  }), dateButton('с'), dateButton('до'));
  assertEqual(shown, [['дата', true, 0], ['дата', true, 0]], 'both read "дата" beside a calendar mark, with nothing to type into');
  // The longest text a button shows, of every month, fits without being cut.
  const [longest, room] = await exec((s) => {
    const button = document.querySelector(s);
    const text = button.querySelector('.date-v');
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = getComputedStyle(text).font;
    const widths = Array.from({ length: 12 }, (_, m) => ctx.measureText(
      new Date(2026, m, 28).toLocaleDateString('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' })).width);
    const style = getComputedStyle(button);
    const icon = button.querySelector('svg').getBoundingClientRect().width;
    return [Math.ceil(Math.max(...widths)), button.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - icon - parseFloat(style.columnGap)];
  }, dateButton('до'));
  assert(longest <= room, `a date of ${longest} px fits the button's ${room} px`);
  const rowsOnOneLine = await exec(() => [...document.querySelectorAll('.panel .dt-row')].every((row) => {
    const [date, time] = [row.querySelector('.datebtn'), row.querySelector('.time')].map((e) => e.getBoundingClientRect());
    return Math.abs(date.top - time.top) < 2;
  }));
  assert(rowsOnOneLine, 'the date and the time of a row sit side by side');
  await shot('empty');
});

test('a second press on a date button closes its picker and stores nothing', async () => {
  await clickField(dateButton('до'));
  await waitFor(() => pickerOpen('до'), 'the picker opens');
  assertEqual(await exec((s) => document.querySelector(s).getAttribute('aria-expanded'), dateButton('до')), 'true', 'the button says it is open');
  await clickField(dateButton('до'));
  await waitFor(async () => !(await pickerOpen('до')), 'the second press closes it');
  await pause(300);
  assertEqual((await schedule()).kind, 'none', 'nothing was stored');
  assertEqual(await buttonText('до'), 'дата', 'the button still reads "дата"');
});

test('a deadline picked through the date button is stored and shows as the day in words', async () => {
  await clickField(dateButton('до'));
  await waitFor(() => pickerOpen('до'), 'the picker opens');
  // An array, as the driver does not keep the order of an object's keys.
  const [now, sheet] = await exec((s) => {
    const p = document.querySelector(s);
    const n = new Date();
    return [[n.getFullYear(), n.getMonth() + 1], [
      p.querySelector('.dp-title').textContent,
      [...p.querySelectorAll('.dp-wd')].map((e) => e.textContent),
      p.querySelectorAll('.dp-day').length,
      p.querySelectorAll('.dp-day[aria-pressed="true"]').length,
      [...p.querySelectorAll('button')].some((b) => b.textContent === 'Сегодня'),
      p.parentElement === document.body,
    ]];
  }, pickerSel('до'));
  const months = ['Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь', 'Июль', 'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь'];
  assertEqual(sheet, [months[now[1] - 1], ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'], 42, 0, true, true],
    'the month sheet: this month, weekday heads, six weeks, nothing picked, Сегодня, in the page body');
  await shot('picker');
  await darkShot('picker-dark');

  // The 15th of next month, which is never today.
  await clickField(`${pickerSel('до')} button[aria-label="Следующий месяц"]`);
  const [y, m] = now[1] === 12 ? [now[0] + 1, 1] : [now[0], now[1] + 1];
  const genitive = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];
  await clickField(`${pickerSel('до')} button[aria-label="15 ${genitive[m - 1]}"]`);
  const want = await localMs(y, m, 15, 10, 0);
  await waitFor(async () => (await schedule()).end_at === want, 'a deadline at 10:00 on the picked day');
  assertEqual((await schedule()).kind, 'deadline', 'a lone end date is a deadline');
  await waitFor(async () => !(await pickerOpen('до')), 'a pick closes the picker');
  const words = await exec((a, b) => new Date(a, b - 1, 15).toLocaleDateString('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' }), y, m);
  assert(/^15 \S+ \d{4} г\.$/.test(words), `the day in words reads like 15 янв. 2027 г. (${words})`);
  await waitFor(async () => (await buttonText('до')) === words, `the button shows ${words}`);
  assertEqual(await buttonText('с'), 'дата', 'the start stays empty');
  await shot('deadline');

  // Opened again, the sheet shows the picked day's month with that day pressed.
  await clickField(dateButton('до'));
  await waitFor(() => pickerOpen('до'), 'the picker opens again');
  const again = await exec((s) => {
    const p = document.querySelector(s);
    return [p.querySelector('.dp-title').textContent, [...p.querySelectorAll('.dp-day[aria-pressed="true"]')].map((e) => e.getAttribute('aria-label'))];
  }, pickerSel('до'));
  assertEqual(again, [months[m - 1], [`15 ${genitive[m - 1]}`]], 'the picked month and day');
  await program.browser.keys('Escape');
  await waitFor(async () => !(await pickerOpen('до')), 'Escape closes the picker');
});

test('«Сегодня» picks today; Escape closes only the picker', async () => {
  await clickField(dateButton('с'));
  await waitFor(() => pickerOpen('с'), 'the start picker opens');
  await exec((s) => [...document.querySelector(s).querySelectorAll('button')].find((b) => b.textContent === 'Сегодня').click(), pickerSel('с'));
  const [y, m, d] = await exec(() => { const n = new Date(); return [n.getFullYear(), n.getMonth() + 1, n.getDate()]; });
  await waitFor(async () => {
    const s = await schedule();
    const parts = await localParts(s.start_at);
    return s.kind === 'interval' && parts[0] === y && parts[1] === m && parts[2] === d && parts[3] === 9;
  }, 'the start is today at 09:00');
  await waitFor(async () => !(await pickerOpen('с')), 'Сегодня closes the picker');

  await clickField(dateButton('до'));
  await waitFor(() => pickerOpen('до'), 'the picker opens again');
  await program.browser.keys('Escape');
  await waitFor(async () => !(await pickerOpen('до')), 'Escape closes the picker');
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
