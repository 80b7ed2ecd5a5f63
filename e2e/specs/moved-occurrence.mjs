// One occurrence of a daily task dragged into the week before its own date («Только это»)
// shows in the week it was moved to: on the Timeline's Monday and in `window_items`.
// Every day is placed relative to the week the Timeline opens on (this week).
import { Program } from '../lib/program.mjs';
import { assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const SIZES = [[900, 600], [1440, 900]];
const TITLE = 'Зарядка';

const keyOf = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
// The day `days` after the Monday of `week`, at `hour`: the week is read once, as the case
// places its data, so that every day of the case belongs to the same week.
const mondayPlus = (week, days, hour = 0) => new Date(week.getFullYear(), week.getMonth(), week.getDate() + days, hour);
const mondayOf = (now) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));

// The titles of the blocks in each shown column, in column order: the columns inside the
// grid's visible box (a swipe keeps neighbour days drawn beside them).
function shownColumns() {
  return exec(() => {
    const cols = document.querySelector('.tv-cols');
    if (!cols) return null;
    const view = cols.parentElement.getBoundingClientRect();
    return [...cols.children]
      .filter((c) => {
        const r = c.getBoundingClientRect();
        return r.width > 0 && r.left >= view.left - 1 && r.right <= view.right + 1;
      })
      .map((c) => [...c.querySelectorAll('.tv-b.item .nm')].map((n) => n.textContent));
  });
}

test('an occurrence moved to this Monday from next week shows on Monday', async () => {
  program = await new Program().start();
  const week = mondayOf(new Date());
  // Friday 07:00 every day; next Monday's occurrence moved to this Monday 07:00.
  const friday = mondayPlus(week, 4, 7).getTime();
  const task = await program.createTask(TITLE, { kind: 'interval', start_at: friday, end_at: friday + 3600000 });
  await call('task_set_recurrence', { taskId: task.id, rrule: 'FREQ=DAILY', timezone: zone });
  const moved = mondayPlus(week, 0, 7).getTime();
  await call('occurrence_edit', {
    taskId: task.id, date: keyOf(mondayPlus(week, 7)),
    patch: { startAt: moved, endAt: moved + 3600000 },
  });

  const items = await call('window_items', { fromMs: mondayPlus(week, 0).getTime(), toMs: mondayPlus(week, 7).getTime() - 1, timezone: zone, view: null });
  const ours = items.filter((i) => i.taskId === task.id).map((i) => [i.occurrenceDate, i.schedule.start_at]);
  assertEqual(ours, [
    [keyOf(mondayPlus(week, 7)), moved],
    ...[4, 5, 6].map((d) => [keyOf(mondayPlus(week, d)), mondayPlus(week, d, 7).getTime()]),
  ], 'window_items holds the moved occurrence beside Friday, Saturday and Sunday');

  await program.goTo('Timeline');
  for (const size of SIZES) {
    await program.resize(size);
    await program.showTimelineWeek();
    let columns = null;
    await waitFor(async () => {
      columns = await shownColumns();
      return columns?.length === 7 && columns[4].includes(TITLE);
    }, 'the week shows with Friday\'s occurrence');
    assertEqual(columns.map((c) => c.filter((t) => t === TITLE).length), [1, 0, 0, 0, 1, 1, 1],
      `at ${size.join('×')} the moved occurrence is on Monday, the series from Friday`);
    await shotOf(program.browser, `moved-occurrence-${size.join('x')}`);
    await darkShotOf(program.browser, `moved-occurrence-${size.join('x')}-dark`);
  }
}, { timeoutMs: 90000 });
