// The main window at its least size (900×600) and at a roomy one (1440×900), light and
// dark, through the real program: task titles take the room before their dates, single-
// line controls stay on one line, a timeline block's time is never cut mid-character, and
// a long title in the task panel ends with an ellipsis; in the week a block's title keeps to
// the lines it has; the template add row, the Gantt scales and the sketch editor's name and
// fonts stay on one line; the calendar shows «сегодня» whole or not at all; home shows a
// habit's target whole.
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

const createTask = (title, schedule) => program.createTask(title, schedule);
const resize = (size) => program.resize(size);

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

// The box of each drawn element, and of the text inside it, in window pixels.
function drawnBoxes(selector) {
  return exec((s) => [...document.querySelectorAll(s)].filter((el) => el.getClientRects().length > 0).map((el) => {
    const r = el.getBoundingClientRect();
    return { text: el.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  }), selector);
}

test('in the week a timed block keeps its title on the lines it has and its time inside it', async () => {
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Timeline');
    await waitFor(() => exec(() => {
      const week = [...document.querySelectorAll('.timeline .head .seg > button')].find((b) => b.textContent.trim() === '7 дней');
      week?.click();
      return document.querySelectorAll('.tv-dh').length === 7;
    }), 'the week shows');
    const parts = await waitFor(() => exec(() => {
      const block = [...document.querySelectorAll('.tv-b')].find((b) => b.querySelector('.nm')?.textContent === 'Созвон с командой');
      if (!block) return null;
      block.scrollIntoView({ block: 'center' });
      const name = block.querySelector('.nm');
      const time = block.querySelector('.tm');
      const style = getComputedStyle(name);
      const text = document.createRange();
      text.selectNodeContents(name);
      const room = name.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const [b, n, t] = [block, name, time].map((el) => el.getBoundingClientRect());
      return {
        spills: [...text.getClientRects()].some((r) => r.right > n.left + room + 0.5),
        clamped: name.scrollHeight > name.clientHeight + 1,
        lineClamp: style.webkitLineClamp,
        name: { top: n.top, bottom: n.bottom },
        time: { top: t.top, bottom: t.bottom, whole: time.scrollWidth <= time.clientWidth || getComputedStyle(time).textOverflow === 'ellipsis' },
        block: { bottom: b.bottom, width: b.width },
      };
    }), 'the block shows');
    await shots('timeline-week', size);
    console.log(`     ${size}: ${JSON.stringify(parts)}`);
    assert(!parts.spills, `at ${size[0]}×${size[1]} no word of the title runs past its block: ${JSON.stringify(parts)}`);
    assert(!parts.clamped || parts.lineClamp !== 'none', `a title longer than its lines ends with an ellipsis: ${JSON.stringify(parts)}`);
    assert(parts.name.bottom <= parts.time.top + 0.5, `the title stays above the time: ${JSON.stringify(parts)}`);
    assert(parts.time.bottom <= parts.block.bottom + 0.5 && parts.time.whole, `the time is drawn inside the block: ${JSON.stringify(parts)}`);
  }
});

test('at the least size the template add row stays on one line', async () => {
  const template = await call('template_create', { name: 'Сборы в поездку', position: { kind: 'last' } });
  await call('item_create', { templateId: template.id, sectionId: null, text: 'Паспорт', position: { kind: 'last' } });
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Шаблоны');
    await waitFor(() => exec((name) => {
      const row = [...document.querySelectorAll('.tp-list .tp-row')].find((r) => r.textContent.includes(name));
      row?.click();
      return !!document.querySelector('button.tp-add');
    }, template.name), 'the template opens with its add row');
    await shots('template', size);
    const add = await drawnText('button.tp-add');
    console.log(`     ${size}: add ${JSON.stringify(add)}`);
    assertEqual(add.map((a) => a.lines), [1], `at ${size[0]}×${size[1]} «Добавить пункт» lies on one line`);
    assertNeverCut(add, 'the add row');
  }
});

test('at the least size the Gantt toolbar keeps its scales whole and its roadmap name in view', async () => {
  const roadmap = await call('roadmap_create', { name: 'Переезд в новый офис', position: { kind: 'last' } });
  await call('milestone_create', { roadmapId: roadmap.id, title: 'Упаковка', canvasX: 100, canvasY: 100 });
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Роадмэпы');
    await waitFor(() => exec(() => {
      const gantt = [...document.querySelectorAll('.head .seg > button')].find((b) => b.textContent.trim() === 'Гант');
      gantt?.click();
      return !!document.querySelector('.rg-top .seg');
    }), 'the Gantt view shows');
    await shots('gantt', size);
    const scales = await drawnText('.rg-top .seg > button');
    const heading = await drawnText('.rg-top :is(.rg-title, .rg-summary, .rg-caption)');
    console.log(`     ${size}: scales ${JSON.stringify(scales)} heading ${JSON.stringify(heading)}`);
    assertEqual(scales.map((s) => s.text), ['Дни', 'Недели', 'Месяцы'], 'the three scales show');
    for (const s of [...scales, ...heading.filter((h) => h.width > 0)]) assertEqual(s.lines, 1, `at ${size[0]}×${size[1]} «${s.text}» lies on one line`);
    for (const s of scales) assert(s.fits, `at ${size[0]}×${size[1]} the scale «${s.text}» is whole: ${JSON.stringify(s)}`);
    assertNeverCut(heading, 'the Gantt heading');
    const name = heading.find((h) => h.text === roadmap.name);
    assert(name && name.width >= 80, `at ${size[0]}×${size[1]} the roadmap's name keeps room to be read: ${JSON.stringify(heading)}`);
    const bar = await drawnBoxes('.rg-top');
    for (const s of await drawnBoxes('.rg-top .seg > button')) {
      assert(s.right <= bar[0].right + 0.5, `at ${size[0]}×${size[1]} the scale «${s.text}» stays inside the toolbar: ${JSON.stringify({ s, bar })}`);
    }
  }
});

test('the sketch editor keeps its name and its font choices on one line', async () => {
  const name = 'План кухни с новой мебелью и розетками';
  await call('sketch_create', { name });
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Эскизы');
    await waitFor(() => exec((n) => {
      const card = [...document.querySelectorAll('.sk-card')].find((c) => c.textContent.includes(n));
      if (!document.querySelector('.sk-body')) card?.click();
      return !!document.querySelector('.sk-body .excalidraw canvas.interactive');
    }, name), 'the editor opens', 15000);
    await waitFor(() => exec(() => {
      const tool = [...document.querySelectorAll('button, label')].find((b) => b.getAttribute('aria-label')?.startsWith('Текст') || b.textContent.trim().startsWith('Текст'));
      tool?.click();
      return !!document.querySelector('.sk-props [role="group"][aria-label="Шрифт"]');
    }), 'the text tool shows its font choices');
    await shots('sketch-editor', size);
    const title = await drawnText('.sk-head .sk-name');
    const fonts = await drawnText('.sk-props [role="group"][aria-label="Шрифт"] .sk-choice');
    console.log(`     ${size}: name ${JSON.stringify(title)} fonts ${JSON.stringify(fonts)}`);
    assertEqual(title.map((t) => t.lines), [1], `at ${size[0]}×${size[1]} the sketch's name lies on one line`);
    assertNeverCut(title, 'the sketch name');
    // The name is the header's title: the save state beside it gives way before it does.
    assert(title[0].width >= 100, `at ${size[0]}×${size[1]} the sketch's name keeps room to be read: ${JSON.stringify(title)}`);
    if (size[0] >= 1440) assert(title[0].fits, `at ${size[0]}×${size[1]} the sketch's name is whole: ${JSON.stringify(title)}`);
    assert(fonts.some((f) => f.text === 'От руки'), `the font «От руки» is offered: ${JSON.stringify(fonts)}`);
    for (const f of fonts) assertEqual(f.lines, 1, `at ${size[0]}×${size[1]} the font «${f.text}» lies on one line`);
    await program.browser.keys('Escape');
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('.sk-body')), 'the editor closes');
  }
});

test('the calendar keeps its today label whole and its bars inside the days', async () => {
  const first = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  const last = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 9);
  const ymd = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  const repair = await createTask('Ремонт на кухне', null);
  await call('task_set_shown', { id: repair.id, view: 'calendar', show: true, schedule: { kind: 'allDay', start_date: ymd(first), end_date: ymd(last) } });
  for (const size of SIZES) {
    await resize(size);
    await program.goToCalendarToday();
    await waitFor(() => exec(() => !!document.querySelector('.mcl.today .today-tag') && !!document.querySelector('.mg-weeks .mb')), 'the month shows today and the bar', 8000);
    await new Promise((r) => setTimeout(r, 300));
    // The first-use hint covers the grid; it is not what is measured.
    await exec(() => document.querySelector('.calendar > .empty.blk .btn-icon')?.click());
    await shots('calendar', size);
    const tag = await drawnText('.mcl.today .today-tag');
    const bars = await drawnBoxes('.mg-weeks .mb');
    const days = await drawnBoxes('.mg-weeks .mcl');
    const numbers = await drawnBoxes('.wkn');
    console.log(`     ${size}: tag ${JSON.stringify(tag)} bars ${JSON.stringify(bars)}`);
    const cell = (await drawnBoxes('.mcl.today'))[0];
    console.log(`     ${size}: today's cell ${JSON.stringify(cell)}`);
    // A day too narrow for the word shows only its marked number; a roomy one, the whole word.
    if (size[0] >= 1440) assertEqual(tag.length, 1, 'a roomy day shows «сегодня»');
    for (const t of tag) assert(t.fits, `at ${size[0]}×${size[1]} «сегодня» is whole, not cut to a letter: ${JSON.stringify(tag)}`);
    const daysLeft = Math.min(...days.map((d) => d.left));
    const daysRight = Math.max(...days.map((d) => d.right));
    const numbersRight = Math.max(...numbers.map((n) => n.right));
    for (const bar of bars) {
      assert(bar.left >= daysLeft - 0.5 && bar.right <= daysRight + 0.5 && bar.left >= numbersRight,
        `at ${size[0]}×${size[1]} the bar «${bar.text}» stays inside the days, clear of the week numbers: ${JSON.stringify({ bar, daysLeft, daysRight, numbersRight })}`);
    }
    // The day pane's buttons stay inside the pane, their labels whole or ending with an ellipsis.
    const pane = (await drawnBoxes('.dpanel'))[0];
    for (const button of await drawnBoxes('.dpanel > .btn')) {
      assert(button.left >= pane.left - 0.5 && button.right <= pane.right + 0.5,
        `at ${size[0]}×${size[1]} «${button.text}» stays inside the day pane: ${JSON.stringify({ button, pane })}`);
    }
  }
});

test('home gives an upcoming deadline its title and a habit its whole caption', async () => {
  const ymd = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  await call('habit_create', { habit: { name: 'Выпить воды', kind: 'number', target: 8, direction: 'atLeast', unit: 'стаканов', color: null, rrule: null, startedOn: ymd(today), position: null } });
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Дом');
    const rows = await waitFor(async () => {
      const found = await drawnText('.home .tr .tr-name');
      return found.some((r) => r.text === 'Оплатить интернет') ? found : null;
    }, 'home lists the upcoming deadline');
    await waitFor(() => exec(() => [...document.querySelectorAll('.home .hrow')].some((r) => r.textContent.includes('Выпить воды'))), 'home lists the habit');
    await exec(() => [...document.querySelectorAll('.home .hrow')].find((r) => r.textContent.includes('Выпить воды')).scrollIntoView({ block: 'center' }));
    await shots('home-habits', size);
    await exec(() => [...document.querySelectorAll('.home .tr .tr-name')].find((r) => r.textContent === 'Оплатить интернет').scrollIntoView({ block: 'center' }));
    await shots('home-upcoming', size);
    const upcoming = rows.filter((r) => r.text === 'Оплатить интернет');
    const captions = (await drawnText('.home .hrow .hint')).filter((c) => c.text.startsWith('≥'));
    console.log(`     ${size}: upcoming ${JSON.stringify(upcoming)} captions ${JSON.stringify(captions)}`);
    for (const row of upcoming) assert(row.fits, `at ${size[0]}×${size[1]} the deadline «${row.text}» is whole: ${JSON.stringify(row)}`);
    assert(captions.length === 1 && captions[0].fits, `at ${size[0]}×${size[1]} the habit's caption is whole: ${JSON.stringify(captions)}`);
  }
});
