// The «⋯» menus of list rows through the real program: opened at 900×600, each stands
// beside its button, never over it, and stays there while the window grows to 1440×900
// and the row's end moves with it, in the light theme and the dark.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);

// Where each row lives, how to bring it on screen, its button and the menu it opens.
const ROWS = [
  { name: 'tasks-row', section: 'Задачи', button: '[role="listbox"][aria-label="Задачи"] .tr .row-more', menu: 'Задача «Позвонить в банк»' },
  { name: 'home-row', section: 'Дом', button: '.screen.home .row-more', menu: 'Задача «Позвонить в банк»' },
  { name: 'note-card', section: 'Записки', button: '[data-note] button[aria-label="Действия"]', menu: 'Записка' },
  { name: 'template-item', section: 'Шаблоны', open: 'Сборы в поездку', button: '.tp-detail .tp-item button[aria-label="Действия"]', menu: 'Пункт шаблона' },
];

// The button's and the menu's boxes, and the window's width.
const boxes = (button, menu) => exec((b, m) => {
  const el = document.querySelector(b);
  const popup = document.querySelector(`[role="menu"][aria-label="${m}"]`);
  if (!el || !popup) return null;
  const r = (x) => { const q = x.getBoundingClientRect(); return { left: q.left, right: q.right, top: q.top, bottom: q.bottom }; };
  return { button: r(el), menu: r(popup), width: window.innerWidth, height: window.innerHeight };
}, button, menu);

// Beside its button and clear of it: 4 px under or over it, from its left edge or slid
// left as far as the window's 8 px margin asks; where neither has room, 4 px left or right
// of it, from its top or slid up as far as the margin asks. Never over the button.
const near = (a, b) => Math.abs(a - b) <= 1;
const clear = (m, b) => m.right <= b.left + 0.5 || m.left >= b.right - 0.5 || m.bottom <= b.top + 0.5 || m.top >= b.bottom - 0.5;
const beside = (b) => b && clear(b.menu, b.button) && (
  ((near(b.menu.top, b.button.bottom + 4) || near(b.menu.bottom, b.button.top - 4))
    && (near(b.menu.left, b.button.left) || near(b.menu.right, b.width - 8)))
  || ((near(b.menu.right, b.button.left - 4) || near(b.menu.left, b.button.right + 4))
    && (near(b.menu.top, b.button.top) || near(b.menu.bottom, b.height - 8))));

test('a row\'s «⋯» menu stays under its button while the window grows from 900×600 to 1440×900', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  const now = new Date();
  const today = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h).getTime();
  // Late in the day, so that Home lists it under «Сегодня» whatever the hour of the run.
  await program.createTask('Позвонить в банк', { kind: 'deadline', end_at: today(23) });
  await call('note_create', { text: 'Купить билеты на концерт #планы' });
  const template = await call('template_create', { name: 'Сборы в поездку', position: { kind: 'last' } });
  await call('item_create', { templateId: template.id, sectionId: null, text: 'Паспорт', position: { kind: 'last' } });
  for (const row of ROWS) {
    await program.resize([900, 600]);
    await program.goTo(row.section);
    if (row.open) {
      await waitFor(() => exec((name) => {
        const entry = [...document.querySelectorAll('.tp-list .li')].find((li) => li.textContent.includes(name));
        entry?.click();
        return !!entry;
      }, row.open), `${row.open} in the list`);
    }
    await waitFor(() => exec((b, m) => {
      const el = document.querySelector(b);
      el?.scrollIntoView({ block: 'center' });
      el?.click();
      return !!document.querySelector(`[role="menu"][aria-label="${m}"]`);
    }, row.button, row.menu), `${row.name}: the menu opens from its «⋯»`);
    const small = await waitFor(async () => { const b = await boxes(row.button, row.menu); return beside(b) && b; }, `${row.name}: the menu under its button at 900×600`)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await boxes(row.button, row.menu))}`); });
    await shot(program.browser, `row-menus-${row.name}-900x600`);
    await darkShot(program.browser, `row-menus-${row.name}-900x600-dark`);
    await program.resize([1440, 900]);
    const large = await waitFor(async () => { const b = await boxes(row.button, row.menu); return b?.width === 1440 && b; }, `${row.name}: the menu stays open at 1440×900`);
    assert(large.button.left !== small.button.left || large.button.top !== small.button.top, `${row.name}: the button moved with the window (${JSON.stringify({ small, large })})`);
    const placed = await waitFor(async () => { const b = await boxes(row.button, row.menu); return beside(b) && b; }, `${row.name}: the menu follows its button to 1440×900`)
      .catch(() => { throw new Error(`${row.name}: the menu is left behind its button at 1440×900 (${JSON.stringify(large)})`); });
    console.log(`     ${row.name}: ${JSON.stringify({ small: small.menu, large: placed.menu, button: placed.button })}`);
    await shot(program.browser, `row-menus-${row.name}-1440x900`);
    await darkShot(program.browser, `row-menus-${row.name}-1440x900-dark`);
    await program.browser.keys('Escape');
    await waitFor(() => exec((m) => !document.querySelector(`[role="menu"][aria-label="${m}"]`), row.menu), `${row.name}: Escape closes the menu`);
  }
});
