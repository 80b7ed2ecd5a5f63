// The parts of the look walk (lookTour.mjs), each with the data it starts the program on
// and its stops in order; each stop starts from wherever the one before left the window.
// A stop is [name, open(driver, state), options]: `open` reaches the screen as a person
// does and may answer findings of its own (lines).
import path from 'node:path';
import { Invoker, crowdedDay, dayFrom, dayKeyOf, mondayOf, seedSamples, yearEndWeek } from './seed.mjs';
import { readPng, solidPng } from './png.mjs';
import { shot, shotsDir } from './shots.mjs';
import { readFileSync } from 'node:fs';
import { lookAt, stillPage } from './look.mjs';
import { waitFor } from './harness.mjs';

// The account the settings part registers and its second device signs in to.
const ACCOUNT = { email: 'anna.petrova.longname@example.org', password: 'Лунный кит спит по пятницам 42' };

export const LONG_TITLE = 'Подготовить подробный отчёт о расходах отдела за квартал, сверить его с бухгалтерией и разослать всем руководителям до пятницы';

const zone = () => Intl.DateTimeFormat().resolvedOptions().timeZone;

// Runs `fill(call, at)` against the data folder through one plavo-invoke.
async function withInvoker(dataDir, today, fill) {
  const invoker = new Invoker(dataDir);
  const at = (offset, hour, minute = 0) => {
    const day = dayFrom(today, offset);
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour, minute).getTime();
  };
  try {
    await fill((name, args) => invoker.call(name, args), at);
    const code = await invoker.close();
    if (code !== 0) throw new Error(`plavo-invoke exited with ${code}: ${invoker.stderr}`);
  } finally {
    if (invoker.child.exitCode === null) invoker.child.kill('SIGTERM');
  }
}

const newTask = (title, folderId, schedule, parentId = null) => ({ task: {
  title, description: null, folderId, parentId, schedule, importance: null, color: null,
  showInCalendar: schedule.kind === 'none' ? null : true, showInTimeline: null, showInTasks: null, position: null,
} });

// The samples and what makes the planning screens long: timed tasks and deadlines today
// and tomorrow, a task with a long title and description, daily repeats, a day with more
// tasks than its cell holds, a week across the year's end, many folders with long names.
async function seedPlanning(state) {
  const { program } = state;
  // The stops find the data by the day it was placed around, which may be yesterday by the
  // time they run, a few minutes after midnight.
  const today = new Date();
  state.seededOn = today;
  await seedSamples(program.dataDir, today);
  await withInvoker(program.dataDir, today, async (call, at) => {
    const folders = await call('folders', {});
    const work = folders.find((f) => f.name === 'Работа').id;
    const task = (title, folderId, schedule) => call('task_create', newTask(title, folderId, schedule));
    await task('Созвон с командой', work, { kind: 'interval', start_at: at(0, 14), end_at: at(0, 15, 30) });
    await task('Подготовить презентацию', work, { kind: 'interval', start_at: at(0, 18), end_at: at(0, 19) });
    await task('Позвонить в банк', work, { kind: 'deadline', end_at: at(0, 12) });
    await task('Оплатить интернет', work, { kind: 'deadline', end_at: at(1, 10) });
    const long = await task(LONG_TITLE, work, { kind: 'interval', start_at: at(1, 9), end_at: at(1, 10) });
    await call('task_set_description', { id: long.id, description:
      'Взять цифры из трёх выгрузок.\nСверить итоги по каждому месяцу.\nПриложить пояснения к отклонениям.\nСогласовать с финансовым директором.\nРазослать руководителям.\nСобрать вопросы.' });
    const standup = await task('Утренняя зарядка', null, { kind: 'interval', start_at: at(0, 7), end_at: at(0, 7, 30) });
    await call('task_set_recurrence', { taskId: standup.id, rrule: 'FREQ=DAILY', timezone: zone() });
    const trash = await task('Вынести мусор', null, { kind: 'interval', start_at: at(0, 8), end_at: at(0, 8, 15) });
    await call('task_set_recurrence', { taskId: trash.id, rrule: 'FREQ=DAILY', timezone: zone() });
    // Yesterday's and the day before's, for the Timeline's past days; and one a week ago,
    // which the week before this one holds on whatever day of the week today falls.
    await task('Разбор почты за неделю', work, { kind: 'interval', start_at: at(-1, 10), end_at: at(-1, 11, 30) });
    await task('Встреча с архитектором', work, { kind: 'interval', start_at: at(-2, 15), end_at: at(-2, 16) });
    await task('Отчёт за прошлую неделю', work, { kind: 'interval', start_at: at(-7, 9), end_at: at(-7, 10, 30) });
    // Overlapping blocks of one afternoon.
    await task('Совещание отдела 1', work, { kind: 'interval', start_at: at(2, 13), end_at: at(2, 15) });
    await task('Звонок партнёру', work, { kind: 'interval', start_at: at(2, 13, 30), end_at: at(2, 14, 30) });
    await task('Обзор бюджета', work, { kind: 'interval', start_at: at(2, 14), end_at: at(2, 16) });
    // More tasks on one day than its cell of the month holds, and than the day pane shows
    // at once in the tallest window: a day of the month grid "Сегодня" shows.
    const crowded = Math.round((crowdedDay(today).getTime() - dayFrom(today, 0).getTime()) / 86400000);
    for (const [i, title] of ['Купить подарок', 'Забрать посылку', 'Записаться к врачу', 'Полить цветы', 'Заказать такси', 'Отправить отчёт', 'Проверить почту'].entries()) {
      await task(title, work, { kind: 'interval', start_at: at(crowded, 9 + i), end_at: at(crowded, 9 + i, 45) });
    }
    for (const [i, title] of ['Забрать костюм из химчистки', 'Оплатить квитанции', 'Встретить курьера', 'Купить продукты на неделю', 'Погулять с собакой',
      'Позвонить бабушке', 'Приготовить ужин', 'Собрать вещи в поездку', 'Почитать ребёнку'].entries()) {
      await task(title, work, { kind: 'interval', start_at: at(crowded, 16 + Math.floor(i / 2), (i % 2) * 30), end_at: at(crowded, 16 + Math.floor(i / 2), (i % 2) * 30 + 25) });
    }
    // Around the year's end nearest to today, in the week that holds both years.
    const yearEnd = yearEndWeek(today);
    const lastOfYear = new Date(yearEnd.lastOfYear.getFullYear(), 11, 31, 10);
    const firstOfYear = new Date(yearEnd.firstOfYear.getFullYear(), 0, 1, 11);
    await task('Подвести итоги года', work, { kind: 'interval', start_at: lastOfYear.getTime(), end_at: lastOfYear.getTime() + 3600000 });
    await task('Составить планы на год', work, { kind: 'interval', start_at: firstOfYear.getTime(), end_at: firstOfYear.getTime() + 3600000 });
    // Enough tasks in Работа for its list to scroll, and done ones below them.
    for (let i = 1; i <= 14; i++) {
      const t = await task(`Разобрать входящие письма, часть ${i}`, work, { kind: 'none' });
      if (i > 10) await call('task_set_status', { id: t.id, status: 'done' });
    }
    // Folders enough for the folder picker to search, some with long names.
    for (const name of ['Ремонт квартиры и переезд на новое место', 'Учёба', 'Спорт', 'Финансы и налоги за прошлый год', 'Путешествия', 'Покупки', 'Пустая папка']) {
      await call('folder_create', { name, parentId: null, position: { kind: 'last' } });
    }
  });
}

// The samples and what makes Habits, Focus and Notes long: more habits, a fortnight of
// sessions with notes, many notes with tags and colours.
async function seedDays({ program }) {
  const today = new Date();
  await seedSamples(program.dataDir, today);
  await withInvoker(program.dataDir, today, async (call, at) => {
    const startedOn = dayKeyOf(dayFrom(today, -30));
    const todayKey = dayKeyOf(today);
    const habit = (name, kind, target, unit, color) => call('habit_create', { habit: {
      name, kind, target, direction: target === null ? null : 'atLeast', unit, color, rrule: null, startedOn, position: null,
    } });
    const read = await habit('Чтение перед сном без телефона', 'number', 20, 'страниц', 'honey');
    const run = await habit('Пробежка', 'bool', null, null, 'sky');
    await habit('Медитация утром', 'bool', null, null, 'plum');
    await habit('Английский', 'number', 30, 'минут', 'olive');
    // An archived habit keeps its history under the table's «Архив».
    const archived = await habit('Вечерняя прогулка', 'bool', null, null, 'rose');
    await call('habit_set_entry', { habitId: archived.id, day: dayKeyOf(dayFrom(today, -3)), value: 1, today: todayKey });
    await call('habit_set_archived', { id: archived.id, archived: true });
    for (let offset = -20; offset <= 0; offset++) {
      const day = dayKeyOf(dayFrom(today, offset));
      await call('habit_set_entry', { habitId: read.id, day, value: 10 + ((offset + 20) % 15), today: todayKey });
      if (offset % 2 === 0) await call('habit_set_entry', { habitId: run.id, day, value: 1, today: todayKey });
    }
    const task = await call('task_create', newTask('Написать главу книги о планировании времени и привычках', null, { kind: 'none' }));
    for (let offset = -14; offset <= -1; offset++) {
      await call('focus_session_add', { kind: 'focus', startedAt: at(offset, 11), endedAt: at(offset, 11, 30), taskId: task.id, note: 'Закончил раздел про утренние ритуалы и начал следующий' });
      await call('focus_session_add', { kind: 'focus', startedAt: at(offset, 16), endedAt: at(offset, 17, 45), taskId: null, note: null });
    }
    // Today's three began at 6, 7 and 8 o'clock, or, earlier in the day than that, in the
    // minutes before now (a session may not begin in the future).
    for (let i = 0; i < 3; i++) {
      const startedAt = Math.max(at(0, 0), Math.min(at(0, 6 + i), Date.now() - (3 - i) * 60000));
      await call('focus_session_add', { kind: 'focus', startedAt, endedAt: startedAt + 40 * 60000, taskId: i === 0 ? task.id : null, note: i === 1 ? 'Без отвлечений' : null });
    }
    const notes = [
      'Купить билеты в театр на субботу #планы', 'Список книг на лето: «Мастер и Маргарита», «Идиот», «Война и мир» #книги #лето',
      'Позвонить маме в воскресенье вечером', 'Идея: сделать полку для специй над плитой #дом #идеи',
      'Пароль от роутера на наклейке снизу', 'Записать ребёнка в бассейн до конца месяца #дети',
      'Длинная записка о том, что нужно успеть сделать до отпуска: починить кран, отвезти зимние шины, оплатить страховку, забрать документы из банка и купить подарок коллеге #отпуск',
      'Рецепт пирога с яблоками #рецепты', 'Спросить у врача про витамины #здоровье',
    ];
    for (const [i, text] of notes.entries()) {
      const note = await call('note_create', { text });
      if (i % 3 === 1) await call('note_update', { id: note.id, patch: { color: ['rose', 'sky', 'olive'][i % 3] } });
    }
  });
}

// A picture of one colour, yellow: in the dark theme it must stay yellow.
const YELLOW = [250, 204, 21];

// The samples and what makes Templates, Roadmaps and Sketches long: a template with eight
// runs in progress and a finished one, a roadmap of many stages with undated tasks, and a
// sketch holding a yellow picture.
async function seedLists({ program }) {
  const today = new Date();
  await seedSamples(program.dataDir, today);
  await withInvoker(program.dataDir, today, async (call) => {
    const template = await call('template_create', { name: 'Уборка квартиры перед приездом гостей', position: { kind: 'last' } });
    const rooms = await call('section_create', { templateId: template.id, title: 'Комнаты' });
    for (const text of ['Пропылесосить ковры во всех комнатах', 'Протереть пыль', 'Помыть окна', 'Поменять постельное бельё', 'Вынести мусор']) {
      await call('item_create', { templateId: template.id, sectionId: rooms.id, text, position: { kind: 'last' } });
    }
    for (let i = 1; i <= 8; i++) {
      await call('run_start', { templateId: template.id, runDate: dayKeyOf(dayFrom(today, -i)), name: `Уборка к приезду гостей, неделя ${i}` });
    }
    // Runs in progress of many templates fill the list's «В работе».
    for (const name of ['Покупки на неделю', 'Подготовка к отпуску', 'Переезд в новый офис', 'Запуск рассылки', 'Осенняя дача', 'Новый сотрудник', 'Ремонт ванной']) {
      const other = await call('template_create', { name, position: { kind: 'last' } });
      await call('item_create', { templateId: other.id, sectionId: null, text: 'Составить список', position: { kind: 'last' } });
      await call('run_start', { templateId: other.id, runDate: dayKeyOf(today), name: `${name}: прогон` });
    }
    const done = await call('run_start', { templateId: template.id, runDate: dayKeyOf(dayFrom(today, -12)), name: 'Генеральная уборка' });
    const view = await call('run', { id: done.id });
    for (const item of view.items) await call('run_item_check', { id: item.id, checked: true });
    await call('run_finish', { id: done.id }).catch(() => {});

    const roadmap = await call('roadmap_create', { name: 'Запуск нового продукта на рынок', position: { kind: 'last' } });
    let previous = null;
    for (const [i, title] of ['Исследование рынка и конкурентов', 'Прототип', 'Тестирование с пользователями', 'Маркетинговая кампания', 'Запуск'].entries()) {
      const m = await call('milestone_create', { roadmapId: roadmap.id, title, canvasX: 60 + i * 320, canvasY: 60 + (i % 2) * 260 });
      await call('milestone_task_create_dated', { milestoneId: m.id, title: `Этап ${i + 1}: основная работа`,
        startDate: dayKeyOf(dayFrom(today, i * 5)), endDate: dayKeyOf(dayFrom(today, i * 5 + 4)) });
      await call('milestone_task_create', { milestoneId: m.id, title: `Без даты: уточнить объём работ этапа ${i + 1}` });
      if (previous) await call('milestone_link_add', { fromId: previous.id, toId: m.id });
      previous = m;
    }

    const sketch = await call('sketch_create', { name: 'Фото с дачи' });
    const picture = solidPng(240, 160, YELLOW);
    await call('sketch_file_put', { sketchId: sketch.id, fileId: 'yellow-photo', dataUrl: picture });
    await call('sketch_save', { id: sketch.id, thumbnail: picture, scene: JSON.stringify({
      type: 'excalidraw', version: 2, source: 'plavo', appState: {}, files: {},
      elements: [{
        id: 'photo', type: 'image', x: 40, y: 40, width: 240, height: 160, angle: 0, strokeColor: 'transparent',
        backgroundColor: 'transparent', fillStyle: 'solid', strokeWidth: 1, strokeStyle: 'solid', roughness: 0, opacity: 100,
        groupIds: [], frameId: null, roundness: null, seed: 2, version: 1, versionNonce: 2, isDeleted: false,
        boundElements: null, updated: 1, link: null, locked: false, status: 'saved', fileId: 'yellow-photo', scale: [1, 1],
      }],
    }) });
    for (const name of ['Планировка дачного участка с грядками', 'Схема', 'Идеи для ремонта']) await call('sketch_create', { name });
  });
}

// The window as drawn, through the shots' own way of taking it (a page at rest gives the
// driver no paint to wait for otherwise).
async function screen(state, name) {
  await shot(state.program.browser, path.join('look', `${state.size}-${name}`));
  return readPng(readFileSync(path.join(shotsDir, 'look', `${state.size}-${name}.png`)));
}

// The task panel lies over the list in a narrow window: a person closes it to reach the
// rows under it.
const closePanel = async (d) => {
  if (!await d.exec(() => !!document.querySelector('.panel')?.getClientRects().length)) return;
  await d.keys('Escape');
  await d.gone('.panel', 'the task panel');
};

const taskMenuOf = async (d, title) => {
  await d.clickRow(title);
  await d.exec((t) => {
    const row = [...document.querySelectorAll('[role="listbox"] .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row.querySelector('.row-more').click();
  }, title);
  await d.shown('[role="menu"]', 'the task menu');
};

// The roadmap canvas's own check: naming a new stage leaves the canvas where it was.
async function secondStage(d, state, round) {
  await d.escapeAll();
  const roadmap = await state.program.call('roadmap_create', { name: `Ремонт ${round}`, position: { kind: 'last' } });
  await state.program.call('milestone_create', { roadmapId: roadmap.id, title: 'Кухня', canvasX: 40, canvasY: 40 });
  await waitFor(async () => {
    await d.exec((n) => [...document.querySelectorAll('button, [role="option"], [role="button"]')].filter((b) => b.textContent.trim().startsWith(n)).at(-1)?.click(), `Ремонт ${round}`);
    return d.exec(() => !!document.querySelector('[role="group"][aria-label="Этап «Кухня»"]'));
  }, 'the roadmap with one stage');
  const canvasState = () => d.exec(() => {
    const stage = document.querySelector('[role="group"][aria-label="Этап «Кухня»"]').getBoundingClientRect();
    const atCentre = document.elementFromPoint(stage.left + stage.width / 2, stage.top + 12);
    return {
      left: Math.round(stage.left), top: Math.round(stage.top),
      covered: !atCentre?.closest('[role="group"][aria-label="Этап «Кухня»"]'),
      zoom: !!document.querySelector('.rc-zoom')?.getClientRects().length, minimap: !!document.querySelector('.rc-minimap')?.getClientRects().length,
    };
  });
  const before = await canvasState();
  await d.exec(() => {
    const c = document.querySelector('[role="application"][aria-label="Холст роадмэпа"]');
    const box = c.getBoundingClientRect();
    c.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, clientX: box.right - 40, clientY: box.top + box.height / 2 }));
  });
  await waitFor(() => d.exec(() => document.activeElement?.getAttribute('aria-label') === 'Название этапа'), 'the new stage takes its name');
  // The driver loses the second of two equal keys in a row, so the name has none.
  await d.keys('Спальня');
  await waitFor(() => d.exec(() => document.activeElement?.value === 'Спальня'), 'the new stage\'s name is typed', 3000)
    .catch(async () => { throw new Error(`the new stage's name field holds «${await d.exec(() => document.activeElement?.value)}», typed «Спальня»`); });
  const after = await canvasState();
  const wrong = [];
  if (Math.abs(after.left - before.left) > 4 || Math.abs(after.top - before.top) > 4) wrong.push(`the canvas moved while a stage was named: the first stage went from ${before.left},${before.top} to ${after.left},${after.top}`);
  if (after.covered && !before.covered) wrong.push('the first stage went behind another part of the screen');
  if ((before.zoom && !after.zoom) || (before.minimap && !after.minimap)) wrong.push(`the canvas chrome went: zoom bar ${after.zoom}, minimap ${after.minimap}`);
  return wrong;
}

// Each line typed into a new template goes where the focus lands after the one before.
async function templateSections(d) {
  const name = 'Командировка';
  await d.clickText('nav[aria-label="Шаблоны"]', 'Новый шаблон');
  await d.typeInto('nav[aria-label="Шаблоны"] input[aria-label="Название шаблона"]', name);
  await waitFor(() => d.exec((n) => document.querySelector('.tp-detail h2')?.textContent === n, name), 'the new template opens')
    .catch(async (e) => { throw new Error(`${e.message}: its heading reads «${await d.exec(() => document.querySelector('.tp-detail h2')?.textContent)}»`); });
  await d.exec(() => document.querySelector('.tp-detail input[aria-label="Пункт, или #Секция"]') || document.querySelector('.tp-detail button.tp-add')?.click());
  await waitFor(() => d.exec(() => {
    const field = document.querySelector('.tp-detail input[aria-label="Пункт, или #Секция"]');
    if (field && document.activeElement !== field) field.focus();
    return document.activeElement === field;
  }), 'the template\'s add row');
  const lost = [];
  for (const line of ['#Документы', 'Паспорт', 'Билеты', '#Одежда', 'Рубашки']) {
    const field = await waitFor(() => d.exec(() => document.activeElement?.getAttribute('aria-label') === 'Пункт, или #Секция'), 'the add row has the focus', 3000)
      .catch(() => false);
    if (!field) {
      lost.push(`after the lines before it, no add row has the focus to take «${line}»`);
      break;
    }
    await d.keys(line);
    await d.keys('Enter');
    await waitFor(() => d.exec((l) => (l.startsWith('#')
      ? !!document.querySelector(`.tp-detail section.tp-group[aria-label="${l.slice(1)}"]`)
      : [...document.querySelectorAll('.tp-detail .tp-item .tp-text')].some((t) => t.textContent === l)), line), `«${line}» shows`, 3000)
      .catch(() => { /* what the sections show is measured below */ });
  }
  await d.exec(() => document.activeElement?.blur());
  const wrong = await d.exec(() => [...document.querySelectorAll('.tp-detail section.tp-group')].flatMap((group) => {
    const title = group.getAttribute('aria-label');
    const items = [...group.querySelectorAll('.tp-item .tp-text')].map((t) => t.textContent);
    const count = group.querySelector('.tp-sec .hint')?.textContent.trim();
    const expected = { 'Документы': ['Паспорт', 'Билеты'], 'Одежда': ['Рубашки'] }[title];
    const bad = [];
    if (expected && items.join('|') !== expected.join('|')) bad.push(`section «${title}» shows ${JSON.stringify(items)}, typed under it ${JSON.stringify(expected)}`);
    if (count !== undefined && count !== String(items.length)) bad.push(`section «${title}» counts ${count} and shows ${items.length} items`);
    return bad;
  }));
  return [...lost, ...wrong];
}

// A chip of the daily repeat dragged to the next day of the month asks what to change.
async function repeatQuestion(d, state) {
  await d.escapeAll();
  await d.goTo('Календарь');
  // The daily repeat has a chip on every day from today on: the first one, nearest today,
  // that lies in sight beside a day it can be dragged to, the next day or else the one
  // before. The calendar's body scrolls it into view where a low window hides it. Near a
  // month's end the few days left of it may each show a deadline or a bar first and hide
  // the chip under «+N ещё»: then the next month, as a person looks further.
  const today = Date.parse(dayKeyOf(new Date()));
  const chipBesideADay = () => d.exec((from0) => {
    // The weeks glide in after a change of month: measured once they rest.
    if (document.getAnimations().some((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime))) return null;
    const grid = [...document.querySelectorAll('.mg [data-day]')].map((c) => c.dataset.day);
    const near = [...grid.keys()].sort((a, b) => Math.abs(Date.parse(grid[a]) - from0) - Math.abs(Date.parse(grid[b]) - from0));
    const list = near.flatMap((i) => [[grid[i], grid[i + 1]], [grid[i], grid[i - 1]]]).filter(([, to]) => to);
    // Inside the window and not under another element: where the pointer goes.
    const inSight = (e) => {
      const r = e.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth
        && e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    };
    for (const [from, to] of list) {
      const chip = [...document.querySelectorAll(`[data-day="${from}"] .mc`)].find((c) => c.textContent.includes('Утренняя зарядка'));
      const day = document.querySelector(`[data-day="${to}"]`);
      if (!chip || !day || chip.getBoundingClientRect().width < 8) continue;
      if (!inSight(chip) || !inSight(day)) {
        day.scrollIntoView({ block: 'nearest' });
        chip.scrollIntoView({ block: 'nearest' });
        if (!inSight(chip) || !inSight(day)) continue;
      }
      const a = chip.getBoundingClientRect();
      const b = day.getBoundingClientRect();
      return { x: Math.round(a.left + a.width / 2), y: Math.round(a.top + a.height / 2), tx: Math.round(b.left + b.width / 2), ty: Math.round(b.top + b.height / 2) };
    }
    return null;
  }, today);
  let points = await waitFor(chipBesideADay, 'a chip of the daily repeat beside a day, both in sight', 3000).catch(() => null);
  if (!points) {
    const first = await d.exec(() => document.querySelector('.mg [data-day]')?.dataset.day);
    await d.click('header button[aria-label="Вперёд"]', 'the next month');
    await waitFor(() => d.exec((f) => document.querySelector('.mg [data-day]')?.dataset.day !== f, first), 'the next month shows');
    points = await waitFor(chipBesideADay, 'a chip of the daily repeat beside a day, both in sight, in this month or the next');
  }
  await state.program.browser.performActions([{ type: 'pointer', id: 'drag', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', x: points.x, y: points.y },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: points.x + 6, y: points.y + 6, duration: 100 },
    { type: 'pointerMove', x: points.tx, y: points.ty, duration: 300 },
    { type: 'pointerMove', x: points.tx + 2, y: points.ty + 1, duration: 100 },
    { type: 'pointerUp', button: 0 },
  ] }]);
  await state.program.browser.releaseActions();
  await d.shown('[role="dialog"][aria-label="Правка повторяющейся задачи"]', 'the question about a repeating task');
}

// The header's title and actions of the screen now shown: a narrow window folds the
// actions into a menu, opened here where there is one.
const headerMenu = async (d, label) => {
  const has = await d.exec((l) => !!document.querySelector(`header button[aria-label="${l}"], .ph button[aria-label="${l}"]`), label);
  if (!has) return false;
  await d.click(`header button[aria-label="${label}"], .ph button[aria-label="${label}"]`);
  await d.shown('[role="menu"]', 'the header menu');
  return true;
};

// Picks the first `count` shown entries of `selector` with Ctrl held, as a person picks
// several rows of a list.
const ctrlClick = async (d, selector, count) => {
  for (let i = 0; i < count; i++) {
    await d.press((s, k) => {
      const row = [...document.querySelectorAll(s)].filter((r) => r.getClientRects().length > 0)[k];
      row?.setAttribute('data-look-press', '');
      return !!row;
    }, [selector, i], `${selector} number ${i + 1}`, { ctrl: true });
  }
};

// The selection bar's own way out, where one shows.
const clearSelection = async (d) => {
  await d.exec(() => document.querySelector('[role="toolbar"] button[aria-label^="Снять выделение"]')?.click());
  await d.gone('[role="toolbar"][aria-label="Выбранное"]', 'the selection bar');
};

// Opens a template from the list's «Шаблоны», not its run in «В работе».
const openTemplate = (d, name) => waitFor(() => d.exec((n) => {
  const row = [...document.querySelectorAll('nav[aria-label="Шаблоны"] .tp-row')].find((r) => r.textContent.trim().startsWith(n));
  row?.click();
  return !!row;
}, name), `the template ${name}`);

const planning = [
  ['home', async (d) => { await d.goTo('Дом'); await d.shown('section[aria-label="Сегодня"]'); }],
  ['quick-note', async (d) => {
    await d.exec(() => document.activeElement?.blur());
    await d.keys('n');
    await d.shown('[role="dialog"][aria-label="Быстрая записка"]', 'the quick note');
    await d.keys('Купить хлеба, молока и яиц на завтрак для всей семьи');
  }],
  ['sidebar-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('nav[aria-label="Разделы"] .sb-item', 'a section of the sidebar');
    await d.shown('[role="menu"][aria-label="Боковая панель"]', 'the sidebar menu');
  }],
  ['home-blocks-settings', async (d) => {
    // The header's button of Home, beside the greeting in a wide window.
    await d.escapeAll();
    await d.click('button.h-set[aria-label="Настроить блоки"]', 'Настроить блоки');
    await d.shown('[role="dialog"][aria-label="Настроить блоки"]', 'the block settings');
  }],
  ['timeline', async (d) => { await d.escapeAll(); await d.goTo('Timeline'); await d.shown('.tv-b'); }],
  ['timeline-1-day', async (d) => { await d.clickText('[aria-label="Сколько дней показывать"]', '1 день'); await d.shown('.tv-b'); }],
  ['timeline-7-days', async (d) => { await d.clickText('[aria-label="Сколько дней показывать"]', '7 дней'); await d.shown('.tv-b'); }],
  ['timeline-past', async (d) => {
    // A week back, where yesterday's and the day before's blocks are drawn past.
    const firstDay = () => d.exec(() => document.querySelector('.tv-dh')?.textContent ?? '');
    const before = await firstDay();
    await d.click('header button[aria-label="Назад"]', 'Назад');
    await waitFor(async () => (await firstDay()) !== before, 'the week before shows');
    await d.shown('.tv-b.past', 'a past block');
  }],
  ['timeline-year-end', async (d, state) => {
    // From this week, a week at a time, to the nearest week that holds the last of December
    // and the first of January, before or after today.
    const title = () => d.exec(() => document.querySelector('header .h-title')?.textContent ?? '');
    // Two weeks of one month share a title; the first day's heading tells them apart.
    const firstDay = () => d.exec(() => document.querySelector('.tv-dh')?.textContent ?? '');
    // The days glide sideways to the new week: it is looked at once they stand still.
    const offsets = () => d.exec(() => [...document.querySelectorAll('.tv-body *')].filter((e) => e.scrollWidth > e.clientWidth)
      .map((e) => `${e.scrollLeft}/${e.firstElementChild?.getBoundingClientRect().left ?? 0}`).join(','));
    const settled = async () => {
      let last = await offsets();
      await waitFor(async () => {
        await new Promise((r) => setTimeout(r, 250));
        const now = await offsets();
        const still = now === last;
        last = now;
        return still;
      }, 'the days stand still', 10000);
    };
    const today = new Date();
    const week = 7 * 86400000;
    const weeks = Math.round((yearEndWeek(state.seededOn ?? today).monday.getTime() - mondayOf(today).getTime()) / week);
    await d.clickText('header', 'Сегодня');
    const monday = String(mondayOf(today).getDate());
    await waitFor(async () => (await d.exec(() => document.querySelector('.tv-dh .dn')?.textContent)) === monday, 'this week shows');
    for (let step = 0; step < Math.abs(weeks); step++) {
      const before = await firstDay();
      await d.click(`header button[aria-label="${weeks < 0 ? 'Назад' : 'Вперёд'}"]`);
      await waitFor(async () => (await firstDay()) !== before, 'the next week shows');
    }
    if (/декабр.*январ/i.test(await title())) return settled();
    throw new Error(`no week across the year's end ${weeks} weeks from today's: the header reads «${await title()}»`);
  }],
  ['calendar', async (d) => {
    await d.goTo('Календарь');
    // The Timeline stop before this one went forward to the year's end, and the calendar
    // opens at the day it went to: back to today, as a person comes back.
    await d.clickText('header', 'Сегодня');
    await d.shown('.mc');
  }],
  ['calendar-chip-tooltip', async (d) => {
    await d.hover('.mcl .mc', 'a chip of the month');
    await d.shown('[role="tooltip"]', 'the chip\'s tooltip');
  }, { hover: true }],
  ['calendar-more', async (d, state) => {
    // The pointer leaves the chip whose tooltip the stop before showed, as a person's does.
    await state.program.browser.performActions([{ type: 'pointer', id: 'hover', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: state.width - 2, y: state.height - 2 }] }]);
    await d.gone('[role="tooltip"]', 'the chip\'s tooltip');
    // The crowded day holds more than its cell at every size: its «+N ещё» opens it in the
    // day pane, beside the month or under it, which lists every task the cell counts.
    const day = crowdedDay(state.seededOn ?? new Date());
    const key = dayKeyOf(day);
    const cell = await waitFor(() => d.exec((k) => {
      const more = document.querySelector(`[data-day="${k}"] .more-link`);
      if (!more?.getClientRects().length) return null;
      more.click();
      // A task of several days is a bar over the week's row, not a chip of the cell.
      const box = more.closest('[data-day]').getBoundingClientRect();
      const bars = [...more.closest('[data-day]').parentElement.querySelectorAll('.mb')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
      }).length;
      return { shown: document.querySelectorAll(`[data-day="${k}"] .mc`).length + bars, hidden: Number(more.textContent.match(/\d+/)[0]) };
    }, key), `the «+N ещё» of the crowded day ${key}`);
    const heading = `, ${day.getDate()}`;
    const listed = await waitFor(() => d.exec((h) => {
      const pane = document.querySelector('aside.dpanel');
      if (!pane?.querySelector('h2')?.textContent.endsWith(h)) return null;
      pane.scrollIntoView({ block: 'nearest' });
      return pane.querySelectorAll('.mc').length;
    }, heading), 'the crowded day in the day pane');
    return listed === cell.shown + cell.hidden ? []
      : [`the day pane lists ${listed} tasks of ${key}, its cell shows ${cell.shown} (bars included) and «+${cell.hidden} ещё»`];
  }],
  ['calendar-day-task', async (d) => {
    // A task opened in the day pane beside the month, where there is one.
    const pane = await d.exec(() => !!document.querySelector('aside.dpanel .mc')?.getClientRects().length);
    if (pane) {
      await d.click('aside.dpanel .mc', 'a task in the day pane');
      await d.shown('aside.dpanel .dp-detail, .panel', 'the task in the day pane');
    } else {
      await d.click('.mcl .mc', 'a chip of the month');
      await d.shown('.panel, .dp-detail, [role="dialog"]', 'the task');
    }
  }],
  ['repeat-question', repeatQuestion],
  ['tasks', async (d) => { await d.escapeAll(); await d.goTo('Задачи'); await d.openFolder('Работа'); await d.shown('[role="listbox"][aria-label="Задачи"] .tr'); }],
  ['tasks-done', async (d) => {
    // The folder's done tasks, under their closed «Выполнено N».
    await d.click('button.done-h[aria-expanded="false"]', 'Выполнено');
    await d.shown('[role="listbox"][aria-label="Выполненные задачи"] .tr', 'the done tasks');
  }],
  ['tasks-sort-menu', async (d) => {
    await d.click('button[aria-label^="Сортировка: "]', 'the sort button');
    await d.shown('[role="menu"][aria-label="Сортировка"]', 'the sort menu');
  }],
  ['tasks-folder-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('button.fi:has(.nm)', 'a folder');
    await d.shown('[role="menu"]', 'the folder menu');
  }],
  ['tasks-item-menu', async (d) => { await d.escapeAll(); await taskMenuOf(d, 'Созвон с командой'); }],
  ['tasks-add-to', async (d) => {
    await d.clickStarting('[role="menu"]', 'Добавить в…');
    await d.shown('[role="menu"][aria-label="Добавить в…"]', 'the «Добавить в…» menu');
  }],
  ['tasks-schedule-editor', async (d) => {
    await d.escapeAll();
    await closePanel(d);
    await taskMenuOf(d, 'Созвон с командой');
    await d.clickStarting('[role="menu"]', 'Запланировать…');
    await d.shown('[role="menu"][aria-label="Когда"]', 'the schedule editor');
  }],
  ['tasks-selection-bar', async (d) => {
    await d.escapeAll();
    await closePanel(d);
    // The first row picked opens its task's panel, 440 px wide over the list's right side;
    // in a window as narrow as 900 px that is the whole list, and a person folds the
    // sidebar to its rail to reach the next rows at their start.
    await d.clickRow('Созвон с командой', true);
    await d.shown('.panel', 'the task panel');
    const covered = await d.exec((t) => {
      const name = [...document.querySelectorAll('[role="listbox"] .tr-name')].find((n) => n.textContent === t);
      const r = name.getBoundingClientRect();
      return !name.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2));
    }, 'Позвонить в банк');
    if (covered) {
      await d.click('button[aria-label="Свернуть панель"]', 'Свернуть панель');
      // The list moves over as the sidebar folds: the next press waits until the row's
      // start shows and stands still, read twice alike.
      let was = null;
      await waitFor(async () => {
        const now = await d.exec((t) => {
          const name = [...document.querySelectorAll('[role="listbox"] .tr-name')].find((n) => n.textContent === t);
          const r = name?.getBoundingClientRect();
          return !!r && name.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2)) && `${r.left},${r.top}`;
        }, 'Позвонить в банк');
        const still = !!now && now === was;
        was = now;
        return still;
      }, 'the rows\' start in sight and still once the sidebar is folded');
    }
    await d.clickRow('Позвонить в банк', true, covered ? 8 : null);
    await d.clickRow('Оплатить интернет', true, covered ? 8 : null);
    await d.shown('[role="toolbar"]', 'the selection bar');
  }],
  ['task-panel', async (d) => {
    await d.keys('Escape');
    await d.escapeAll();
    if (await d.exec(() => !!document.querySelector('button[aria-label="Развернуть панель"]'))) await d.click('button[aria-label="Развернуть панель"]', 'Развернуть панель');
    await d.openTask(LONG_TITLE);
  }],
  ['task-folder-picker', async (d) => {
    await d.click('.panel button[aria-label^="Папка"], .panel .sel-btn[aria-label^="Папка"]', 'the folder of the task');
    await d.shown('[role="menu"][aria-label="Папка"]', 'the «Папка» menu');
  }],
  ['new-subtask', async (d) => {
    await d.escapeAll();
    await d.openTask(LONG_TITLE);
    await d.typeInto('input[aria-label="Новая подзадача"]', 'Сверить итоги');
    await waitFor(() => d.exec(() => document.querySelectorAll('.pn-body .sub').length > 0), 'the subtask shows');
  }],
  ['repeat-editor', async (d) => {
    await d.openTask('Созвон с командой');
    await d.exec(() => document.querySelector('button[aria-label="Повторение"]').click());
    await d.shown('[role="menu"][aria-label="Повторение"]', 'the repeat editor');
    await d.clickText('[role="menu"][aria-label="Повторение"]', 'Неделя');
    await d.clickText('[role="group"][aria-label="Дни недели"]', 'Пн');
    await d.clickText('[role="group"][aria-label="Дни недели"]', 'Ср');
    await d.exec(() => document.activeElement?.blur());
  }],
  ['repeat-editor-grown', async (d) => {
    // A daily rule opens the editor short, placed low beside its row; the week's days
    // then make it taller.
    await d.escapeAll();
    await d.goTo('Задачи');
    await d.openFolder('Без папки');
    await d.clickRow('Утренняя зарядка');
    await d.shown('.panel');
    await d.exec(() => {
      const row = document.querySelector('button[aria-label="Повторение"]');
      row.scrollIntoView({ block: 'end' });
      row.click();
    });
    await d.shown('[role="menu"][aria-label="Повторение"]', 'the repeat editor');
    await d.clickText('[role="menu"][aria-label="Повторение"]', 'Неделя');
    await d.exec(() => document.activeElement?.blur());
  }],
  ['date-sheet', async (d) => {
    await d.escapeAll();
    await d.openTask('Созвон с командой');
    await d.exec(() => document.querySelector('.pn-body .dt-row button')?.click());
    await d.shown('.dpop, [role=dialog], [role=menu]', 'the date sheet');
  }],
  ['tasks-empty-folder', async (d) => {
    await d.escapeAll();
    await d.goTo('Задачи');
    await d.openFolder('Пустая папка');
    await d.shown('.list .empty', 'the empty folder');
  }],
  ['palette', async (d) => {
    await d.escapeAll();
    await d.exec(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true })));
    await d.shown('.pal', 'the palette');
  }],
];

const days = [
  ['habits', async (d) => { await d.goTo('Привычки'); await d.shown('.hbt'); }],
  ['habits-archive', async (d) => {
    await d.click('section.h-archive button[aria-expanded="false"]', 'Архив');
    await d.shown('.hr.archived', 'the archived habits');
  }],
  ['habits-header-menu', async (d) => {
    if (!await headerMenu(d, 'Экспорт и ещё')) return;
  }],
  ['habit-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('.hbt .hn, .hbt [role="row"], .hbt .h-name', 'a habit');
    await d.shown('[role="menu"]', 'the habit menu');
  }],
  ['habit-value', async (d) => {
    await d.escapeAll();
    await d.exec(() => [...document.querySelectorAll('.hbt .cl')].filter((c) => c.getAttribute('aria-label')?.startsWith('Вода, ')).at(-1)?.click());
    await d.shown('[role="dialog"][aria-label="Вода"]', 'the value pop-up of a habit');
  }],
  ['csv-dialog', async (d) => {
    await d.escapeAll();
    if (!await d.exec(() => !!document.querySelector('button[aria-label="Экспорт в CSV"]')?.getClientRects().length)) await headerMenu(d, 'Экспорт и ещё');
    await d.clickText('body', 'Экспорт в CSV');
    await d.shown('[role="dialog"][aria-label="Экспорт в CSV"]');
  }],
  ['habits-selection-bar', async (d) => {
    await d.escapeAll();
    await ctrlClick(d, '.hbt .hn[role="button"]', 2);
    await d.shown('[role="toolbar"][aria-label="Выбранное"]', 'the selection bar of habits');
  }],
  ['habits-month', async (d) => {
    await d.escapeAll();
    await d.keys('Escape');
    await d.clickText('.habits > .head', 'Месяц');
    await d.shown('.hbt.month', 'the month of habits');
  }],
  ['focus', async (d) => { await d.escapeAll(); await d.goTo('Фокус'); await d.shown('section[aria-label="Таймер"]'); }],
  ['focus-header-menu', async (d) => { await headerMenu(d, 'Экспорт и ещё'); }],
  ['focus-task-picker', async (d) => {
    await d.escapeAll();
    await d.click('section[aria-label="Таймер"] button', 'the task of the session');
    await d.shown('[aria-label="Задача для сессии"], [role="menu"], [role="dialog"]', 'the task picker');
  }],
  ['focus-session-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('[aria-label="Сессии за сегодня"] [role="option"]', 'a session of today');
    await d.shown('[role="menu"][aria-label="Сессия"]', 'the session menu');
  }],
  ['focus-selection-bar', async (d) => {
    await d.escapeAll();
    await ctrlClick(d, '[aria-label="Сессии за сегодня"] [role="option"]', 2);
    await d.shown('[role="toolbar"][aria-label="Выбранное"]', 'the selection bar of sessions');
  }],
  ['focus-manual-form', async (d) => {
    await d.escapeAll();
    await clearSelection(d);
    await d.click('.fs-add-btn', 'Сессия задним числом');
    await d.shown('section[aria-label="Сессия задним числом"]');
  }],
  ['focus-history', async (d) => {
    await d.escapeAll();
    await d.clickTextIfShown('body', 'Отмена');
    await d.click('.fs-hist', 'История и статистика');
    await d.shown('.wk-chart', 'the history and its chart');
  }],
  ['focus-meditation', async (d) => {
    await d.click('.fs-hist[aria-pressed="true"]', 'back to the timer', { ms: 3000 }).catch(() => {});
    await d.clickText('[aria-label="Режим"]', 'Медитация');
    await d.shown('section[aria-label="Медитация"]');
  }],
  ['focus-meditating', async (d) => {
    await d.clickText('section[aria-label="Медитация"]', 'Начать');
    await d.shown('.med-orbs, [role="dialog"][aria-label*="Медитац"]', 'the meditation');
  }],
  ['focus-running', async (d) => {
    await d.escapeAll();
    await d.clickTextIfShown('body', 'Завершить');
    await d.escapeAll();
    await d.clickText('[aria-label="Режим"]', 'Таймер');
    await d.clickText('section[aria-label="Таймер"]', 'Старт');
    await d.shown('.fs-clock.running', 'the running session');
  }],
  ['focus-summary', async (d) => {
    await d.clickText('section[aria-label="Таймер"]', 'Стоп');
    await d.shown('section[aria-label="Итог сессии"]', 'the summary of the session');
  }],
  ['notes', async (d) => { await d.escapeAll(); await d.clickTextIfShown('body', 'Пропустить'); await d.goTo('Записки'); await d.shown('.nc, .nr'); }],
  ['notes-header-menu', async (d) => { await headerMenu(d, 'Ещё'); }],
  ['note-menu', async (d) => {
    await d.escapeAll();
    await d.click('.nc button[aria-label="Действия"], .nr button[aria-label="Действия"]', 'the actions of a note');
    await d.shown('[role="menu"][aria-label="Записка"]', 'the note menu');
  }],
  ['note-editing', async (d) => {
    await d.escapeAll();
    // The longest note, at the foot of the feed, opened for editing.
    await d.exec(() => {
      const card = [...document.querySelectorAll('.nc, .nr')].find((c) => c.textContent.includes('до отпуска'));
      card.scrollIntoView({ block: 'end' });
      card.querySelector('.nc-text, .nr-text, p, div')?.click();
      card.click();
    });
    await waitFor(() => d.exec(() => document.activeElement?.matches('textarea, [contenteditable=true]')), 'the note is being edited');
    await d.keys(['End', ' ', 'и', 'ещё']);
  }],
  ['notes-selection-bar', async (d) => {
    await d.keys('Escape');
    await d.escapeAll();
    await d.exec(() => {
      for (const card of [...document.querySelectorAll('.nc, .nr')].slice(0, 2)) card.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    });
    await d.shown('[role="toolbar"]', 'the selection bar of notes');
  }],
];

const lists = [
  ['templates', async (d) => {
    await d.goTo('Шаблоны');
    await d.clickStarting('body', 'Сборы в поездку');
    await d.shown('.tp-detail');
  }],
  ['template-many-runs', async (d) => {
    await openTemplate(d, 'Уборка квартиры');
    await d.shown('button[aria-label="Действия с шаблоном"]', 'the template with its runs');
  }],
  ['template-menu', async (d) => {
    await d.click('button[aria-label="Действия с шаблоном"]', 'the actions of the template');
    await d.shown('[role="menu"][aria-label="Шаблон"]', 'the template menu');
  }],
  ['template-item-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('.tp-detail .tp-item', 'an item of the template');
    await d.shown('[role="menu"][aria-label="Пункт шаблона"]', 'the item menu');
  }],
  ['run', async (d) => {
    await d.escapeAll();
    await d.click('.tp-history .run-row:has(+ .run-row)', 'a run of the template');
    await d.shown('article[aria-label="Прогон"]', 'the run');
  }],
  ['run-menu', async (d) => {
    await d.click('button[aria-label="Действия с прогоном"]', 'the actions of the run');
    await d.shown('[role="menu"][aria-label="Прогон"]', 'the run menu');
  }],
  ['run-attach-picker', async (d) => {
    await d.clickStarting('[role="menu"][aria-label="Прогон"]', 'Прикрепить к задаче');
    await d.shown('[role="listbox"][aria-label="Задачи"], [role="dialog"], [role="menu"]', 'the attach picker');
  }],
  ['run-item-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('article[aria-label="Прогон"] .tp-item', 'an item of the run');
    await d.shown('[role="menu"][aria-label="Пункт прогона"]', 'the run item menu');
  }],
  ['run-finished', async (d) => {
    await d.escapeAll();
    await openTemplate(d, 'Уборка квартиры');
    await waitFor(() => d.exec(() => {
      const row = [...document.querySelectorAll('.tp-history .run-row')].find((r) => r.textContent.includes('Генеральная уборка'));
      row?.click();
      return !!row;
    }), 'the finished run in the history');
    await d.shown('article[aria-label="Прогон"]', 'the finished run');
  }],
  ['template-sections', templateSections],
  ['roadmap-canvas', async (d) => {
    await d.goTo('Роадмэпы');
    // The row itself, not the list item around it that a click does nothing on: the long
    // roadmap is the one these stops show.
    await waitFor(() => d.exec((t) => {
      const row = [...document.querySelectorAll('.rl-row')].find((r) => r.textContent.trim().startsWith(t));
      row?.click();
      return !!row?.classList.contains('on');
    }, 'Запуск нового продукта'), 'the roadmap Запуск нового продукта chosen');
    await d.clickText('body', 'Холст');
    await d.shown('[role="application"][aria-label="Холст роадмэпа"]');
  }],
  ['roadmap-menu', async (d) => {
    if (await d.exec(() => !!document.querySelector('header button[aria-label="Ещё"]'))) await d.click('header button[aria-label="Ещё"]', 'Ещё');
    else await d.contextMenu('.rl-row.on', 'the roadmap in the list');
    await d.shown('[role="menu"][aria-label="Роадмэп"]', 'the roadmap menu');
  }],
  ['milestone-menu', async (d) => {
    await d.escapeAll();
    // On the stage's title, in its middle: its left end holds the port a drag starts on.
    await d.contextMenu('[role="group"][aria-label^="Этап «"] .ms-head .ms-title', 'a stage', null);
    await d.shown('[role="menu"][aria-label^="Этап «"]', 'the stage menu');
  }],
  ['roadmap-gantt', async (d) => { await d.escapeAll(); await d.clickText('body', 'Гант'); await d.shown('[role="region"][aria-label="Шкала роадмэпа"]'); }],
  ['roadmap-undated', async (d) => {
    // The chip stands beside its stage's bar, which a narrow plot may show only some weeks
    // on: the plot goes forward a page at a time, as a person looks for it.
    const chipInPlot = () => d.exec(() => {
      const plot = document.querySelector('.rg-plot')?.getBoundingClientRect();
      return [...document.querySelectorAll('.rg-undated')].some((c) => {
        const r = c.getBoundingClientRect();
        return plot && r.width > 0 && r.left >= plot.left && r.right <= plot.right;
      });
    });
    for (let page = 0; page < 12 && !await chipInPlot(); page++) {
      const origin = await d.exec(() => document.querySelector('.rg-header')?.textContent);
      await d.click('header button[aria-label="Вперёд"]', 'Вперёд');
      await waitFor(() => d.exec((o) => document.querySelector('.rg-header')?.textContent !== o, origin), 'the next page of the plot');
    }
    await d.click('.rg-plot .rg-undated', 'the undated tasks of a stage');
    await d.shown('[role="dialog"][aria-label="Без даты"]', 'the undated pop-up');
  }],
  ['roadmap-new', async (d) => {
    await d.escapeAll();
    await d.clickText('body', 'Холст');
    await d.clickText('body', 'Новый роадмэп').catch(() => d.exec(() => document.querySelector('button[aria-label="Новый роадмэп"]')?.click()));
    await d.shown('input[aria-label="Название роадмэпа"]', 'the name field of a new roadmap');
  }],
  ['roadmap-second-stage', (d, state) => secondStage(d, state, 1)],
  ['sketches', async (d, state) => {
    await d.escapeAll();
    await d.goTo('Эскизы');
    await d.shown('.sk-new');
    await d.shown('.sk-thumb img', 'the thumbnails');
    // The thumbnail's pictures follow the theme the setting gives, as the drawing does: the
    // dark one is chosen in Settings as a person does, and the catalogue opened again.
    const photo = '[role="option"]:has(.sk-thumb img)';
    const centre = await d.exec((s) => {
      const card = [...document.querySelectorAll(s)].find((c) => c.textContent.includes('Фото с дачи'));
      const r = card?.querySelector('.sk-thumb img')?.getBoundingClientRect();
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    }, photo);
    if (!centre) return ['the thumbnail of «Фото с дачи» does not show'];
    const pixel = async (theme) => {
      await d.goTo('Настройки');
      await d.clickText('section.st-sec', theme === 'dark' ? 'Тёмная' : 'Светлая');
      await d.goTo('Эскизы');
      await d.shown('.sk-thumb img', 'the thumbnails');
      if (theme === 'dark') await d.shown('.sk-thumb img.sk-thumb-pictures', 'the thumbnail\'s pictures over its darkened copy', 5000).catch(() => {});
      await new Promise((r) => setTimeout(r, 600));
      const png = await screen(state, `${theme}-thumbnail-by-setting`);
      const scale = png.width / state.width;
      return png.at(centre.x * scale, centre.y * scale);
    };
    // The walk's own theme comes last, as the rest of the walk is measured in it.
    const [first, second] = state.theme === 'dark' ? ['light', 'dark'] : ['dark', 'light'];
    const seen = { [first]: await pixel(first) };
    seen[second] = await pixel(second);
    const { dark, light } = seen;
    const apart = Math.max(...light.map((v, k) => Math.abs(v - dark[k])));
    return apart > 24 ? [`a picture changes colour in the dark theme: the thumbnail of «Фото с дачи» at ${Math.round(centre.x)},${Math.round(centre.y)} is rgb(${light}) light and rgb(${dark}) dark`] : [];
  }],
  ['sketch-card-menu', async (d) => {
    await d.click('.sk-card button[aria-label="Действия"], button[aria-label="Действия"]', 'the actions of a sketch');
    await d.shown('[role="menu"][aria-label="Эскиз"]', 'the sketch menu');
  }],
  ['sketches-selection-bar', async (d) => {
    // «Выбрать несколько» of a sketch's menu picks it; a click then picks another.
    await d.clickText('[role="menu"][aria-label="Эскиз"]', 'Выбрать несколько');
    await d.shown('[role="toolbar"][aria-label="Выбранные эскизы"]', 'the selection bar of sketches');
    await d.click('[role="listbox"][aria-label="Эскизы"] [role="option"][aria-selected="false"]', 'a sketch not picked');
    await waitFor(() => d.exec(() => document.querySelector('.sk-bulk')?.textContent.startsWith('2 выбрано')), 'two sketches picked');
  }],
  ['sketches-sort-menu', async (d) => {
    await d.click('.sk-bulk button[aria-label="Снять выделение"]', 'Снять выделение');
    await d.gone('.sk-bulk', 'the selection bar of sketches');
    // The header's sort button says the order it keeps.
    await waitFor(() => d.exec(() => {
      const button = [...document.querySelectorAll('.sk-page > header button')].find((b) => /^(по |вручную)/.test(b.textContent.trim()));
      button?.click();
      return !!button;
    }), 'the sort button of the sketches');
    await d.shown('[role="menu"][aria-label="Сортировка"]', 'the sort menu of the sketches');
  }],
  ['sketch-editor', async (d, state) => {
    await d.escapeAll();
    await waitFor(() => d.exec(() => {
      const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')].find((c) => c.textContent.includes('Фото с дачи'));
      card?.click();
      return !!card;
    }), 'the sketch «Фото с дачи»');
    await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
    const canvas = await d.exec(() => {
      const c = document.querySelector('.sk-body .excalidraw canvas.static, .sk-body .excalidraw canvas');
      const r = c.getBoundingClientRect();
      return { left: r.left, top: r.top };
    });
    // The picture lies at 40,40–280,200 of the scene; its middle, after the editor's own
    // offset, is found as the most yellow point of the light screenshot. It is drawn once
    // its file has loaded, which a busy machine takes seconds for: looked for until then.
    // The light one is chosen first, whichever theme the walk is in.
    if (state.theme === 'dark') {
      await d.goTo('Настройки');
      await d.clickText('section.st-sec', 'Светлая');
      await d.goTo('Эскизы');
      await waitFor(() => d.exec(() => {
        const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')].find((c) => c.textContent.includes('Фото с дачи'));
        card?.click();
        return !!card;
      }), 'the sketch «Фото с дачи»');
      await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
      await new Promise((r) => setTimeout(r, 1500));
    }
    let png = null;
    let scale = 1;
    let best = null;
    const end = Date.now() + 15000;
    do {
      if (png) await new Promise((r) => setTimeout(r, 300));
      png = await screen(state, 'light-picture-in-editor');
      scale = png.width / state.width;
      best = null;
      for (let y = canvas.top + 10; y < state.height - 10; y += 8) {
        for (let x = canvas.left + 10; x < state.width - 10; x += 8) {
          const [r, g, b] = png.at(x * scale, y * scale);
          const yellowness = r + g - 2 * b;
          if (!best || yellowness > best.v) best = { v: yellowness, x, y };
        }
      }
    } while ((!best || best.v < 200) && Date.now() < end);
    if (!best || best.v < 200) return ['the yellow picture does not show in the sketch editor'];
    // The drawing takes its theme from the setting, not from the page's attribute: the
    // dark one is chosen in Settings as a person does, and the sketch opened again.
    const light = png.at(best.x * scale, best.y * scale);
    const reopen = async () => {
      await d.goTo('Эскизы');
      await waitFor(() => d.exec(() => {
        const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')].find((c) => c.textContent.includes('Фото с дачи'));
        card?.click();
        return !!card;
      }), 'the sketch «Фото с дачи»');
      await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
      await new Promise((r) => setTimeout(r, 1500));
    };
    const choose = async (label) => {
      await d.goTo('Настройки');
      await d.clickText('section.st-sec', label);
    };
    await choose('Тёмная');
    await reopen();
    const dark = (await screen(state, 'dark-picture-in-editor')).at(best.x * scale, best.y * scale);
    await choose(state.theme === 'dark' ? 'Тёмная' : 'Светлая');
    await reopen();
    const apart = Math.max(...light.map((v, k) => Math.abs(v - dark[k])));
    return apart > 24 ? [`a picture changes colour in the dark theme: the picture in the sketch editor at ${best.x},${best.y} is rgb(${light}) light and rgb(${dark}) dark`] : [];
  }],
  ['sketch-editor-menu', async (d) => {
    await d.click('button[aria-label="Ещё"]', 'Ещё');
    await d.shown('[role="menu"][aria-label="Эскиз"]', 'the sketch editor menu');
  }],
  ['sketch-export', async (d) => {
    await d.escapeAll();
    await d.click('.sk-export-btn', 'Экспорт');
    await d.shown('img[alt="Превью экспорта"], .sk-export', 'the export panel');
  }],
  ['sketch-attach', async (d) => {
    await d.click('.sk-export-btn', 'Экспорт');
    const direct = await d.exec(() => !!document.querySelector('button[title="Эскиз прикреплён к задачам"], .sk-attach-btn'));
    if (direct) await d.click('button[title="Эскиз прикреплён к задачам"], .sk-attach-btn');
    else {
      await d.click('.sk-body button[aria-label="Ещё"]', 'Ещё');
      await d.clickStarting('[role="menu"]', 'Прикрепить к задаче');
    }
    await d.shown('.sk-attach, [aria-label*="Прикреп"]', 'the attach panel');
  }],
  ['sketch-text', async (d) => {
    await d.escapeAll();
    await d.goTo('Эскизы');
    // An open panel closes on Escape, and the editor on the next; a press beside the panel
    // closes it too, and the one after goes back.
    await waitFor(async () => {
      if (await d.exec(() => !!document.querySelector('.sk-new'))) return true;
      await d.keys('Escape');
      await d.exec(() => document.querySelector('button[aria-label="Каталог"]')?.click());
      return false;
    }, 'the catalogue with its new-sketch card', 15000);
    await waitFor(() => d.exec(() => {
      const create = document.querySelector('.sk-new');
      create?.click();
      return !!create;
    }), 'the new-sketch card');
    await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
    // A double click writes a text, as the empty sheet's hint says, at every width.
    await d.doubleClick(() => d.exec(() => {
      const r = document.querySelector('.sk-body .excalidraw canvas.interactive')?.getBoundingClientRect();
      return r && { x: Math.round(r.left + r.width / 2 - 100), y: Math.round(r.top + r.height / 2 - 60) };
    }), 'the sketch\'s sheet stands still');
    await waitFor(() => d.exec(() => document.activeElement?.matches('.excalidraw textarea')), 'the text field of the sketch');
    await d.keys('Кухня');
    await d.keys('Escape');
    await waitFor(() => d.exec(() => {
      if (document.querySelector('[aria-label^="Свойства: "]')) return true;
      const button = document.querySelector('button[aria-label="Свойства"]:not(:disabled)');
      button?.click();
      return false;
    }), 'the properties of the text');
  }],
  ['sketches-after', async (d) => {
    await d.keys('Escape');
    await d.keys('Escape');
    await waitFor(() => d.exec(() => !document.querySelector('.sk-body .excalidraw')), 'the sketch editor closes');
    await d.shown('.sk-new');
  }],
];

// A planner with no data yet: each section's empty state, then Settings, its dialogs and
// the tray's page.
const empty = [
  ['home-empty', async (d) => { await d.goTo('Дом'); await d.shown('section[aria-label="Сегодня"]'); }],
  ['tasks-empty', async (d) => { await d.goTo('Задачи'); await d.shown('.list, .empty'); }],
  ['habits-empty', async (d) => { await d.goTo('Привычки'); await d.shown('.hb-body'); }],
  ['focus-empty', async (d) => { await d.goTo('Фокус'); await d.shown('section[aria-label="Таймер"]'); }],
  ['notes-empty', async (d) => { await d.goTo('Записки'); await d.shown('.empty, .notes-empty, [class*="empty"]'); }],
  ['templates-empty', async (d) => { await d.goTo('Шаблоны'); await d.shown('section[aria-label="Шаблонов пока нет"]'); }],
  ['roadmaps-empty', async (d) => { await d.goTo('Роадмэпы'); await d.shown('[class*="empty"]'); }],
  ['sketches-empty', async (d) => { await d.goTo('Эскизы'); await d.shown('.sk-new, [class*="empty"]'); }],
  ['settings', async (d) => { await d.goTo('Настройки'); await d.shown('section.st-sec'); }],
  ['settings-account', async (d) => {
    await d.clickText('body', 'Войти или создать аккаунт');
    await d.shown('[role="dialog"]', 'the account dialog');
  }],
  ['settings-register', async (d) => {
    await d.clickText('[role="dialog"]', 'Регистрация');
    await d.shown('[role="dialog"]', 'the registration');
  }],
  ['settings-recovery-words', async (d) => {
    await d.clickText('[role="dialog"]', 'Записать слова');
    await d.shown('[role="dialog"]', 'the recovery words');
    await d.clickText('[role="dialog"]', 'Показать слова').catch(() => {});
    await d.shown('[aria-label="Слова восстановления"]', 'the words');
  }],
  ['settings-restore', async (d, state) => {
    await d.escapeAll();
    const fresh = await state.program.call('backup_words_new');
    await state.program.call('backup_words_confirm', { checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] })) });
    await state.program.call('backup_save', { suggestedName: 'look' });
    await d.clickText('body', 'Восстановить из копии');
    await d.shown('[role="dialog"][aria-label="Восстановить из копии"]', 'the restore dialog');
  }],
  ['settings-check-words', async (d) => {
    await d.escapeAll();
    await d.clickText('body', 'Проверить слова');
    await d.shown('[role="dialog"]', 'the check of the words');
  }],
  ['settings-signed-in', async (d, state) => {
    await d.escapeAll();
    await state.program.call('account_register', { input: {
      server: state.server.url, invite: 'приглашение', ...ACCOUNT, deviceName: 'Ноутбук на кухне у окна',
    } });
    await d.goTo('Дом');
    await d.goTo('Настройки');
    await waitFor(() => d.exec(() => document.body.textContent.includes('anna.petrova.longname@example.org')), 'the account card', 20000);
    await d.exec(() => [...document.querySelectorAll('section.st-sec')].find((s) => s.textContent.includes('Устройства'))?.scrollIntoView({ block: 'start' }));
  }],
  ['settings-password', async (d) => {
    await d.clickText('body', 'Сменить пароль');
    await d.shown('[role="dialog"]', 'the password dialog');
  }],
  ['settings-devices', async (d, state) => {
    await d.escapeAll();
    // A second device signs in to the account, through plavo-invoke on a data folder of
    // its own; the list shows it once Settings is opened again.
    const other = new Invoker(path.join(state.program.home, 'other-device'), {
      args: ['--secret-store', 'memory'], env: { ...process.env, ...state.server.clientEnv() },
    });
    try {
      await other.call('account_login', { input: { server: state.server.url, ...ACCOUNT, deviceName: 'Телефон Анны в синем чехле' } });
    } finally {
      await other.close();
    }
    await d.goTo('Дом');
    await d.goTo('Настройки');
    // Scrolled only until its button shows, as a person scrolls down to the device.
    await waitFor(() => d.exec(() => {
      const revoke = document.querySelector('.dvr-revoke');
      revoke?.scrollIntoView({ block: 'nearest' });
      revoke?.click();
      return !!revoke;
    }), 'the revoke button of the second device', 20000);
    await d.shown('[role="dialog"][aria-label="Отозвать «Телефон Анны в синем чехле»?"]', 'the revoke confirmation');
  }],
  ['settings-updates', async (d) => {
    await d.escapeAll();
    await waitFor(() => d.exec(() => {
      const check = [...document.querySelectorAll('section.st-sec')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Обновления')
        ?.querySelector('button');
      check?.scrollIntoView({ block: 'nearest' });
      if (check?.textContent.trim() !== 'Проверить' || check.disabled) return false;
      check.click();
      return true;
    }), 'Проверить in «Обновления»');
    // The check's answer shows under the button once it is done; the eye follows it there.
    await waitFor(() => d.exec(() => {
      const section = [...document.querySelectorAll('section.st-sec')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Обновления');
      const line = section?.querySelector('.st-line');
      if (!line || section.querySelector('button')?.textContent.trim() !== 'Проверить') return false;
      line.scrollIntoView({ block: 'nearest' });
      return line.textContent.trim();
    }), 'the result of the update check', 30000);
  }],
  ['tray-page', async (d, state) => {
    await d.escapeAll();
    // The key store outlives the program: the next part that starts on it starts signed out.
    await state.program.call('account_logout');
    const origin = await d.exec(() => location.origin);
    await state.program.browser.url(`${origin}/tray.html`);
    await waitFor(() => d.exec(() => document.querySelectorAll('[role="menuitem"]').length === 2), 'the tray menu');
    await stillPage(state.program.browser);
  }],
];

// The focus mini window, running and paused, last since it hides the main window.
const miniWindow = ['focus-mini-window', async (d, state) => {
  await d.escapeAll();
  await d.clickTextIfShown('body', 'Пропустить');
  await d.goTo('Фокус');
  await d.clickText('section[aria-label="Таймер"]', 'Старт');
  await d.exec(() => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Закрыть' || b.title === 'Закрыть').click());
  await waitFor(async () => {
    for (const handle of await state.program.browser.getWindowHandles()) {
      if (handle === state.mainHandle) continue;
      await state.program.browser.switchToWindow(handle);
      if (await d.exec(() => !!document.querySelector('#pill .clock')?.textContent)) return handle;
    }
    await state.program.browser.switchToWindow(state.mainHandle);
    return null;
  }, 'the mini window', 15000);
  await stillPage(state.program.browser);
}, { measure: async (d, state, theme) => {
  const findings = [];
  for (const phase of ['running', 'paused']) {
    if (phase === 'paused') {
      await d.exec(() => document.querySelector('#pill:not(.paused) .act.pause')?.click());
      await waitFor(() => d.exec(() => document.querySelector('#pill').classList.contains('paused')), 'the pill pauses');
    }
    await shot(state.program.browser, path.join('look', `${state.size}-${theme}-focus-mini-${phase}`));
    findings.push(...(await lookAt(state.program.browser)).map((f) => `${phase}, ${theme}: ${f}`));
    if (phase === 'paused') await d.exec(() => document.querySelector('#pill.paused .act.pause, #pill.paused .act.play, #pill.paused .act')?.click());
  }
  return findings;
} }];

export const PARTS = {
  planning: { seed: seedPlanning, stops: planning },
  days: { seed: seedDays, stops: [...days, miniWindow], trayHost: true },
  lists: { seed: seedLists, stops: lists },
  settings: {
    seed: async (state) => {
      const { SyncServer } = await import('./syncServer.mjs');
      state.server = await new SyncServer().start();
      Object.assign(state.program.env, state.server.clientEnv());
      state.program.env.PLAVO_E2E_SAVE_PATH = path.join(state.program.home, 'look.pvbak');
      state.program.env.PLAVO_E2E_OPEN_PATH = path.join(state.program.home, 'look.pvbak');
    },
    stop: (state) => state.server?.stop(),
    stops: empty,
  },
};

