// The Roadmaps screen through the real program, as a new user would use it: the empty
// state's "Новый роадмэп" makes the first roadmap, then two milestones on the canvas, a task put into one from the task menu's
// "Добавить в…", an arrow drawn between the boxes and the reverse one refused, a
// milestone shifted by days on the Gantt timeline, and a restart that keeps it all.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const $ = (sel) => program.browser.$(sel);
const exec = (fn, ...args) => program.browser.execute(fn, ...args);

const call = (command, args) => program.call(command, args);

const goTo = (title) => program.goTo(title);

async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const button = [...document.querySelectorAll(`${s} button, ${s} [role="menuitem"], ${s} [role="menuitemcheckbox"]`)]
      .find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
}

// Types into the name field that opened, replacing what it holds, and confirms.
async function typeName(label, text) {
  await waitFor(() => exec((l, t) => {
    const field = [...document.querySelectorAll('input, textarea')].find((f) => f.getAttribute('aria-label') === l);
    if (!field) return false;
    field.focus();
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
    setter.call(field, t);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return document.activeElement === field;
  }, label, text), `the field ${label}`);
  await program.browser.keys('Enter');
}

// A real pointer gesture: press on `from` (a selector), move in steps by (dx, dy) or onto
// the element `to`, release.
async function drag(from, { dx = 0, dy = 0, to = null } = {}) {
  const start = await $(from);
  await start.waitForDisplayed({ timeout: 5000 });
  let chain = program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: start, x: 0, y: 0 }).down({ button: 0 }).pause(50);
  if (to) {
    const target = await $(to);
    chain = chain.move({ origin: start, x: 6, y: 0, duration: 50 }).move({ origin: target, x: 0, y: 0, duration: 200 });
  } else {
    for (let i = 1; i <= 5; i += 1) chain = chain.move({ origin: start, x: Math.round((dx * i) / 5), y: Math.round((dy * i) / 5), duration: 40 });
  }
  await chain.pause(50).up({ button: 0 }).perform();
}

const boxSel = (title) => `[role="group"][aria-label="Этап «${title}»"]`;
const timezone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const roadmapsNow = () => call('roadmaps', { timezone });
const board = async () => {
  const [roadmap] = await roadmapsNow();
  return call('roadmap_board', { roadmapId: roadmap.id, timezone });
};
const milestoneOf = (b, title) => b.milestones.find((m) => m.milestone.title === title);

async function addMilestone(x, y, title) {
  const canvas = await $('[role="application"][aria-label="Холст роадмэпа"]');
  await canvas.waitForDisplayed({ timeout: 5000 });
  // Watches, until the name is stored, how many name fields open and which alerts show on
  // the way: a field opened twice lost what was typed into the first, and an alert may be
  // gone by the time the wait below ends.
  await exec(() => {
    window.__milestoneWatch?.observer.disconnect();
    const seen = { fields: 0, alerts: [] };
    const observer = new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (!(node instanceof Element)) continue;
          const within = (sel) => (node.matches(sel) ? [node] : [...node.querySelectorAll(sel)]);
          seen.fields += within('input[aria-label="Название этапа"]').length;
          for (const a of within('[role="alert"], [role="status"]')) if (a.textContent.trim()) seen.alerts.push(a.textContent.trim());
        }
        const changedAlert = change.type === 'characterData' && change.target.parentElement?.closest('[role="alert"], [role="status"]');
        if (changedAlert) seen.alerts.push(changedAlert.textContent.trim());
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    window.__milestoneWatch = { observer, seen };
  });
  // A double click on empty canvas (the driver's clicks come one by one, so the page gets
  // the double click itself, at that point).
  await exec((dx, dy) => {
    const c = document.querySelector('[role="application"][aria-label="Холст роадмэпа"]');
    const box = c.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, clientX: box.left + box.width / 2 + dx, clientY: box.top + box.height / 2 + dy };
    c.dispatchEvent(new MouseEvent('dblclick', at));
  }, x, y);
  await typeName('Название этапа', title);
  await waitFor(async () => (await board()).milestones?.some((m) => m.milestone.title === title), `the milestone ${title} is stored`)
    .catch(async (e) => {
      // What the page and the store then held, so that one run tells where the name went.
      const page = await exec(() => ({
        fields: [...document.querySelectorAll('input[aria-label="Название этапа"]')].map((f) => ({ value: f.value, focused: document.activeElement === f })),
        focused: document.activeElement?.outerHTML.slice(0, 120),
        alerts: [...document.querySelectorAll('[role="alert"], [role="status"]')].map((a) => a.textContent.trim()).filter(Boolean),
        opened: window.__milestoneWatch?.seen.fields,
        alertsOnTheWay: window.__milestoneWatch?.seen.alerts,
      }));
      const titles = (await board()).milestones?.map((m) => m.milestone.title);
      throw new Error(`${e.message}; stored ${JSON.stringify(titles)}, page ${JSON.stringify(page)}`);
    });
  await exec(() => window.__milestoneWatch?.observer.disconnect());
}

const emptySel = 'section[aria-label="Роадмэпов пока нет"]';

test('a new user meets the empty state and makes the first roadmap from it, with two milestones on the canvas', async () => {
  program = new Program();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await goTo('Роадмэпы');
  const empty = await waitFor(() => exec((s) => {
    const section = document.querySelector(s);
    return section && { title: section.querySelector('h2')?.textContent, line: section.querySelector('p')?.textContent };
  }, emptySel), 'the empty state shows');
  assertEqual(empty, {
    title: 'Роадмэпов пока нет',
    line: 'Роадмэп — это этапы большой работы: «Глава 2», «Предзащита», «Защита». Задачи внутрь перетаскиваются из «Задач» или заводятся прямо в этапе.',
  }, 'the empty state explains roadmaps');
  await shot(program.browser, 'roadmaps-empty');
  await clickText(emptySel, 'Новый роадмэп');
  await typeName('Название роадмэпа', 'Переезд');
  await waitFor(async () => (await roadmapsNow()).length === 1, 'the roadmap is stored');
  await waitFor(() => exec((s) => !document.querySelector(s) && !!document.querySelector('[role="application"][aria-label="Холст роадмэпа"]'), emptySel),
    'the new roadmap replaces the empty state');
  await shot(program.browser, 'roadmaps-first');
  // The new roadmap is opened from the list.
  await waitFor(() => exec(() => {
    const item = [...document.querySelectorAll('button, [role="option"], [role="button"], li')].find((b) => b.textContent.trim().startsWith('Переезд'));
    item?.click();
    return !!item;
  }), 'the roadmap in the list');
  await addMilestone(-250, -80, 'Сборы');
  await addMilestone(150, 80, 'Новая квартира');
  await waitFor(() => exec((a, b) => !!document.querySelector(a) && !!document.querySelector(b), boxSel('Сборы'), boxSel('Новая квартира')),
    'both boxes are drawn');
});

test('a task goes into a milestone from the task menu', async () => {
  // A dated task, so that its milestone gets a bar on the timeline.
  const start = Date.now();
  await call('task_create', { task: { title: 'Купить коробки', description: null, folderId: null, parentId: null,
    schedule: { kind: 'interval', start_at: start, end_at: start + 3_600_000 }, importance: null, color: null,
    showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  await goTo('Задачи');
  await waitFor(() => exec(() => {
    const row = [...document.querySelectorAll('[role="option"]')].find((r) => r.textContent.includes('Купить коробки'));
    if (!row) return false;
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10, button: 2 }));
    return true;
  }), 'the task is listed and its menu opens');
  // The item carries its submenu mark after the text.
  await waitFor(() => exec(() => {
    const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((m) => m.textContent.trim().startsWith('Добавить в…'));
    item?.click();
    return !!item;
  }), 'the item Добавить в…');
  await waitFor(() => exec(() => [...document.querySelectorAll('[role="menuitemcheckbox"], [role="menuitem"]')]
    .some((m) => m.textContent.includes('Сборы'))), 'the milestone is offered');
  await exec(() => [...document.querySelectorAll('[role="menuitemcheckbox"], [role="menuitem"]')]
    .find((m) => m.textContent.includes('Сборы')).click());
  await waitFor(async () => {
    const b = await board();
    const m = milestoneOf(b, 'Сборы');
    return m && m.tasks.some((t) => t.task.title === 'Купить коробки');
  }, 'the task is in the milestone');
});

test('a dragged task card is carried whole, and let go outside every box it stays', async () => {
  await goTo('Роадмэпы');
  const card = `${boxSel('Сборы')} [data-task]`;
  await waitFor(() => exec((s) => !!document.querySelector(s), card), 'the card shows');
  const before = milestoneOf(await board(), 'Сборы').tasks.map((t) => t.task.id);
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: await $(card), x: 0, y: 0 }).down({ button: 0 }).pause(50)
    .move({ origin: await $(card), x: 40, y: 200, duration: 200 })
    .perform(true);
  const copy = await waitFor(() => exec(() => {
    const c = document.querySelector('.rc-float');
    return c && { title: c.querySelector('.ms-card-title')?.textContent, box: !!c.querySelector('[role="checkbox"]') };
  }), 'the copy follows the pointer');
  assertEqual(copy, { title: 'Купить коробки', box: true }, 'the copy is the whole card');
  await shot(program.browser, 'roadmap-canvas-card-drag');
  await darkShot(program.browser, 'roadmap-canvas-card-drag-dark');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } }).up({ button: 0 }).perform();
  await waitFor(() => exec(() => !document.querySelector('.rc-float')), 'the copy goes with the release');
  assertEqual(milestoneOf(await board(), 'Сборы').tasks.map((t) => t.task.id), before, 'the card stays in its box');
});

test('an arrow is drawn between the boxes and the reverse one is refused', async () => {
  await goTo('Роадмэпы');
  await waitFor(() => exec((s) => !!document.querySelector(s), boxSel('Сборы')), 'the canvas shows');
  await (await $(boxSel('Сборы'))).click();
  await drag(`${boxSel('Сборы')} button[aria-label^="Провести стрелку"]`, { to: boxSel('Новая квартира') });
  await waitFor(async () => (await board()).links.length === 1, 'the arrow is stored');
  await waitFor(() => exec(() => !!document.querySelector('[role="button"][aria-label^="Стрелка между этапами"]')), 'the arrow is drawn');
  await shot(program.browser, 'roadmap-canvas');

  await (await $(boxSel('Новая квартира'))).click();
  // Held over the other box: the handle the arrow comes from shows itself live, and the
  // circle the arrow would close is named.
  const handle = await $(`${boxSel('Новая квартира')} button[aria-label^="Провести стрелку"]`);
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: handle, x: 0, y: 0 }).down({ button: 0 }).pause(50)
    .move({ origin: handle, x: 6, y: 0, duration: 50 }).move({ origin: await $(boxSel('Сборы')), x: 0, y: 0, duration: 200 })
    .perform(true);
  await waitFor(() => exec(() => !!document.querySelector('.ms-link.live')), 'the source handle is live');
  await shot(program.browser, 'roadmap-canvas-arrow-live');
  await darkShot(program.browser, 'roadmap-canvas-arrow-live-dark');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } }).up({ button: 0 }).perform();
  await waitFor(() => exec(() => !document.querySelector('.ms-link.live')), 'no handle is live after the release');
  await (await $(boxSel('Новая квартира'))).click();
  await drag(`${boxSel('Новая квартира')} button[aria-label^="Провести стрелку"]`, { to: boxSel('Сборы') });
  await new Promise((r) => setTimeout(r, 500));
  assertEqual((await board()).links.length, 1, 'the reverse arrow is not stored');
  const b = await board();
  const refused = await program.invoke('milestone_link_add', { fromId: milestoneOf(b, 'Новая квартира').milestone.id,
    toId: milestoneOf(b, 'Сборы').milestone.id });
  assert(!refused.ok, 'the core refuses the cycle as well');
});

test('a milestone shifts by days on the Gantt timeline', async () => {
  await clickText('body', 'Гант');
  await waitFor(() => exec(() => !!document.querySelector('[role="region"][aria-label="Шкала роадмэпа"]')), 'the timeline shows');
  const before = milestoneOf(await board(), 'Сборы');
  const bar = '[aria-label="Полоса этапа «Сборы»"]';
  await waitFor(() => exec((s) => !!document.querySelector(s), bar), 'the milestone bar is drawn');
  const dayWidth = await exec(() => {
    const v = getComputedStyle(document.querySelector('.rg') ?? document.body).getPropertyValue('--day');
    return Number.parseFloat(v) || 29.2;
  });
  await drag(bar, { dx: Math.round(dayWidth * 2) });
  await waitFor(async () => {
    const after = milestoneOf(await board(), 'Сборы');
    return after.startDate > before.startDate && after;
  }, 'the milestone and its task move later');
  await shot(program.browser, 'roadmap-timeline');
});

test('after a restart the roadmap, its milestones, task and arrow are all there', async () => {
  const before = await board();
  await program.quit();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  assertEqual(await board(), before, 'the same board');
  await goTo('Роадмэпы');
  // The screen comes back as it was left: the timeline with the milestone's bar.
  await waitFor(() => exec(() => !!document.querySelector('[aria-label="Полоса этапа «Сборы»"]')), 'the timeline is shown again');
  await clickText('body', 'Холст');
  await waitFor(() => exec((s) => !!document.querySelector(s), boxSel('Сборы')), 'the milestone is drawn again');
  await waitFor(() => exec(() => !!document.querySelector('[role="button"][aria-label^="Стрелка между этапами"]')), 'the arrow is drawn again');
});

// Naming a stage made near the canvas's right edge: the field opens past the edge, and
// neither its focus nor the typing may scroll the canvas, which has no scroll of its own.
test('a stage made near the right edge is named without the canvas moving', async () => {
  await program.browser.setWindowSize(1440, 900);
  await waitFor(() => exec((s) => !!document.querySelector(s), boxSel('Сборы')), 'the canvas shows');
  const look = () => exec((s) => {
    const canvas = document.querySelector('[role="application"][aria-label="Холст роадмэпа"]');
    const box = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) };
    };
    return {
      canvas: box(canvas),
      scroll: [canvas.scrollLeft, canvas.scrollTop],
      first: box(document.querySelector(s)),
      zoom: box(canvas.querySelector('.rc-zoom')),
      minimap: box(canvas.querySelector('.rc-minimap')),
    };
  }, boxSel('Сборы'));
  const before = await look();
  assert(before.zoom && before.minimap, `the zoom bar and the minimap show (${JSON.stringify(before)})`);
  // A double click 30 px inside the right edge, at mid height.
  const point = { x: before.canvas.right - 30, y: Math.round((before.canvas.top + before.canvas.bottom) / 2) };
  const expected = await exec((p) => {
    const c = document.querySelector('[role="application"][aria-label="Холст роадмэпа"]');
    const m = c.querySelector('.rc-scene').style.transform.match(/translate\(([-\d.]+)px, ([-\d.]+)px\) scale\(([\d.]+)\)/);
    const r = c.getBoundingClientRect();
    const [x, y, k] = m.slice(1).map(Number);
    c.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, clientX: p.x, clientY: p.y }));
    // The point under the pointer, moved back just so far that the new stage's 280 × 240
    // box, and 12 px beside it for its handles, lie inside the canvas.
    const fit = (at, offset, room, extent) => Math.round(Math.max(-offset / k, Math.min(at, (room - offset - 12) / k - extent)));
    return { x: fit((p.x - r.left - x) / k, x, r.width, 280), y: fit((p.y - r.top - y) / k, y, r.height, 240) };
  }, point);
  await waitFor(() => exec(() => document.activeElement?.getAttribute('aria-label') === 'Название этапа'), 'the new stage\'s name field has the focus');
  await program.browser.keys(['Control', 'a']);
  await program.browser.keys([...'Склад']);
  await new Promise((r) => setTimeout(r, 300));
  const typing = await look();
  await shot(program.browser, 'roadmap-canvas-naming');
  await darkShot(program.browser, 'roadmap-canvas-naming-dark');
  assertEqual(typing, before, 'the canvas, the first stage, the zoom bar and the minimap stay where they were while the name is typed');
  await program.browser.keys('Enter');
  const made = await waitFor(async () => milestoneOf(await board(), 'Склад'), 'the stage is stored with its name');
  assertEqual({ x: made.milestone.canvasX, y: made.milestone.canvasY }, expected, 'the stage stands at the double-clicked point, moved back until its whole box shows');
  await waitFor(() => exec((sel, c) => {
    const r = document.querySelector(sel)?.getBoundingClientRect();
    return r && r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom;
  }, boxSel('Склад'), before.canvas), 'the new stage lies wholly inside the canvas', 3000);
  assertEqual(await look(), before, 'after naming, nothing has moved either');
  await program.browser.setWindowSize(900, 600);
  await shot(program.browser, 'roadmap-canvas-900');
  await darkShot(program.browser, 'roadmap-canvas-900-dark');
});

test('a stage too short for its task cards says how many it leaves out', async () => {
  const [roadmap] = await roadmapsNow();
  const sklad = milestoneOf(await board(), 'Склад').milestone;
  const stage = await call('milestone_create', { roadmapId: roadmap.id, title: 'Электрика', canvasX: sklad.canvasX, canvasY: sklad.canvasY + 300 });
  for (const title of ['Кабель', 'Розетки', 'Автоматы', 'Щиток']) await call('milestone_task_create', { milestoneId: stage.id, title });
  await clickText('.rc-zoom', 'Вписать всё');
  const cards = () => exec((sel) => {
    const box = document.querySelector(sel);
    const list = box?.querySelector('.ms-cards');
    if (!list || list.querySelectorAll('.ms-card').length < 4) return null;
    const bottom = list.getBoundingClientRect().bottom;
    const ends = [...list.querySelectorAll('.ms-card')].map((c) => c.getBoundingClientRect().bottom);
    const whole = ends.filter((end) => end <= bottom + 0.5).length;
    return { badge: box.querySelector('.ms-head .badge')?.textContent, whole, said: box.querySelector('.ms-cut')?.textContent ?? null, bottom, ends };
  }, boxSel('Электрика'));
  const told = (n) => `ещё ${n} ${n === 1 ? 'задача' : 'задачи'}`;
  // The box measures its cards once laid out, and again once its note has taken its room.
  let seen = await waitFor(cards, 'the stage shows its four cards');
  seen = await waitFor(async () => {
    seen = await cards();
    return seen?.said === told(4 - seen.whole) && seen;
  }, 'the box settles on what it tells', 3000).catch(() => seen);
  assertEqual(seen.badge, '0/4', 'the badge counts the four tasks');
  assert(seen.whole < 4, `the default box is too short for four cards: ${JSON.stringify(seen)}`);
  assertEqual(seen.said, told(4 - seen.whole), `the box says how many cards it leaves out (${JSON.stringify(seen)})`);
  await shot(program.browser, 'roadmap-canvas-cut-900');
  await darkShot(program.browser, 'roadmap-canvas-cut-900-dark');
});

test('the selection bar leaves the canvas\'s zoom panel free, at 900×600 and 1440×900', async () => {
  for (const size of [[900, 600], [1440, 900]]) {
    await program.resize(size);
    // A Ctrl-press on a stage picks it.
    await exec((sel) => {
      const box = document.querySelector(sel);
      const r = box.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, button: 0, isPrimary: true, pointerType: 'mouse', ctrlKey: true, clientX: r.left + 20, clientY: r.top + 12 };
      box.dispatchEvent(new PointerEvent('pointerdown', at));
      box.dispatchEvent(new PointerEvent('pointerup', at));
    }, boxSel('Электрика'));
    const seen = await waitFor(() => exec(() => {
      const bar = document.querySelector('[role="toolbar"][aria-label="Выбранное"]');
      const zoom = document.querySelector('.rc-zoom');
      if (!bar || !zoom) return null;
      const r = (el) => { const x = el.getBoundingClientRect(); return { left: x.left, top: x.top, right: x.right, bottom: x.bottom }; };
      return { bar: r(bar), zoom: r(zoom), text: bar.textContent };
    }), `at ${size.join('×')} the selection bar shows`);
    await shot(program.browser, `roadmap-picked-${size.join('x')}`);
    await darkShot(program.browser, `roadmap-picked-${size.join('x')}-dark`);
    const { bar, zoom } = seen;
    const apart = bar.right <= zoom.left || zoom.right <= bar.left || bar.bottom <= zoom.top || zoom.bottom <= bar.top;
    assert(apart, `at ${size.join('×')} the selection bar and the zoom panel do not overlap: ${JSON.stringify(seen)}`);
    await clickText('[role="toolbar"][aria-label="Выбранное"]', 'Снять выделение · Esc');
    await waitFor(() => exec(() => !document.querySelector('[role="toolbar"][aria-label="Выбранное"]')), 'the pick is cleared');
  }
});
