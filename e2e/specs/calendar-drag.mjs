// Dragging in the Calendar and the Timeline through the real program, with the X pointer:
// the Calendar's day pane stands beside the grid at 900×600 too, where a chip clicked opens
// its task; a chip lands on the day it was let go over, though pressing it opens the task
// and widens the pane, and the pane then shows that day with the task open; a block or chip
// of a repeating task stays where it was let go while the question is open, and goes back
// when the change is not made; «Сегодня» shows today; and a meeting moved with all the
// following ones to a day off its rule shows where it was put, headless, in the Timeline and
// in the Calendar. Every day is placed relative to this week, which the Timeline and the
// Calendar open on and «Сегодня» shows.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Invoker, dayKeyOf } from '../lib/seed.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const shots = async (name) => {
  await shotOf(program.browser, `calendar-drag-${name}`);
  await darkShotOf(program.browser, `calendar-drag-${name}-dark`);
};
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const HOUR = 3600000;
const MEETING = 'Планёрка';
const REPORT = 'Сдать отчёт';
const PLAIN = 'Купить краску';

// The instant taken once: this week's Monday, and the day `days` after it at `hour`.
const NOW = new Date();
const MONDAY = new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() - ((NOW.getDay() + 6) % 7));
const mondayPlus = (days, hour = 0) => new Date(MONDAY.getFullYear(), MONDAY.getMonth(), MONDAY.getDate() + days, hour);
const keyOf = (days) => dayKeyOf(mondayPlus(days));

const newTask = (title, schedule) => ({ task: {
  title, description: null, folderId: null, parentId: null, schedule, importance: null, color: null,
  showInCalendar: true, showInTimeline: true, showInTasks: null, position: null,
} });

// Headless, before the program starts: «Планёрка» Mon/Wed/Fri 09:00 from three weeks back,
// its Wednesday of this week moved to Thursday 09:00 with all the following ones; and two
// timed tasks on this week's Tuesday (one to drag, one to click).
async function seed(dataDir) {
  const invoker = new Invoker(dataDir);
  const start = mondayPlus(-21, 9).getTime();
  const meeting = await invoker.call('task_create', newTask(MEETING, { kind: 'interval', start_at: start, end_at: start + HOUR }));
  await invoker.call('task_set_recurrence', { taskId: meeting.id, rrule: 'FREQ=WEEKLY;BYDAY=MO,WE,FR', timezone: zone });
  const thursday = mondayPlus(3, 9).getTime();
  await invoker.call('recurrence_split', { taskId: meeting.id, fromDate: keyOf(2), patch: { startAt: thursday, endAt: thursday + HOUR } });
  const week = await invoker.call('occurrences_in_window', { fromMs: mondayPlus(0).getTime(), toMs: mondayPlus(7).getTime() - 1 });
  await invoker.call('task_create', newTask(REPORT, { kind: 'interval', start_at: mondayPlus(1, 11).getTime(), end_at: mondayPlus(1, 12).getTime() }));
  await invoker.call('task_create', newTask(PLAIN, { kind: 'interval', start_at: mondayPlus(1, 13).getTime(), end_at: mondayPlus(1, 14).getTime() }));
  await invoker.close();
  return week.map((o) => o.date);
}

// The days of the Calendar's grid holding a chip titled `title`.
const daysHolding = (title) => exec((t) => [...document.querySelectorAll('.mg [data-day]')]
  .filter((cell) => [...cell.querySelectorAll('.mc .nm')].some((n) => n.textContent === t)).map((cell) => cell.dataset.day), title);

test('the Calendar keeps its day pane, lands a drag where it was let go, shows today, and a moved meeting stays moved', async () => {
  program = new Program();
  const headless = await seed(program.dataDir);
  assertEqual(headless, [keyOf(0), keyOf(3), keyOf(4)],
    'occurrences_in_window of this week, through plavo-invoke: Monday of the old series, the moved Thursday and Friday of the new');
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);

  // The Timeline's week: the meeting on Monday, Thursday and Friday.
  await program.goTo('Timeline');
  await program.resize([1440, 900]);
  await program.showTimelineWeek();
  const columns = () => exec((t) => {
    const cols = document.querySelector('.tv-cols');
    if (!cols) return null;
    const view = cols.parentElement.getBoundingClientRect();
    return [...cols.children].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.width > 0 && r.left >= view.left - 1 && r.right <= view.right + 1;
    }).map((c) => [...c.querySelectorAll('.tv-b.item .nm')].filter((n) => n.textContent === t).length);
  }, MEETING);
  for (const size of [[1440, 900], [900, 600]]) {
    await program.resize(size);
    let week = null;
    await waitFor(async () => {
      week = await columns();
      return week?.length === 7 && week[0] === 1;
    }, 'the week shows with Monday\'s meeting').catch(() => {});
    assertEqual(week, [1, 0, 0, 1, 1, 0, 0], `at ${size.join('×')} the Timeline shows the meeting on Monday, the moved Thursday and Friday`);
    await shots(`timeline-${size[0]}`);
  }

  // Monday's meeting dragged an hour down on the Timeline with the X pointer: under the
  // repeating task's question, long past any placeholder's time, it stays where it was let
  // go; closed unanswered, it goes back; answered «Только это», it stays, where the core has it.
  await program.resize([1440, 900]);
  const tx = await new XInput(program).attach();
  const mondayBlock = () => tx.steady(() => exec((t) => {
    const cols = document.querySelector('.tv-cols');
    const view = cols?.parentElement.getBoundingClientRect();
    const monday = cols && [...cols.children].find((c) => {
      const r = c.getBoundingClientRect();
      return r.width > 0 && r.left >= view.left - 1;
    });
    const block = monday && [...monday.querySelectorAll('.tv-b.item')].find((b) => b.querySelector('.nm')?.textContent === t);
    const r = block?.getBoundingClientRect();
    return r && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), h: Math.round(r.height), time: block.querySelector('.tm')?.textContent };
  }, MEETING), 'Monday\'s meeting stands still on the Timeline');
  const question = () => exec(() => !!document.querySelector('[aria-label="Правка повторяющейся задачи"]'));
  const answer = (name) => exec((n) => [...document.querySelectorAll('[aria-label="Правка повторяющейся задачи"] button')].find((b) => b.textContent.trim() === n).click(), name);
  const was = await mondayBlock();
  assertEqual(was.time, '09:00–10:00', 'Monday\'s meeting starts at 09:00');
  for (const [reply, after] of [['Отмена', '09:00–10:00'], ['Только это', '10:00–11:00']]) {
    const block = await mondayBlock();
    await tx.drag(block, { x: block.x, y: block.y + block.h }, 6);
    await waitFor(question, 'the repeating task\'s question');
    await new Promise((r) => setTimeout(r, 2500));
    assertEqual((await mondayBlock()).time, '10:00–11:00', `the block stays where it was let go while the question is open (before «${reply}»)`);
    await answer(reply);
    await waitFor(async () => !(await question()) && (await mondayBlock()).time === after, `after «${reply}» the block shows ${after}`)
      .catch(async () => assertEqual((await mondayBlock()).time, after, `after «${reply}» the block's time`));
  }
  const monday = (await program.call('window_items', { fromMs: mondayPlus(0).getTime(), toMs: mondayPlus(1).getTime() - 1, timezone: zone, view: 'timeline' }))
    .filter((i) => i.title === MEETING).map((i) => i.schedule.start_at);
  assertEqual(monday, [mondayPlus(0, 10).getTime()], 'the core has Monday\'s meeting at 10:00');

  // The Calendar from another month: «Сегодня» comes back to weeks that hold today.
  await program.goTo('Календарь');
  await waitFor(() => exec(() => !!document.querySelector('.mg [data-day]')), 'the month grid');
  for (const name of ['Вперёд', 'Вперёд']) await exec((n) => document.querySelector(`.screen.calendar [aria-label="${n}"]`).click(), name);
  await exec(() => [...document.querySelectorAll('.screen.calendar .head-row button')].find((b) => b.textContent.trim() === 'Сегодня').click());
  const today = dayKeyOf(NOW);
  await waitFor(() => exec((k) => !!document.querySelector(`.mg [data-day="${k}"]`), today), `«Сегодня» shows today, ${today}`);
  await waitFor(async () => (await daysHolding(MEETING)).length > 0, 'the meeting in the grid');
  const thisWeek = (await daysHolding(MEETING)).filter((k) => k >= keyOf(0) && k <= keyOf(6));
  assertEqual(thisWeek, [keyOf(0), keyOf(3), keyOf(4)], 'this week of the Calendar holds the meeting on Monday, Thursday and Friday only');

  // 900×600: the day pane stands beside the grid, inside the window, and a click on a chip
  // opens its task there.
  await program.resize([900, 600]);
  const pane = () => exec(() => {
    const p = document.querySelector('.screen.calendar .dpanel')?.getBoundingClientRect();
    const g = document.querySelector('.screen.calendar .mg')?.getBoundingClientRect();
    return p && g && { left: Math.round(p.left), right: Math.round(p.right), top: Math.round(p.top), gridRight: Math.round(g.right), win: window.innerWidth, winH: window.innerHeight };
  });
  const placed = await waitFor(async () => {
    const p = await pane();
    return p && p.left >= p.gridRight && p.right <= p.win && p.top < p.winH && p;
  }, 'the day pane beside the grid at 900×600').catch(() => pane());
  assert(placed.left >= placed.gridRight && placed.right <= placed.win && placed.top < placed.winH,
    `at 900×600 the day pane stands beside the grid, inside the window: ${JSON.stringify(placed)}`);
  const x = await new XInput(program).attach();
  x.click(await x.pointOf(`.mg [data-day="${keyOf(1)}"] .mc:not(.is-ghost)`));
  await waitFor(() => exec(() => !!document.querySelector('.dpanel .dp-detail')), 'a click on a chip opens its task in the day pane');
  const detail = await exec(() => {
    const r = document.querySelector('.dpanel .dp-detail').getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), win: window.innerWidth, winH: window.innerHeight };
  });
  assert(detail.right <= detail.win && detail.top < detail.winH, `the opened task shows inside the window: ${JSON.stringify(detail)}`);
  await shots('900-open');
  await exec(() => document.querySelector(`.mg .mcl[data-day]`).click());

  // 1280×840: «Сдать отчёт» pressed on Tuesday and dragged, with the X pointer, to the middle
  // of Thursday: pressing opens its task and the pane widens for it, but only once the
  // press ends. It lands on Thursday.
  await program.resize([1280, 840]);
  await waitFor(() => exec(() => !document.querySelector('.dpanel .dp-detail')), 'no task open');
  const to = await x.pointOf(`.mg [data-day="${keyOf(3)}"]`);
  const aimed = await x.steady(() => exec((k, t) => {
    const chip = [...document.querySelectorAll(`.mg [data-day="${k}"] .mc`)].find((c) => c.querySelector('.nm')?.textContent === t);
    const r = chip?.getBoundingClientRect();
    return r && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, keyOf(1), REPORT), `«${REPORT}» stands still on Tuesday`);
  const gridBefore = await exec(() => Math.round(document.querySelector('.mg').getBoundingClientRect().width));
  x.press(aimed);
  await new Promise((r) => setTimeout(r, 300));
  const gridHeld = await exec(() => Math.round(document.querySelector('.mg').getBoundingClientRect().width));
  await x.drag(aimed, to, 6, { pressed: true });
  await waitFor(async () => (await daysHolding(REPORT)).length === 1 && (await daysHolding(REPORT))[0] !== keyOf(1), 'the report leaves Tuesday').catch(() => {});
  const landed = await daysHolding(REPORT);
  const stored = (await program.call('window_items', { fromMs: mondayPlus(0).getTime(), toMs: mondayPlus(7).getTime() - 1, timezone: zone, view: 'calendar' }))
    .filter((i) => i.title === REPORT).map((i) => dayKeyOf(new Date(i.schedule.start_at)));
  assertEqual({ gridHeld, landed }, { gridHeld: gridBefore, landed: [keyOf(3)] },
    'the grid keeps its width while the chip is held, and the chip lands on Thursday, where it was let go');
  await waitFor(async () => {
    const now = (await program.call('window_items', { fromMs: mondayPlus(0).getTime(), toMs: mondayPlus(7).getTime() - 1, timezone: zone, view: 'calendar' }))
      .filter((i) => i.title === REPORT).map((i) => dayKeyOf(new Date(i.schedule.start_at)));
    return now[0] === keyOf(3);
  }, `the core keeps the report on Thursday (it said ${JSON.stringify(stored)})`);
  // The day pane follows the chip to Thursday, with its task open under its row.
  const paneShows = () => exec(() => {
    const p = document.querySelector('.screen.calendar .dpanel');
    const detail = p?.querySelector('.dp-detail');
    return p && { day: p.querySelector('h2')?.textContent, open: detail?.parentElement.querySelector('.mc .nm')?.textContent ?? null };
  });
  const thursday = { day: `Четверг, ${mondayPlus(3).getDate()}`, open: REPORT };
  await waitFor(async () => JSON.stringify(await paneShows()) === JSON.stringify(thursday), 'the day pane on Thursday with the report open').catch(() => {});
  assertEqual(await paneShows(), thursday, 'after the drop the day pane shows Thursday, with the report open under its row');
  await shots('1280-dropped');
  // Thursday's meeting, the new series' own start, dragged to Wednesday: under the question,
  // long past any placeholder's time, it stays on Wednesday; «Это и следующие» cannot cut a
  // series at its start, and with the core's refusal on show the chip goes back to Thursday.
  const chipOn = (key, title) => x.steady(() => exec((k, t) => {
    const chip = [...document.querySelectorAll(`.mg [data-day="${k}"] .mc:not(.is-ghost)`)].find((c) => c.querySelector('.nm')?.textContent === t);
    const r = chip?.getBoundingClientRect();
    return r && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, key, title), `«${title}» stands still on ${key}`);
  await x.drag(await chipOn(keyOf(3), MEETING), await x.pointOf(`.mg [data-day="${keyOf(2)}"]`), 6);
  await waitFor(() => exec(() => !!document.querySelector('[aria-label="Правка повторяющейся задачи"]')), 'the repeating task\'s question');
  await new Promise((r) => setTimeout(r, 2500));
  const held = (await daysHolding(MEETING)).filter((k) => k >= keyOf(0) && k <= keyOf(6));
  assertEqual(held, [keyOf(0), keyOf(2), keyOf(4)], 'while the question is open the meeting stays on Wednesday, where it was let go');
  await exec(() => [...document.querySelectorAll('[aria-label="Правка повторяющейся задачи"] button')].find((b) => b.textContent.trim() === 'Это и следующие').click());
  const refusal = await waitFor(() => exec(() => document.querySelector('.refusal-notice')?.textContent), 'the core\'s refusal on show');
  assert(refusal.includes('правило повторения не подходит задаче'), `the refusal says why: ${refusal}`);
  await waitFor(async () => (await daysHolding(MEETING)).includes(keyOf(3)), 'the refused meeting back on Thursday');
  await shots('1280-refused');
  await exec(() => [...document.querySelectorAll('.refusal-notice button')].find((b) => b.textContent.trim() === 'Понятно')?.click());

  await program.resize([1440, 900]);
  await shots('1440');
}, { timeoutMs: 120000 });
