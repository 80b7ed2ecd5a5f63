// The repeat editor of the task panel through the real program, as drawn: its seven day
// toggles show which days are chosen by their look in both themes, and the editor stays
// inside the window with «Готово» in reach, also when it opens from a row low in the panel,
// when it grows or shrinks under the pointer, and from the keyboard.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { axeFindings } from '../lib/look.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
let taskId;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const shot = (name) => shotOf(program.browser, `repeat-editor-${name}`);
const darkShot = (name) => darkShotOf(program.browser, `repeat-editor-${name}`);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const EDITOR = '[role="menu"][aria-label="Повторение"]';
const DAYS = `${EDITOR} [role="group"][aria-label="Дни недели"] button`;
const editorOpen = () => exec((s) => !!document.querySelector(s), EDITOR);
const rule = async () => (await call('recurrence', { taskId }))?.rrule ?? null;

// A real click at the centre of the first element matching `selector` whose text is
// `text` (any text when none is given).
async function clickAt(selector, text = null) {
  await settled();
  const point = await waitFor(() => exec((s, t) => {
    const el = [...document.querySelectorAll(s)].find((e) => t === null || e.textContent.trim() === t);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector, text), `${text} in ${selector}`);
  await clickPoint(point);
}

// Two frames painted, so a menu placed again after its last change stands where it stays.
function settled() {
  return program.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

async function clickPoint({ x, y }) {
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: 'viewport', x, y }).down({ button: 0 }).pause(30).up({ button: 0 }).perform();
}

async function openEditor() {
  await exec(() => {
    document.activeElement?.blur();
    document.querySelector('.panel button.select[aria-label="Повторение"]')?.scrollIntoView({ block: 'nearest' });
  });
  await clickAt('.panel button.select[aria-label="Повторение"]');
  await waitFor(editorOpen, 'the repeat editor opens');
  // Placed once measured; until then it is hidden.
  await waitFor(() => exec((s) => getComputedStyle(document.querySelector(s)).visibility === 'visible', EDITOR), 'the editor is placed');
  await pause(150);
}

async function closeEditor() {
  if (await editorOpen()) await program.browser.keys('Escape');
  await waitFor(async () => !(await editorOpen()), 'the editor closes');
}

// The look of each day toggle at rest (the pointer moved off them): what a user tells
// chosen from unchosen by.
async function dayLooks() {
  const summary = await exec((s) => {
    const r = document.querySelector(`${s} .hint`).getBoundingClientRect();
    return { x: Math.round(r.left + 4), y: Math.round(r.top + r.height / 2) };
  }, EDITOR);
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ origin: 'viewport', ...summary }).perform();
  await pause(250);
  return exec((s) => [...document.querySelectorAll(s)].map((b) => {
    const c = getComputedStyle(b);
    return {
      day: b.textContent.trim(),
      pressed: b.getAttribute('aria-pressed') === 'true',
      look: [c.backgroundColor, c.color, c.borderTopColor, c.borderTopStyle, c.boxShadow].join(' | '),
    };
  }), DAYS);
}

// Where the editor and «Готово» are drawn, against the window, and what a press at the
// centre of «Готово» reaches.
function editorPlace() {
  return exec((s) => {
    const menu = document.querySelector(s);
    const done = [...menu.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Готово');
    const m = menu.getBoundingClientRect();
    const d = done.getBoundingClientRect();
    const centre = { x: d.left + d.width / 2, y: d.top + d.height / 2 };
    const hit = document.elementFromPoint(centre.x, centre.y);
    return {
      win: { w: window.innerWidth, h: window.innerHeight },
      menu: { top: m.top, bottom: m.bottom, left: m.left, right: m.right },
      done: { top: d.top, bottom: d.bottom, left: d.left, right: d.right },
      centre,
      reachesDone: !!hit && done.contains(hit),
    };
  }, EDITOR);
}

function checkInside(place, where) {
  const { win, menu, done } = place;
  assert(menu.top >= 0 && menu.left >= 0 && menu.bottom <= win.h && menu.right <= win.w,
    `${where}: the editor lies inside the ${win.w}×${win.h} window, got ${JSON.stringify(menu)}`);
  assert(done.top >= menu.top && done.bottom <= menu.bottom && done.bottom <= win.h,
    `${where}: «Готово» lies inside the editor and the window, got ${JSON.stringify(place)}`);
  assert(place.reachesDone, `${where}: a press at the centre of «Готово» reaches it, got ${JSON.stringify(place)}`);
}

test('a task with a long description opens in the panel of a 1440×900 window', async () => {
  program = await new Program().start();
  await program.browser.setWindowSize(1440, 900);
  const task = await call('task_create', { task: { title: 'Полить цветы', description: null, folderId: null, parentId: null,
    schedule: { kind: 'none' }, importance: null, color: null, showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  taskId = task.id;
  // A description of several lines pushes the repeat row low in the panel.
  await call('task_set_description', { id: taskId, description: Array.from({ length: 8 }, (_, i) => `Строка описания ${i + 1}`).join('\n') });
  await program.goTo('Задачи');
  await waitFor(() => exec(() => {
    const folder = [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Без папки'));
    folder?.click();
    return !!folder;
  }), 'the folder without a name');
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((e) => e.textContent.includes('Полить цветы'));
    row?.click();
    return !!row;
  }), 'the task row');
  const row = await waitFor(() => exec(() => {
    const b = document.querySelector('.panel button.select[aria-label="Повторение"]');
    return b && { bottom: b.getBoundingClientRect().bottom, h: window.innerHeight, w: window.innerWidth };
  }), 'the panel shows the repeat row');
  assertEqual([row.w, row.h], [1440, 900], 'the window is 1440×900');
  assert(row.bottom > row.h - 260, `the repeat row sits low in the panel (its bottom at ${row.bottom} of ${row.h})`);
});

test('the chosen days of a weekly repeat look chosen, in the light and the dark theme', async () => {
  await openEditor();
  await clickAt(`${EDITOR} .seg button`, 'Неделя');
  await clickAt(DAYS, 'Пн');
  await clickAt(DAYS, 'Ср');
  await waitFor(() => exec((s) => document.querySelector(s)?.textContent.includes('каждую неделю, по пн, ср'), `${EDITOR} .hint`),
    'the summary names Monday and Wednesday');
  await shot('days-1440');
  await darkShot('days-1440-dark');

  for (const theme of ['light', 'dark']) {
    const before = await exec((t) => {
      const root = document.documentElement;
      const was = root.getAttribute('data-theme');
      root.setAttribute('data-theme', t);
      return was;
    }, theme);
    try {
      const looks = await dayLooks();
      assertEqual(looks.filter((d) => d.pressed).map((d) => d.day), ['Пн', 'Ср'], `${theme}: Monday and Wednesday are pressed`);
      const chosen = new Set(looks.filter((d) => d.pressed).map((d) => d.look));
      const unchosen = new Set(looks.filter((d) => !d.pressed).map((d) => d.look));
      assertEqual([chosen.size, unchosen.size], [1, 1], `${theme}: the chosen days look alike, and so do the others (${JSON.stringify(looks)})`);
      assert(![...chosen].some((l) => unchosen.has(l)), `${theme}: a chosen day looks unlike the others (${JSON.stringify(looks)})`);
      for (const day of ['Пн', 'Вт']) {
        const index = ['Пн', 'Вт'].indexOf(day) + 1;
        const low = await axeFindings(program.browser, { within: `${DAYS}:nth-child(${index})`, rules: ['color-contrast'] });
        assert(low.length === 0, `${theme}: the text of «${day}» stands out from its box (${low.join('; ')})`);
      }
    } finally {
      await exec((was) => {
        if (was === null) document.documentElement.removeAttribute('data-theme');
        else document.documentElement.setAttribute('data-theme', was);
      }, before);
    }
  }
  await closeEditor();
});

test('opened from the low repeat row, the editor and «Готово» lie inside the window', async () => {
  await openEditor();
  await clickAt(`${EDITOR} .seg button`, 'Неделя');
  await shot('open-1440');
  checkInside(await editorPlace(), 'weekly');
  // The longest form: weekly, ending on a date.
  await clickAt(`${EDITOR} .seg button`, 'До даты');
  await pause(200);
  await shot('until-1440');
  checkInside(await editorPlace(), 'weekly until a date');
  await closeEditor();
});

test('Enter in the editor saves as «Готово» does, and Space still toggles a day', async () => {
  await openEditor();
  await clickAt(DAYS, 'Пт');
  await waitFor(() => exec((s) => document.activeElement?.textContent.trim() === 'Пт' && document.activeElement.closest(s), EDITOR),
    'the Friday toggle has the focus');
  await program.browser.keys(' ');
  await waitFor(() => exec((s) => [...document.querySelectorAll(s)].find((b) => b.textContent.trim() === 'Пт')
    ?.getAttribute('aria-pressed') === 'false', DAYS), 'Space toggles Friday off again');
  await program.browser.keys(' ');
  await waitFor(() => exec((s) => [...document.querySelectorAll(s)].find((b) => b.textContent.trim() === 'Пт')
    ?.getAttribute('aria-pressed') === 'true', DAYS), 'Space toggles Friday on');
  await program.browser.keys('Enter');
  await waitFor(async () => (await rule()) === 'FREQ=WEEKLY;BYDAY=FR', 'Enter saves the rule with the focused day left as it was');
  await waitFor(async () => !(await editorOpen()), 'and closes the editor');
});

test('«Готово» stays under the pointer when the weekly days go away', async () => {
  await openEditor();
  const weekly = await editorPlace();
  checkInside(weekly, 'weekly, reopened');
  await clickAt(`${EDITOR} .seg button`, 'День');
  await pause(200);
  const daily = await editorPlace();
  await shot('daily-1440');
  checkInside(daily, 'daily');
  // Where «Готово» was before the switch is still «Готово».
  const still = await exec((p, s) => {
    const hit = document.elementFromPoint(p.x, p.y);
    return !!hit && hit.closest(s) !== null && hit.closest('button')?.textContent.trim() === 'Готово';
  }, weekly.centre, EDITOR);
  assert(still, `a press where «Готово» was still reaches it (before ${JSON.stringify(weekly.done)}, after ${JSON.stringify(daily.done)})`);
  await clickPoint({ x: Math.round(weekly.centre.x), y: Math.round(weekly.centre.y) });
  await waitFor(async () => (await rule()) === 'FREQ=DAILY', 'the press saves the daily rule');
  await waitFor(async () => !(await editorOpen()), 'and closes the editor');
});

test('in a 900×600 window the editor and «Готово» lie inside the window', async () => {
  await program.browser.setWindowSize(900, 600);
  await waitFor(() => exec(() => window.innerWidth === 900 && window.innerHeight === 600), 'the window is 900×600');
  await openEditor();
  await clickAt(`${EDITOR} .seg button`, 'Неделя');
  await clickAt(`${EDITOR} .seg button`, 'До даты');
  await pause(200);
  await shot('until-900');
  await darkShot('until-900-dark');
  checkInside(await editorPlace(), '900×600, weekly until a date');
  await closeEditor();
});

// From 900×600 the window grows wider and taller, or only wider: the editor's own size may
// stay as it was while its button moves with the panel.
for (const [w, h] of [[1440, 900], [1440, 600]]) {
  test(`opened at 900×600, the editor keeps to its button when the window grows to ${w}×${h}`, async () => {
    await program.resize([900, 600]);
    const button = () => exec(() => {
      const r = document.querySelector('.panel button.select[aria-label="Повторение"]').getBoundingClientRect();
      return { left: r.left, bottom: r.bottom };
    });
    await openEditor();
    const before = await button();
    await program.resize([w, h]);
    await settled();
    await shot(`resized-${w}x${h}`);
    const resized = await editorPlace();
    const at = await button();
    checkInside(resized, `grown to ${w}×${h}`);
    await closeEditor();
    // Where it opens at this size, from the same button, is where it should stand.
    await openEditor();
    const fresh = await editorPlace();
    console.log(`     button ${JSON.stringify(before)} → ${JSON.stringify(at)}; editor ${JSON.stringify(resized.menu)}, opened anew ${JSON.stringify(fresh.menu)}`);
    const apart = Math.max(Math.abs(resized.menu.left - fresh.menu.left), Math.abs(resized.menu.top - fresh.menu.top));
    assert(apart <= 1, `after the resize the editor stands where it opens beside its button at ${JSON.stringify(at)}: `
      + `${JSON.stringify(resized.menu)} against ${JSON.stringify(fresh.menu)}`);
    await closeEditor();
  });
}

test('a repeat too long for its button ends in an ellipsis, at 900×600 and 1440×900, light and dark', async () => {
  const timezone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  await call('task_set_recurrence', { taskId, rrule: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', timezone });
  for (const size of [[900, 600], [1440, 900]]) {
    await program.resize(size);
    const value = await waitFor(() => exec(() => {
      const v = document.querySelector('.panel button.select[aria-label="Повторение"] .select-v');
      if (!v?.textContent.includes('каждую неделю, по пн, вт')) return null;
      const style = getComputedStyle(v);
      const icon = v.querySelector('svg')?.getBoundingClientRect();
      const rule = [...v.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      const words = document.createRange();
      words.selectNodeContents(rule);
      const line = words.getBoundingClientRect();
      return {
        text: v.textContent, cut: v.scrollWidth > v.clientWidth, display: style.display, textOverflow: style.textOverflow,
        icon: icon && { top: icon.top, bottom: icon.bottom }, line: { top: line.top, bottom: line.bottom }, button: v.parentElement.getBoundingClientRect().toJSON(),
      };
    }), 'the panel shows the weekday repeat');
    await shot(`long-rule-${size.join('x')}`);
    await darkShot(`long-rule-${size.join('x')}-dark`);
    assert(value.cut, `at ${size.join('×')} the rule is wider than its button: ${JSON.stringify(value)}`);
    // A cut line ends in an ellipsis only in a box that lays its content out as lines: a
    // flex box cuts its text anywhere, silently.
    assert(['block', 'inline-block', 'flow-root'].includes(value.display) && value.textOverflow === 'ellipsis',
      `at ${size.join('×')} the cut rule ends in an ellipsis: ${JSON.stringify(value)}`);
    const { icon, line, button } = value;
    assert(icon && icon.top < line.bottom && line.top < icon.bottom, `at ${size.join('×')} the repeat icon stands on the rule's line: ${JSON.stringify(value)}`);
    assert(line.top >= button.top && line.bottom <= button.bottom, `at ${size.join('×')} the rule's line lies inside its button: ${JSON.stringify(value)}`);
  }
});
