// Searches as a person types them: nearly everyone types «е» for «ё», so every search of the
// program finds «ёлку» by «елку» and «отчёт» by «отчет», and marks what it found in the
// text's own letters. One program, seven searches: notes, sketches, templates, the task
// search of the attach panel, the focus task picker, the folder picker of the task panel
// and the task menu's «Добавить в…».
import { Program } from '../lib/program.mjs';
import { assertEqual, cleanup, test, waitFor, clickButton as pressButton } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);

const clickButton = (name) => pressButton(program.browser, name);

// Types into the search field the page shows under `selector`, as the field's own input.
async function search(selector, text) {
  const field = await program.browser.$(selector);
  await field.waitForExist({ timeout: 10000 });
  await field.setValue(text);
}

// The texts of the listed items under `list` and the texts marked in them.
const found = (list, item, mark) => exec((l, i, m) => {
  const items = [...document.querySelectorAll(`${l} ${i}`)];
  return { items: items.map((e) => e.textContent.trim()), marks: items.flatMap((e) => [...e.querySelectorAll(m)].map((x) => x.textContent)) };
}, list, item, mark);

test('the notes search finds «ёлку» by «елку» and marks it', async () => {
  program = await new Program().start();
  await call('note_create', { text: 'Купить ёлку к празднику' });
  await call('note_create', { text: 'Позвонить маме' });
  await program.goTo('Записки');
  await search('input[aria-label="Искать в записках"]', 'елку');
  const shown = await waitFor(async () => {
    const r = await found('.notes-feed', '[data-note] .nc-text', 'mark');
    return r.items.length === 1 ? r : null;
  }, 'the feed lists the found note alone');
  assertEqual([shown.items, shown.marks], [['Купить ёлку к празднику'], ['ёлку']], 'the note and its mark');
  await shot(program.browser, 'search-yo-notes');
  await darkShot(program.browser, 'search-yo-notes-dark');
});

test('the sketches search finds «Котёл» by «котел» and marks it', async () => {
  await call('sketch_create', { name: 'Котёл в подвале' });
  await call('sketch_create', { name: 'План кухни' });
  await program.goTo('Эскизы');
  await search('input[aria-label="Искать эскиз по названию"]', 'котел');
  const shown = await waitFor(async () => {
    const r = await exec(() => ({ marks: [...document.querySelectorAll('main mark.sk-mark')].map((m) => m.textContent) }));
    return r.marks.length > 0 ? r : null;
  }, 'the catalogue marks the found sketch');
  assertEqual(shown.marks, ['Котёл'], 'the mark in the sketch name');
  const listed = await call('sketches', { query: 'котел', sort: 'updated', descending: true });
  assertEqual(listed.map((s) => s.name), ['Котёл в подвале'], 'the catalogue command finds it');
});

test('the templates search finds «Отчёт за неделю» by «отчет»', async () => {
  await call('template_create', { name: 'Отчёт за неделю', position: { kind: 'last' } });
  await call('template_create', { name: 'Сборы в поход', position: { kind: 'last' } });
  await program.goTo('Шаблоны');
  await search('input[aria-label="Найти шаблон"]', 'отчет');
  const listed = () => exec(() => [...document.querySelectorAll('.tp-list .tp-row-text b')].map((b) => b.textContent));
  const names = await waitFor(async () => {
    const r = await listed();
    return r.length === 1 ? r : null;
  }, 'the list keeps one template').catch(async (e) => {
    // What the list and the field then held: the typing lost, or the search not applied.
    const field = await exec(() => document.querySelector('input[aria-label="Найти шаблон"]')?.value);
    throw new Error(`${e.message}; listed ${JSON.stringify(await listed())}, the field holds ${JSON.stringify(field)}`);
  });
  assertEqual(names, ['Отчёт за неделю'], 'the template found');
});

test('the attach panel finds the task «Квартальный отчёт» by «отчет»', async () => {
  await program.createTask('Квартальный отчёт');
  await program.createTask('Купить молоко');
  await program.goTo('Эскизы');
  await (await program.browser.$('input[aria-label="Искать эскиз по названию"]')).clearValue();
  await waitFor(() => exec(() => {
    const card = document.querySelector('button.sk-new');
    card?.click();
    return !!card;
  }), 'the new sketch card');
  await waitFor(() => exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the drawing editor is shown', 20000);
  await clickButton('Прикрепить к задаче');
  await search('[role="dialog"][aria-label="Прикрепить к задаче"] input[aria-label="Найти задачу"]', 'отчет');
  const options = await waitFor(async () => {
    const r = await exec(() => [...document.querySelectorAll('[aria-label="Задачи"] [role="option"]')].map((o) => o.textContent));
    return r.length ? r : null;
  }, 'the panel lists tasks');
  assertEqual([options.length, options[0].includes('Квартальный отчёт')], [1, true], `the one task found: ${JSON.stringify(options)}`);
  assertEqual((await call('tasks_search', { query: 'ОТЧЕТ', limit: 50 })).map((t) => t.title), ['Квартальный отчёт'], 'tasks_search');
  await shot(program.browser, 'search-yo-attach');
});

// The three pickers that filter what is already on the page, each through its own screen:
// a «ё» in the name, an «е» typed.
const listedIn = (scope, item) => exec((s, i) => [...document.querySelectorAll(`${s} ${i}`)].map((e) => e.textContent.trim()), scope, item);
const today = new Date();
const todayAt = (hour) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour).getTime();

test('the focus task picker finds «Ёлочные игрушки» by «елоч»', async () => {
  await program.createTask('Ёлочные игрушки', { kind: 'interval', start_at: todayAt(9), end_at: todayAt(10) });
  await program.createTask('Позвонить маме', { kind: 'interval', start_at: todayAt(11), end_at: todayAt(12) });
  await program.goTo('Фокус');
  await waitFor(() => exec(() => {
    const chip = document.querySelector('.fs-timer button.fs-pick');
    chip?.click();
    return !!chip;
  }), 'the task chip of the timer');
  await search('[aria-label="Задача для сессии"] input[aria-label="Поиск задачи"]', 'елоч');
  const listed = await waitFor(async () => {
    const names = await listedIn('[aria-label="Задача для сессии"]', '.fs-pick-group .label');
    return names.length <= 1 && names;
  }, 'the picker filters its tasks', 5000).catch(() => listedIn('[aria-label="Задача для сессии"]', '.fs-pick-group .label'));
  await shot(program.browser, 'search-yo-focus-picker');
  await darkShot(program.browser, 'search-yo-focus-picker-dark');
  await program.browser.keys('Escape');
  assertEqual(listed, ['Ёлочные игрушки'], 'the focus picker lists the task found by «елоч»');
});

// The folder picker shows its search from seven folders on.
const FOLDERS = ['Ёлка и подарки', 'Дом', 'Работа', 'Дача', 'Книги', 'Спорт', 'Поездки'];

test('the folder picker of the task panel finds «Ёлка и подарки» by «елка»', async () => {
  for (const name of FOLDERS) await call('folder_create', { name, position: { kind: 'last' } });
  await program.createTask('Нарядить');
  await program.goTo('Задачи');
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === 'Нарядить');
    row?.click();
    return !!document.querySelector('aside.panel button[aria-label="Папка"]');
  }), 'the panel of the task');
  await exec(() => document.querySelector('aside.panel button[aria-label="Папка"]').click());
  await waitFor(() => exec(() => !!document.querySelector('input[aria-label="Найти папку"]')),
    'the folder picker with its search');
  await search('input[aria-label="Найти папку"]', 'елка');
  const listed = await waitFor(async () => {
    const names = await listedIn('[role="menu"][aria-label="Папка"]', '[role="menuitemcheckbox"], [role="menuitem"], .empty');
    return names.length <= 1 && names;
  }, 'the picker filters its folders', 5000).catch(() => listedIn('[role="menu"][aria-label="Папка"]', '[role="menuitemcheckbox"], [role="menuitem"], .empty'));
  await shot(program.browser, 'search-yo-folder-picker');
  await darkShot(program.browser, 'search-yo-folder-picker-dark');
  await program.browser.keys('Escape');
  assertEqual(listed, ['Ёлка и подарки'], 'the folder picker lists the folder found by «елка»');
});

test('«Добавить в…» of the task menu finds «Ёлка и подарки» by «елка»', async () => {
  // The task's panel and the menus of the case before may still be open.
  for (let i = 0; i < 3 && (await exec(() => !!document.querySelector('[role="menu"], aside.panel'))); i++) {
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('[role="menu"]')), 'Escape closes the menu', 2000).catch(() => {});
  }
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === 'Нарядить');
    const r = row?.getBoundingClientRect();
    row?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10, button: 2 }));
    return !!row;
  }), 'the task menu opens');
  await waitFor(() => exec(() => {
    const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent.includes('Добавить в…'));
    item?.click();
    return !!document.querySelector('input[aria-label="Найти папку или этап"]');
  }), 'the menu offers «Добавить в…» with its search');
  await search('input[aria-label="Найти папку или этап"]', 'елка');
  const scope = '[role="menu"][aria-label="Добавить в…"]';
  const listed = await waitFor(async () => {
    const names = await listedIn(scope, '[role="menuitem"], .empty');
    return names.length <= 2 && names;
  }, 'the view filters its folders', 5000).catch(() => listedIn(scope, '[role="menuitem"], .empty'));
  await shot(program.browser, 'search-yo-add-to');
  await darkShot(program.browser, 'search-yo-add-to-dark');
  await program.browser.keys('Escape');
  assertEqual(listed, ['Без папки', 'Ёлка и подарки'], '«Добавить в…» lists the folder found by «елка» after «Без папки»');
});
