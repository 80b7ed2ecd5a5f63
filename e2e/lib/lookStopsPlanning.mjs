// The planning part of the look walk: Home, the Timeline, the Calendar, Tasks with their
// menus, panel and editors, and the palette.
import { crowdedDay, dayKeyOf, mondayOf, yearEndWeek } from './seed.mjs';
import { waitFor } from './harness.mjs';
import { LONG_TITLE } from './lookSeeds.mjs';
import { closePanel, taskMenuOf } from './lookSteps.mjs';

// A chip of the daily repeat dragged to the next day of the month asks what to change.
async function repeatQuestion(d, state) {
  await d.escapeAll();
  await d.goTo('Календарь');
  // The daily repeat has a chip on every day from today on: the first one, nearest today,
  // that lies in sight beside a day it can be dragged to, the next day or else the one
  // before. The calendar's body scrolls it into view where a low window hides it. Near a
  // month's end the few days left of it may each show a deadline or a bar first and hide
  // the chip under «+N ещё»: then the next month, as a person looks further.
  const today = Date.parse(dayKeyOf(new Date()));
  const chipBesideADay = () => d.exec((from0) => {
    // The weeks glide in after a change of month: measured once they rest.
    if (document.getAnimations().some((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime))) return null;
    const grid = [...document.querySelectorAll('.mg [data-day]')].map((c) => c.dataset.day);
    const near = [...grid.keys()].sort((a, b) => Math.abs(Date.parse(grid[a]) - from0) - Math.abs(Date.parse(grid[b]) - from0));
    const list = near.flatMap((i) => [[grid[i], grid[i + 1]], [grid[i], grid[i - 1]]]).filter(([, to]) => to);
    // Inside the window and not under another element: where the pointer goes.
    const inSight = (e) => {
      const r = e.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth
        && e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    };
    for (const [from, to] of list) {
      const chip = [...document.querySelectorAll(`[data-day="${from}"] .mc`)].find((c) => c.textContent.includes('Утренняя зарядка'));
      const day = document.querySelector(`[data-day="${to}"]`);
      if (!chip || !day || chip.getBoundingClientRect().width < 8) continue;
      if (!inSight(chip) || !inSight(day)) {
        day.scrollIntoView({ block: 'nearest' });
        chip.scrollIntoView({ block: 'nearest' });
        if (!inSight(chip) || !inSight(day)) continue;
      }
      const a = chip.getBoundingClientRect();
      const b = day.getBoundingClientRect();
      return { x: Math.round(a.left + a.width / 2), y: Math.round(a.top + a.height / 2), tx: Math.round(b.left + b.width / 2), ty: Math.round(b.top + b.height / 2) };
    }
    return null;
  }, today);
  let points = await waitFor(chipBesideADay, 'a chip of the daily repeat beside a day, both in sight', 3000).catch(() => null);
  if (!points) {
    const first = await d.exec(() => document.querySelector('.mg [data-day]')?.dataset.day);
    await d.click('header button[aria-label="Вперёд"]', 'the next month');
    await waitFor(() => d.exec((f) => document.querySelector('.mg [data-day]')?.dataset.day !== f, first), 'the next month shows');
    points = await waitFor(chipBesideADay, 'a chip of the daily repeat beside a day, both in sight, in this month or the next');
  }
  await state.program.browser.performActions([{ type: 'pointer', id: 'drag', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', x: points.x, y: points.y },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: points.x + 6, y: points.y + 6, duration: 100 },
    { type: 'pointerMove', x: points.tx, y: points.ty, duration: 300 },
    { type: 'pointerMove', x: points.tx + 2, y: points.ty + 1, duration: 100 },
    { type: 'pointerUp', button: 0 },
  ] }]);
  await state.program.browser.releaseActions();
  await d.shown('[role="dialog"][aria-label="Правка повторяющейся задачи"]', 'the question about a repeating task');
}


export const planning = [
  ['home', async (d) => { await d.goTo('Дом'); await d.shown('section[aria-label="Сегодня"]'); }],
  ['quick-note', async (d) => {
    await d.exec(() => document.activeElement?.blur());
    await d.keys('n');
    await d.shown('[role="dialog"][aria-label="Быстрая записка"]', 'the quick note');
    await d.keys('Купить хлеба, молока и яиц на завтрак для всей семьи');
  }],
  ['sidebar-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('nav[aria-label="Разделы"] .sb-item', 'a section of the sidebar');
    await d.shown('[role="menu"][aria-label="Боковая панель"]', 'the sidebar menu');
  }],
  ['home-blocks-settings', async (d) => {
    // The header's button of Home, beside the greeting in a wide window.
    await d.escapeAll();
    await d.click('button.h-set[aria-label="Настроить блоки"]', 'Настроить блоки');
    await d.shown('[role="dialog"][aria-label="Настроить блоки"]', 'the block settings');
  }],
  ['timeline', async (d) => { await d.escapeAll(); await d.goTo('Timeline'); await d.shown('.tv-b'); }],
  ['timeline-1-day', async (d) => { await d.clickText('[aria-label="Сколько дней показывать"]', '1 день'); await d.shown('.tv-b'); }],
  ['timeline-7-days', async (d) => { await d.clickText('[aria-label="Сколько дней показывать"]', '7 дней'); await d.shown('.tv-b'); }],
  ['timeline-past', async (d) => {
    // A week back, where yesterday's and the day before's blocks are drawn past.
    const firstDay = () => d.exec(() => document.querySelector('.tv-dh')?.textContent ?? '');
    const before = await firstDay();
    await d.click('header button[aria-label="Назад"]', 'Назад');
    await waitFor(async () => (await firstDay()) !== before, 'the week before shows');
    await d.shown('.tv-b.past', 'a past block');
  }],
  ['timeline-year-end', async (d, state) => {
    // From this week, a week at a time, to the nearest week that holds the last of December
    // and the first of January, before or after today.
    const title = () => d.exec(() => document.querySelector('header .h-title')?.textContent ?? '');
    // Two weeks of one month share a title; the first day's heading tells them apart.
    const firstDay = () => d.exec(() => document.querySelector('.tv-dh')?.textContent ?? '');
    // The days glide sideways to the new week: it is looked at once they stand still.
    const offsets = () => d.exec(() => [...document.querySelectorAll('.tv-body *')].filter((e) => e.scrollWidth > e.clientWidth)
      .map((e) => `${e.scrollLeft}/${e.firstElementChild?.getBoundingClientRect().left ?? 0}`).join(','));
    const settled = async () => {
      let last = await offsets();
      await waitFor(async () => {
        await new Promise((r) => setTimeout(r, 250));
        const now = await offsets();
        const still = now === last;
        last = now;
        return still;
      }, 'the days stand still', 10000);
    };
    const today = new Date();
    const week = 7 * 86400000;
    const weeks = Math.round((yearEndWeek(state.seededOn ?? today).monday.getTime() - mondayOf(today).getTime()) / week);
    await d.clickText('header', 'Сегодня');
    const monday = String(mondayOf(today).getDate());
    await waitFor(async () => (await d.exec(() => document.querySelector('.tv-dh .dn')?.textContent)) === monday, 'this week shows');
    for (let step = 0; step < Math.abs(weeks); step++) {
      const before = await firstDay();
      await d.click(`header button[aria-label="${weeks < 0 ? 'Назад' : 'Вперёд'}"]`);
      await waitFor(async () => (await firstDay()) !== before, 'the next week shows');
    }
    if (/декабр.*январ/i.test(await title())) return settled();
    throw new Error(`no week across the year's end ${weeks} weeks from today's: the header reads «${await title()}»`);
  }],
  ['calendar', async (d) => {
    await d.goTo('Календарь');
    // The Timeline stop before this one went forward to the year's end, and the calendar
    // opens at the day it went to: back to today, as a person comes back.
    await d.clickText('header', 'Сегодня');
    await d.shown('.mc');
  }],
  ['calendar-chip-tooltip', async (d) => {
    await d.hover('.mcl .mc', 'a chip of the month');
    await d.shown('[role="tooltip"]', 'the chip\'s tooltip');
  }, { hover: true }],
  ['calendar-more', async (d, state) => {
    // The pointer leaves the chip whose tooltip the stop before showed, as a person's does.
    await state.program.browser.performActions([{ type: 'pointer', id: 'hover', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: state.width - 2, y: state.height - 2 }] }]);
    await d.gone('[role="tooltip"]', 'the chip\'s tooltip');
    // The crowded day holds more than its cell at every size: its «+N ещё» opens it in the
    // day pane, beside the month or under it, which lists every task the cell counts.
    const day = crowdedDay(state.seededOn ?? new Date());
    const key = dayKeyOf(day);
    const cell = await waitFor(() => d.exec((k) => {
      const more = document.querySelector(`[data-day="${k}"] .more-link`);
      if (!more?.getClientRects().length) return null;
      // A task of several days is a bar over the week's row, not a chip of the cell.
      const box = more.closest('[data-day]').getBoundingClientRect();
      const bars = [...more.closest('[data-day]').parentElement.querySelectorAll('.mb')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
      }).length;
      return { shown: document.querySelectorAll(`[data-day="${k}"] .mc`).length + bars, hidden: Number(more.textContent.match(/\d+/)[0]) };
    }, key), `the «+N ещё» of the crowded day ${key}`);
    // Pressed as a person presses it: a link drawn invisible or covered is said, not pressed.
    await d.click(`[data-day="${key}"] .more-link`, `the «+N ещё» of the crowded day ${key}`);
    const heading = `, ${day.getDate()}`;
    const listed = await waitFor(() => d.exec((h) => {
      const pane = document.querySelector('aside.dpanel');
      if (!pane?.querySelector('h2')?.textContent.endsWith(h)) return null;
      pane.scrollIntoView({ block: 'nearest' });
      return pane.querySelectorAll('.mc').length;
    }, heading), 'the crowded day in the day pane');
    return listed === cell.shown + cell.hidden ? []
      : [`the day pane lists ${listed} tasks of ${key}, its cell shows ${cell.shown} (bars included) and «+${cell.hidden} ещё»`];
  }],
  ['calendar-day-task', async (d) => {
    // A task opened in the day pane beside the month, where there is one.
    const pane = await d.exec(() => !!document.querySelector('aside.dpanel .mc')?.getClientRects().length);
    if (pane) {
      await d.click('aside.dpanel .mc', 'a task in the day pane');
      await d.shown('aside.dpanel .dp-detail, .panel', 'the task in the day pane');
    } else {
      await d.click('.mcl .mc', 'a chip of the month');
      await d.shown('.panel, .dp-detail, [role="dialog"]', 'the task');
    }
  }],
  ['repeat-question', repeatQuestion],
  ['tasks', async (d) => { await d.escapeAll(); await d.goTo('Задачи'); await d.openFolder('Работа'); await d.shown('[role="listbox"][aria-label="Задачи"] .tr'); }],
  ['tasks-done', async (d) => {
    // The folder's done tasks, under their closed «Выполнено N».
    await d.click('button.done-h[aria-expanded="false"]', 'Выполнено');
    await d.shown('[role="listbox"][aria-label="Выполненные задачи"] .tr', 'the done tasks');
  }],
  ['tasks-sort-menu', async (d) => {
    await d.click('button[aria-label^="Сортировка: "]', 'the sort button');
    await d.shown('[role="menu"][aria-label="Сортировка"]', 'the sort menu');
  }],
  ['tasks-folder-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('button.fi:has(.nm)', 'a folder');
    await d.shown('[role="menu"]', 'the folder menu');
  }],
  ['tasks-item-menu', async (d) => { await d.escapeAll(); await taskMenuOf(d, 'Созвон с командой'); }],
  ['tasks-add-to', async (d) => {
    await d.clickStarting('[role="menu"]', 'Добавить в…');
    await d.shown('[role="menu"][aria-label="Добавить в…"]', 'the «Добавить в…» menu');
  }],
  ['tasks-schedule-editor', async (d) => {
    await d.escapeAll();
    await closePanel(d);
    await taskMenuOf(d, 'Созвон с командой');
    await d.clickStarting('[role="menu"]', 'Запланировать…');
    await d.shown('[role="menu"][aria-label="Когда"]', 'the schedule editor');
  }],
  ['tasks-selection-bar', async (d) => {
    await d.escapeAll();
    await closePanel(d);
    // The first row picked opens its task's panel, 440 px wide over the list's right side;
    // in a window as narrow as 900 px that is the whole list, and a person folds the
    // sidebar to its rail to reach the next rows at their start.
    await d.clickRow('Созвон с командой', true);
    await d.shown('.panel', 'the task panel');
    const covered = await d.exec((t) => {
      const name = [...document.querySelectorAll('[role="listbox"] .tr-name')].find((n) => n.textContent === t);
      const r = name.getBoundingClientRect();
      return !name.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2));
    }, 'Позвонить в банк');
    if (covered) {
      await d.click('button[aria-label="Свернуть панель"]', 'Свернуть панель');
      // The list moves over as the sidebar folds: the next press waits until the row's
      // start shows and stands still, read twice alike.
      let was = null;
      await waitFor(async () => {
        const now = await d.exec((t) => {
          const name = [...document.querySelectorAll('[role="listbox"] .tr-name')].find((n) => n.textContent === t);
          const r = name?.getBoundingClientRect();
          return !!r && name.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2)) && `${r.left},${r.top}`;
        }, 'Позвонить в банк');
        const still = !!now && now === was;
        was = now;
        return still;
      }, 'the rows\' start in sight and still once the sidebar is folded');
    }
    await d.clickRow('Позвонить в банк', true, covered ? 8 : null);
    await d.clickRow('Оплатить интернет', true, covered ? 8 : null);
    await d.shown('[role="toolbar"]', 'the selection bar');
  }],
  ['task-panel', async (d) => {
    await d.keys('Escape');
    await d.escapeAll();
    if (await d.exec(() => !!document.querySelector('button[aria-label="Развернуть панель"]'))) await d.click('button[aria-label="Развернуть панель"]', 'Развернуть панель');
    await d.openTask(LONG_TITLE);
  }],
  ['task-folder-picker', async (d) => {
    await d.click('.panel button[aria-label^="Папка"], .panel .sel-btn[aria-label^="Папка"]', 'the folder of the task');
    await d.shown('[role="menu"][aria-label="Папка"]', 'the «Папка» menu');
  }],
  ['new-subtask', async (d) => {
    await d.escapeAll();
    await d.openTask(LONG_TITLE);
    await d.typeInto('input[aria-label="Новая подзадача"]', 'Сверить итоги');
    await waitFor(() => d.exec(() => document.querySelectorAll('.pn-body .sub').length > 0), 'the subtask shows');
  }],
  ['repeat-editor', async (d) => {
    await d.openTask('Созвон с командой');
    await d.exec(() => document.querySelector('button[aria-label="Повторение"]').click());
    await d.shown('[role="menu"][aria-label="Повторение"]', 'the repeat editor');
    await d.clickText('[role="menu"][aria-label="Повторение"]', 'Неделя');
    await d.clickText('[role="group"][aria-label="Дни недели"]', 'Пн');
    await d.clickText('[role="group"][aria-label="Дни недели"]', 'Ср');
    await d.exec(() => document.activeElement?.blur());
  }],
  ['repeat-editor-grown', async (d) => {
    // A daily rule opens the editor short, placed low beside its row; the week's days
    // then make it taller.
    await d.escapeAll();
    await d.goTo('Задачи');
    await d.openFolder('Без папки');
    await d.clickRow('Утренняя зарядка');
    await d.shown('.panel');
    await d.exec(() => {
      const row = document.querySelector('button[aria-label="Повторение"]');
      row.scrollIntoView({ block: 'end' });
      row.click();
    });
    await d.shown('[role="menu"][aria-label="Повторение"]', 'the repeat editor');
    await d.clickText('[role="menu"][aria-label="Повторение"]', 'Неделя');
    await d.exec(() => document.activeElement?.blur());
  }],
  ['date-sheet', async (d) => {
    await d.escapeAll();
    await d.openTask('Созвон с командой');
    await d.exec(() => document.querySelector('.pn-body .dt-row button')?.click());
    await d.shown('.dpop, [role=dialog], [role=menu]', 'the date sheet');
  }],
  ['tasks-empty-folder', async (d) => {
    await d.escapeAll();
    await d.goTo('Задачи');
    await d.openFolder('Пустая папка');
    await d.shown('.list .empty', 'the empty folder');
  }],
  ['palette', async (d) => {
    await d.escapeAll();
    await d.exec(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true })));
    await d.shown('.pal', 'the palette');
  }],
];

