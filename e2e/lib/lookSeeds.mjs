// The data each part of the look walk (lookParts.mjs) starts the program on, put in
// through plavo-invoke before the program starts.
import { Invoker, crowdedDay, dayFrom, dayKeyOf, seedSamples, yearEndWeek } from './seed.mjs';
import { solidPng } from './png.mjs';

// The account the settings part registers and its second device signs in to.
export const ACCOUNT = { email: 'anna.petrova.longname@example.org', password: 'Лунный кит спит по пятницам 42' };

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
export async function seedPlanning(state) {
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
export async function seedDays({ program }) {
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
export async function seedLists({ program }) {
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
