// Times typed into the task panel with real X input, in every way a person types one and
// with whatever they do next: each is the time saved. A press on the pair's frame, off
// both boxes, starts in the hours; a Tab out of habit after the hours stays in the
// minutes; a time typed before the row has a date is kept when the date is picked.
import { Program } from '../lib/program.mjs';
import { assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
let x;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const SIZES = [[900, 600], [1440, 900]];

// Instants on the day the test runs (and the day after), in the page's own zone.
const today = new Date();
const at = (hour, minute = 0, days = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, hour, minute).getTime();
const when = (ms) => {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getDate() === today.getDate() ? 'today' : `${two(d.getMonth() + 1)}-${two(d.getDate())}`} ${two(d.getHours())}:${two(d.getMinutes())}`;
};
// The time `hhmm` on `day`, as `when` reads it.
const onDay = (day, hhmm) => {
  const [h, m] = hhmm.split(':').map(Number);
  return when(new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m).getTime());
};

const box = (label) => `aside.panel input[aria-label="${label}"]`;
const boxes = (side) => exec((s) => ['Часы', 'Минуты'].map((l) => document.querySelector(`aside.panel input[aria-label="${l} «${s}»"]`)?.value).join(':'), side);
// What the boxes of `side` hold once they show `time`: X keys reach the page a moment after
// they are sent, later on a busy machine. What they hold after a while if they never do.
const heldAs = (side, time) => waitFor(async () => (await boxes(side)) === time && time, `the boxes «${side}» show ${time}`, 3000)
  .catch(() => boxes(side));

// Opens the task's panel from the task list, unless it is open already; keys that went astray
// in a case before may have left another screen or pop-up up.
async function openPanel(title) {
  if (await exec((t) => document.querySelector('aside.panel input[aria-label="Название задачи"]')?.value === t, title)) return;
  for (let i = 0; i < 3 && (await exec(() => !!document.querySelector('aside.panel, [role="dialog"], [role="menu"]'))); i++) {
    await exec(() => document.activeElement?.blur());
    x.key('Escape');
    await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'Escape closes the panel', 2000).catch(() => {});
  }
  await program.goTo('Задачи');
  await waitFor(() => exec((t) => {
    const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row?.click();
    return document.querySelector('aside.panel input[aria-label="Название задачи"]')?.value === t;
  }, title), `the panel opens on ${title}`);
}

// Presses the date field of `side`, then the day `days` after today in its month sheet;
// resolves to that day. Its today is read as the sheet shows it, not at the start of the
// run, which may have been the day before.
async function pickDay(side, days) {
  x.click(await x.pointOf(`aside.panel button[aria-label="Дата «${side}»"]`));
  const picked = await waitFor(async () => {
    const now = new Date();
    // Where today is the sheet's last day, the day as far before it stands in.
    const shown = await exec((n) => {
      const all = [...document.querySelectorAll('.datepop .dp-day')];
      const today = all.findIndex((b) => b.classList.contains('today'));
      const offset = today >= 0 && !all[today + n] ? -n : n;
      const day = all[today + offset];
      day?.setAttribute('data-e2e', 'pick');
      return day ? { date: Number(day.textContent), offset } : null;
    }, days);
    const day = shown && new Date(now.getFullYear(), now.getMonth(), now.getDate() + shown.offset);
    return shown?.date === day?.getDate() && day;
  }, 'the month sheet shows today');
  x.click(await x.pointOf('.datepop [data-e2e="pick"]'));
  await waitFor(() => exec(() => !document.querySelector('.datepop')), 'the pick closes the month sheet');
  return picked;
}

// The point of the pair's colon, between its two boxes, where no box is; a few pixels
// wide, so it is read once the panel stands still.
const colonOf = (side) => x.steady(() => exec((s) => {
  const h = document.querySelector(`aside.panel input[aria-label="Часы «${s}»"]`).getBoundingClientRect();
  const m = document.querySelector(`aside.panel input[aria-label="Минуты «${s}»"]`).getBoundingClientRect();
  return { x: Math.round((h.right + m.left) / 2), y: Math.round(h.top + h.height / 2) };
}, side), `the colon of «${side}» stands still`);
// A point on the frame just above the hours box, inside the pair's border.
const frameOf = (side) => x.steady(() => exec((s) => {
  const hours = document.querySelector(`aside.panel input[aria-label="Часы «${s}»"]`);
  const h = hours.getBoundingClientRect();
  const frame = hours.parentElement.getBoundingClientRect();
  return { x: Math.round(h.left + h.width / 2), y: Math.round((frame.top + h.top) / 2) };
}, side), `the frame of «${side}» stands still`);

// Presses `point` and waits for the box `label` to take the focus, as a person sees it light
// up before typing: X presses and keys reach the page by separate queues, and on a busy
// machine a key sent just after the press overtook it and went astray.
async function pressInto(point, label) {
  x.click(point);
  await waitFor(() => exec((l) => document.activeElement?.getAttribute('aria-label') === l, label), `the press focuses ${label}`, 3000);
}

// Keys as a person presses them: «⇥» is a Tab.
function press(keys) {
  for (const part of keys.split(/(⇥)/).filter(Boolean)) {
    if (part === '⇥') x.key('Tab');
    else x.type(part);
  }
}

const ENDINGS = {
  'Tab': async () => x.key('Tab'),
  'Enter': async () => x.key('Return'),
  'a click elsewhere': async () => x.click(await x.pointOf('aside.panel .pn-row .label')),
  'a date picked after': async () => pickDay('с', 1),
};

// The task's start as saved, once it is no longer `before`; what it is after a wait otherwise.
async function savedStart(id, before) {
  const read = async () => (await call('task', { id })).schedule.start_at ?? null;
  const start = await waitFor(async () => {
    const now = await read();
    return now !== before && now;
  }, 'a time is saved', 3000).catch(read);
  return start === null ? 'nothing' : when(start);
}

test('each way of typing a time, with each way of leaving it, saves the time typed', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize(SIZES[0]);
  x = await new XInput(program).attach();
  const stored = { kind: 'interval', start_at: at(15, 30), end_at: at(16, 30) };
  const task = await program.createTask('Созвон', stored);
  await program.goTo('Задачи');
  await openPanel('Созвон');

  const ways = [['1615', '16:15'], ['16:15', '16:15'], ['16.15', '16:15'], ['16⇥15', '16:15'], ['9⇥5', '09:05'], ['10⇥00', '10:00']];
  const seen = [];
  const wanted = [];
  for (const [ending, leave] of Object.entries(ENDINGS)) {
    for (const [keys, time] of ways) {
      await call('task_set_schedule', { id: task.id, schedule: stored });
      await openPanel('Созвон');
      await waitFor(async () => (await boxes('с')) === '15:30', `the panel shows 15:30 before ${keys}`);
      await pressInto(await x.pointOf(box('Часы «с»')), 'Часы «с»');
      press(keys);
      // What comes next comes once the boxes show what was typed, as a person sees it before
      // going on; a key lost on the way still shows in the time saved.
      await waitFor(async () => (await boxes('с')) === time, `the boxes show ${time} after ${keys}`, 3000).catch(() => {});
      const picked = await leave();
      const saved = await savedStart(task.id, stored.start_at);
      console.log(`     ${keys}, then ${ending} → ${saved}`);
      seen.push({ keys, ending, saved });
      wanted.push({ keys, ending, saved: picked ? onDay(picked, time) : `today ${time}` });
      await exec(() => document.activeElement?.blur());
    }
  }
  assertEqual(seen, wanted, 'every typed time is the time saved, whatever comes next');
}, { timeoutMs: 240000 });

test('a press anywhere on the pair, off its digits, puts the typing in the hours', async () => {
  const stored = { kind: 'interval', start_at: at(15, 30), end_at: at(16, 30) };
  const task = await program.createTask('Планёрка', stored);
  const seen = [];
  for (const size of SIZES) {
    await program.resize(size);
    x = await new XInput(program).attach();
    await openPanel('Планёрка');
    for (const [where, pointOf] of [['the colon', colonOf], ['the frame above the hours', frameOf]]) {
      await call('task_set_schedule', { id: task.id, schedule: stored });
      await openPanel('Планёрка');
      await waitFor(async () => (await boxes('с')) === '15:30', 'the panel shows 15:30');
      x.click(await pointOf('с'));
      const focusedNow = () => exec(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
      const focused = await waitFor(async () => (await focusedNow()) === 'Часы «с»' && 'Часы «с»', 'the press focuses the hours', 3000)
        .catch(focusedNow);
      press('0700');
      x.key('Tab');
      const saved = await savedStart(task.id, stored.start_at);
      console.log(`     at ${size.join('×')} a press on ${where} focuses ${focused}; 0700, Tab → ${saved}`);
      seen.push({ size, where, focused, saved });
      await exec(() => document.activeElement?.blur());
    }
  }
  assertEqual(seen, SIZES.flatMap((size) => ['the colon', 'the frame above the hours'].map((where) => ({ size, where, focused: 'Часы «с»', saved: 'today 07:00' }))),
    'a press on the pair off its boxes starts in the hours, and the time typed is saved');
});

test('a time typed before the row has a date is kept when the date is picked, and one typed just after a pick is saved', async () => {
  const seen = [];
  const wanted = [];
  for (const size of SIZES) {
    await program.resize(size);
    x = await new XInput(program).attach();
    const [w] = size;

    // Typed first, the date picked after: «с» on a task with no date at all.
    const first = await program.createTask(`Без даты ${w}`);
    await openPanel(`Без даты ${w}`);
    await pressInto(await x.pointOf(box('Часы «с»')), 'Часы «с»');
    press('1445');
    x.key('Tab');
    const held = await heldAs('с', '14:45');
    await shot(program.browser, `typed-times-held-${w}x${size[1]}`);
    await darkShot(program.browser, `typed-times-held-${w}x${size[1]}-dark`);
    const startDay = await pickDay('с', 0);
    const start = await savedStart(first.id, null);
    console.log(`     at ${size.join('×')} 1445 before the «с» date: the boxes held ${held}, saved ${start}`);
    seen.push({ size, side: 'с', held, saved: start });
    wanted.push({ size, side: 'с', held: '14:45', saved: onDay(startDay, '14:45') });

    // The same in «до»: a deadline at the typed time.
    const deadline = await program.createTask(`Срок ${w}`);
    await openPanel(`Срок ${w}`);
    await pressInto(await x.pointOf(box('Часы «до»')), 'Часы «до»');
    press('16:15');
    x.key('Return');
    const heldEnd = await heldAs('до', '16:15');
    const endDay = await pickDay('до', 0);
    const end = await waitFor(async () => (await call('task', { id: deadline.id })).schedule.end_at, 'the deadline is saved', 3000).catch(() => null);
    const savedEnd = end ? when(end) : 'nothing';
    console.log(`     at ${size.join('×')} 16:15 before the «до» date: the boxes held ${heldEnd}, saved ${savedEnd}`);
    seen.push({ size, side: 'до', held: heldEnd, saved: savedEnd });
    wanted.push({ size, side: 'до', held: '16:15', saved: onDay(endDay, '16:15') });

    // The date picked first, and the time typed at once, before the pick is read back.
    const later = await program.createTask(`Сначала дата ${w}`);
    await openPanel(`Сначала дата ${w}`);
    // The colon is found before the pick, so that the keys follow the pick at once.
    const colon = await colonOf('с');
    const laterDay = await pickDay('с', 1);
    const picked = new Date(laterDay.getFullYear(), laterDay.getMonth(), laterDay.getDate(), 9).getTime();
    await pressInto(colon, 'Часы «с»');
    press('0930');
    x.key('Tab');
    const after = await waitFor(async () => {
      const s = (await call('task', { id: later.id })).schedule;
      return s.start_at && s.start_at !== picked && s.start_at;
    }, 'the typed time is saved', 3000).catch(async () => (await call('task', { id: later.id })).schedule.start_at ?? null);
    const savedAfter = after ? when(after) : 'nothing';
    console.log(`     at ${size.join('×')} the «с» date, then 0930 → ${savedAfter}`);
    seen.push({ size, side: 'с after a pick', held: null, saved: savedAfter });
    wanted.push({ size, side: 'с after a pick', held: null, saved: onDay(laterDay, '09:30') });
    await exec(() => document.activeElement?.blur());
  }
  assertEqual(seen, wanted, 'a time typed before or just after the date is picked is the time saved');
});
