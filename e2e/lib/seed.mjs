// Filling a data folder before the program starts, through the real commands: one
// plavo-invoke process reads `name<TAB>json` lines and answers each with one line.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { programPath } from './program.mjs';

export const invokePath = programPath && path.join(path.dirname(programPath), 'plavo-invoke');

// One plavo-invoke process; `call` may be used many times before any answer arrives,
// the answers come back in order. `args` follow the data folder ("--secret-store",
// "memory"); `env` replaces the environment, as a sync server's clients need its CA.
export class Invoker {
  constructor(dataDir, { args = [], env = process.env } = {}) {
    if (!invokePath || !existsSync(invokePath)) throw new Error(`no plavo-invoke beside the program (${invokePath})`);
    this.child = spawn(invokePath, ['--data-dir', dataDir, ...args], { stdio: ['pipe', 'pipe', 'pipe'], env });
    // The calls waiting for their answers, oldest at `answered`: a seeding sends a hundred
    // thousand before the first answer comes, and taking each from the front of an array
    // that long moves the rest.
    this.waiting = [];
    this.answered = 0;
    // Calls asked in one turn of the event loop go to the process in one write.
    this.unsent = '';
    this.stderr = '';
    this.lastAnswerAt = Date.now();
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    // A process that ends with calls still unsent fails those calls (below), not the runner.
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const next = this.waiting[this.answered];
      if (!next) return;
      this.waiting[this.answered++] = undefined;
      this.lastAnswerAt = Date.now();
      const tab = line.indexOf('\t');
      const status = line.slice(0, tab);
      const value = JSON.parse(line.slice(tab + 1));
      if (status === 'ok') next.resolve(value);
      else next.reject(new Error(`${next.name}: ${line.slice(tab + 1)}`));
    });
    this.exited.then((code) => {
      for (const w of this.waiting.splice(this.answered)) w.reject(new Error(`plavo-invoke ended (${code}) before ${w.name}: ${this.stderr}`));
    });
  }

  call(name, args) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ name, resolve, reject });
      if (this.unsent === '') setImmediate(() => this.send());
      this.unsent += `${name}\t${JSON.stringify(args)}\n`;
    });
  }

  send() {
    if (this.unsent !== '') this.child.stdin.write(this.unsent);
    this.unsent = '';
  }

  async close() {
    this.send();
    this.child.stdin.end();
    return this.exited;
  }

  // Ends the process once it has calls waiting and has answered none of them for `stallMs`:
  // a long seeding is bounded by its progress, not by the time a loaded machine gives it.
  // The waiting calls then fail with what the process had said. The watch ends with it.
  endWhenStalled(stallMs) {
    const timer = setInterval(() => {
      if (this.answered < this.waiting.length && Date.now() - this.lastAnswerAt > stallMs) {
        this.stderr += `(no answer for ${stallMs / 1000} s after ${this.answered} of ${this.waiting.length} calls: ended)\n`;
        this.child.kill('SIGKILL');
      }
    }, 1000);
    this.exited.then(() => clearInterval(timer));
  }
}

const pad = (n) => String(n).padStart(2, '0');
export const dayKeyOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
// Local midnight `offset` days from `base`, through the calendar so a DST change stays exact.
export const dayFrom = (base, offset) => new Date(base.getFullYear(), base.getMonth(), base.getDate() + offset);
export const markerTitle = (day) => `Веха ${dayKeyOf(day)}`;
// Local midnight of the Monday of the week holding `day`.
export const mondayOf = (day) => dayFrom(day, -((day.getDay() + 6) % 7));

// The 35 days the calendar's month grid shows for the month of `day`: five weeks from the
// Monday of the week holding the 1st. In a month of six weeks its last days are not among
// them, today included.
export const monthGridDays = (day) => {
  const first = mondayOf(new Date(day.getFullYear(), day.getMonth(), 1));
  return Array.from({ length: 35 }, (_, i) => dayFrom(first, i));
};

// A day three days after `today`, or three before where that one lies outside today's
// month grid: the crowded day the calendar checks find in the grid the Calendar opens on
// (the month's own weeks, or, past them, the five ending with today's, which hold it too).
export function crowdedDay(today) {
  const shown = new Set(monthGridDays(today).map(dayKeyOf));
  const after = dayFrom(today, 3);
  return shown.has(dayKeyOf(after)) ? after : dayFrom(today, -3);
}

// The week across a year's end nearest to `today`, before or after it: its Monday, its
// last of December and first of January, and how many weeks it lies from today's week
// (negative before). A year that ends on a Sunday has no such week, so the nearest may lie
// more than half a year away.
export function yearEndWeek(today) {
  const thisWeek = mondayOf(today);
  let best = null;
  for (const year of [today.getFullYear() - 1, today.getFullYear(), today.getFullYear() + 1]) {
    const last = new Date(year, 11, 31);
    if (last.getDay() === 0) continue;
    const monday = mondayOf(last);
    const weeks = Math.round((monday.getTime() - thisWeek.getTime()) / (7 * 86400000));
    if (!best || Math.abs(weeks) < Math.abs(best.weeks)) best = { monday, lastOfYear: last, firstOfYear: new Date(year + 1, 0, 1), weeks };
  }
  return best;
}

// A small fixed pseudo-random sequence, so every run seeds the same data.
function sequence(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

function newTask(title, folderId, schedule) {
  return {
    task: {
      title, description: null, folderId, parentId: null, schedule, importance: null, color: null,
      showInCalendar: schedule.kind === 'none' ? null : true, showInTimeline: null, showInTasks: null, position: null,
    },
  };
}

const WEEKDAYS = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];

// Seeds `total` tasks over `folders` folders (and no folder) around `today`: one marker
// task per day at 00:05–00:50 named "Веха YYYY-MM-DD" for `markerDays` ([first, last]
// offsets), the rest at random hours between 07:00 and 22:00 of the weeks around today;
// `repeating` of the timed ones repeat weekly (four in five) or daily. The marker hour is
// otherwise empty, so a view showing a day's marker has read that day's data.
// `history` more tasks, made first as a user made them over the years, lie in
// `historyDays` (all before `spreadDays`), nine in ten of them done; `historyRepeating` of
// them repeat by rules that end before `spreadDays` begins. They come from a sequence of
// their own, so the days around today hold the same tasks with or without them.
export async function seedPlanner(dataDir, {
  total = 10000, repeating = 1000, folders = 40, markerDays = [-35, 70], spreadDays = [-21, 42], today = new Date(),
  history = 0, historyRepeating = 0, historyDays = [spreadDays[0] - 4 * 365, spreadDays[0] - 1], stallMs = 60000,
} = {}) {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const random = sequence(20261215);
  const invoker = new Invoker(dataDir);
  invoker.endWhenStalled(stallMs);
  try {
    const folderIds = await Promise.all(Array.from({ length: folders }, (_, i) =>
      invoker.call('folder_create', { name: `Папка ${i + 1}`, parentId: null, position: { kind: 'last' } }).then((f) => f.id)));
    const markers = await invoker.call('folder_create', { name: 'Вехи', parentId: null, position: { kind: 'last' } });
    const folderOf = (i) => (i % (folders + 1) === folders ? null : folderIds[i % (folders + 1)]);

    const past = history > 0
      ? seedHistory(invoker, { count: history, repeating: historyRepeating, days: historyDays, before: dayFrom(today, spreadDays[0]), folderOf, today, zone })
      : Promise.resolve({ tasks: 0, recurrences: 0, done: 0 });

    const created = [];
    for (let offset = markerDays[0]; offset <= markerDays[1]; offset++) {
      const day = dayFrom(today, offset);
      const start = day.getTime() + 5 * 60000;
      created.push(invoker.call('task_create', newTask(markerTitle(day), markers.id, { kind: 'interval', start_at: start, end_at: start + 45 * 60000 })));
    }
    const fillers = total - created.length;
    const span = spreadDays[1] - spreadDays[0] + 1;
    const timed = [];
    for (let i = 0; i < fillers; i++) {
      const folderId = folderOf(i);
      const day = dayFrom(today, spreadDays[0] + random(span));
      const at = day.getTime() + (7 * 60 + random(14 * 60)) * 60000;
      const kind = random(20);
      let schedule;
      if (kind < 14) schedule = { kind: 'interval', start_at: at, end_at: at + (30 + random(90)) * 60000 };
      else if (kind < 17) schedule = { kind: 'deadline', end_at: at };
      else if (kind < 18) schedule = { kind: 'allDay', start_date: dayKeyOf(day), end_date: dayKeyOf(dayFrom(day, 1 + random(3))) };
      else schedule = { kind: 'none' };
      const task = invoker.call('task_create', newTask(`Задача ${i + 1}`, folderId, schedule));
      created.push(task);
      if (schedule.kind === 'interval') timed.push(task);
    }
    const short = timed.length < repeating;

    const rules = [];
    for (let i = 0; i < (short ? 0 : repeating); i++) {
      const rrule = i % 5 === 4 ? 'FREQ=DAILY' : `FREQ=WEEKLY;BYDAY=${WEEKDAYS[random(7)]}`;
      rules.push(timed[i].then((t) => invoker.call('task_set_recurrence', { taskId: t.id, rrule, timezone: zone })));
    }
    // One wait for every answer sent, so that a failed call fails the seeding with its own
    // message and no answer is left behind without a handler.
    const [older, tasks, recurrences] = await Promise.all([past, Promise.all(created), Promise.all(rules)]);
    if (short) throw new Error(`only ${timed.length} timed tasks for ${repeating} repeats`);
    const code = await invoker.close();
    if (code !== 0) throw new Error(`plavo-invoke exited with ${code}: ${invoker.stderr}`);
    return {
      tasks: older.tasks + tasks.length, recurrences: older.recurrences + recurrences.length, done: older.done, folders: folders + 1,
    };
  } finally {
    if (invoker.child.exitCode === null) invoker.child.kill('SIGTERM');
  }
}

// An instant as an RRULE's UNTIL takes it: UTC, basic format, whole seconds.
const utcBasic = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z').replace(/[-:]/g, '');

// The past of seedPlanner's planner: `count` tasks on the days `days` ([first, last]
// offsets from `today`), timed ones at 07:00–22:00, nine in ten done. `repeating` of them,
// spread evenly, are timed ones that repeat daily for 2 to 14 days or weekly for up to a
// year, and end before `before` (a local midnight). Answers the numbers made.
function seedHistory(invoker, { count, repeating, days, before, folderOf, today, zone }) {
  const random = sequence(20221215);
  const dayMs = 86400000;
  const cut = before.getTime();
  const span = days[1] - days[0] + 1;
  // A repeating task starts at least this many days before `cut`: a daily rule of up to
  // fourteen times ends well before it, and a weekly one stops at it through UNTIL.
  const ruleRoom = 28;
  if (span <= ruleRoom || dayFrom(today, days[1]).getTime() >= cut) throw new Error(`history days ${days} must lie before the recent ones`);
  const all = [];
  let recurrences = 0;
  let done = 0;
  for (let i = 0; i < count; i++) {
    const repeats = Math.floor(((i + 1) * repeating) / count) > Math.floor((i * repeating) / count);
    const day = dayFrom(today, days[0] + random(repeats ? span - ruleRoom : span));
    const at = day.getTime() + (7 * 60 + random(14 * 60)) * 60000;
    const kind = repeats ? 0 : random(20);
    let schedule;
    if (kind < 13) schedule = { kind: 'interval', start_at: at, end_at: at + (15 + random(120)) * 60000 };
    else if (kind < 16) schedule = { kind: 'deadline', end_at: at };
    else if (kind < 18) schedule = { kind: 'allDay', start_date: dayKeyOf(day), end_date: dayKeyOf(dayFrom(day, 1 + random(3))) };
    else if (kind < 19) schedule = { kind: 'allDayDeadline', end_date: dayKeyOf(day) };
    else schedule = { kind: 'none' };
    let rrule = null;
    if (repeats) {
      if (random(3) === 0) {
        rrule = `FREQ=DAILY;COUNT=${2 + random(13)}`;
      } else {
        const weekday = (day.getDay() + 6) % 7;
        const byDay = random(2) === 0 ? WEEKDAYS[weekday] : `${WEEKDAYS[weekday]},${WEEKDAYS[(weekday + 2 + random(4)) % 7]}`;
        rrule = `FREQ=WEEKLY;BYDAY=${byDay};UNTIL=${utcBasic(Math.min(at + (4 + random(49)) * 7 * dayMs, cut - 1000))}`;
      }
    }
    const finished = random(10) < 9;
    let step = invoker.call('task_create', newTask(`Запись ${i + 1}`, folderOf(i), schedule));
    if (rrule) {
      recurrences += 1;
      step = step.then((t) => invoker.call('task_set_recurrence', { taskId: t.id, rrule, timezone: zone }).then(() => t));
    }
    if (finished) {
      done += 1;
      step = step.then((t) => invoker.call('task_set_status', { id: t.id, status: 'done' }));
    }
    all.push(step);
  }
  return Promise.all(all).then(() => ({ tasks: count, recurrences, done }));
}

// A little of every kind of data, as a user who has used the program for a while has it:
// folders with tasks on dates, a subtask, a done task and a weekly repeat; two habits with
// a fortnight of entries; focus sessions over the last days; a roadmap with linked
// milestones and their tasks; a template with sections and a run with two items ticked; tagged
// notes, one pinned and one turned into a task; a sketch with a shape. Returns the titles
// a check can look for.
export async function seedSamples(dataDir, today = new Date()) {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const invoker = new Invoker(dataDir);
  const call = (name, args) => invoker.call(name, args);
  const at = (offset, hour, minute = 0) => {
    const day = dayFrom(today, offset);
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour, minute).getTime();
  };
  const task = (title, folderId, schedule) => call('task_create', newTask(title, folderId, schedule));
  try {
    const work = await call('folder_create', { name: 'Работа', parentId: null, position: { kind: 'last' } });
    const home = await call('folder_create', { name: 'Дом', parentId: null, position: { kind: 'last' } });
    const reports = await call('folder_create', { name: 'Отчёты', parentId: work.id, position: { kind: 'last' } });

    const report = await task('Квартальный отчёт', reports.id, { kind: 'deadline', end_at: at(2, 18) });
    await call('task_set_importance', { id: report.id, importance: 3 });
    await call('task_set_description', { id: report.id, description: 'Цифры продаж и расходы за три месяца' });
    const sub = await call('task_create', { task: { ...newTask('Собрать цифры', reports.id, { kind: 'none' }).task, parentId: report.id } });
    const meeting = await task('Планёрка', work.id, { kind: 'interval', start_at: at(0, 10), end_at: at(0, 11) });
    await call('task_set_recurrence', { taskId: meeting.id, rrule: 'FREQ=WEEKLY;BYDAY=MO,WE,FR', timezone: zone });
    await task('Созвон с дизайнером', work.id, { kind: 'interval', start_at: at(0, 15), end_at: at(0, 16, 30) });
    const trip = await task('Поездка на дачу', home.id, { kind: 'allDay', start_date: dayKeyOf(dayFrom(today, 3)), end_date: dayKeyOf(dayFrom(today, 5)) });
    const bills = await task('Оплатить счета', home.id, { kind: 'allDayDeadline', end_date: dayKeyOf(dayFrom(today, -1)) });
    await call('task_set_status', { id: bills.id, status: 'done' });
    await task('Купить лампочки', null, { kind: 'none' });
    await call('task_set_color', { id: trip.id, color: 'sky' });

    const todayKey = dayKeyOf(today);
    const startedOn = dayKeyOf(dayFrom(today, -20));
    const walkHabit = await call('habit_create', { habit: {
      name: 'Прогулка', kind: 'bool', target: null, direction: null, unit: null, color: null, rrule: null, startedOn, position: null,
    } });
    const water = await call('habit_create', { habit: {
      name: 'Вода', kind: 'number', target: 8, direction: 'atLeast', unit: 'стаканов', color: null, rrule: null, startedOn, position: null,
    } });
    for (let offset = -14; offset <= 0; offset++) {
      const day = dayKeyOf(dayFrom(today, offset));
      if (offset % 3 !== 0) await call('habit_set_entry', { habitId: walkHabit.id, day, value: 1, today: todayKey });
      await call('habit_set_entry', { habitId: water.id, day, value: 4 + ((offset + 14) % 6), today: todayKey });
    }

    for (let offset = -4; offset <= -1; offset++) {
      await call('focus_session_add', { kind: 'focus', startedAt: at(offset, 9), endedAt: at(offset, 9, 50), taskId: report.id, note: 'Без отвлечений' });
      await call('focus_session_add', { kind: 'meditation', startedAt: at(offset, 8), endedAt: at(offset, 8, 10), taskId: null, note: null });
    }
    await call('focus_session_add', { kind: 'focus', startedAt: at(-1, 14), endedAt: at(-1, 15, 25), taskId: null, note: null });
    // Today's list shows a session from today: one that ended a second ago and started no
    // earlier than midnight; in the first second of the day, one that ends a second after it
    // (the seed's day may have been taken a moment before now turned it).
    const ended = Math.max(Date.now() - 1000, at(0, 0) + 1000);
    await call('focus_session_add', { kind: 'focus', startedAt: Math.max(ended - 25 * 60000, at(0, 0)), endedAt: ended, taskId: meeting.id, note: null });

    const roadmap = await call('roadmap_create', { name: 'Переезд', position: { kind: 'last' } });
    const search = await call('milestone_create', { roadmapId: roadmap.id, title: 'Найти квартиру', canvasX: 80, canvasY: 80 });
    const move = await call('milestone_create', { roadmapId: roadmap.id, title: 'Перевезти вещи', canvasX: 420, canvasY: 160 });
    await call('milestone_link_add', { fromId: search.id, toId: move.id });
    await call('milestone_task_create_dated', { milestoneId: search.id, title: 'Посмотреть три варианта',
      startDate: dayKeyOf(dayFrom(today, 1)), endDate: dayKeyOf(dayFrom(today, 6)) });
    await call('milestone_task_create', { milestoneId: move.id, title: 'Заказать грузчиков' });
    await call('milestone_add_task', { milestoneId: move.id, taskId: trip.id, position: { kind: 'last' } });

    const template = await call('template_create', { name: 'Сборы в поездку', position: { kind: 'last' } });
    const clothes = await call('section_create', { templateId: template.id, title: 'Одежда' });
    const papers = await call('section_create', { templateId: template.id, title: 'Документы' });
    for (const [section, text] of [[clothes, 'Куртка'], [clothes, 'Свитер'], [papers, 'Паспорт'], [papers, 'Билеты'], [null, 'Зарядка']]) {
      await call('item_create', { templateId: template.id, sectionId: section?.id ?? null, text, position: { kind: 'last' } });
    }
    const run = await call('run_start', { templateId: template.id, runDate: todayKey, name: 'Поездка в Казань' });
    const runView = await call('run', { id: run.id });
    for (const item of runView.items.slice(0, 2)) await call('run_item_check', { id: item.id, checked: true });

    const idea = await call('note_create', { text: 'Идея для подарка: настольная игра #идеи #подарки' });
    await call('note_update', { id: idea.id, patch: { pinned: true } });
    await call('note_create', { text: 'Рецепт борща от бабушки #рецепты' });
    const call2 = await call('note_create', { text: 'Позвонить в ЖЭК насчёт батарей #дом' });
    await call('note_to_task', { id: call2.id, folderId: home.id });

    const sketch = await call('sketch_create', { name: 'План кухни' });
    await call('sketch_save', { id: sketch.id, thumbnail: null, scene: JSON.stringify({
      type: 'excalidraw', version: 2, source: 'plavo', appState: {}, files: {},
      elements: [{
        id: 'kitchen-wall', type: 'rectangle', x: 40, y: 40, width: 320, height: 200, angle: 0, strokeColor: '#1e1e1e',
        backgroundColor: 'transparent', fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 1, opacity: 100,
        groupIds: [], frameId: null, roundness: null, seed: 1, version: 1, versionNonce: 1, isDeleted: false,
        boundElements: null, updated: 1, link: null, locked: false,
      }],
    }) });

    const code = await invoker.close();
    if (code !== 0) throw new Error(`plavo-invoke exited with ${code}: ${invoker.stderr}`);
    return {
      task: report.title, subtask: sub.title, today: 'Созвон с дизайнером', focused: meeting.title, folder: work.name, habit: walkHabit.name, roadmap: roadmap.name,
      milestone: search.title, template: template.name, note: 'Рецепт борща от бабушки', sketch: sketch.name,
    };
  } finally {
    if (invoker.child.exitCode === null) invoker.child.kill('SIGTERM');
  }
}
