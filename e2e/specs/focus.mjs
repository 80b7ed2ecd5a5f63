// The Focus screen through the real program, as a new user would use it: a session
// started on the screen, the main window closed and the small always-on-top window
// showing the running time, pause and resume from it, the stop with a note for the
// time, history and totals, a meditation, the CSV file, and a restart that keeps it all.
//
// The save dialog of the CSV export is answered by PLAVO_E2E_SAVE_PATH (see habits.mjs).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { shot } from '../lib/shots.mjs';
import { TrayHost } from '../lib/trayHost.mjs';

let program;
let mainHandle;
// Closing the main window only hides it while a tray host can bring it back.
const host = new TrayHost();
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});
cleanup(() => host.stop());

const $ = (sel) => program.browser.$(sel);
const exec = (fn, ...args) => program.browser.execute(fn, ...args);

const call = (command, args) => program.call(command, args);

const goTo = (title) => program.goTo(title);

// Clicks the button whose text or accessible name is `text`, inside `scope` (a selector).
async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const button = [...document.querySelectorAll(`${s} button, ${s} [role="menuitem"], ${s} [role="tab"], ${s} [role="radio"]`)]
      .find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
}

const running = () => call('focus_running');
const dayWindow = () => {
  const from = new Date(); from.setHours(0, 0, 0, 0);
  const to = new Date(from); to.setDate(to.getDate() + 1);
  return { fromMs: from.getTime(), toMs: to.getTime() - 1, timezone: Intl.DateTimeFormat().resolvedOptions().timeZone };
};
const miniExists = async () => (await program.invoke('plugin:window|is_visible', { label: 'focus-mini' })).ok;
const csvFile = () => path.join(program.home, 'focus-export.csv');

// The WebDriver handle of the mini page, while the window exists.
async function miniHandle() {
  for (const handle of await program.browser.getWindowHandles()) {
    await program.browser.switchToWindow(handle);
    const label = await exec(() => window.__PLAVO__?.label ?? location.pathname);
    if (label === 'focus-mini' || label === '/mini.html') return handle;
  }
  await program.browser.switchToWindow(mainHandle);
  return null;
}

test('a new user starts a focus session on the Фокус screen', async () => {
  await host.start();
  program = new Program();
  program.env.PLAVO_E2E_SAVE_PATH = csvFile();
  await program.start();
  mainHandle = await program.browser.getWindowHandle();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await goTo('Фокус');
  await waitFor(() => exec(() => !!document.querySelector('section[aria-label="Таймер"]')), 'the timer shows');
  assertEqual(await running(), null, 'nothing runs at first');
  await clickText('section[aria-label="Таймер"]', 'Старт');
  const session = await waitFor(running, 'the session starts');
  assertEqual(session.kind, 'focus', 'kind');
  assertEqual(session.endedAt, null, 'no end while it runs');
  // The clock counts on the screen and the sidebar pill shows the session.
  const first = await exec(() => document.querySelector('[role="timer"]').textContent);
  await waitFor(async () => (await exec(() => document.querySelector('[role="timer"]').textContent)) !== first, 'the clock ticks', 4000);
  assert(await exec(() => !!document.querySelector('nav[aria-label="Разделы"] .clock')), 'the session pill beside Фокус');
  await shot(program.browser, 'focus-running');
});

test('closing the main window shows the mini window on top with the running time', async () => {
  assertEqual(await miniExists(), false, 'no mini window while the main window is on screen');
  await exec(() => {
    [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Закрыть' || b.title === 'Закрыть').click();
  });
  await waitFor(async () => (await program.visibility()) === 'hidden', 'the main window hides');
  await waitFor(miniExists, 'the mini window appears', 10000);
  assertEqual(await call('plugin:window|title', { label: 'focus-mini' }), 'Plavo — Фокус', 'its title');
  assertEqual(await call('plugin:window|is_focused', { label: 'focus-mini' }), false, 'it takes no keyboard focus');

  // A task title longer than the pill holds: paused, it must give way to « · пауза».
  const cable = await call('task_create', { task: {
    title: 'Купить кабель для зарядки ноутбука', description: null, folderId: null, parentId: null, schedule: null,
    importance: null, color: null, showInCalendar: null, position: null,
  } });
  await call('focus_session_update', { id: (await running()).id, patch: { taskId: cable.id } });
  const handle = await waitFor(miniHandle, 'the mini page is reachable');
  await program.browser.switchToWindow(handle);
  await waitFor(() => exec(() => /^\d\d:\d\d/.test(document.querySelector('#pill .clock')?.textContent ?? '')), 'the mini clock shows the time');
  await shot(program.browser, 'focus-mini');

  // The pause button's tip, as drawn over the pill: its text and box, and the button's box.
  const pauseTip = () => exec(() => {
    const tip = document.querySelector('[role="tooltip"]');
    const b = document.querySelector('.act.pause').getBoundingClientRect();
    if (!tip || tip.hidden || !tip.getClientRects().length) return null;
    const r = tip.getBoundingClientRect();
    return {
      text: tip.textContent, label: document.querySelector('.act.pause').getAttribute('aria-label'),
      tip: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, button: { left: b.left, top: b.top, bottom: b.bottom },
      win: { w: window.innerWidth, h: window.innerHeight },
    };
  });
  await waitFor(() => exec(() => document.querySelector('#pill .name')?.textContent.startsWith('Купить кабель')), 'the pill names the task');
  await (await $('.act.pause')).moveTo();
  const before = await waitFor(pauseTip, 'the pause button\'s tip shows');
  assertEqual(before.text, 'Пауза', 'the tip names the button');
  await (await $('.act.pause')).click();
  await program.browser.switchToWindow(mainHandle);
  await waitFor(async () => (await running())?.pausedAt !== null, 'the mini window pauses the session');
  await program.browser.switchToWindow(handle);
  await waitFor(() => exec(() => document.querySelector('#pill').classList.contains('paused')), 'the pill shows the pause');
  await shot(program.browser, 'focus-mini-paused');
  // The pointer still rests on the button: its tip tells the new state, beside it in the window.
  const after = await waitFor(pauseTip, 'the tip over the resting pointer');
  assertEqual([after.label, after.text], ['Продолжить', 'Продолжить'], 'right after the click the tip reads as the button now does');
  const { tip, button, win } = after;
  assert(tip.left >= 0 && tip.top >= 0 && tip.right <= win.w && tip.bottom <= win.h, `the tip lies inside the ${win.w}×${win.h} window: ${JSON.stringify(after)}`);
  assert(tip.bottom <= button.top + 0.5, `the tip stands above the button, not over it: ${JSON.stringify(after)}`);
  // The paused state shows whole: the mark after the cut title, and neither it nor the clock under the tip.
  const texts = await exec(() => {
    const box = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const r = range.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const name = document.querySelector('#pill .name');
    const title = name.querySelector('.title');
    return {
      name: name.textContent, nameBox: name.getBoundingClientRect().toJSON(), cut: title.scrollWidth > title.clientWidth,
      mark: box(name.querySelector('.mark')), title: box(title), clock: box(document.querySelector('#pill .clock')),
    };
  });
  assertEqual(texts.name, 'Купить кабель для зарядки ноутбука · пауза', 'the paused name');
  assert(texts.cut, `the long title is cut: ${JSON.stringify(texts)}`);
  assert(texts.mark.right <= texts.nameBox.right + 0.5 && texts.mark.left >= texts.nameBox.left, `« · пауза» shows inside the name's box: ${JSON.stringify(texts)}`);
  const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
  for (const part of ['mark', 'clock']) assert(apart(tip, texts[part]), `the tip leaves the ${part} readable: ${JSON.stringify({ tip, ...texts })}`);
  const frozen = await exec(() => document.querySelector('#pill .clock').textContent);
  await new Promise((r) => setTimeout(r, 1500));
  assertEqual(await exec(() => document.querySelector('#pill .clock').textContent), frozen, 'a paused clock stands still');
  await (await $('.act.pause')).click();
  await program.browser.switchToWindow(mainHandle);
  await waitFor(async () => (await running())?.pausedAt === null, 'the mini window resumes the session');
  assert((await running()).pausedMs > 0, 'the pause is counted');
  // The later checks count this session as one without a task.
  await call('focus_session_update', { id: (await running()).id, patch: { taskId: null } });
  assertEqual(await miniExists(), true, 'the mini window stays while the session runs');
});

test('showing the main window again removes the mini window and keeps its place', async () => {
  const later = await program.startAgain();
  assertEqual(later, { code: 0, signal: null }, 'second start exit');
  await waitFor(async () => (await program.visibility()) === 'visible', 'the main window shows again');
  await waitFor(async () => !(await miniExists()), 'the mini window goes');
  const at = await call('settings_get', { key: 'notify.focusMiniAt' });
  assert(/^-?\d+,-?\d+$/.test(at ?? ''), `its position is kept (${at})`);
});

test('stopping names the time, and history and totals show it', async () => {
  await waitFor(() => exec(() => !!document.querySelector('section[aria-label="Таймер"]')), 'the timer shows');
  await clickText('section[aria-label="Таймер"]', 'Стоп');
  await waitFor(async () => (await running()) === null, 'the session stops');
  const note = await $('section[aria-label="Итог сессии"] textarea[aria-label="Пометка"]');
  await note.waitForDisplayed({ timeout: 5000 });
  await note.click();
  await note.setValue('Чтение статьи');
  await clickText('section[aria-label="Итог сессии"]', 'Сохранить');

  const day = dayWindow();
  const sessions = await waitFor(async () => {
    const list = await call('focus_sessions', day);
    return list.length === 1 && list[0].note === 'Чтение статьи' && list;
  }, 'the note is saved on the session');
  const [done] = sessions;
  assert(done.durationMs >= 0 && done.endedAt !== null, 'a finished session');
  assertEqual(done.durationMs, done.endedAt - done.startedAt - done.pausedMs, 'duration leaves the pause out');
  const totals = await call('focus_task_totals', day);
  assertEqual(totals.map((t) => [t.title, t.kind]), [['Чтение статьи', 'focus']], 'the note titles the totals row');

  await waitFor(() => exec(() => document.querySelector('section[aria-label="Сегодня"]')?.textContent.includes('Чтение статьи')),
    'the session is listed under Сегодня');
  await exec(() => {
    const b = [...document.querySelectorAll('button, [role="menuitem"], [role="tab"], [role="radio"]')]
      .find((x) => x.textContent.trim() === 'История и статистика');
    b.click();
  });
  await waitFor(() => exec(() => document.querySelector('section[aria-label="История"]')?.textContent.includes('Чтение статьи')),
    'the history lists the session');
  await shot(program.browser, 'focus-history');
});

test('a meditation runs in its own mode and counts as meditation', async () => {
  await goTo('Фокус');
  // Back from the history to the timer column, then the mode switch.
  await exec(() => {
    const history = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'История и статистика');
    if (history?.getAttribute('aria-pressed') === 'true') history.click();
  });
  await clickText('[role="group"][aria-label="Режим"]', 'Медитация');
  await waitFor(() => exec(() => !!document.querySelector('section[aria-label="Медитация"]')), 'the meditation setup shows');
  await clickText('section[aria-label="Медитация"]', 'Начать');
  const session = await waitFor(running, 'the meditation starts');
  assertEqual(session.kind, 'meditation', 'kind');
  assertEqual(session.taskId, null, 'a meditation has no task');
  await shot(program.browser, 'focus-meditation');
  await call('focus_stop');
  await waitFor(async () => (await call('focus_summary', dayWindow())).meditationCount === 1, 'the summary counts the meditation');
  await exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
});

test('the sessions are exported as a CSV file', async () => {
  await goTo('Фокус');
  await exec(() => {
    const b = [...document.querySelectorAll('button, [role="menuitem"]')]
      .find((x) => /Экспорт/.test(x.textContent) || /Экспорт/.test(x.getAttribute('aria-label') ?? ''));
    b.click();
  });
  await exec(() => {
    const item = [...document.querySelectorAll('[role="menuitem"]')].find((x) => /CSV/.test(x.textContent));
    item?.click();
  });
  await waitFor(() => exec(() => !!document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]')), 'the export dialog opens');
  await waitFor(() => exec(() => {
    const save = [...document.querySelectorAll('[role="dialog"][aria-label="Экспорт в CSV"] button')]
      .find((b) => b.textContent.trim().startsWith('Сохранить'));
    save?.click();
    return !!save;
  }), 'the save button of the dialog');
  await waitFor(() => existsSync(csvFile()), 'the file is written', 15000);
  const text = readFileSync(csvFile(), 'utf8');
  const lines = text.replace(/^\uFEFF/, '').trimEnd().split('\n');
  assertEqual(lines[0].split(/[,;]/), ['начало', 'конец', 'минут', 'задача', 'пометка', 'вид'], 'header');
  assert(lines.some((l) => l.includes('Чтение статьи') && l.endsWith('фокус')), 'the named session');
  assert(lines.some((l) => l.endsWith('медитация')), 'the meditation');
});

test('after a restart the sessions and totals are all still there', async () => {
  const before = await call('focus_sessions', dayWindow());
  await program.quit();
  await program.start();
  mainHandle = await program.browser.getWindowHandle();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  assertEqual(await call('focus_sessions', dayWindow()), before, 'the same sessions');
  await goTo('Фокус');
  await waitFor(() => exec(() => document.querySelector('section[aria-label="Сегодня"]')?.textContent.includes('Чтение статьи')),
    'the session is listed again');
});
