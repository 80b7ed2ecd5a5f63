// The month grid of the Calendar through the real program, as drawn at the window sizes a
// user meets: the grid reaches down to the window's bottom, and a day's chips give their
// title the room before their time, cutting it with an ellipsis rather than mid-letter.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';
import { dayKeyOf } from '../lib/seed.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const shot = (name) => shotOf(program.browser, `calendar-month-${name}`);
const darkShot = (name) => darkShotOf(program.browser, `calendar-month-${name}`);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const TIMED = 'Позвонить маме';
const DEADLINE = 'Отчёт для банка';


// The day's chips in the grid as drawn: for each the chip's inner box, and for each visible
// part its box, the width its text needs, and how an overflow would end.
function chips(key) {
  return exec((k) => {
    const cell = document.querySelector(`.mg [data-day="${k}"]`);
    if (!cell) return null;
    const measure = (el) => {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = getComputedStyle(el).font;
      return (text) => ctx.measureText(text).width;
    };
    return [...cell.querySelectorAll('.mc')].map((chip) => {
      const c = chip.getBoundingClientRect();
      const cs = getComputedStyle(chip);
      const inner = { left: c.left + parseFloat(cs.borderLeftWidth), right: c.right - parseFloat(cs.borderRightWidth) };
      const parts = [...chip.children].filter((el) => {
        const r = el.getBoundingClientRect();
        return getComputedStyle(el).display !== 'none' && r.width > 0;
      }).map((el) => {
        const r = el.getBoundingClientRect();
        const s = getComputedStyle(el);
        const width = measure(el);
        // What is drawn: a part hidden inside it (a deadline's "до") is not.
        const text = [...el.childNodes].filter((n) => n.nodeType === 3 || getComputedStyle(n).display !== 'none')
          .map((n) => n.textContent).join('').trim();
        return {
          kind: el.classList.contains('nm') ? 'title' : el.classList.contains('tm') ? 'time' : el.tagName.toLowerCase(),
          text,
          left: r.left,
          right: r.right,
          width: r.width,
          needs: text ? width(text) : 0,
          // The narrowest box an ellipsis still shows in, after the first letter.
          leastCut: text ? width(`${text[0]}…`) : 0,
          ellipsis: s.textOverflow === 'ellipsis' && s.overflowX === 'hidden' && s.whiteSpace === 'nowrap',
        };
      });
      return { title: chip.querySelector('.nm')?.textContent, width: c.width, inner, parts };
    });
  }, key);
}

// Every shown part lies inside its chip, and a text that does not fit ends with an ellipsis
// after at least its first letter; the time shows only while the title has room to read.
function checkChips(list, where) {
  assert(list && list.length === 2, `${where}: the day shows both chips (${JSON.stringify(list)})`);
  for (const chip of list) {
    const detail = `${where}, «${chip.title}»: ${JSON.stringify(chip)}`;
    for (const part of chip.parts) {
      assert(part.left >= chip.inner.left - 0.5 && part.right <= chip.inner.right + 0.5, `${where}: the ${part.kind} lies inside the chip (${detail})`);
      if (part.needs > part.width + 0.5) {
        assert(part.ellipsis, `${where}: the cut ${part.kind} ends with an ellipsis (${detail})`);
        assert(part.width >= part.leastCut, `${where}: the cut ${part.kind} keeps a whole first letter before the ellipsis (${detail})`);
      }
    }
    const title = chip.parts.find((p) => p.kind === 'title');
    assert(title, `${where}: the title shows (${detail})`);
    const time = chip.parts.find((p) => p.kind === 'time');
    if (time) {
      assert(time.needs <= time.width + 0.5, `${where}: a shown time is whole (${detail})`);
      assert(title.width >= Math.min(title.needs, 56), `${where}: the time shows only beside a readable title (${detail})`);
    }
  }
}

test('the month grid fills the window and its chips keep their titles readable at 900, 1280 and 1440 px', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  // The instant taken once; the Calendar opens on weeks that hold it, on the last days of a
  // month of six weeks as well.
  const day = new Date();
  const at = (h) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, 0).getTime();
  const make = (title) => call('task_create', { task: { title, description: null, folderId: null, parentId: null, schedule: null,
    importance: null, color: null, showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  await call('task_set_shown', { id: (await make(TIMED)).id, view: 'calendar', show: true, schedule: { kind: 'interval', start_at: at(18), end_at: at(19) } });
  await call('task_set_shown', { id: (await make(DEADLINE)).id, view: 'calendar', show: true, schedule: { kind: 'deadline', end_at: at(10) } });
  // Opened in a window too low for the five weeks, the Calendar shows today's cell, in the
  // grid and in sight.
  await program.resize([900, 600]);
  await program.goTo('Календарь');
  const key = dayKeyOf(day);
  await waitFor(() => exec(() => !!document.querySelector('.mg [data-day]')), 'the month grid');
  const opened = await exec((k) => {
    const body = document.querySelector('.cal-body').getBoundingClientRect();
    const cell = document.querySelector(`.mg [data-day="${k}"]`)?.getBoundingClientRect();
    return {
      days: [...document.querySelectorAll('.mg [data-day]')].map((c) => c.dataset.day),
      cell: cell && { top: Math.round(cell.top), bottom: Math.round(cell.bottom) },
      body: { top: Math.round(body.top), bottom: Math.round(body.bottom) },
    };
  }, key);
  assert(opened.days.includes(key), `opening the Calendar shows today, ${key}: its grid runs ${opened.days[0]} to ${opened.days.at(-1)}`);
  assert(opened.cell.top >= opened.body.top && opened.cell.bottom <= opened.body.bottom,
    `at 900×600 today's cell is in sight on opening: ${JSON.stringify(opened)}`);
  for (const [w, h] of [[900, 600], [1280, 840], [1440, 900]]) {
    await program.browser.setWindowSize(w, h);
    await waitFor(() => exec((ww, hh) => window.innerWidth === ww && window.innerHeight === hh, w, h), `the window is ${w}×${h}`);
    await pause(300);
    // The grid draws its days before the window of items has been read: an empty day
    // is a day still loading until both chips are there, or until the wait runs out and
    // the check below says what the day holds.
    const list = await waitFor(async () => {
      const shown = await chips(key);
      return shown?.length === 2 ? shown : null;
    }, `the day's two chips at ${w}`).catch(() => chips(key));
    console.log(`     ${w}: ${JSON.stringify(list.map((c) => [c.title, c.width, c.parts.map((p) => [p.kind, p.text, Math.round(p.width), Math.round(p.needs)])]))}`);
    await shot(`${w}`);
    await darkShot(`${w}-dark`);
    checkChips(list, `${w}×${h}`);
    const bottom = await exec(() => ({ grid: document.querySelector('.mg').getBoundingClientRect().bottom, body: document.querySelector('.cal-body').getBoundingClientRect().bottom, win: window.innerHeight }));
    assert(bottom.grid >= bottom.body - 40, `${w}×${h}: the grid reaches down to the bottom of its screen (grid ${bottom.grid}, screen ${bottom.body}, window ${bottom.win})`);
  }
});

// Every day's chips and its «+N ещё» as drawn: each box against its cell's, each cell
// against the grid's, and each day's count (chips shown, bars over it, hidden) against what
// it holds.
function dayFits(keys) {
  return exec((days) => {
    const grid = document.querySelector('.mg').getBoundingClientRect();
    const box = (r) => ({ top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right) });
    const out = [];
    for (const cell of document.querySelectorAll('.mg [data-day]')) {
      const c = cell.getBoundingClientRect();
      const week = cell.parentElement;
      const bars = [...week.querySelectorAll('.mb')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < c.right && c.left < r.right;
      });
      const more = cell.querySelector('.more-link');
      out.push({
        day: cell.dataset.day,
        cell: box(c),
        inGrid: c.top >= grid.top - 0.5 && c.bottom <= grid.bottom + 0.5,
        parts: [...cell.querySelectorAll('.mc, .more-link')].map((el) => ({
          text: el.textContent, ...box(el.getBoundingClientRect()), whole: el.scrollWidth <= el.clientWidth,
        })),
        counted: days.includes(cell.dataset.day)
          ? cell.querySelectorAll('.mc').length + bars.length + (more ? Number(more.textContent.match(/\d+/)[0]) : 0) : null,
      });
    }
    return out;
  }, keys);
}

test('every day of the month grid shows what fits: its chips and its «+N ещё» inside its cell, in weeks with bars too', async () => {
  await program?.stop();
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.goTo('Календарь');
  // The days of the grid as shown, so that the crowded week is its last one on any date.
  const shown = await waitFor(async () => {
    const days = await exec(() => [...document.querySelectorAll('.mg [data-day]')].map((c) => c.dataset.day));
    return days.length === 35 && days;
  }, 'the five weeks of the month grid');
  const last = shown.slice(28);
  const make = (title, schedule) => call('task_create', { task: { title, description: null, folderId: null, parentId: null, schedule,
    importance: null, color: null, showInCalendar: true, showInTimeline: null, showInTasks: null, position: null } });
  const atOn = (key, h, m) => { const [y, mo, d] = key.split('-').map(Number); return new Date(y, mo - 1, d, h, m).getTime(); };
  // Two bar rows over Monday to Wednesday of the last week; Tuesday of that week and the
  // Saturday beside no bar each hold more chips than the tallest cell.
  await make('Командировка в Казань', { kind: 'allDay', start_date: last[0], end_date: last[2] });
  await make('Конференция', { kind: 'allDay', start_date: last[1], end_date: last[3] });
  const crowded = [last[1], last[5]];
  for (const key of crowded) {
    for (let i = 0; i < 10; i++) await make(`Дело ${i + 1}`, { kind: 'interval', start_at: atOn(key, 8 + i, 0), end_at: atOn(key, 8 + i, 30) });
  }
  const holds = { [last[1]]: 12, [last[5]]: 10 };
  await waitFor(() => exec((k) => !!document.querySelector(`.mg [data-day="${k}"] .more-link`), last[1]), 'the crowded days show');
  const failures = [];
  for (const [w, h] of [[900, 600], [1280, 800], [1440, 900]]) {
    await program.browser.setWindowSize(w, h);
    await waitFor(() => exec((ww, hh) => window.innerWidth === ww && window.innerHeight === hh, w, h), `the window is ${w}×${h}`);
    // The cells are fitted to the height the grid measures: awaited until two reads agree.
    let before = null;
    const days = await waitFor(async () => {
      const now = await dayFits(crowded);
      const same = before && JSON.stringify(before) === JSON.stringify(now);
      before = now;
      return same ? now : null;
    }, `the grid settles at ${w}×${h}`);
    // A low window scrolls the calendar's body: the shots look at the crowded week.
    await exec((k) => document.querySelector(`.mg [data-day="${k}"]`).scrollIntoView({ block: 'nearest' }), last[1]);
    await shot(`fit-${w}`);
    await darkShot(`fit-${w}-dark`);
    const faults = [];
    for (const d of days) {
      if (!d.inGrid) faults.push(`${d.day}: the cell ${JSON.stringify(d.cell)} lies past the grid`);
      for (const p of d.parts) {
        if (p.top < d.cell.top || p.bottom > d.cell.bottom || p.left < d.cell.left || p.right > d.cell.right) {
          faults.push(`${d.day}: «${p.text}» at ${JSON.stringify(p)} lies outside its cell ${JSON.stringify(d.cell)}`);
        }
        if (!p.whole) faults.push(`${d.day}: «${p.text}» is cut`);
      }
      if (d.counted !== null && d.counted !== holds[d.day]) faults.push(`${d.day}: shows and counts ${d.counted} of its ${holds[d.day]} tasks`);
    }
    if (faults.length) failures.push(`${w}×${h}: ${faults.join('; ')}`);
  }
  assert(failures.length === 0, failures.join(' | '));
});
