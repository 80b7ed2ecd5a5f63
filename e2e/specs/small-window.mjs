// The main window at its least size (900×600) and at a roomy one (1440×900), light and
// dark, through the real program: task titles take the room before their dates, single-
// line controls stay on one line, a timeline block's time is never cut mid-character, and
// a long title in the task panel ends with an ellipsis.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const SIZES = [[900, 600], [1440, 900]];
const shots = async (name, [w, h]) => {
  await shotOf(program.browser, `small-window-${name}-${w}x${h}`);
  await darkShotOf(program.browser, `small-window-${name}-${w}x${h}-dark`);
};

const LONG_TITLE = 'Подготовить подробный квартальный отчёт для совета директоров с разбором всех расходов, чтобы никто не задавал лишних вопросов';

const today = new Date();
const at = (days, hour, minute = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, hour, minute).getTime();

async function createTask(title, schedule) {
  const task = await call('task_create', {
    task: { title, description: null, folderId: null, parentId: null, schedule: null, importance: null, color: null, showInCalendar: null, position: null },
  });
  if (schedule) await call('task_set_schedule', { id: task.id, schedule });
  return task;
}

async function resize([w, h]) {
  await program.browser.setWindowSize(w, h);
  await waitFor(() => exec((ww) => window.innerWidth === ww, w), `the window is ${w} px wide`);
}

// How a text element is drawn: whether its text fits its box (a range over the text spans
// its whole laid-out width, also where an ellipsis cuts it), whether it is cut with an
// ellipsis, and on how many lines its text lies.
function drawnText(selector) {
  return exec((s) => [...document.querySelectorAll(s)].filter((el) => el.getClientRects().length > 0).map((el) => {
    const style = getComputedStyle(el);
    const whole = document.createRange();
    whole.selectNodeContents(el);
    const edges = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'].reduce((sum, k) => sum + parseFloat(style[k]), 0);
    const room = el.getBoundingClientRect().width - edges;
    let lines = 0;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      lines = Math.max(lines, tops.size);
    }
    return {
      text: el.textContent.trim(),
      fits: whole.getBoundingClientRect().width <= room + 0.01,
      ellipsis: style.textOverflow === 'ellipsis' && style.overflowX === 'hidden' && style.whiteSpace === 'nowrap',
      lines,
      width: Math.round(el.getBoundingClientRect().width),
    };
  }), selector);
}

// Text that does not fit must end with an ellipsis, never be cut mid-letter.
function assertNeverCut(parts, what) {
  for (const p of parts) assert(p.fits || p.ellipsis, `${what} «${p.text}» is cut without an ellipsis: ${JSON.stringify(p)}`);
}

const SHORT_TITLES = ['Позвонить в банк', 'Оплатить интернет', 'Созвон с командой'];

test('the tasks list and home give a title its room before its date', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await createTask('Позвонить в банк', { kind: 'deadline', end_at: at(0, 18) });
  await createTask('Оплатить интернет', { kind: 'deadline', end_at: at(1, 12) });
  await createTask('Созвон с командой', { kind: 'interval', start_at: at(0, 14), end_at: at(0, 15, 30) });
  await createTask(LONG_TITLE, { kind: 'deadline', end_at: at(2, 10) });

  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Задачи');
    const rows = await waitFor(async () => {
      const found = await drawnText('.list .tr .tr-name');
      return found.length === 4 ? found : null;
    }, 'the four tasks are listed');
    await shots('tasks', size);
    const dates = await drawnText('.list .tr .when');
    console.log(`     ${size}: tasks ${JSON.stringify(rows)} dates ${JSON.stringify(dates)}`);
    for (const title of SHORT_TITLES) {
      const row = rows.find((r) => r.text === title);
      assert(row.fits, `at ${size[0]}×${size[1]} the title «${title}» is whole: ${JSON.stringify(row)}`);
    }
    assertNeverCut(rows, 'a task title');
    assertNeverCut(dates, 'a task date');
    for (const d of dates) assertEqual(d.lines, 1, `the date «${d.text}» lies on one line`);

    await program.goTo('Дом');
    const home = await waitFor(async () => {
      const found = await drawnText('.home .tr .tr-name');
      return found.length >= 2 ? found : null;
    }, 'home lists today\'s tasks');
    await shots('home', size);
    console.log(`     ${size}: home ${JSON.stringify(home)}`);
    for (const row of home.filter((r) => SHORT_TITLES.includes(r.text))) {
      assert(row.fits, `at ${size[0]}×${size[1]} home shows «${row.text}» whole: ${JSON.stringify(row)}`);
    }
    assertNeverCut(home, 'a home title');
  }
});

test('the timeline header stays on one line and a block\'s time is never cut mid-character', async () => {
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Timeline');
    await waitFor(() => exec(() => [...document.querySelectorAll('.tv-b .nm')].some((n) => n.textContent === 'Созвон с командой')), 'the block shows');
    await shots('timeline', size);
    const title = await drawnText('.timeline .head .h-title');
    const counts = await drawnText('.timeline .head .seg > button');
    const times = await drawnText('.tv-b .tm');
    console.log(`     ${size}: title ${JSON.stringify(title)} counts ${JSON.stringify(counts)} times ${JSON.stringify(times)}`);
    assertEqual(title.map((t) => t.lines), [1], `at ${size[0]}×${size[1]} the month title lies on one line`);
    assertNeverCut(title, 'the header title');
    assertEqual(counts.map((c) => c.lines), [1, 1, 1], `at ${size[0]}×${size[1]} each day count is on one line`);
    assertNeverCut(counts, 'a day count');
    assertNeverCut(times, 'a block time');
  }
});

test('a long title in the task panel ends with an ellipsis, as its row does', async () => {
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Задачи');
    await waitFor(() => exec((t) => {
      const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
      row?.click();
      return !!document.querySelector('aside.panel .pn-title');
    }, LONG_TITLE), 'the panel opens on the long task');
    // Away from the field, as a user reads it.
    await exec(() => document.activeElement?.blur());
    await shots('panel', size);
    const heading = await exec(() => {
      const el = document.querySelector('aside.panel .pn-title');
      const style = getComputedStyle(el);
      return { fits: el.scrollWidth <= el.clientWidth + 1, textOverflow: style.textOverflow, value: el.value.length };
    });
    const row = (await drawnText('.list .tr .tr-name')).find((r) => r.text === LONG_TITLE);
    console.log(`     ${size}: heading ${JSON.stringify(heading)} row ${JSON.stringify(row)}`);
    assertEqual(heading.value, LONG_TITLE.length, 'the heading holds the whole title');
    assert(heading.fits || heading.textOverflow === 'ellipsis', `the heading ends with an ellipsis: ${JSON.stringify(heading)}`);
    assert(row.ellipsis, `the row ends with an ellipsis: ${JSON.stringify(row)}`);
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'the panel closes');
  }
});
