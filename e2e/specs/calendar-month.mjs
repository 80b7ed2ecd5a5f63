// The month grid of the Calendar through the real program, as drawn at the window sizes a
// user meets: the grid reaches down to the window's bottom, and a day's chips give their
// title the room before their time, cutting it with an ellipsis rather than mid-letter.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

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

function todayKey() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// Today's chips in the grid as drawn: for each the chip's inner box, and for each visible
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
  assert(list && list.length === 2, `${where}: today shows both chips (${JSON.stringify(list)})`);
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
  const now = new Date();
  const at = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h, 0).getTime();
  const make = (title) => call('task_create', { task: { title, description: null, folderId: null, parentId: null, schedule: null,
    importance: null, color: null, showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  await call('task_set_shown', { id: (await make(TIMED)).id, view: 'calendar', show: true, schedule: { kind: 'interval', start_at: at(18), end_at: at(19) } });
  await call('task_set_shown', { id: (await make(DEADLINE)).id, view: 'calendar', show: true, schedule: { kind: 'deadline', end_at: at(10) } });
  await program.goTo('Календарь');
  const key = todayKey();
  for (const [w, h] of [[900, 600], [1280, 840], [1440, 900]]) {
    await program.browser.setWindowSize(w, h);
    await waitFor(() => exec((ww, hh) => window.innerWidth === ww && window.innerHeight === hh, w, h), `the window is ${w}×${h}`);
    await pause(300);
    const list = await waitFor(() => chips(key), `today's chips at ${w}`);
    console.log(`     ${w}: ${JSON.stringify(list.map((c) => [c.title, c.width, c.parts.map((p) => [p.kind, p.text, Math.round(p.width), Math.round(p.needs)])]))}`);
    await shot(`${w}`);
    await darkShot(`${w}-dark`);
    checkChips(list, `${w}×${h}`);
    const bottom = await exec(() => ({ grid: document.querySelector('.mg').getBoundingClientRect().bottom, body: document.querySelector('.cal-body').getBoundingClientRect().bottom, win: window.innerHeight }));
    assert(bottom.grid >= bottom.body - 40, `${w}×${h}: the grid reaches down to the bottom of its screen (grid ${bottom.grid}, screen ${bottom.body}, window ${bottom.win})`);
  }
});
