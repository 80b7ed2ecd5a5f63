// What a person meets in the first hour, driven with real X input where WebDriver's own
// would hide the fault: a time typed into the hours box of the task panel and of the
// schedule editor is the time saved and stays in the boxes until it is read back, a double
// click on a repeating task's block in the Timeline opens the series' panel with no
// new-task draft left under it, and the form for a past session offers a span that can be
// added at the time of day the test runs and keeps a refused one with the core's reason.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
let x;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const SIZES = [[900, 600], [1440, 900]];
const shots = async (name, [w, h]) => {
  await shotOf(program.browser, `first-hour-${name}-${w}x${h}`);
  await darkShotOf(program.browser, `first-hour-${name}-${w}x${h}-dark`);
};

// A time of day on the day of `base`.
const onDayOf = (base) => (hour, minute = 0) => new Date(base.getFullYear(), base.getMonth(), base.getDate(), hour, minute).getTime();
// Where the first cases place their tasks: the panel and the Timeline show whatever day they hold.
const at = onDayOf(new Date());
const clock = (ms) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;

async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const target = [...document.querySelectorAll(`${s} button`)].find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    target?.click();
    return !!target;
  }, scope, text), `the button ${text} in ${scope}`);
}

const HOURS_FROM = 'aside.panel input[aria-label="Часы «с»"]';
const timeBoxes = () => exec(() => ['Часы «с»', 'Минуты «с»'].map((l) => document.querySelector(`aside.panel input[aria-label="${l}"]`)?.value));
// The pair as each frame draws it, from now until pairDrawn reads it: a time shown for a
// frame or two between the save and the read-back is seen only this way.
const watchPair = () => exec(() => {
  const seen = [];
  window.__pairDrawn = seen;
  const sample = () => {
    if (window.__pairDrawn !== seen) return;
    const shown = ['Часы «с»', 'Минуты «с»'].map((l) => document.querySelector(`aside.panel input[aria-label="${l}"]`)?.value).join(':');
    if (seen.at(-1) !== shown) seen.push(shown);
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
});
const pairDrawn = () => exec(() => {
  const seen = window.__pairDrawn;
  window.__pairDrawn = null;
  return seen;
});

// Longer than the default: a case whose save never comes waits it out, and there are six.
test('a time typed into the hours box of the panel and of the schedule editor is the time saved', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize(SIZES[0]);
  x = await new XInput(program).attach();
  const task = await program.createTask('Созвон', { kind: 'interval', start_at: at(10), end_at: at(11) });
  await program.goTo('Задачи');
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === 'Созвон');
    row?.click();
    return !!document.querySelector('aside.panel input[aria-label="Часы «с»"]');
  }), 'the panel opens on the task');

  const cases = [['16:15', '16:15'], ['1615', '16:15'], ['1530', '15:30']];
  const saved = [];
  for (const [typed] of cases) {
    await call('task_set_schedule', { id: task.id, schedule: { kind: 'interval', start_at: at(10), end_at: at(11) } });
    await waitFor(async () => JSON.stringify(await timeBoxes()) === '["10","00"]', `the panel shows 10:00 before ${typed}`);
    x.click(await x.pointOf(HOURS_FROM));
    await watchPair();
    x.type(typed);
    x.key('Tab');
    const start = await waitFor(async () => {
      const now = (await call('task', { id: task.id })).schedule.start_at;
      return now !== at(10) && now;
    }, `typing ${typed} saves a time`, 3000).catch(() => null);
    const kept = start === null ? 'nothing' : clock(start);
    // The boxes follow once the panel has read the saved task again.
    const boxes = await waitFor(async () => {
      const shown = (await timeBoxes()).join(':');
      return shown === kept && shown;
    }, 'the boxes show the saved time', 3000).catch(async () => (await timeBoxes()).join(':'));
    const drawn = (await pairDrawn()) ?? ['no frames seen'];
    // Once the typed time is in the boxes, no frame shows another before the saved one.
    const since = drawn.indexOf(kept);
    const between = since < 0 ? drawn : drawn.slice(since).filter((shown) => shown !== kept);
    saved.push({ typed, saved: kept, boxes, between });
    console.log(`     ${typed}, Tab → saved ${saved.at(-1).saved}, the boxes show ${saved.at(-1).boxes}, frame by frame ${drawn.join(' → ')}`);
    // Whatever the pair still holds is left behind before the next case.
    await exec(() => document.activeElement?.blur());
  }
  // A key the hours cannot hold is refused where it was typed and leaves the saved time.
  const refusals = [];
  for (const size of SIZES) {
    await program.resize(size);
    x = await new XInput(program).attach();
    await call('task_set_schedule', { id: task.id, schedule: { kind: 'interval', start_at: at(15, 30), end_at: at(16, 30) } });
    await waitFor(async () => JSON.stringify(await timeBoxes()) === '["15","30"]', 'the panel shows 15:30');
    x.click(await x.pointOf(HOURS_FROM));
    x.type('x');
    const read = () => exec((s) => {
      const box = document.querySelector(s);
      return { value: box.value, invalid: box.getAttribute('aria-invalid'), focused: document.activeElement === box, tint: getComputedStyle(box).backgroundColor };
    }, HOURS_FROM);
    const refused = await waitFor(async () => {
      const now = await read();
      return (now.invalid || now.value !== '15') && now;
    }, 'the hours box answers the key', 3000).catch(read);
    await shots('typed-time', size);
    x.key('Escape');
    await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'Escape closes the panel');
    const start = clock((await call('task', { id: task.id })).schedule.start_at);
    console.log(`     at ${size.join('×')} x typed over the hours: ${JSON.stringify(refused)}, then saved ${start}`);
    refusals.push({ value: refused.value, invalid: refused.invalid, focused: refused.focused, unchanged: start === '15:30' });
    await waitFor(() => exec(() => {
      const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === 'Созвон');
      row?.click();
      return !!document.querySelector('aside.panel input[aria-label="Часы «с»"]');
    }), 'the panel opens again');
  }

  // The same pair in the schedule editor the task menu opens.
  await exec(() => document.activeElement?.blur());
  x.key('Escape');
  await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'Escape closes the panel');
  const EDITOR = '[role="menu"][aria-label="Когда"]';
  const inEditor = [];
  for (const [typed] of cases) {
    await call('task_set_schedule', { id: task.id, schedule: { kind: 'interval', start_at: at(10), end_at: at(11) } });
    await waitFor(() => exec(() => {
      const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === 'Созвон');
      const r = row?.getBoundingClientRect();
      row?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));
      return !!row;
    }), 'the task menu opens');
    await waitFor(() => exec(() => {
      const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent.includes('Запланировать'));
      item?.click();
      return !!item;
    }), 'the menu offers Запланировать…');
    await waitFor(() => exec((s) => document.querySelector(`${s} input[aria-label="Часы «с»"]`)?.value === '10', EDITOR), 'the editor shows 10:00');
    x.click(await x.pointOf(`${EDITOR} input[aria-label="Часы «с»"]`));
    x.type(typed);
    x.key('Tab');
    const start = await waitFor(async () => {
      const now = (await call('task', { id: task.id })).schedule.start_at;
      return now !== at(10) && now;
    }, `typing ${typed} in the editor saves a time`, 3000).catch(() => null);
    inEditor.push({ typed, saved: start === null ? 'nothing' : clock(start) });
    console.log(`     in the editor ${typed}, Tab → saved ${inEditor.at(-1).saved}`);
    await exec(() => document.activeElement?.blur());
    x.key('Escape');
    await waitFor(() => exec((s) => !document.querySelector(s), EDITOR), 'Escape closes the editor');
  }
  assertEqual(saved, cases.map(([typed, want]) => ({ typed, saved: want, boxes: want, between: [] })),
    'each typed time is the time saved, and the boxes hold it until the saved one is read back');
  assertEqual(inEditor, cases.map(([typed, want]) => ({ typed, saved: want })), 'each time typed in the schedule editor is the time saved');
  assertEqual(refusals, SIZES.map(() => ({ value: '15', invalid: 'true', focused: true, unchanged: true })),
    'an x over the hours is refused in the box, marked, and saves nothing');
}, { timeoutMs: 150000 });

test('a double click on a repeating task\'s block opens the series\' panel and drafts nothing under it', async () => {
  const task = await program.createTask('Планёрка', { kind: 'interval', start_at: at(12), end_at: at(13) });
  await call('task_set_recurrence', { taskId: task.id, rrule: 'FREQ=DAILY', timezone: zone });
  // A panel the case before left open (when it failed) would be taken for the series'.
  for (let i = 0; i < 3 && (await exec(() => !!document.querySelector('aside.panel'))); i++) {
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'Escape closes the panel', 2000).catch(() => {});
  }
  await program.goTo('Timeline');
  const seen = [];
  for (const size of SIZES) {
    await program.resize(size);
    await clickText('.timeline .head', '7 дней');
    x = await new XInput(program).attach();
    await waitFor(() => exec(() => {
      const block = [...document.querySelectorAll('.tv-col.today .tv-b.item')].find((b) => b.querySelector('.nm')?.textContent === 'Планёрка');
      block?.scrollIntoView({ block: 'center' });
      block?.setAttribute('data-e2e', 'occurrence');
      return !!block;
    }), 'today\'s occurrence shows');
    // The week may still be scrolling to the hour or gliding to the new days when it opens:
    // a double click aimed at a block on the move lands on an empty hour, which drafts a
    // task there by design. A busy machine draws few frames, so two reads that agree while
    // a glide still runs do not tell it rests: no animation may run either.
    let last = null;
    await waitFor(async () => {
      const box = await exec(() => {
        const moving = document.getAnimations().some((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
        const r = document.querySelector('[data-e2e="occurrence"]')?.getBoundingClientRect();
        return r && !moving ? `${Math.round(r.left)},${Math.round(r.top)}` : null;
      });
      const still = box !== null && box === last;
      last = box;
      return still;
    }, 'the occurrence rests', 10000, 200);
    x.click(await x.pointOf('[data-e2e="occurrence"]', 12), 2);
    await waitFor(() => exec(() => document.querySelector('aside.panel input[aria-label="Название задачи"]')?.value === 'Планёрка'), 'the series\' panel opens');
    await shots('occurrence-open', size);
    const after = await exec(() => {
      const draft = document.querySelector('input[aria-label="Название новой задачи"]');
      const focused = document.activeElement;
      return {
        draft: draft ? { focused: draft === focused } : null,
        focusInPanel: !!focused?.closest('aside.panel'),
        focused: focused ? `${focused.tagName.toLowerCase()}${focused.getAttribute('aria-label') ? `[${focused.getAttribute('aria-label')}]` : ''}.${focused.className}` : null,
      };
    });
    console.log(`     at ${size.join('×')}: ${JSON.stringify(after)}`);
    seen.push(after);
    // A draft left open takes the first Escape for itself.
    for (let i = 0; i < 2 && (await exec(() => !!document.querySelector('aside.panel'))); i++) {
      x.key('Escape');
      await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'Escape closes the panel', 2000).catch(() => {});
    }
  }
  for (const after of seen) {
    assertEqual(after.draft, null, 'no new-task draft is left under the panel');
    assert(after.focusInPanel, `the keyboard focus is in the series' panel, got ${after.focused}`);
  }
});

// The span the form must offer at `now`: the evening's 18:30–19:15 once it is over, else
// the 45 minutes up to the last whole 5 minutes, not before midnight.
function offeredAt(now) {
  const minutes = now.getHours() * 60 + now.getMinutes();
  if (minutes >= 19 * 60 + 15) return ['18:30', '19:15'];
  const end = minutes - (minutes % 5);
  const text = (m) => `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
  return [text(Math.max(0, end - 45)), text(end)];
}

test('the form for a past session offers a span that «Добавить» adds, and keeps a refused one with the core\'s reason', async () => {
  await program.goTo('Фокус');
  const seen = [];
  const refusals = [];
  const reasons = [];
  for (const size of SIZES) {
    await program.resize(size);
    const openedFrom = new Date();
    const before = offeredAt(openedFrom);
    await clickText('.fs-today', 'Добавить сессию');
    const offered = await waitFor(() => exec(() => {
      const form = document.querySelector('section[aria-label="Сессия задним числом"]');
      return form && ['Начало', 'Конец'].map((l) => form.querySelector(`input[aria-label="${l}"]`).value);
    }), 'the form opens');
    const openedBy = new Date();
    const after = offeredAt(openedBy);
    // The form's day is the page's today as it opened, between the two reads: the one whose
    // span it offers, so that a run passing midnight looks for the session where it went.
    const onDay = onDayOf(offered.join() === after.join() ? openedBy : openedFrom);
    await shots('past-session', size);
    console.log(`     at ${size.join('×')}, ${clock(Date.now())}: the form offers ${offered.join('–')}`);
    const sessions = () => call('focus_sessions', { fromMs: onDay(0), toMs: onDay(24) - 1, timezone: zone });
    const count = (await sessions()).length;
    // In the first minutes after midnight the span up to now is empty: the form offers it
    // and waits for a span with a length.
    if (offered[0] === offered[1]) {
      const disabled = await exec(() => [...document.querySelectorAll('section[aria-label="Сессия задним числом"] button')]
        .find((b) => b.textContent.trim() === 'Добавить')?.disabled);
      seen.push({ offered, want: [before, after], kept: disabled === true, formClosed: true });
      await clickText('section[aria-label="Сессия задним числом"]', 'Отмена');
      continue;
    }
    await clickText('section[aria-label="Сессия задним числом"]', 'Добавить');
    // The form closes once the session is stored, or stays while the refusal shows: wait for
    // the one or the other before reading what was stored.
    await waitFor(() => exec(() => !document.querySelector('section[aria-label="Сессия задним числом"]')
      || !!document.querySelector('[role="alert"]')), 'the form closes or a refusal shows', 15000).catch(() => null);
    const added = await waitFor(async () => {
      const list = await sessions();
      return list.length > count && list;
    }, '«Добавить» adds the session', 5000).catch(() => null);
    const [h1, m1] = offered[0].split(':').map(Number);
    const [h2, m2] = offered[1].split(':').map(Number);
    const kept = !!added?.some((s) => s.startedAt === onDay(h1, m1) && s.endedAt === onDay(h2, m2));
    const left = await exec(() => document.querySelector('section[aria-label="Сессия задним числом"]')?.parentElement?.textContent ?? null);
    if (left !== null) {
      console.log(`     the form stays: ${left}`);
      await clickText('section[aria-label="Сессия задним числом"]', 'Отмена');
    }
    seen.push({ offered, want: [before, after], kept, formClosed: left === null });

    // A span the core refuses, one that begins in the future: the form stays, and the
    // core's own reason shows in it, by its buttons, drawn and not covered.
    if (Date.now() >= onDay(23, 56)) {
      console.log('     too late in the day for a session that begins in the future');
      continue;
    }
    // The core's own words for it, asked of the command itself: the form shows them as they are.
    const reason = await program.invoke('focus_session_add', { kind: 'focus', startedAt: onDay(23, 58), endedAt: onDay(23, 59), taskId: null, note: null });
    await clickText('.fs-today', 'Добавить сессию');
    for (const [label, value] of [['Начало', '23:58'], ['Конец', '23:59']]) {
      await waitFor(() => exec((l, v) => {
        const field = document.querySelector(`section[aria-label="Сессия задним числом"] input[aria-label="${l}"]`);
        if (field && field.value !== v) {
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, v);
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
        return field?.value === v;
      }, label, value), `the form takes ${value} as ${label}`);
    }
    x = await new XInput(program).attach();
    x.click(await x.pointOf('section[aria-label="Сессия задним числом"] .acts button:last-child'));
    const shown = await waitFor(() => exec(() => {
      const alert = document.querySelector('[role="alert"]');
      const form = document.querySelector('section[aria-label="Сессия задним числом"]');
      if (!alert || !form) return null;
      const r = alert.getBoundingClientRect();
      const f = form.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const buttons = form.querySelector('.acts').getBoundingClientRect();
      return {
        text: alert.textContent,
        inForm: form.contains(alert) && r.left >= f.left && r.right <= f.right && r.top >= f.top && r.bottom <= f.bottom,
        aboveButtons: r.bottom <= buttons.top && buttons.top - r.bottom < 24,
        drawn: r.width > 0 && r.height > 0 && !!top && alert.contains(top),
      };
    }), 'a refusal shows', 5000).catch(() => null);
    await shots('past-session-refused', size);
    console.log(`     at ${size.join('×')} a session at 23:58 is refused: ${JSON.stringify(shown)}`);
    // In one key order, as the driver may hand the keys back in another.
    refusals.push({ size, shown: shown && { text: shown.text, inForm: shown.inForm, aboveButtons: shown.aboveButtons, drawn: shown.drawn } });
    await clickText('section[aria-label="Сессия задним числом"]', 'Отмена');
    const text = typeof reason.error === 'string' ? reason.error : reason.error?.message;
    if (!reason.ok) reasons.push({ size, shown: { text, inForm: true, aboveButtons: true, drawn: true } });
    else console.log(`     the core took a session at 23:58: ${JSON.stringify(reason.value)}`);
  }
  for (const { offered, want, kept, formClosed } of seen) {
    // The minute may turn between the two readings of the clock.
    assert(want.some((w) => JSON.stringify(w) === JSON.stringify(offered)), `the form offers ${JSON.stringify(want[0])} or ${JSON.stringify(want[1])}, got ${JSON.stringify(offered)}`);
    assert(kept && formClosed, offered[0] === offered[1] ? `«Добавить» waits for a span with a length, offered ${offered.join('–')}`
      : `«Добавить» keeps ${offered.join('–')} and closes the form`);
  }
  assertEqual(refusals, reasons, 'a refused session stays in the form with the core\'s reason drawn by its buttons');
});
