// The Templates screen through the real program, as a new user would use it: a template
// begun from an example, a section and items added from the add rows, a run started and
// ticked, a one-off item taken into the template from its menu, the run finished and
// opened again, and a restart that keeps it all.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { dayKeyOf } from '../lib/seed.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);

const call = (command, args) => program.call(command, args);

const goTo = (title) => program.goTo(title);

// Clicks the enabled button or menu item inside `scope` whose text (a trailing "›" of a
// submenu aside) or label is `text`.
async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const button = [...document.querySelectorAll(`${s} button, ${s} [role="menuitem"]`)]
      .find((b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true'
        && (b.textContent.replace(/›\s*$/, '').trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
}

// Types into the field labelled `label` inside `scope` the way React sees typing (the
// native value setter, then an input event) and confirms with Enter.
async function typeInto(scope, label, text) {
  await waitFor(() => exec((s, l, t) => {
    const field = [...document.querySelectorAll(`${s} input`)].find((f) => f.getAttribute('aria-label') === l);
    if (!field) return false;
    field.focus();
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
    setter.call(field, t);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return document.activeElement === field;
  }, scope, label, text), `the field ${label} in ${scope}`);
  await program.browser.keys('Enter');
}

const NAME = 'Перелёт: что взять';
const ADD = 'Пункт, или #Секция';
const group = (title) => `.tp-detail section[aria-label="${title}"]`;
const templateNow = async () => {
  const list = await call('templates');
  const summary = list.find((t) => t.template.name === NAME);
  return summary ? { summary, view: await call('template', { id: summary.template.id }) } : null;
};
const textsOf = (view, sectionTitle) => {
  const section = view.sections.find((s) => s.title === sectionTitle);
  return view.items.filter((i) => i.sectionId === (section?.id ?? null)).map((i) => i.text);
};
const runNow = async () => call('run', { id: (await templateNow()).view.runs[0].run.id });
const shownTexts = () => exec(() => [...document.querySelectorAll('.tp-detail .tp-item .tp-text')].map((t) => t.textContent));

test('a new user starts from an example and fills it with a section and items', async () => {
  program = new Program();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await goTo('Шаблоны');
  await waitFor(() => exec(() => document.querySelector('.tp-empty')?.textContent.includes('Шаблонов пока нет')), 'the empty screen offers examples');
  await shot(program.browser, 'templates-empty');

  await clickText('.tp-chips', NAME);
  await waitFor(async () => (await templateNow())?.view, 'the example template is stored');
  await waitFor(() => exec((n) => document.querySelector('.tp-detail h2')?.textContent === n, NAME), 'the new template opens');
  await waitFor(() => exec((l) => document.activeElement?.getAttribute('aria-label') === l, ADD), 'its add row is open and focused');

  await typeInto('.tp-detail', ADD, '#Документы');
  await waitFor(async () => (await templateNow()).view.sections.map((s) => s.title).join() === 'Документы', 'the section is created');
  assertEqual((await templateNow()).view.items, [], 'a # line makes no item');

  await waitFor(() => exec((s) => !!document.querySelector(s), group('Документы')), 'the section shows');
  // The new section's own add row opens with the focus, for the lines that follow.
  await waitFor(() => exec((s, l) => document.activeElement?.getAttribute('aria-label') === l && !!document.activeElement.closest(s),
    group('Документы'), ADD), 'the section\'s add row has the focus');
  await typeInto(group('Документы'), ADD, 'Паспорт');
  await waitFor(async () => textsOf((await templateNow()).view, 'Документы').join() === 'Паспорт', 'the first item is in the section');
  await typeInto(group('Документы'), ADD, 'Билеты');
  await waitFor(async () => textsOf((await templateNow()).view, 'Документы').join() === 'Паспорт,Билеты', 'the add row stays open for the next item');

  // The add row under the columns holds the items outside sections; it is closed, so it
  // is opened.
  await exec(() => document.querySelector('.tp-detail .tp-col:last-child > button.tp-add')?.click());
  await typeInto('.tp-detail .tp-col:last-child > .tp-add', ADD, 'Зарядка для телефона');
  await waitFor(async () => textsOf((await templateNow()).view, null).join() === 'Зарядка для телефона', 'an item outside sections');
  await waitFor(async () => (await shownTexts()).length === 3, 'the three items show');
  await waitFor(() => exec(() => document.querySelector('.tp-meta')?.textContent === '3 пункта · 1 секция'), 'the counts line');
  await exec(() => document.activeElement?.blur());
  await shot(program.browser, 'templates-editor');
});

test('a run is started, ticked, and a one-off item goes into the template', async () => {
  await clickText('.tp-detail .tp-top', 'Использовать');
  await waitFor(async () => (await templateNow()).summary.runningRunId, 'a run is running');
  const started = await runNow();
  assertEqual(started.run.runDate, dayKeyOf(new Date()), 'the run is on today');
  assertEqual(started.items.map((i) => i.text), ['Паспорт', 'Билеты', 'Зарядка для телефона'], 'the run copies the items');
  await waitFor(() => exec(() => document.querySelector('.tp-detail .kind-pill')?.textContent === 'Прогон шаблона'), 'the run opens');

  await clickText('.tp-detail', 'Отметить «Паспорт»');
  await waitFor(async () => (await runNow()).done === 1, 'the tick is stored');
  await waitFor(() => exec(() => document.querySelector('.tp-count')?.textContent === '1 / 3'), 'the progress shows it');

  await clickText(group('Документы'), 'Добавить пункт');
  await typeInto(group('Документы'), ADD, 'Виза');
  await waitFor(async () => (await runNow()).items.some((i) => i.text === 'Виза' && i.isExtra && i.sectionTitle === 'Документы'), 'the one-off item is stored');
  await waitFor(() => exec(() => document.querySelector('.suggest')?.textContent.includes('Добавить в шаблон, в «Документы»?')), 'the screen offers it to the template');
  await exec(() => document.activeElement?.blur());
  await shot(program.browser, 'templates-run');

  // Taken through the item's menu; the offer box goes with it.
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('.tp-detail .tp-item')].find((r) => r.textContent.includes('Виза'));
    row?.querySelector('button[aria-label="Действия"]')?.click();
    return !!document.querySelector('[role="menu"][aria-label="Пункт прогона"]');
  }), 'the run item menu opens');
  await clickText('[role="menu"][aria-label="Пункт прогона"]', 'Добавить в шаблон');
  await waitFor(async () => textsOf((await templateNow()).view, 'Документы').join() === 'Паспорт,Билеты,Виза', 'the template has the item, in its section');
  await waitFor(async () => !(await runNow()).items.find((i) => i.text === 'Виза').isExtra, 'the run item is no longer one-off');
  await waitFor(() => exec(() => !document.querySelector('.suggest') && ![...document.querySelectorAll('.oneoff')].length), 'no offer and no one-off tag left');
});

test('the run is finished and opened again', async () => {
  await clickText('.tp-actions', 'Завершить прогон');
  await waitFor(async () => (await runNow()).run.finishedAt !== null, 'the run is finished');
  await waitFor(() => exec(() => [...document.querySelectorAll('.tp-detail [role="checkbox"]')].every((b) => b.disabled)), 'its boxes are disabled');
  assert(await exec(() => document.querySelector('.stamp')?.textContent.includes('Завершён')), 'the finished stamp shows');
  await shot(program.browser, 'templates-run-finished');
  const refused = await program.invoke('run_item_check', { id: (await runNow()).items[1].id, checked: true });
  assert(!refused.ok && JSON.stringify(refused.error).includes('прогон завершён'), `the core refuses ticks in a finished run: ${JSON.stringify(refused)}`);

  await clickText('.tp-actions', 'Открыть снова');
  await waitFor(async () => (await runNow()).run.finishedAt === null, 'the run is open again');
  await waitFor(() => exec(() => [...document.querySelectorAll('.tp-detail [role="checkbox"]')].every((b) => !b.disabled)), 'its boxes are enabled again');
});

test('after a restart the template, its run and the ticks are all there', async () => {
  const before = await templateNow();
  const run = await runNow();
  assertEqual(await program.quit(), { code: 0, signal: null }, 'exit after quitting from the tray menu');
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders again', 15000);
  assertEqual(await templateNow(), before, 'the same template');
  assertEqual(await runNow(), run, 'the same run');
  await goTo('Шаблоны');
  await waitFor(() => exec((n) => document.querySelector('.tp-detail h2')?.textContent === n, NAME), 'the template opens first');
  await waitFor(async () => (await shownTexts()).join() === 'Паспорт,Билеты,Виза,Зарядка для телефона', 'with its items');
  await waitFor(() => exec(() => {
    const line = document.querySelector('.tp2 .li:not(.tp-row)');
    return line?.textContent.includes('прогон идёт') && line;
  }), 'the running run is listed in В работе');
  await exec(() => document.querySelector('.tp-history .run-row').click());
  await waitFor(() => exec(() => document.querySelector('.tp-count')?.textContent === '1 / 4'), 'the run shows its progress');
  assert(await exec(() => document.querySelector('[role="checkbox"][aria-label="Отметить «Паспорт»"]')?.getAttribute('aria-checked') === 'true'),
    'the tick is kept');
  await shot(program.browser, 'templates-after-restart');
});

// Typed where the focus lands after each Enter, the way a list is written down: a "#" line
// opens a section and the lines after it go into that section.
test('in a new template, the items typed after a section line go into that section', async () => {
  await goTo('Шаблоны');
  await clickText('.tp2', 'Новый шаблон');
  await typeInto('.tp2', 'Название шаблона', 'Поездка');
  await waitFor(() => exec(() => document.querySelector('.tp-detail h2')?.textContent === 'Поездка'), 'the new template opens');
  await waitFor(() => exec((l) => document.activeElement?.getAttribute('aria-label') === l, ADD), 'its add row has the focus');
  const stored = async () => {
    const summary = (await call('templates')).find((t) => t.template.name === 'Поездка');
    return call('template', { id: summary.template.id });
  };
  for (const [line, items, sections] of [['#Документы', 0, 1], ['Паспорт', 1, 1], ['Билеты', 2, 1], ['#Одежда', 2, 2], ['Рубашки', 3, 2]]) {
    // The field that has the focus now, whichever row it is in.
    await waitFor(() => exec((l) => document.activeElement?.getAttribute('aria-label') === l, ADD), `an add row has the focus for ${line}`);
    await exec((t) => {
      const field = document.activeElement;
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set.call(field, t);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, line);
    await program.browser.keys('Enter');
    await waitFor(async () => {
      const now = await stored();
      return now.items.length === items && now.sections.length === sections;
    }, `${line} is stored`);
  }
  await exec(() => document.activeElement?.blur());
  await shot(program.browser, 'templates-sections-typed');
  const view = await stored();
  assertEqual({ Документы: textsOf(view, 'Документы'), Одежда: textsOf(view, 'Одежда'), none: textsOf(view, null) },
    { Документы: ['Паспорт', 'Билеты'], Одежда: ['Рубашки'], none: [] }, 'each item is stored in the section it was typed under');
  // What the screen shows: each section's items under its own header, with their count.
  const shown = await waitFor(() => exec(() => {
    const groups = [...document.querySelectorAll('.tp-detail section.tp-group')].map((g) => ({
      title: g.getAttribute('aria-label'),
      count: g.querySelector('.tp-sec .hint')?.textContent ?? null,
      items: [...g.querySelectorAll('.tp-item .tp-text')].map((t) => t.textContent),
    }));
    return groups.flatMap((g) => g.items).length === 3 ? groups : null;
  }), 'the three items show');
  assertEqual(shown, [
    { title: 'Документы', count: '2', items: ['Паспорт', 'Билеты'] },
    { title: 'Одежда', count: '1', items: ['Рубашки'] },
  ], 'the items show under their sections, which count them');
  for (const [w, h] of [[1440, 900], [900, 600]]) {
    await program.browser.setWindowSize(w, h);
    await shot(program.browser, `templates-sections-${w}`);
    await darkShot(program.browser, `templates-sections-${w}-dark`);
  }
});
