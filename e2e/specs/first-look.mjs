// The newer screens as a new user finds them, on a planner filled with samples: a task card
// dragged between milestones selects no text, note rows keep their marks on their line,
// the focus buttons stay readable under the pointer, a build without an update host says
// so without an error, the backups block shows the copy after it was restored, Escape in
// the sketch editor first drops the selection, and every screen of the round is shot in
// the light and the dark theme.
import { rmSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { overflowingRows, selectedText } from '../lib/layout.mjs';
import { axeFindings } from '../lib/look.mjs';
import { seedSamples } from '../lib/seed.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
let backupFile;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
  if (backupFile) rmSync(backupFile, { force: true });
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const $ = (sel) => program.browser.$(sel);
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;

// Both themes of the view as it is now.
async function shots(name) {
  await shotOf(program.browser, `first-look-${name}`);
  await darkShotOf(program.browser, `first-look-${name}-dark`);
}

async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const button = [...document.querySelectorAll(`${s} button, ${s} [role="menuitem"], ${s} [role="button"], ${s} [role="radio"]`)]
      .find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
}

const shown = (selector) => waitFor(() => exec((s) => !!document.querySelector(s), selector), `${selector} is shown`);

// A real mouse gesture from the centre of one element to the centre of another, in steps.
async function mouseDrag(from, to) {
  const start = await $(from);
  const target = await $(to);
  await start.waitForDisplayed({ timeout: 5000 });
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: start, x: 0, y: 0 }).down({ button: 0 }).pause(50)
    .move({ origin: start, x: 8, y: 4, duration: 60 })
    .move({ origin: start, x: 40, y: 30, duration: 120 })
    .move({ origin: target, x: 0, y: 0, duration: 250 })
    .pause(80).up({ button: 0 }).perform();
}

const boxSel = (title) => `[role="group"][aria-label="Этап «${title}»"]`;
const board = async (name) => {
  const roadmap = (await call('roadmaps', { timezone: zone })).find((r) => r.name === name);
  return call('roadmap_board', { roadmapId: roadmap.id, timezone: zone });
};
const tasksOf = (b, title) => b.milestones.find((m) => m.milestone.title === title).tasks.map((t) => t.task.title);

test('a card dragged to another milestone moves and leaves no page text selected', async () => {
  program = new Program();
  backupFile = path.join(program.home, 'first-look.pvbak');
  program.env.PLAVO_E2E_SAVE_PATH = backupFile;
  program.env.PLAVO_E2E_OPEN_PATH = backupFile;
  await seedSamples(program.dataDir);
  await program.start();
  await shown('nav[aria-label="Разделы"]');
  await program.goTo('Роадмэпы');
  await waitFor(() => exec(() => {
    const item = [...document.querySelectorAll('button, [role="option"], [role="button"], li')].find((b) => b.textContent.trim().startsWith('Переезд'));
    item?.click();
    return !!item;
  }), 'the roadmap in the list');
  await clickText('body', 'Холст');
  await shown(boxSel('Перевезти вещи'));
  // The canvas takes no selection in the form this engine reads.
  assertEqual(await exec(() => getComputedStyle(document.querySelector('.rc')).webkitUserSelect), 'none', 'the canvas selection style');

  await exec((s) => {
    const card = [...document.querySelectorAll(`${s} .ms-card`)].find((c) => c.textContent.includes('Заказать грузчиков'));
    card.setAttribute('data-e2e', 'dragged');
  }, boxSel('Перевезти вещи'));
  await mouseDrag('[data-e2e="dragged"]', `${boxSel('Найти квартиру')} .ms-title`);
  const selected = await selectedText(program.browser);
  await waitFor(async () => tasksOf(await board('Переезд'), 'Найти квартиру').includes('Заказать грузчиков'),
    `the card is in the other milestone (selected: ${JSON.stringify(selected)})`);
  assertEqual(selected, '', 'the text selected by the drag');

  // Mid-way through drawing an arrow the tip names both milestones on one line.
  await exec((s) => {
    const r = document.querySelector(`${s} .ms-title`).getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4, button: 0, isPrimary: true, pointerId: 1, pointerType: 'mouse' };
    document.querySelector(`${s} .ms-title`).dispatchEvent(new PointerEvent('pointerdown', at));
    window.dispatchEvent(new PointerEvent('pointerup', at));
  }, boxSel('Найти квартиру'));
  await shown(`${boxSel('Найти квартиру')} button[aria-label^="Провести стрелку"]`);
  await exec((from, to) => {
    const handle = document.querySelector(`${from} button[aria-label^="Провести стрелку"]`);
    const target = document.querySelector(to).getBoundingClientRect();
    const at = (x, y) => ({ bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, isPrimary: true, pointerId: 1, pointerType: 'mouse' });
    const h = handle.getBoundingClientRect();
    handle.dispatchEvent(new PointerEvent('pointerdown', at(h.left + 4, h.top + 4)));
    window.dispatchEvent(new PointerEvent('pointermove', at(h.left + 40, h.top + 40)));
    window.dispatchEvent(new PointerEvent('pointermove', at(target.left + target.width / 2, target.top + 30)));
  }, boxSel('Найти квартиру'), boxSel('Перевезти вещи'));
  const tip = await waitFor(() => exec(() => {
    const t = document.querySelector('.rc-tip');
    return t && { text: t.textContent, lines: Math.round(t.getBoundingClientRect().height / parseFloat(getComputedStyle(t).lineHeight || '18')) };
  }), 'the arrow tip');
  assert(tip.text.startsWith('Отпусти — «'), `the tip: ${tip.text}`);
  await shots('canvas-tip');
  assertEqual(await exec(() => document.querySelector('.rc-tip').getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(document.querySelector('.rc-tip')).fontSize) * 1.2 + 12), true, 'the tip is one line');
  // Released over no milestone, the arrow is dropped.
  await exec(() => {
    window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 5, clientY: 5, pointerId: 1 }));
    window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: 5, clientY: 5, pointerId: 1 }));
  });
});

test('the Gantt view keeps today off the first bar and the undated chip, and the summary has no loose separator', async () => {
  await clickText('body', 'Гант');
  await shown('[role="region"][aria-label="Шкала роадмэпа"]');
  await shown('.rg-undated');
  const overlap = await exec(() => {
    const tag = document.querySelector('.rg-today-tag')?.getBoundingClientRect();
    const line = document.querySelector('.rg-today');
    const bar = document.querySelector('.rg-mbar')?.getBoundingClientRect();
    const chip = document.querySelector('.rg-undated');
    const hits = (a, b) => a && b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // The chip is drawn over the line where they cross: the topmost element at a point of
    // the line inside the chip is the chip.
    const c = chip.getBoundingClientRect();
    const x = line.getBoundingClientRect().left + 1;
    const onTop = x > c.left && x < c.right ? document.elementFromPoint(x, c.top + c.height / 2)?.closest('.rg-undated') === chip : true;
    return [!!tag, !!hits(tag, bar), onTop];
  });
  assertEqual(overlap, [true, false, true], 'the today label shown, on the first bar, and under the undated chip');
  await shots('gantt');

  const roadmap = await call('roadmap_create', { name: 'Ремонт', position: { kind: 'last' } });
  const stage = await call('milestone_create', { roadmapId: roadmap.id, title: 'Кухня', canvasX: 40, canvasY: 40 });
  await call('milestone_task_create', { milestoneId: stage.id, title: 'Выбрать плитку' });
  await waitFor(() => exec(() => {
    const item = [...document.querySelectorAll('button, [role="option"], [role="button"]')].filter((b) => b.textContent.trim().startsWith('Ремонт')).at(-1);
    item?.click();
    return !!item;
  }), 'the second roadmap in the list');
  await waitFor(() => exec(() => document.querySelector('.rg-title')?.textContent === 'Ремонт'), 'the second roadmap opens');
  await waitFor(() => exec(() => document.querySelector('.rg-summary').textContent === '0 из 1'), 'the summary without dated tasks reads «0 из 1»');
});

test('note rows keep every mark on their own line', async () => {
  // Three notes of today, so that both of the feed's columns hold cards.
  await call('note_create', { text: 'Купить билеты на концерт в субботу, пока есть места у сцены #планы' });
  await program.goTo('Записки');
  await shown('.ngrid[aria-label="Сегодня"] .nc');
  await shots('notes-feed');
  // Today's group, not the pinned one above it with its single card. The program's window
  // leaves the feed between 720 and 1080 px, which the page sets to two columns, so a feed
  // that fell back to one cannot pass for level: the columns the grid is set to, and the
  // first card of each.
  const feed = await exec(() => {
    const grid = document.querySelector('.ngrid[aria-label="Сегодня"]');
    const cards = [...grid.querySelectorAll('.nc')].map((c) => c.getBoundingClientRect());
    const columns = new Map();
    for (const r of cards) columns.set(Math.round(r.left), Math.min(columns.get(Math.round(r.left)) ?? Infinity, r.top));
    const box = document.querySelector('.notes-feed');
    const style = getComputedStyle(box);
    return {
      width: box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      set: Number(getComputedStyle(grid).columnCount),
      tops: [...columns.values()],
    };
  });
  assertEqual([feed.set, feed.tops.length], [2, 2], `the columns today's cards are set to and lie in, in a feed ${feed.width} px wide`);
  assert(Math.max(...feed.tops) - Math.min(...feed.tops) < 1, `the feed's columns start level: ${JSON.stringify(feed.tops)}`);
  await clickText('body', 'Список');
  await shown('.nr');
  assertEqual(await overflowingRows(program.browser, '.nr'), [], 'note rows with content outside them');
  await shots('notes-list');
});

test('the focus buttons read clearly under the pointer, and the history reads at its size', async () => {
  await program.goTo('Фокус');
  const start = await $('.fs-btns button');
  await start.waitForDisplayed({ timeout: 5000 });
  await start.moveTo();
  await new Promise((r) => setTimeout(r, 300));
  assert(await exec(() => !!document.querySelector('.fs-btns button:hover')), '"Старт" is under the pointer');
  assertEqual(await axeFindings(program.browser, { within: '.fs-btns', rules: ['color-contrast'] }), [], '"Старт" under the pointer against its background');
  await shots('focus');

  await clickText('body', 'История и статистика');
  await shown('.fs-history .wk-chart');
  const sizes = await exec(() => [...document.querySelectorAll('.wk-chart text')].map((t) => t.getBoundingClientRect().height));
  assert(sizes.length > 0 && Math.min(...sizes) >= 9, `the chart's labels are drawn ${JSON.stringify(sizes)} px high`);
  const broken = await exec(() => [...document.querySelectorAll('.fs-card .nowrap, .fs-card-ms')]
    .filter((e) => e.getClientRects().length > 1).map((e) => e.textContent));
  assertEqual(broken, [], 'durations broken across lines in the cards');
  await shots('focus-history');
});

test('habits: the value pop-up, the month and a clicked cell\'s tip', async () => {
  await program.goTo('Привычки');
  await shown('.hbt');
  const gap = await exec(() => document.querySelector('.hbt').getBoundingClientRect().top - document.querySelector('.screen.habits .head').getBoundingClientRect().bottom);
  assert(gap >= 12, `the table stands ${gap} px below the header rule`);
  const today = await exec(() => document.querySelector('.hd-day.today') !== null);
  assert(today, 'today is in the week');
  // The number habit's cell of today opens the value pop-up.
  await exec(() => [...document.querySelectorAll('.cl')].filter((c) => c.getAttribute('aria-label')?.startsWith('Вода, ')).at(-1)?.click());
  await shown('.hvp');
  const caption = await exec(() => {
    const cap = document.querySelector('.hvp .cap');
    return { lines: cap.getClientRects().length, text: cap.innerText };
  });
  assertEqual(caption.text.split('\n').map((l) => l.trim()), ['из 8', 'стаканов'], 'the caption is whole words');
  await shots('habit-value');
  await program.browser.keys('Escape');

  // A yes/no cell clicked under the pointer: the tip follows the new mark.
  const cell = await $('.cl[aria-label^="Прогулка, "]');
  await cell.moveTo();
  const before = await waitFor(() => exec(() => document.querySelector('.h-tip')?.textContent), 'the hover tip');
  await cell.click();
  await waitFor(async () => (await exec(() => document.querySelector('.h-tip')?.textContent)) !== before, `the tip after the click (was ${before})`);
  await shots('habit-tip');

  await clickText('body', 'Месяц');
  await waitFor(() => exec(() => document.querySelector('.hbt.month') !== null), 'the month view');
  const fits = await exec(() => {
    const days = document.querySelector('.hb-days');
    return days.scrollWidth <= days.clientWidth + 1;
  });
  assert(fits, 'the whole month fits the table at this width');
  await shots('habits-month');
});

test('the CSV dialog marks the chosen format, and a run item\'s one-off tag reads', async () => {
  await clickText('body', 'Экспорт в CSV');
  await shown('.fileb[aria-pressed="true"]');
  const looks = await exec(() => [...document.querySelectorAll('.fileb')].map((b) => getComputedStyle(b).borderColor + getComputedStyle(b).backgroundColor));
  assert(new Set(looks).size === looks.length, `the chosen card looks apart from the other: ${JSON.stringify(looks)}`);
  await shots('csv-dialog');
  await program.browser.keys('Escape');

  const [summary] = await call('runs', {});
  await call('run_item_add', { runId: summary.run.id, sectionTitle: null, text: 'Зонт' });
  await program.goTo('Шаблоны');
  await waitFor(() => exec(() => {
    const item = [...document.querySelectorAll('button, [role="option"], [role="button"], li')].find((b) => b.textContent.includes('Поездка в Казань'));
    item?.click();
    return !!item;
  }), 'the run in the list');
  const tag = await waitFor(() => exec(() => {
    const t = document.querySelector('.oneoff');
    return t && { size: parseFloat(getComputedStyle(t).fontSize), height: t.getBoundingClientRect().height, lines: t.getClientRects().length };
  }), 'the one-off tag');
  assert(tag.size >= 11 && tag.height >= 18 && tag.lines === 1, `the one-off tag: ${JSON.stringify(tag)}`);
  await shots('run');
});

test('a build without an update host says so, and the backups block shows a restored copy', async () => {
  await program.goTo('Настройки');
  const updates = await waitFor(() => exec(() => {
    const block = [...document.querySelectorAll('section.st-sec')].find((b) => b.querySelector('h2')?.textContent === 'Обновления');
    return block && block.textContent.includes('Установлена версия') && {
      // A key named "error" in a script's answer reads as a failure of the driver itself.
      text: block.textContent, bad: !!block.querySelector('.bad'),
    };
  }), 'the updates block with its state');
  assert(updates.text.includes('не настроены'), `the updates block: ${updates.text}`);
  // Not a failure: no error look and no «Не удалось», nor Latin text.
  assertEqual([updates.bad, updates.text.includes('Не удалось'), /[A-Za-z]/.test(updates.text)], [false, false, false],
    'error look, «Не удалось» and Latin text in the updates block of a build without an update host');
  const showBlock = (title) => exec((t) => [...document.querySelectorAll('section.st-sec')]
    .find((b) => b.querySelector('h2')?.textContent === t).scrollIntoView({ block: 'center' }), title);
  await showBlock('Обновления');
  await shots('settings-updates');

  const fresh = await call('backup_words_new');
  await call('backup_words_confirm', { checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] })) });
  assertEqual(await call('backup_save', { suggestedName: 'first-look' }), backupFile, 'the copy is saved');
  await clickText('body', 'Восстановить из копии');
  await shown('[role="dialog"][aria-label="Восстановить из копии"]');
  await exec(() => document.querySelector('[role="dialog"][aria-label="Восстановить из копии"] [role="checkbox"]').click());
  await clickText('[role="dialog"]', 'Заменить данные');
  await waitFor(() => exec(() => document.body.textContent.includes('Данные восстановлены из копии.')), 'the restore is done');
  const line = await waitFor(() => exec(() => [...document.querySelectorAll('.st-line')].map((l) => l.textContent)
    .find((t) => t.startsWith('Последняя копия') || t.startsWith('Копий с этого устройства'))), 'the backups status line');
  assert(line.startsWith('Последняя копия — '), `the backups block after the restore: ${line}`);
  await showBlock('Резервные копии');
  await shots('settings-backup');
});

test('Escape in the sketch editor drops the selection first, then closes the editor', async () => {
  await program.goTo('Эскизы');
  await waitFor(() => exec(() => {
    const create = document.querySelector('.sk-new');
    create?.click();
    return !!create;
  }), 'the new-sketch card');
  await shown('.sk-body .excalidraw canvas.interactive');
  await shown('.sk-hint .kbd');
  const keys = await exec(() => [...document.querySelectorAll('.sk-hint-key')].map((k) => k.getClientRects().length));
  assert(keys.length === 4 && keys.every((n) => n === 1), `the hint's keys, each on one line: ${JSON.stringify(keys)}`);
  await shots('sketch-empty');
  await clickText('body', 'Прямоугольник · R');
  const canvas = await $('.sk-body .excalidraw canvas.interactive');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: canvas, x: -200, y: -100 }).down({ button: 0 })
    .move({ origin: canvas, x: -120, y: -40, duration: 80 })
    .move({ origin: canvas, x: 0, y: 60, duration: 120 })
    .up({ button: 0 }).perform();
  await shown('[role="group"][aria-label="Свойства: прямоугольник"]');
  const sketch = (await call('sketches', { query: null, sort: 'updated', descending: true }))[0];
  await waitFor(async () => (await call('sketch', { id: sketch.id }))?.thumbnail, 'the drawing is saved with its thumbnail', 10000);

  await program.browser.keys('Escape');
  await waitFor(() => exec(() => !document.querySelector('.sk-props')), 'the first Escape drops the selection');
  assert(await exec(() => !!document.querySelector('.sk-body .excalidraw')), 'the editor stays open after the first Escape');
  await program.browser.keys('Escape');
  await waitFor(() => exec(() => !document.querySelector('.sk-body .excalidraw') && !!document.querySelector('.sk-thumb img')), 'the second Escape closes the editor');
  await shots('sketches');
});
