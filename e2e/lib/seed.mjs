// Filling a data folder before the program starts, through the real commands: one
// plavo-invoke process reads `name<TAB>json` lines and answers each with one line.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { programPath } from './program.mjs';

export const invokePath = programPath && path.join(path.dirname(programPath), 'plavo-invoke');

// One plavo-invoke process; `call` may be used many times before any answer arrives,
// the answers come back in order.
export class Invoker {
  constructor(dataDir) {
    if (!invokePath || !existsSync(invokePath)) throw new Error(`no plavo-invoke beside the program (${invokePath})`);
    this.child = spawn(invokePath, ['--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.waiting = [];
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const next = this.waiting.shift();
      if (!next) return;
      const tab = line.indexOf('\t');
      const status = line.slice(0, tab);
      const value = JSON.parse(line.slice(tab + 1));
      if (status === 'ok') next.resolve(value);
      else next.reject(new Error(`${next.name}: ${line.slice(tab + 1)}`));
    });
    this.exited.then((code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error(`plavo-invoke ended (${code}) before ${w.name}: ${this.stderr}`));
    });
  }

  call(name, args) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ name, resolve, reject });
      this.child.stdin.write(`${name}\t${JSON.stringify(args)}\n`);
    });
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

const pad = (n) => String(n).padStart(2, '0');
export const dayKeyOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
// Local midnight `offset` days from `base`, through the calendar so a DST change stays exact.
export const dayFrom = (base, offset) => new Date(base.getFullYear(), base.getMonth(), base.getDate() + offset);
export const markerTitle = (day) => `Веха ${dayKeyOf(day)}`;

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
export async function seedPlanner(dataDir, {
  total = 10000, repeating = 1000, folders = 40, markerDays = [-35, 70], spreadDays = [-21, 42], today = new Date(),
} = {}) {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const random = sequence(20261215);
  const invoker = new Invoker(dataDir);
  try {
    const folderIds = await Promise.all(Array.from({ length: folders }, (_, i) =>
      invoker.call('folder_create', { name: `Папка ${i + 1}`, parentId: null, position: { kind: 'last' } }).then((f) => f.id)));
    const markers = await invoker.call('folder_create', { name: 'Вехи', parentId: null, position: { kind: 'last' } });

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
      const folderId = i % (folders + 1) === folders ? null : folderIds[i % (folders + 1)];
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
    const tasks = await Promise.all(created);
    if (timed.length < repeating) throw new Error(`only ${timed.length} timed tasks for ${repeating} repeats`);

    const rules = [];
    for (let i = 0; i < repeating; i++) {
      const rrule = i % 5 === 4 ? 'FREQ=DAILY' : `FREQ=WEEKLY;BYDAY=${WEEKDAYS[random(7)]}`;
      rules.push(timed[i].then((t) => invoker.call('task_set_recurrence', { taskId: t.id, rrule, timezone: zone })));
    }
    const recurrences = await Promise.all(rules);
    const code = await invoker.close();
    if (code !== 0) throw new Error(`plavo-invoke exited with ${code}: ${invoker.stderr}`);
    return { tasks: tasks.length, recurrences: recurrences.length, folders: folders + 1 };
  } finally {
    if (invoker.child.exitCode === null) invoker.child.kill('SIGTERM');
  }
}

