// The roadmap's Gantt through real X input: on every scale a selected task bar holds its
// stretch handles at its own two ends, and a drag from the bar's right end stretches the
// task, its start kept; and a stage with only undated tasks reads «Пока нет задач с датами»
// on one line, clear of its «2 без даты» chip, in the narrow plot of a 900×600 window, and
// that chip opens its pop-up by the keys, which keeps Tab and Shift+Tab inside until Escape.
import { execFileSync } from 'node:child_process';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
let x;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const xdotool = (...args) => execFileSync('xdotool', args.map(String));
const timezone = Intl.DateTimeFormat().resolvedOptions().timeZone;

// Calendar days counted in the program's zone, from the same instant the page reads.
const plusDays = (day, n) => {
  const [y, m, d] = day.split('-').map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + n));
  return t.toISOString().slice(0, 10);
};
const daysBetween = (a, b) => Math.round((Date.parse(`${b}T00:00:00Z`) - Date.parse(`${a}T00:00:00Z`)) / 86400000);

let roadmap;
let dated;
let task;
const TITLE = 'Сборка шкафа';

const boardTask = async () => {
  const board = await call('roadmap_board', { roadmapId: roadmap.id, timezone });
  return board.milestones.flatMap((m) => m.tasks).find((t) => t.task.id === task.id);
};

const clickButton = (scope, name) => waitFor(() => exec((s, n) => {
  const button = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === n || b.getAttribute('aria-label') === n);
  button?.click();
  return !!button;
}, scope, name), `the button ${name}`);

const box = (selector) => exec((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
}, selector);

const bar = `[aria-label="Полоса задачи «${TITLE}»"]`;

test('on every scale a selected task bar holds a handle at each of its ends, drawn whole', async () => {
  program = new Program();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize([1440, 900]);
  const today = await exec(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  });
  roadmap = await call('roadmap_create', { name: 'Переезд', position: { kind: 'last' } });
  dated = await call('milestone_create', { roadmapId: roadmap.id, title: 'Мебель', canvasX: 0, canvasY: 0 });
  const undated = await call('milestone_create', { roadmapId: roadmap.id, title: 'Бумаги', canvasX: 300, canvasY: 0 });
  task = await call('milestone_task_create_dated', { milestoneId: dated.id, title: TITLE, startDate: plusDays(today, 3), endDate: plusDays(today, 16) });
  for (const title of ['Договор', 'Выписка']) await call('milestone_task_create', { milestoneId: undated.id, title });

  await program.goTo('Роадмэпы');
  await clickButton('body', 'Гант');
  await waitFor(() => exec(() => !!document.querySelector('[role="region"][aria-label="Шкала роадмэпа"]')), 'the timeline shows');
  x = await new XInput(program).attach();

  for (const scale of ['Дни', 'Недели', 'Месяцы']) {
    await clickButton('[role="group"][aria-label="Масштаб шкалы"]', scale);
    // The stage's rows open under it; a scale switch keeps them open.
    await exec(() => [...document.querySelectorAll('.rg-mname')].find((row) => row.textContent.includes('Мебель'))
      ?.querySelector('button[aria-label="Развернуть"]')?.click());
    await waitFor(() => box(bar), `the task bar on «${scale}»`);
    await placeInView();
    const start = await boxOf(bar);
    // A press in the bar's middle selects it; the handles then stand at its two ends.
    x.click({ x: Math.round(start.left + start.width / 2), y: Math.round(start.top + start.height / 2) });
    try {
      await waitFor(() => box(`[aria-label="Конец «${TITLE}»"]`), `the handles on «${scale}»`);
    } catch (error) {
      await shot(program.browser, `gantt-no-handles-${scale}`);
      throw new Error(`${error.message}; clicked ${JSON.stringify(start)}`);
    }
    if (scale === 'Недели') {
      await shot(program.browser, 'gantt-weeks-selected-1440');
      await darkShot(program.browser, 'gantt-weeks-selected-1440-dark');
    }
    const b = await box(bar);
    const first = await box(`[aria-label="Начало «${TITLE}»"]`);
    const last = await box(`[aria-label="Конец «${TITLE}»"]`);
    const middle = (r) => r.left + r.width / 2;
    assert(Math.abs(middle(first) - b.left) <= 2 && Math.abs(middle(last) - b.right) <= 2,
      `on «${scale}» the handles sit on the bar's ends: start ${middle(first)} end ${middle(last)}, bar ${b.left}–${b.right}`);
    // Whole on screen, not cut by the bar.
    const shown = await exec((s) => {
      const el = document.querySelector(s);
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.right - 1, r.top + r.height / 2) === el;
    }, `[aria-label="Конец «${TITLE}»"]`);
    assert(shown, `on «${scale}» the end handle is drawn whole`);
  }

});

test('on «Недели» a real drag from the selected bar\'s right end stretches the task, its start kept', async () => {
  await clickButton('[role="group"][aria-label="Масштаб шкалы"]', 'Недели');
  await waitFor(() => box(bar), 'the task bar on «Недели»');
  await placeInView();
  const shown = await boxOf(bar);
  x.click({ x: Math.round(shown.left + shown.width / 2), y: Math.round(shown.top + shown.height / 2) });
  await waitFor(() => exec((s) => document.querySelector(s)?.classList.contains('sel'), bar), 'the bar is selected');
  const before = await boardTask();
  const b = await box(bar);
  const perDay = b.width / (daysBetween(before.startDate, before.endDate) + 1);
  assert(perDay > 5 && perDay < 15, `the width of a day on «Недели»: ${perDay}`);
  const from = { x: Math.round(b.right - 1), y: Math.round(b.top + b.height / 2) };
  await exec(() => {
    window.__lastMove = null;
    window.addEventListener('pointermove', (e) => { window.__lastMove = e.clientX; }, true);
  });
  x.moveTo(from);
  xdotool('mousedown', 1);
  const to = Math.round(from.x + 14 * perDay);
  for (let i = 1; i <= 6; i++) x.moveTo({ x: Math.round(from.x + (to - from.x) * i / 6), y: from.y });
  // Released once the page has followed the pointer there, as a person's hand rests first.
  await waitFor(() => exec((want) => window.__lastMove === want, to), 'the page follows the pointer to the end of the drag');
  xdotool('mouseup', 1);
  const after = await waitFor(async () => {
    const t = await boardTask();
    return (t.startDate !== before.startDate || t.endDate !== before.endDate) && t;
  }, 'the task takes new dates');
  console.log(`     dragged the right end: ${before.startDate}–${before.endDate} → ${after.startDate}–${after.endDate}`);
  assertEqual(after.startDate, before.startDate, 'the start of the stretched task');
  const stretchedBy = daysBetween(before.endDate, after.endDate);
  assert(stretchedBy >= 12 && stretchedBy <= 16, `the end moved about two weeks: ${before.endDate} → ${after.endDate} (${stretchedBy} days) for ${Math.round(14 * perDay)} px at ${perDay.toFixed(2)} px a day from x ${from.x}, bar ${JSON.stringify(b)}`);
});

// A busy page takes the moves and the release of a drag one after another, with no render
// between them: once the page has taken the press, the rest of the drag is made while the
// page's process is held still.
test('on «Дни» a bar dragged while the page is busy is let go where the pointer is released', async () => {
  await clickButton('[role="group"][aria-label="Масштаб шкалы"]', 'Дни');
  await waitFor(() => box(bar), 'the task bar on «Дни»');
  await placeInView();
  const before = await boardTask();
  const b = await boxOf(bar);
  const perDay = b.width / (daysBetween(before.startDate, before.endDate) + 1);
  const from = { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  const to = { x: from.x + Math.round(3 * perDay), y: from.y };
  const web = program.webProcesses();
  assert(web.length > 0, 'the page has a web process');
  await exec(() => {
    window.__pressed = false;
    window.addEventListener('pointerdown', () => { window.__pressed = true; }, { capture: true, once: true });
  });
  x.press(from);
  await waitFor(() => exec(() => window.__pressed), 'the page takes the press');
  await program.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  for (const pid of web) process.kill(pid, 'SIGSTOP');
  try {
    await x.drag(from, to, 4, { pressed: true });
  } finally {
    for (const pid of web) process.kill(pid, 'SIGCONT');
  }
  const after = await waitFor(async () => {
    const t = await boardTask();
    return t.startDate !== before.startDate && t;
  }, 'the task moves', 5000).catch(async () => boardTask());
  assertEqual([daysBetween(before.startDate, after.startDate), daysBetween(before.endDate, after.endDate)], [3, 3],
    `the bar moved by the ${to.x - from.x} px between press and release at ${perDay.toFixed(1)} px a day: ${before.startDate}–${before.endDate} → ${after.startDate}–${after.endDate}`);
});

test('after a resize the scale is drawn at the new width in the resize\'s own frame', async () => {
  // Watched after the page's own observer: what it sees is what the frame paints.
  await exec(() => {
    const plot = document.querySelector('.rg-plot');
    window.__ganttFrames = [];
    window.__ganttWatch?.disconnect();
    window.__ganttWatch = new ResizeObserver(() => {
      const cells = [...plot.querySelectorAll('.rg-header .rg-cell')].reduce((sum, c) => sum + c.getBoundingClientRect().width, 0);
      window.__ganttFrames.push({ plot: plot.clientWidth, cells: Math.round(cells) });
    });
    window.__ganttWatch.observe(plot);
  });
  for (const size of [[1100, 800], [1440, 900], [900, 600], [1440, 900]]) await program.resize(size);
  await waitFor(() => exec(() => window.__ganttFrames.length >= 4), 'the plot was seen at each size')
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await exec(() => window.__ganttFrames))}`); });
  const frames = await exec(() => {
    window.__ganttWatch.disconnect();
    return window.__ganttFrames;
  });
  const late = frames.filter((f) => Math.abs(f.plot - f.cells) > 1);
  assertEqual(late, [], `every frame draws the header across the plot's width (frames: ${JSON.stringify(frames)})`);
});

test('at 900×600 «Пока нет задач с датами» reads on one line, clear of its «2 без даты» chip', async () => {
  for (const [width, height] of [[900, 600], [1440, 900]]) {
    await program.resize([width, height]);
    const seen = await waitFor(() => exec(() => {
      const text = [...document.querySelectorAll('.rg-none')].find((e) => e.textContent === 'Пока нет задач с датами');
      const chip = [...document.querySelectorAll('.rg-undated')].find((e) => e.textContent.trim() === '2 без даты');
      const plot = document.querySelector('.rg-rows');
      if (!text || !chip || !plot) return null;
      // The page lays the row out for the plot's width it measured last: until it has taken
      // the new window's (its header cells then fill the plot), the row shows the old one's.
      const cells = [...document.querySelectorAll('.rg-header .rg-cell')].reduce((sum, c) => sum + c.getBoundingClientRect().width, 0);
      if (Math.abs(cells - document.querySelector('.rg-plot').clientWidth) > 1) return null;
      const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height }; };
      // The text's own extent, not its box's: a box cut short by its parent hides its overflow.
      const range = document.createRange();
      range.selectNodeContents(text);
      const words = range.getBoundingClientRect();
      return { text: { left: words.left, right: words.right, top: words.top, bottom: words.bottom }, lines: range.getClientRects().length, chip: box(chip), plot: box(plot), window: document.documentElement.clientWidth };
    }), `the undated stage's row at ${width}×${height}`);
    await shot(program.browser, `gantt-undated-${width}`);
    await darkShot(program.browser, `gantt-undated-${width}-dark`);
    assertEqual(seen.lines, 1, `at ${width}×${height} the lines of «Пока нет задач с датами»`);
    const apart = seen.text.right <= seen.chip.left || seen.chip.right <= seen.text.left
      || seen.text.bottom <= seen.chip.top || seen.chip.bottom <= seen.text.top;
    assert(apart, `at ${width}×${height} the text ${JSON.stringify(seen.text)} and the chip ${JSON.stringify(seen.chip)} do not overlap`);
    const right = Math.min(seen.plot.right, seen.window);
    assert(seen.text.left >= seen.plot.left && seen.text.right <= right + 0.5 && seen.chip.right <= right + 0.5,
      `at ${width}×${height} both lie whole inside the plot ${JSON.stringify(seen.plot)} of a ${seen.window} px page`);
  }
});

test('the «2 без даты» chip opens its pop-up by the keyboard: the focus goes in, Tab stays there, Escape closes it and the focus is back on the chip', async () => {
  const chip = '.rg-mrow .rg-undated';
  const where = () => exec((c) => {
    const el = document.activeElement;
    return { inPop: !!el?.closest('[role="dialog"][aria-label="Без даты"]'), onChip: el === [...document.querySelectorAll(c)].find((e) => e.textContent.trim() === '2 без даты') };
  }, chip);
  for (const size of [[900, 600], [1440, 900]]) {
    await program.resize(size);
    x = await new XInput(program).attach();
    // The display's first key after the window took the X focus can be lost: a Shift alone goes first.
    x.key('shift');
    await waitFor(() => exec((c) => {
      const el = [...document.querySelectorAll(c)].find((e) => e.textContent.trim() === '2 без даты');
      el?.focus();
      return !!el && document.activeElement === el;
    }, chip), 'the chip takes the focus');
    x.key('Return');
    await waitFor(async () => (await where()).inPop, `Return on the chip opens its pop-up with the focus inside (${size.join('×')})`)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await where())}`); });
    await shot(program.browser, `gantt-undated-pop-${size.join('x')}`);
    await darkShot(program.browser, `gantt-undated-pop-${size.join('x')}-dark`);
    for (const key of ['Tab', 'Tab', 'shift+Tab']) {
      x.key(key);
      await new Promise((r) => setTimeout(r, 150));
      assertEqual(await where(), { inPop: true, onChip: false }, `${key} keeps the focus in the pop-up (${size.join('×')})`);
    }
    x.key('Escape');
    await waitFor(() => exec(() => !document.querySelector('[role="dialog"][aria-label="Без даты"]')), 'Escape closes the pop-up');
    assertEqual(await where(), { inPop: false, onChip: true }, `the focus is back on the chip (${size.join('×')})`);
  }
});

test('at 900×600 the scale has room for a week of days, and at 1440×900 the names keep their 240 px', async () => {
  for (const [size, names, least] of [[[900, 600], 176, 200], [[1440, 900], 240, 600]]) {
    await program.resize(size);
    const seen = await waitFor(() => exec(() => {
      const plot = document.querySelector('.rg-plot');
      const cells = [...document.querySelectorAll('.rg-header .rg-cell')].reduce((sum, c) => sum + c.getBoundingClientRect().width, 0);
      if (!plot || Math.abs(cells - plot.clientWidth) > 1) return null;
      return { plot: plot.clientWidth, names: document.querySelector('.rg-names').getBoundingClientRect().width };
    }), `the Gantt at ${size.join('×')}`);
    await shot(program.browser, `gantt-plot-${size[0]}`);
    await darkShot(program.browser, `gantt-plot-${size[0]}-dark`);
    assertEqual(seen.names, names, `at ${size.join('×')} the width of the name column`);
    assert(seen.plot >= least, `at ${size.join('×')} the scale is at least ${least} px wide: ${JSON.stringify(seen)}`);
  }
});

test('a drag near the plot\'s right edge keeps its label whole inside the plot', async () => {
  await program.resize([900, 600]);
  await clickButton('[role="group"][aria-label="Масштаб шкалы"]', 'Дни');
  await waitFor(() => box(bar), 'the task bar on «Дни»');
  await placeInView();
  const before = await boardTask();
  const b = await boxOf(bar);
  const plot = await exec(() => document.querySelector('.rg-plot').getBoundingClientRect().toJSON());
  const from = { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  // Carried until the ghost's end lies 20 px inside the plot's right edge, and by two days
  // at least.
  const perDay = b.width / (daysBetween(before.startDate, before.endDate) + 1);
  const to = { x: Math.round(from.x + Math.max(plot.right - 20 - b.right, 2 * perDay)), y: from.y };
  x.moveTo(from);
  xdotool('mousedown', 1);
  for (let i = 1; i <= 5; i++) x.moveTo({ x: Math.round(from.x + ((to.x - from.x) * i) / 5), y: from.y });
  const label = await waitFor(() => exec(() => {
    const el = document.querySelector('.rg-drag-label');
    if (!el || !el.textContent.startsWith('+')) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, text: el.textContent };
  }), 'the drag shows its label').catch(async (e) => {
    xdotool('mouseup', 1);
    throw new Error(`${e.message}: ${await exec(() => document.querySelector('.rg-drag-label')?.textContent ?? 'no label')}, from ${JSON.stringify(from)} to ${JSON.stringify(to)}`);
  });
  await shot(program.browser, 'gantt-drag-label-900');
  await darkShot(program.browser, 'gantt-drag-label-900-dark');
  // Back where it started, so that the release changes nothing.
  for (let i = 4; i >= 0; i--) x.moveTo({ x: Math.round(from.x + ((to.x - from.x) * i) / 5), y: from.y });
  await waitFor(() => exec(() => document.querySelector('.rg-drag-label')?.textContent.startsWith('на месте')), 'the drag is back in place');
  xdotool('mouseup', 1);
  assert(label.left >= plot.left - 0.5 && label.right <= plot.right + 0.5, `the label «${label.text}» lies whole inside the plot ${plot.left}–${plot.right}: ${JSON.stringify(label)}`);
  const after = await boardTask();
  assertEqual([after.startDate, after.endDate], [before.startDate, before.endDate], 'a drag let go where it started changes nothing');
});

test('«1 без даты» stays beside its stage\'s bar while the scale scrolls', async () => {
  await call('milestone_task_create', { milestoneId: dated.id, title: 'Петли' });
  const chipSel = '.rg-mrow .rg-undated';
  const mbar = '[aria-label="Полоса этапа «Мебель»"]';
  const place = () => exec((c, m) => {
    const chip = [...document.querySelectorAll(c)].find((e) => e.textContent.trim() === '1 без даты');
    const barEl = document.querySelector(m);
    const plot = document.querySelector('.rg-plot').getBoundingClientRect();
    if (!chip || !barEl) return null;
    const r = (el) => { const x = el.getBoundingClientRect(); return { left: x.left, right: x.right }; };
    return { chip: r(chip), bar: r(barEl), plot: { left: plot.left, right: plot.right } };
  }, chipSel, mbar);
  await waitFor(place, 'the stage «Мебель» shows its bar and «1 без даты»');
  // Forward a page at a time until the bar has left the plot, then back until it returns.
  const seen = [];
  for (const [button, times] of [['Вперёд', 4], ['Назад', 8]]) {
    for (let i = 0; i < times; i++) {
      const was = await place();
      await clickButton('body', button);
      await waitFor(async () => JSON.stringify(await place()) !== JSON.stringify(was), `the scale moves ${button}`);
      const now = await place();
      seen.push(now);
      // Beside the bar: 8 px after it or before it, or over its end where neither side has room.
      const beside = Math.max(now.chip.left - now.bar.right, now.bar.left - now.chip.right) <= 9;
      assert(beside, `after ${button} the chip stays beside its bar: ${JSON.stringify(now)}`);
    }
  }
  assert(seen.some((p) => p.bar.right < p.plot.left), `the bar left the plot on the way: ${JSON.stringify(seen)}`);
});

// Gives the task dates that put its bar in the visible plot at the scale shown, from the
// bar's place and width for its stored dates: 20 % in, 30 % of the plot long. Awaits the bar
// drawn at those dates, not merely somewhere in view: the bar of the dates before may lie in
// view too, and a press aimed at it, while the page has yet to redraw, lands where no bar is.
async function placeInView() {
  const t = await boardTask();
  const b = await boxOf(bar);
  const plot = await exec(() => {
    const r = document.querySelector('.rg-rows').getBoundingClientRect();
    return { left: r.left, width: Math.min(r.right, document.documentElement.clientWidth) - r.left };
  });
  const perDay = b.width / (daysBetween(t.startDate, t.endDate) + 1);
  const plotStart = plusDays(t.startDate, -Math.round((b.left - plot.left) / perDay));
  const startDate = plusDays(plotStart, Math.round((plot.width * 0.2) / perDay));
  const endDate = plusDays(startDate, Math.max(2, Math.round((plot.width * 0.3) / perDay)));
  await call('task_set_bounds', { id: task.id, startDate, endDate, timezone });
  const left = b.left + daysBetween(t.startDate, startDate) * perDay;
  const width = (daysBetween(startDate, endDate) + 1) * perDay;
  await waitFor(async () => {
    const now = await box(bar);
    return now && Math.abs(now.left - left) <= 1 && Math.abs(now.width - width) <= 1
      && now.left >= plot.left && now.right <= plot.left + plot.width;
  }, `the task bar drawn for ${startDate}–${endDate} in the visible plot, at ${left.toFixed(1)} and ${width.toFixed(1)} wide`);
}

async function boxOf(selector) {
  return waitFor(() => box(selector), selector);
}
