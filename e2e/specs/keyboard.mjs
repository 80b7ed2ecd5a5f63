// Fields, dialogs and menus by the keyboard, through the real program and real X keys
// (xdotool): WebDriver's own keys are sent to the element it names and would hide where
// the focus really is. A focused task row opens its menu with Shift+F10 and with the Menu
// key, at the row, and gets the focus back when the menu closes; a note row's «⋯» in the
// list view is a button of the Tab order, reached by Tab from button to button, and opens its
// menu with Enter; a dialog opened by the keyboard takes the focus, keeps Tab inside and
// gives the focus back on Escape; and a time pair entered and left without a key saves
// nothing, also when the task's stored time came in meanwhile. Beside an open task panel at 900×600 the rows can still be pressed.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
let x;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);

// What has the keyboard focus: its label or text, and the dialog or menu it is in.
const focused = () => exec(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const box = el.closest('[role="dialog"], [role="menu"]');
  return {
    name: el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 40),
    tag: el.tagName.toLowerCase(),
    box: box ? `${box.getAttribute('role')}:${box.getAttribute('aria-label')}` : null,
    row: el.closest('.tr')?.querySelector('.title, .tt, [class*="title"]')?.textContent.trim() ?? el.closest('.tr')?.textContent.trim() ?? null,
  };
});
const menuNamed = (label) => exec((l) => {
  const m = [...document.querySelectorAll('[role="menu"]')].find((e) => e.getAttribute('aria-label') === l);
  if (!m) return null;
  const r = m.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, label);

// The task row of that title in the list, focused or pressed by the page's own code.
const onRow = (title, what) => exec((t, w) => {
  const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((r) => r.textContent.includes(t));
  if (!row) return false;
  if (w === 'focus') row.focus();
  if (w === 'click') row.click();
  if (w === 'box') { const r = row.getBoundingClientRect(); return { left: r.left, top: r.top, bottom: r.bottom }; }
  return true;
}, title, what);

// A new size, and the X window and the page's origin on screen measured again, with the
// keyboard focus given to the window: keys and presses go where the page now is.
async function resized(size) {
  await program.resize(size);
  x = await new XInput(program).attach();
  // The display's first key after the program starts was lost on its way to the page:
  // a Shift alone, which the page does nothing with, goes first.
  x.key('shift');
}

async function started() {
  if (program) return;
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  x = await new XInput(program).attach();
}

test('a focused task row opens its menu with Shift+F10 and with the Menu key, at the row, and gets the focus back', async () => {
  await started();
  const task = await program.createTask('Позвонить в банк');
  for (const size of [[900, 600], [1440, 900]]) {
    await resized(size);
    await program.goTo('Задачи');
    await waitFor(() => onRow(task.title), 'the row shows');
    for (const key of ['shift+F10', 'Menu']) {
      // A key sent while the window is still taking the X focus after a resize can be lost
      // on its way: pressed again, up to three times, the row focused each time.
      let menu = null;
      for (let tries = 1; !menu && tries <= 3; tries += 1) {
        await onRow(task.title, 'focus');
        assert((await focused())?.row?.includes(task.title), `the row has the focus (${JSON.stringify(await focused())})`);
        x.key(key);
        menu = await waitFor(() => menuNamed('Задача «Позвонить в банк»'), 'the menu', 1500).catch(() => null);
        if (!menu) console.log(`     ${key} at ${size.join('×')}: no menu after press ${tries}`);
      }
      assert(menu, `${key} opens the task menu (${size.join('×')})`);
      const at = await onRow(task.title, 'box');
      // At the row: its corner 24 px into the row at its foot, slid up as far as the window asks.
      const height = await exec(() => window.innerHeight);
      assert(Math.abs(menu.left - (at.left + 24)) <= 1 && (Math.abs(menu.top - at.bottom) <= 1 || Math.abs(menu.bottom - (height - 8)) <= 1),
        `${key}: the menu opens at the row (${JSON.stringify({ menu, row: at })})`);
      assertEqual((await focused())?.box, 'menu:Задача «Позвонить в банк»', `${key}: the menu has the focus`);
      if (key === 'shift+F10') {
        await shot(program.browser, `keyboard-row-menu-${size.join('x')}`);
        await darkShot(program.browser, `keyboard-row-menu-${size.join('x')}-dark`);
      }
      x.key('Escape');
      await waitFor(async () => !(await menuNamed('Задача «Позвонить в банк»')), `${key}: Escape closes the menu`);
      const back = await waitFor(focused, 'something has the focus');
      assert(back.row?.includes(task.title), `${key}: the focus is back on the row (${JSON.stringify(back)})`);
    }
  }
});

test('a note row\'s «⋯» in the list view is a button of the Tab order and opens the note\'s menu with Enter', async () => {
  await started();
  await call('note_create', { text: 'Купить билеты на концерт' });
  await resized([900, 600]);
  await program.goTo('Записки');
  await waitFor(() => exec(() => {
    const b = [...document.querySelectorAll('[role="group"][aria-label="Вид ленты"] button')].find((e) => e.textContent.trim() === 'Список');
    b?.click();
    return !!document.querySelector('.nr');
  }), 'the list view shows the note');
  // A stop of the Tab order, named, and not hidden from assistive technology.
  const more = await exec(() => {
    const b = document.querySelector('.nr .nr-more');
    return b && [b.tagName.toLowerCase(), b.getAttribute('aria-label'), b.tabIndex, !!b.closest('[aria-hidden="true"]')];
  });
  assertEqual(more, ['button', 'Действия', 0, false], 'the row\'s «⋯»: its tag, name, place in the Tab order, hidden or not');
  // Reached by real Tab presses from the view switch, as a person reaches it: Tab from a
  // button outside any field moves the focus on, the section stays.
  const section = () => exec(() => document.querySelector('nav[aria-label="Разделы"] [aria-current="page"]')?.textContent.trim() ?? null);
  const before = await section();
  await exec(() => [...document.querySelectorAll('[role="group"][aria-label="Вид ленты"] button')].find((e) => e.textContent.trim() === 'Список').focus());
  const path = [];
  for (let i = 0; i < 40; i += 1) {
    const was = await exec(() => { window.__tabFrom = document.activeElement; return document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent.trim().slice(0, 40); });
    x.key('Tab');
    const now = await waitFor(async () => (await exec(() => document.activeElement !== window.__tabFrom)) && focused(), `Tab ${i + 1} moves the focus on from ${was}`, 3000)
      .catch(async (e) => { throw new Error(`${e.message}: the section is ${await section()}, the focus on ${JSON.stringify(await focused())}`); });
    path.push(now.name);
    assertEqual(await section(), before, `Tab ${i + 1} (to ${now.name}) keeps the section`);
    if (await exec(() => document.activeElement?.matches('.nr .nr-more'))) break;
  }
  assert(await exec(() => document.activeElement?.matches('.nr .nr-more')), `Tab reaches the row's «⋯» (${path.join(' → ')})`);
  x.key('Return');
  await waitFor(() => menuNamed('Записка'), 'Enter on «⋯» opens the note\'s menu');
  await shot(program.browser, 'keyboard-note-row-menu-900x600');
  x.key('Escape');
  await waitFor(async () => !(await menuNamed('Записка')), 'Escape closes it');
  assertEqual((await focused())?.name, 'Действия', 'the focus is back on «⋯»');
});

test('a dialog opened by the keyboard takes the focus, keeps Tab inside and gives it back on Escape', async () => {
  await started();
  for (const size of [[900, 600], [1440, 900]]) {
    await resized(size);
    await program.goTo('Фокус');
    // The CSV export: a button of the header at 1440×900, the item of the header's menu at 900×600.
    const opener = await waitFor(() => exec(() => {
      const b = [...document.querySelectorAll('button')].find((e) => /Экспорт/.test(e.textContent) || /Экспорт/.test(e.getAttribute('aria-label') ?? ''));
      b?.focus();
      return b && (b.getAttribute('aria-label') ?? b.textContent.trim());
    }), 'the export button');
    x.key('Return');
    if (!(await waitFor(() => exec(() => !!document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]') || !!document.querySelector('[role="menu"]')), 'the export opens'))) continue;
    if (await exec(() => !document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]'))) {
      // A menu first: its item, chosen with the keys.
      await waitFor(async () => (await focused())?.box?.startsWith('menu:'), 'the menu has the focus');
      x.key('Return');
    }
    await waitFor(() => exec(() => !!document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]')), 'the export dialog opens');
    const first = await waitFor(async () => { const f = await focused(); return f?.box === 'dialog:Экспорт в CSV' && f; }, 'the dialog takes the focus')
      .catch(async (e) => { throw new Error(`${e.message}: the focus is on ${JSON.stringify(await focused())}`); });
    assert(first.name.startsWith('Сохранить'), `its primary button has it (${first.name})`);
    await shot(program.browser, `keyboard-csv-dialog-${size.join('x')}`);
    await darkShot(program.browser, `keyboard-csv-dialog-${size.join('x')}-dark`);
    // Round the dialog and more: Tab never leaves it.
    const stops = await exec(() => document.querySelectorAll('[role="dialog"][aria-label="Экспорт в CSV"] button').length);
    for (let i = 0; i < stops + 2; i += 1) {
      x.key(i % 3 === 2 ? 'shift+Tab' : 'Tab');
      const f = await focused();
      assertEqual(f?.box, 'dialog:Экспорт в CSV', `Tab ${i + 1} stays inside the dialog`);
    }
    x.key('Escape');
    await waitFor(() => exec(() => !document.querySelector('[role="dialog"][aria-label="Экспорт в CSV"]')), 'Escape closes the dialog');
    const back = await waitFor(focused, 'something has the focus again');
    assertEqual(back.name, opener, 'the focus is back on what opened the export');
  }
});

test('a time pair entered and left without a key saves nothing, also when the stored time came in meanwhile', async () => {
  await started();
  await resized([1440, 900]);
  const task = await program.createTask('Сдать отчёт');
  await program.goTo('Задачи');
  await waitFor(() => onRow(task.title, 'click'), 'the row shows');
  const hours = 'aside.panel[aria-label="Задача"] input[aria-label="Часы «с»"]';
  await waitFor(() => exec((s) => !!document.querySelector(s), hours), 'the panel shows the time pair');
  assertEqual(await exec((s) => document.querySelector(s).value, hours), '', 'the pair is empty: the task has no date');
  x.click(await x.pointOf(hours));
  await waitFor(async () => (await focused())?.name === 'Часы «с»', 'the press puts the focus in the hours');
  // The stored time comes from elsewhere (another window, a sync) while the focus rests there.
  const day = new Date(); day.setDate(day.getDate() + 2);
  const at = (h) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h).getTime();
  const schedule = { kind: 'interval', start_at: at(9), end_at: at(10) };
  await call('task_set_schedule', { id: task.id, schedule });
  await waitFor(() => exec(() => !!document.querySelector('aside.panel[aria-label="Задача"] .datebtn')?.textContent.match(/\d/)), 'the panel shows the new date');
  x.key('Tab');
  x.key('Tab');
  await new Promise((r) => setTimeout(r, 700));
  const stored = (await call('task', { id: task.id })).schedule;
  assertEqual(stored, schedule, 'the schedule is as it came: no 00:00 written that nobody typed');
  await waitFor(() => exec((s) => document.querySelector(s).value === '09', hours), 'the hours show the stored 09');
});

test('at 900×600 with the sidebar open, the rows beside an open task panel can still be pressed', async () => {
  await started();
  await resized([900, 600]);
  const titles = ['Купить хлеб', 'Забрать посылку'];
  for (const t of titles) await program.createTask(t);
  await program.goTo('Задачи');
  assert(await exec(() => !document.querySelector('.app-win.rail')), 'the sidebar is open, not folded to the rail');
  await waitFor(() => onRow(titles[0], 'click'), 'the first row opens its panel');
  const title = () => exec(() => document.querySelector('aside.panel[aria-label="Задача"] [aria-label="Название задачи"]')?.value
    ?? document.querySelector('aside.panel[aria-label="Задача"] [aria-label="Название задачи"]')?.textContent ?? null);
  await waitFor(async () => (await title()) === titles[0], 'the panel shows the first task');
  // The second row's left end, where nothing lies over it: pressed as a hand would.
  const point = await x.steady(() => exec((t) => {
    const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((r) => r.textContent.includes(t));
    if (!row) return null;
    const r = row.getBoundingClientRect();
    const p = { x: Math.round(r.left + 80), y: Math.round(r.top + r.height / 2) };
    return document.elementFromPoint(p.x, p.y)?.closest('.tr') === row ? p : { covered: document.elementFromPoint(p.x, p.y)?.className, ...p };
  }, titles[1]), 'the second row stands still');
  assert(!point.covered, `the second row shows beside the panel (${JSON.stringify(point)})`);
  await shot(program.browser, 'keyboard-rows-beside-panel-900x600');
  await darkShot(program.browser, 'keyboard-rows-beside-panel-900x600-dark');
  x.click(point);
  await waitFor(async () => (await title()) === titles[1], 'a press on the second row shows it in the panel');
});
