// What a new user meets first, through the real program: a timed deadline chip in the
// calendar month with its title readable, the palette listing tasks and finding «Ёлка
// нарядить» by «ёлка», and Shift+Tab stepping back a section.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const shot = (name) => shotOf(program.browser, `new-user-${name}`);
const darkShot = (name) => darkShotOf(program.browser, `new-user-${name}`);
const call = (command, args) => program.call(command, args);
const section = () => program.browser.execute(() => document.querySelector('main')?.getAttribute('data-section'));

const TITLE = 'Ёлка нарядить';

function todayKey() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// The parts of today's deadline chip as drawn: which show, where, and whether they fit.
function chipParts(key) {
  return program.browser.execute((k) => {
    const el = document.querySelector(`[data-day="${k}"] .mc.dl`);
    if (!el) return null;
    const shown = (part) => getComputedStyle(part).display !== 'none';
    const box = (part) => {
      const r = part.getBoundingClientRect();
      return { left: r.left, right: r.right, width: r.width, text: part.textContent };
    };
    // The width a text needs in its own font: an ellipsis hides the difference from the
    // element's scroll width.
    const needs = (part) => {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = getComputedStyle(part).font;
      return ctx.measureText(part.textContent.trim()).width;
    };
    const flag = el.querySelector('svg');
    const time = el.querySelector('.tm');
    const tag = el.closest('.mcl').querySelector('.today-tag');
    const inner = el.getBoundingClientRect().right - parseFloat(getComputedStyle(el).borderRightWidth);
    return {
      chip: el.getBoundingClientRect().width,
      flag: flag && shown(flag) ? box(flag) : null,
      title: box(el.querySelector('.nm')),
      time: {
        ...box(time),
        visible: shown(time),
        shown: [...time.childNodes].filter((n) => n.nodeType === 3 || shown(n)).map((n) => n.textContent).join(''),
        whole: time.getBoundingClientRect().right <= inner + 0.5,
      },
      today: { text: tag.textContent.trim(), whole: needs(tag) <= tag.getBoundingClientRect().width },
    };
  }, key);
}

function checkChip(parts) {
  console.log(`     chip ${JSON.stringify(parts)}`);
  assertEqual(parts.today, { text: 'сегодня', whole: true }, "today's label is shown whole");
  assertEqual(parts.title.text, TITLE, 'the chip carries the title');
  assert(parts.title.width > 20, `the title has room for a letter or two, got ${parts.title.width} px`);
  assert(!parts.flag || parts.flag.right <= parts.title.left, 'a shown flag comes before the title');
  assertEqual(parts.time.text, 'до 10:00', 'the deadline reads до and its time');
  // The title gets the room first: a chip too narrow for both leaves the time out.
  if (!parts.time.visible) return;
  assert(parts.title.right <= parts.time.left, 'the time comes after the title');
  assert(parts.time.whole && parts.time.shown.endsWith('10:00'), `the time is shown whole, got ${JSON.stringify(parts.time)}`);
}

test('a timed deadline chip in the month keeps its title readable, beside the whole time where there is room', async () => {
  program = await new Program().start();
  await waitFor(() => program.browser.execute(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  const task = await call('task_create', {
    task: {
      title: TITLE, description: null, folderId: null, parentId: null, schedule: null, importance: null,
      color: null, showInCalendar: null, position: null,
    },
  });
  const now = new Date();
  const tenToday = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 10, 0).getTime();
  await call('task_set_shown', { id: task.id, view: 'calendar', show: true, schedule: { kind: 'deadline', end_at: tenToday } });

  await program.goToCalendarToday();
  const key = todayKey();
  // The window as it first opens: the narrowest month cells a new user sees.
  const narrow = await waitFor(() => chipParts(key), 'the deadline chip shows on today');
  checkChip(narrow);
  await shot('calendar-month');
  await darkShot('calendar-month-dark');

  // A wider window has room for every part: the flag, the title, then до and the time.
  await program.browser.setWindowSize(1760, 960);
  const wide = await waitFor(async () => {
    const parts = await chipParts(key);
    return parts && parts.chip > narrow.chip + 40 ? parts : null;
  }, 'the chip widens with the window');
  checkChip(wide);
  assert(wide.time.visible, 'the time shows');
  assert(wide.flag, 'the flag shows');
  assertEqual(wide.time.shown, 'до 10:00', 'до shows with the time');
  await shot('calendar-month-wide');
  await program.browser.setWindowSize(1280, 840);
});

test('the palette lists tasks and finds «Ёлка нарядить» by «ёлка»', async () => {
  await program.browser.execute(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true })));
  const groups = await waitFor(() => program.browser.execute(() => {
    const list = document.querySelector('.pal [role="listbox"]');
    if (!list) return null;
    const found = [...list.querySelectorAll('[role="group"]')].map((g) => [g.getAttribute('aria-label'), [...g.querySelectorAll('[role="option"]')].map((o) => o.textContent)]);
    return found.length ? found : null;
  }), 'the palette lists its groups');
  const tasks = groups.find(([heading]) => heading === 'Задачи');
  assert(tasks && tasks[1].includes(TITLE), `the group Задачи lists the task, got ${JSON.stringify(groups)}`);
  await shot('palette');
  await darkShot('palette-dark');

  const input = await program.browser.$('input[aria-label="Командная палитра"]');
  await input.setValue('ёлка');
  const hit = await waitFor(() => program.browser.execute(() => {
    const group = document.querySelector('.pal [role="group"][aria-label="Задачи"]');
    const mark = group?.querySelector('[role="option"] mark');
    return mark ? { title: mark.parentElement.textContent, marked: mark.textContent } : null;
  }), 'the search finds the task');
  assertEqual(hit, { title: TITLE, marked: 'Ёлка' }, 'the search by ёлка');
  await program.browser.keys('Escape');
  await waitFor(() => program.browser.execute(() => !document.querySelector('.pal')), 'Escape closes the palette');
});

test('Shift+Tab outside a text field steps back a section', async () => {
  assertEqual(await section(), 'calendar', 'the calendar is open');
  // The focus on the page itself, outside any field or overlay.
  await program.browser.execute(() => {
    document.activeElement?.blur();
    document.body.focus();
  });
  await program.browser.keys(['Shift', 'Tab']);
  await program.browser.keys(['Shift']);
  await waitFor(async () => (await section()) === 'timeline', 'Shift+Tab goes to the timeline');
  await program.browser.keys('Tab');
  await waitFor(async () => (await section()) === 'calendar', 'Tab comes back to the calendar');
});
