// The main screens through the real program, as a new user would use them: folders and
// tasks, subtasks, schedules on the calendar and the timeline, repeats, undo and redo,
// sorting, dragging to a folder, and a restart.
import { Program } from '../lib/program.mjs';
import { XInput } from '../lib/xinput.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const $ = (sel) => program.browser.$(sel);
const textOf = (sel) => program.browser.execute((s) => document.querySelector(s)?.textContent ?? null, sel);
const shot = (name) => shotOf(program.browser, `screens-${name}`);
const darkShot = (name) => darkShotOf(program.browser, `screens-${name}`);

const call = (command, args) => program.call(command, args);

async function goTo(title) {
  const started = Date.now();
  await program.browser.execute((t) => {
    const item = [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-item')].find((b) => b.textContent.trim() === t);
    item.click();
  }, title);
  return started;
}

async function typeInto(selector, text, enter = true) {
  const el = await $(selector);
  await el.waitForDisplayed({ timeout: 5000 });
  await el.click();
  await el.setValue(text);
  if (enter) await program.browser.keys('Enter');
}

// Tasks opened on a task: the folder that holds it, with that task the one selected.
async function expectShown(folder, title, what) {
  const shown = () => program.browser.execute(() => [
    document.querySelector('.list-title')?.textContent,
    [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] [aria-selected="true"] .tr-name')].map((e) => e.textContent),
  ]);
  await waitFor(async () => (await shown())[1].length > 0, `${what}: Tasks selects a task`).catch(() => {});
  assertEqual(await shown(), [folder, [title]], `${what} shows in its folder, selected`);
}

async function openFolder(name) {
  await program.browser.execute((n) => [...document.querySelectorAll('.fi')].find((e) => e.textContent.trim().startsWith(n)).click(), name);
  await waitFor(async () => (await textOf('.list-title')) === name, `the folder ${name} opens`);
}

test('start shows the home screen with the ten sections', async () => {
  program = await new Program().start();
  await waitFor(() => textOf('nav[aria-label="Разделы"]'), 'the sidebar renders', 15000);
  const titles = await program.browser.execute(() =>
    [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-label')].map((e) => e.textContent));
  assertEqual(titles.slice(0, 10), ['Дом', 'Timeline', 'Календарь', 'Задачи', 'Роадмэпы', 'Привычки', 'Фокус', 'Шаблоны', 'Записки', 'Эскизы'], 'sections');
  await waitFor(() => textOf('.hm-hello h1'), 'the greeting shows');
  await shot('home-empty');
});

test('a folder and a task from the tasks screen, a task from the palette', async () => {
  await goTo('Задачи');
  await (await $('button[aria-label="Новая папка"]')).click();
  await typeInto('input[aria-label="Название новой папки"]', 'Работа');
  await waitFor(() => program.browser.execute(() => [...document.querySelectorAll('.fi .nm')].some((e) => e.textContent === 'Работа')), 'the folder appears');
  await program.browser.execute(() => [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Работа')).click());
  await waitFor(async () => (await textOf('.list-title')) === 'Работа', 'the folder opens');
  await typeInto('input[aria-label="Новая задача"]', 'Отчёт за квартал');
  await waitFor(() => textOf('[role="listbox"][aria-label="Задачи"] .tr-name'), 'the task appears in the folder');

  await program.browser.execute(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true })));
  await waitFor(() => program.browser.execute(() => !!document.querySelector('.pal')), 'the palette opens');
  await shot('palette');
  await typeInto('input[aria-label="Командная палитра"]', 'Купить хлеб');
  await waitFor(() => program.browser.execute(() => !document.querySelector('.pal')), 'the palette closes');
  await waitFor(async () => (await call('tasks_in_folder', { folderId: null })).some((t) => t.title === 'Купить хлеб'), 'the palette created the task');
  const section = await program.browser.execute(() => document.querySelector('main')?.getAttribute('data-section'));
  assertEqual(section, 'tasks', 'the palette opened the tasks section');
  await shot('tasks');
  await expectShown('Без папки', 'Купить хлеб', 'a task the palette made');

  // Picked from the palette's list while Tasks shows another folder.
  await openFolder('Работа');
  await program.browser.execute(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true })));
  await typeInto('input[aria-label="Командная палитра"]', 'Купить хлеб', false);
  await waitFor(() => program.browser.execute(() => [...document.querySelectorAll('.pal .pal-it:not(.pal-new)')].some((e) => e.textContent.startsWith('Купить хлеб'))), 'the palette lists the task');
  await program.browser.keys('ArrowDown');
  await program.browser.keys('ArrowDown');
  const chosen = await program.browser.execute(() => document.querySelector('.pal .pal-it[aria-selected="true"]')?.textContent);
  assert(chosen?.startsWith('Купить хлеб'), `the task's entry is chosen: ${chosen}`);
  await program.browser.keys('Enter');
  await expectShown('Без папки', 'Купить хлеб', 'a task picked in the palette');
  await openFolder('Работа');
});

test('a subtask rolls its parent up; undo and redo carry labels', async () => {
  const [report] = (await call('folders')).filter((f) => f.name === 'Работа');
  const parent = (await call('tasks_in_folder', { folderId: report.id }))[0];
  await program.browser.execute(() => document.querySelector('[role="listbox"][aria-label="Задачи"] .tr').click());
  await typeInto('input[aria-label="Новая подзадача"]', 'Собрать цифры');
  await typeInto('input[aria-label="Новая подзадача"]', 'Написать текст');
  await waitFor(async () => (await call('subtasks', { parentId: parent.id })).length === 2, 'two subtasks');
  await waitFor(() => program.browser.execute(() => document.querySelectorAll('.pn-body .sub').length === 2), 'the panel lists them');
  await shot('task-panel');
  await darkShot('task-panel-dark');
  await program.browser.execute(() => document.querySelector('[role="listbox"][aria-label="Задачи"] .tr .row-more').click());
  await waitFor(() => program.browser.execute(() => !!document.querySelector('[role="menu"]')), 'the task menu opens');
  await shot('task-menu');
  await program.browser.keys('Escape');
  await waitFor(() => program.browser.execute(() => !document.querySelector('[role="menu"]')), 'Escape closes the menu');
  assert(await program.browser.execute(() => !!document.querySelector('.panel')), 'the panel stays open behind the menu');
  await program.browser.execute(() => document.querySelector('.pn-body .sub [role="checkbox"]').click());
  await waitFor(async () => (await call('task', { id: parent.id })).status === 'doing', 'the parent rolls up to doing');

  const undoLabel = await program.browser.execute(() => document.querySelector('.titlebar button')?.getAttribute('aria-label'));
  assert(undoLabel && undoLabel.startsWith('Отменить: '), `undo is labelled, got ${undoLabel}`);
  await program.browser.execute(() => document.querySelector('.titlebar button').click());
  await waitFor(async () => (await call('task', { id: parent.id })).status === 'open', 'undo reopens the parent');
  const redoLabel = await waitFor(() => program.browser.execute(() => {
    const b = document.querySelectorAll('.titlebar button')[1];
    return b && !b.disabled ? b.getAttribute('aria-label') : null;
  }), 'redo becomes available');
  assert(redoLabel.startsWith('Повторить: '), `redo is labelled, got ${redoLabel}`);
  await program.browser.execute(() => document.querySelectorAll('.titlebar button')[1].click());
  await waitFor(async () => (await call('task', { id: parent.id })).status === 'doing', 'redo applies the tick again');

  // Inside the title field too, Ctrl+Z and Ctrl+Y step the application's history, and the
  // field's own text stays as it was.
  const title = await $('input[aria-label="Название задачи"]');
  await title.click();
  const typed = await title.getValue();
  await program.browser.keys(['Control', 'z']);
  await program.browser.keys(['Control']);
  await waitFor(async () => (await call('task', { id: parent.id })).status === 'open', 'Ctrl+Z in a field undoes the tick');
  await program.browser.keys(['Control', 'y']);
  await program.browser.keys(['Control']);
  await waitFor(async () => (await call('task', { id: parent.id })).status === 'doing', 'Ctrl+Y in a field redoes it');
  assertEqual(await title.getValue(), typed, 'the field keeps its text');
});

test('a deadline shows in the calendar, an interval on the timeline and on Home', async () => {
  const [report] = (await call('folders')).filter((f) => f.name === 'Работа');
  const parent = (await call('tasks_in_folder', { folderId: report.id }))[0];
  const now = new Date();
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const key = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  await call('task_set_shown', { id: parent.id, view: 'calendar', show: true, schedule: { kind: 'allDayDeadline', end_date: key } });
  let started = Date.now();
  await program.goToCalendarToday();
  await waitFor(() => program.browser.execute((k) => document.querySelector(`[data-day="${k}"] .mc`)?.textContent ?? null, key), 'the deadline chip shows on its day');
  console.log(`     calendar rendered ${Date.now() - started} ms after navigation`);
  await shot('calendar');

  const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 10, 0).getTime();
  await call('task_set_schedule', { id: parent.id, schedule: { kind: 'interval', start_at: start, end_at: start + 3600000 } });
  started = await goTo('Timeline');
  await waitFor(() => program.browser.execute(() => [...document.querySelectorAll('.tv-b .nm')].some((e) => e.textContent === 'Отчёт за квартал')), 'the block shows on the timeline');
  console.log(`     timeline rendered ${Date.now() - started} ms after navigation`);
  await shot('timeline');

  started = await goTo('Дом');
  await waitFor(() => program.browser.execute(() => {
    const block = document.querySelector('section[aria-label="Сегодня"]');
    return block && block.textContent.includes('Отчёт за квартал') && block.textContent.includes('По времени');
  }), 'Home lists it under Сегодня');
  console.log(`     home rendered ${Date.now() - started} ms after navigation`);
  await shot('home');
  await darkShot('home-dark');
});

test('a weekly repeat shows its occurrences', async () => {
  // A task with subtasks may not repeat, so the palette's task gets the rule.
  const bread = (await call('tasks_in_folder', { folderId: null })).find((t) => t.title === 'Купить хлеб');
  await goTo('Задачи');
  await program.browser.execute(() => [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Без папки')).click());
  await waitFor(() => program.browser.execute(() => {
    const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((e) => e.textContent.includes('Купить хлеб'));
    row?.click();
    return !!row;
  }), 'the task row shows');
  await waitFor(() => program.browser.execute(() => !!document.querySelector('button[aria-label="Повторение"]')), 'the panel opens');
  await program.browser.execute(() => document.querySelector('button[aria-label="Повторение"]').click());
  await waitFor(() => program.browser.execute(() => {
    const done = [...document.querySelectorAll('[role="menu"] button')].find((b) => b.textContent === 'Готово');
    done?.click();
    return !!done;
  }), 'the repeat editor opens');
  await waitFor(async () => (await call('recurrence', { taskId: bread.id }))?.rrule?.startsWith('FREQ=WEEKLY'), 'the rule is stored');
  await waitFor(() => program.browser.execute(() => document.querySelector('button[aria-label="Повторение"]')?.textContent.includes('каждую неделю')), 'the panel shows the rule');
  await goTo('Timeline');
  await program.browser.execute(() => document.querySelector('[aria-label="Сколько дней показывать"] button:last-child').click());
  const shows = () => program.browser.execute(() => [...document.querySelectorAll('.tv-b .nm')].some((e) => e.textContent === 'Купить хлеб'));
  await waitFor(shows, 'this week holds an occurrence');
  await program.browser.execute(() => document.querySelector('button[aria-label="Вперёд"]').click());
  await waitFor(shows, 'next week holds the next occurrence');
  await shot('timeline-repeat');
});

test('sorting by title and dragging a task to another folder', async () => {
  await goTo('Задачи');
  await program.browser.execute(() => [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Без папки')).click());
  await typeInto('input[aria-label="Новая задача"]', 'Арбуз');
  await waitFor(() => program.browser.execute(() => document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr').length === 2), 'two tasks without a folder');
  await program.browser.execute(() => document.querySelector('button[aria-label^="Сортировка:"]').click());
  await program.browser.execute(() => [...document.querySelectorAll('[role="menu"] [role="menuitemcheckbox"]')].find((e) => e.textContent.includes('По названию')).click());
  await waitFor(() => program.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr-name')].map((e) => e.textContent).join('|') === 'Арбуз|Купить хлеб'), 'sorted by title');

  const folder = await program.browser.execute(() => {
    const el = [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Работа'));
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  // The press goes where the first row is what the pointer meets, once nothing moves: the
  // sort menu just chosen from may still be on its way out over the list.
  const from = await new XInput(program).steady(() => program.browser.execute(() => {
    const row = document.querySelector('[role="listbox"][aria-label="Задачи"] .tr');
    const r = row.getBoundingClientRect();
    const at = { x: Math.round(r.left + 60), y: Math.round(r.top + 10) };
    return row.contains(document.elementFromPoint(at.x, at.y)) && at;
  }), 'the first row stands free under the pointer');
  const pointer = (actions) => program.browser.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }]);
  // The drag goes on once the page shows each step: a busy page given the whole drag at once
  // sees the release before it has drawn the folder under the pointer as the drop's target.
  await pointer([
    { type: 'pointerMove', x: from.x, y: from.y },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: from.x - 10, y: from.y + 20, duration: 100 },
  ]);
  await waitFor(() => program.browser.execute(() => !!document.querySelector('[role="listbox"][aria-label="Задачи"] .tr.is-ghost')),
    'the row is lifted');
  await pointer([
    { type: 'pointerMove', x: folder.x, y: folder.y, duration: 300 },
    { type: 'pointerMove', x: folder.x + 2, y: folder.y + 1, duration: 100 },
  ]);
  await waitFor(() => program.browser.execute(() => [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Работа'))
    ?.classList.contains('is-drop')), 'the folder shows it takes the task');
  await pointer([{ type: 'pointerUp', button: 0 }]);
  await program.browser.releaseActions();
  const [work] = (await call('folders')).filter((f) => f.name === 'Работа');
  await waitFor(async () => (await call('tasks_in_folder', { folderId: work.id })).some((t) => t.title === 'Арбуз'), 'the task moved to the folder');
});

test('after a restart everything is as it was', async () => {
  const rowNames = () => program.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr:not(.sub) .tr-name')].map((e) => e.textContent).join('|'));
  // Right after a drop the list may still be settling; click until the folder is open.
  await waitFor(async () => {
    await program.browser.execute(() => [...document.querySelectorAll('.fi')].find((e) => e.textContent.includes('Работа')).click());
    return (await textOf('.list-title')) === 'Работа';
  }, 'the folder opens before the restart');
  await waitFor(async () => (await rowNames()) === 'Арбуз|Отчёт за квартал', 'the folder lists its tasks by title');
  // The last change comes right before quitting, well inside the view memory's save delay.
  await program.browser.execute(() => document.querySelector('button[aria-label^="Сортировка:"]').click());
  await program.browser.execute(() => [...document.querySelectorAll('[role="menu"] [role="menuitemcheckbox"]')].find((e) => e.textContent.includes('От Я до А')).click());
  await waitFor(async () => (await rowNames()) === 'Отчёт за квартал|Арбуз', 'the list turns to Я..А');
  assertEqual(await program.quit(), { code: 0, signal: null }, 'exit after quitting from the tray menu');

  await program.start();
  await waitFor(() => textOf('nav[aria-label="Разделы"]'), 'the sidebar renders again', 15000);
  await goTo('Задачи');
  await waitFor(async () => (await textOf('.list-title')) === 'Работа', 'the remembered folder opens');
  await waitFor(async () => (await textOf('button[aria-label^="Сортировка:"]'))?.includes('по названию'), 'the sort is remembered');
  await waitFor(async () => (await rowNames()) === 'Отчёт за квартал|Арбуз', 'its tasks are there, still Я..А');
  const memory = JSON.parse(await call('settings_get', { key: 'view.memory' }));
  assertEqual([memory['tasks.sort'], memory['tasks.folder'] === (await call('folders')).find((f) => f.name === 'Работа').id],
    [{ sort: 'title', descending: true }, true], 'the stored view memory');
});

test('SIGTERM right after a change ends with 0 and keeps the change', async () => {
  const rowNames = () => program.browser.execute(() =>
    [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr:not(.sub) .tr-name')].map((e) => e.textContent).join('|'));
  await program.browser.execute(() => document.querySelector('button[aria-label^="Сортировка:"]').click());
  await program.browser.execute(() => [...document.querySelectorAll('[role="menu"] [role="menuitemcheckbox"]')].find((e) => e.textContent.includes('От А до Я')).click());
  await waitFor(async () => (await rowNames()) === 'Арбуз|Отчёт за квартал', 'the list turns to А..Я');
  assertEqual(await program.terminate(), { code: 0, signal: null }, 'exit after SIGTERM');

  await program.start();
  await waitFor(() => textOf('nav[aria-label="Разделы"]'), 'the sidebar renders again', 15000);
  const memory = JSON.parse(await call('settings_get', { key: 'view.memory' }));
  assertEqual(memory['tasks.sort'], { sort: 'title', descending: false }, 'the stored sort after SIGTERM');
});
