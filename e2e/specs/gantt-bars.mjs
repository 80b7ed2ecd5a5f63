// The roadmap's Gantt through real X input: on every scale a selected task bar holds its
// stretch handles at its own two ends, and a drag from the bar's right end stretches the
// task, its start kept; and a stage with only undated tasks reads «Пока нет задач с датами»
// on one line, clear of its «2 без даты» chip, in the narrow plot of a 900×600 window.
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
