// A walk through every screen and its main pop-ups, as a person who uses the program
// sees them, at one window size in the light and the dark theme: each stop is measured
// by look.mjs and shot into the run's artifacts. A spec calls lookTour(width, height);
// the stops are tests of their own, so one stop that fails leaves the rest measured.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { Program } from './program.mjs';
import { cleanup, test, waitFor } from './harness.mjs';
import { Invoker, dayFrom, dayKeyOf, seedSamples } from './seed.mjs';
import { shot, shotsDir } from './shots.mjs';
import { axeFindings, lookAt, measurePage, notExcepted, stillPage } from './look.mjs';
import { TrayHost } from './trayHost.mjs';

export const LONG_TITLE = 'Подготовить подробный отчёт о расходах отдела за квартал, сверить его с бухгалтерией и разослать всем руководителям до пятницы';

// The samples, and what the walk needs beyond them: timed tasks and deadlines today and
// tomorrow with titles of ordinary length, a task with a long title and a long
// description, and a daily repeat.
async function seed(dataDir, today) {
  await seedSamples(dataDir, today);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const invoker = new Invoker(dataDir);
  const at = (offset, hour, minute = 0) => {
    const day = dayFrom(today, offset);
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour, minute).getTime();
  };
  const task = (title, folderId, schedule) => invoker.call('task_create', { task: {
    title, description: null, folderId, parentId: null, schedule, importance: null, color: null,
    showInCalendar: schedule.kind === 'none' ? null : true, showInTimeline: null, showInTasks: null, position: null,
  } });
  try {
    const folders = await invoker.call('folders', {});
    const work = folders.find((f) => f.name === 'Работа').id;
    await task('Созвон с командой', work, { kind: 'interval', start_at: at(0, 14), end_at: at(0, 15, 30) });
    await task('Подготовить презентацию', work, { kind: 'interval', start_at: at(0, 18), end_at: at(0, 19) });
    await task('Позвонить в банк', work, { kind: 'deadline', end_at: at(0, 12) });
    await task('Оплатить интернет', work, { kind: 'deadline', end_at: at(1, 10) });
    const long = await task(LONG_TITLE, work, { kind: 'interval', start_at: at(1, 9), end_at: at(1, 10) });
    await invoker.call('task_set_description', { id: long.id, description:
      'Взять цифры из трёх выгрузок.\nСверить итоги по каждому месяцу.\nПриложить пояснения к отклонениям.\nСогласовать с финансовым директором.\nРазослать руководителям.\nСобрать вопросы.' });
    const standup = await task('Утренняя зарядка', null, { kind: 'interval', start_at: at(0, 7), end_at: at(0, 7, 30) });
    await invoker.call('task_set_recurrence', { taskId: standup.id, rrule: 'FREQ=DAILY', timezone: zone });
    const code = await invoker.close();
    if (code !== 0) throw new Error(`plavo-invoke exited with ${code}: ${invoker.stderr}`);
  } finally {
    if (invoker.child.exitCode === null) invoker.child.kill('SIGTERM');
  }
}

function assertNone(findings) {
  if (findings.length) throw new Error(`${findings.length} found:\n  ${findings.join('\n  ')}`);
}

export function lookTour(width, height) {
  const size = `${width}x${height}`;
  const dir = path.join(shotsDir, 'look');
  mkdirSync(dir, { recursive: true });
  let program;
  let mainHandle;
  // Closing the main window hides it, for the focus mini window to show, only while a
  // tray host can bring it back.
  const host = new TrayHost();
  cleanup(async () => {
    try { await program?.stop(); } catch { /* already gone */ }
  });
  cleanup(() => host.stop());
  const exec = (fn, ...args) => program.browser.execute(fn, ...args);
  const shown = (selector, what = selector) => waitFor(() => exec((s) => !!document.querySelector(s), selector), `${what} shows`);
  const gone = (selector, what = selector) => waitFor(() => exec((s) => !document.querySelector(s), selector), `${what} closes`);
  // Clicks the enabled button (or item) of `scope` whose text or name is `text`.
  const clickText = (scope, text) => waitFor(() => exec((s, t) => {
    const scopes = [...document.querySelectorAll(s)];
    const button = scopes.flatMap((sc) => [...sc.querySelectorAll('button, [role="menuitem"], [role="button"], [role="radio"], [role="tab"], [role="option"], li')])
      .find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
  const clickStarting = (scope, text) => waitFor(() => exec((s, t) => {
    const item = [...document.querySelectorAll(`${s} button, ${s} [role="option"], ${s} [role="button"], ${s} [role="menuitem"], ${s} li`)].find((b) => b.textContent.trim().startsWith(t));
    item?.click();
    return !!item;
  }, scope, text), `${text} in ${scope}`);
  // Escape closes the topmost of what is open; the next press waits for that to go.
  const layers = () => exec(() => document.querySelectorAll('[role=dialog], [role=menu], .pal, .scrim').length);
  const escapeAll = async () => {
    for (let i = 0; i < 3; i++) {
      const open = await layers();
      if (!open) return;
      await program.browser.keys('Escape');
      await waitFor(async () => await layers() < open, 'a pop-up closes', 1000).catch(() => {});
    }
  };
  const typeInto = async (selector, text, enter = true) => {
    await waitFor(() => exec((s) => {
      const field = document.querySelector(s);
      field?.focus();
      return !!field && document.activeElement === field;
    }, selector), `the field ${selector}`);
    await program.browser.keys(text);
    if (enter) await program.browser.keys('Enter');
  };
  const openFolder = (name) => waitFor(() => exec((n) => {
    const row = [...document.querySelectorAll('button.fi')].find((b) => b.querySelector('.nm')?.textContent.trim() === n);
    row?.click();
    return !!row;
  }, name), `the folder ${name}`);
  const openTask = async (title) => {
    await program.goTo('Задачи');
    await openFolder('Работа');
    await waitFor(() => exec((t) => {
      const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
      row?.click();
      return !!row;
    }, title), `the row of ${title.slice(0, 20)}`);
    await shown('.panel', 'the task panel');
  };

  // The stops, in order; each starts from wherever the one before left the window. What a
  // stop makes is named by `round` (1 in the light theme, 2 in the dark).
  const stops = (round) => [
    ['home', async () => { await program.goTo('Дом'); await shown('section[aria-label="Сегодня"]'); }],
    ['timeline', async () => { await program.goTo('Timeline'); await shown('.tv-b'); }],
    ['timeline-1-day', async () => { await clickText('[aria-label="Сколько дней показывать"]', '1 день'); await shown('.tv-b'); }],
    ['timeline-7-days', async () => { await clickText('[aria-label="Сколько дней показывать"]', '7 дней'); await shown('.tv-b'); }],
    ['calendar', async () => { await program.goTo('Календарь'); await shown('.mc'); }],
    ['tasks', async () => { await openTask('Созвон с командой'); await program.browser.keys('Escape'); await gone('.panel').catch(() => {}); }],
    ['task-panel', async () => { await openTask(LONG_TITLE); }],
    ['new-subtask', async () => {
      await typeInto('input[aria-label="Новая подзадача"]', 'Сверить итоги');
      await waitFor(() => exec(() => document.querySelectorAll('.pn-body .sub').length > 0), 'the subtask shows');
    }],
    ['repeat-editor', async () => {
      await openTask('Созвон с командой');
      await exec(() => document.querySelector('button[aria-label="Повторение"]').click());
      await shown('[role="menu"][aria-label="Повторение"]', 'the repeat editor');
      await clickText('[role="menu"][aria-label="Повторение"]', 'Неделя');
      await clickText('[role="group"][aria-label="Дни недели"]', 'Пн');
      await clickText('[role="group"][aria-label="Дни недели"]', 'Ср');
      await exec(() => document.activeElement?.blur());
    }],
    ['repeat-editor-grown', async () => {
      // A daily rule opens the editor short, placed low beside its row; the week's days
      // then make it taller.
      await escapeAll();
      await program.goTo('Задачи');
      await openFolder('Без папки');
      await waitFor(() => exec(() => {
        const row = [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr')].find((r) => r.textContent.includes('Утренняя зарядка'));
        row?.click();
        return !!row;
      }), 'the repeating task');
      await shown('.panel');
      // The row low in the panel, as it is after scrolling to the subtasks.
      await exec(() => {
        const row = document.querySelector('button[aria-label="Повторение"]');
        row.scrollIntoView({ block: 'end' });
        row.click();
      });
      await shown('[role="menu"][aria-label="Повторение"]', 'the repeat editor');
      await clickText('[role="menu"][aria-label="Повторение"]', 'Неделя');
      await exec(() => document.activeElement?.blur());
    }],
    ['date-sheet', async () => {
      await escapeAll();
      await openTask('Созвон с командой');
      await exec(() => document.querySelector('.pn-body .dt-row button')?.click());
      await shown('.dpop, [role=dialog], [role=menu]', 'the date sheet');
    }],
    ['task-menu', async () => {
      await escapeAll();
      await exec(() => document.querySelector('[role="listbox"][aria-label="Задачи"] .tr .row-more')?.click());
      await shown('[role="menu"]', 'the task menu');
    }],
    ['schedule-editor', async () => {
      await clickStarting('[role="menu"]', 'Запланировать…');
      await shown('[role="menu"][aria-label="Когда"]', 'the schedule editor');
    }],
    ['repeat-question', async () => {
      // An occurrence of the daily repeat dragged to the next day in the month asks what to change.
      await escapeAll();
      await program.goTo('Календарь');
      // The first day of the shown weeks, from today on, whose chip of the repeat shows.
      const days = Array.from({ length: 10 }, (_, i) => dayKeyOf(dayFrom(new Date(), i)));
      const points = await waitFor(() => exec((keys) => {
        for (let i = 0; i + 1 < keys.length; i++) {
          const chip = [...document.querySelectorAll(`[data-day="${keys[i]}"] .mc`)].find((c) => c.textContent.includes('07:00'));
          const day = document.querySelector(`[data-day="${keys[i + 1]}"]`);
          if (!chip || !day || chip.getBoundingClientRect().width < 8) continue;
          const a = chip.getBoundingClientRect();
          const b = day.getBoundingClientRect();
          return { x: Math.round(a.left + a.width / 2), y: Math.round(a.top + a.height / 2), tx: Math.round(b.left + b.width / 2), ty: Math.round(b.top + b.height / 2) };
        }
        return null;
      }, days), 'a chip of the daily repeat');
      await program.browser.performActions([{ type: 'pointer', id: 'drag', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: points.x, y: points.y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: points.x + 6, y: points.y + 6, duration: 100 },
        { type: 'pointerMove', x: points.tx, y: points.ty, duration: 300 },
        { type: 'pointerMove', x: points.tx + 2, y: points.ty + 1, duration: 100 },
        { type: 'pointerUp', button: 0 },
      ] }]);
      await program.browser.releaseActions();
      await shown('[role="dialog"][aria-label="Правка повторяющейся задачи"]', 'the question about a repeating task');
    }],
    ['palette', async () => {
      await escapeAll();
      await exec(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true })));
      await shown('.pal', 'the palette');
    }],
    ['settings', async () => { await escapeAll(); await program.goTo('Настройки'); await shown('section.st-sec'); }],
    ['habits', async () => { await program.goTo('Привычки'); await shown('.hbt'); }],
    ['csv-dialog', async () => { await clickText('body', 'Экспорт в CSV'); await shown('[role="dialog"][aria-label="Экспорт в CSV"]'); }],
    ['focus', async () => { await escapeAll(); await program.goTo('Фокус'); await shown('section[aria-label="Таймер"]'); }],
    ['notes', async () => { await program.goTo('Записки'); await shown('.nc, .nr'); }],
    ['sketches', async () => { await program.goTo('Эскизы'); await shown('.sk-new'); }],
    ['sketch-text', async () => {
      // A text written in a new sketch and left selected shows its properties, fonts among them.
      await waitFor(() => exec(() => {
        const create = document.querySelector('.sk-new');
        create?.click();
        return !!create;
      }), 'the new-sketch card');
      // The drawing engine is a script of its own, loaded on first use.
      await waitFor(() => exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
      // A double click writes a text, as the empty sheet's hint says, at every width (a
      // narrow editor takes no text from a single click with the text tool).
      const canvas = await program.browser.$('.sk-body .excalidraw canvas.interactive');
      await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
        .move({ origin: canvas, x: -100, y: -60 }).down({ button: 0 }).up({ button: 0 })
        .pause(60).down({ button: 0 }).up({ button: 0 }).perform();
      await waitFor(() => exec(() => document.activeElement?.matches('.excalidraw textarea')), 'the text field of the sketch');
      await program.browser.keys('Кухня');
      await program.browser.keys('Escape');
      // A narrow editor keeps the properties behind a button that opens them in a sheet.
      await waitFor(() => exec(() => {
        if (document.querySelector('[aria-label^="Свойства: "]')) return true;
        const button = document.querySelector('button[aria-label="Свойства"]:not(:disabled)');
        button?.click();
        return false;
      }), 'the properties of the text');
    }],
    ['sketches-after', async () => {
      await program.browser.keys('Escape');
      await program.browser.keys('Escape');
      await waitFor(() => exec(() => !document.querySelector('.sk-body .excalidraw')), 'the sketch editor closes');
      await shown('.sk-new');
    }],
    ['templates', async () => {
      await program.goTo('Шаблоны');
      await clickStarting('body', 'Сборы в поездку');
      await shown('.tp-detail');
    }],
    ['template-sections', async () => {
      const name = `Командировка ${round}`;
      await clickText('nav[aria-label="Шаблоны"]', 'Новый шаблон');
      await typeInto('nav[aria-label="Шаблоны"] input[aria-label="Название шаблона"]', name);
      await waitFor(() => exec((n) => document.querySelector('.tp-detail h2')?.textContent === n, name), 'the new template opens');
      // The first line goes into the template's add row, opened and clicked into if need be.
      await exec(() => document.querySelector('.tp-detail input[aria-label="Пункт, или #Секция"]') || document.querySelector('.tp-detail button.tp-add')?.click());
      await waitFor(() => exec(() => {
        const field = document.querySelector('.tp-detail input[aria-label="Пункт, или #Секция"]');
        if (field && document.activeElement !== field) field.focus();
        return document.activeElement === field;
      }), 'the template\'s add row');
      // Each line goes where the focus lands after the one before, as a person types on.
      const lost = [];
      for (const line of ['#Документы', 'Паспорт', 'Билеты', '#Одежда', 'Рубашки']) {
        const field = await waitFor(() => exec(() => document.activeElement?.getAttribute('aria-label') === 'Пункт, или #Секция'), 'the add row has the focus', 3000)
          .catch(() => false);
        if (!field) {
          lost.push(`after the lines before it, no add row has the focus to take «${line}»`);
          break;
        }
        await program.browser.keys(line);
        await program.browser.keys('Enter');
        // The line is taken when it shows: a section under its title, an item by its text.
        await waitFor(() => exec((l) => (l.startsWith('#')
          ? !!document.querySelector(`.tp-detail section.tp-group[aria-label="${l.slice(1)}"]`)
          : [...document.querySelectorAll('.tp-detail .tp-item .tp-text')].some((t) => t.textContent === l)), line), `«${line}» shows`, 3000)
          .catch(() => { /* what the sections show is measured below */ });
      }
      await exec(() => document.activeElement?.blur());
      // Each section shows the items typed under it, and its count says how many it shows.
      return exec(() => [...document.querySelectorAll('.tp-detail section.tp-group')].flatMap((group) => {
        const title = group.getAttribute('aria-label');
        const items = [...group.querySelectorAll('.tp-item .tp-text')].map((t) => t.textContent);
        const count = group.querySelector('.tp-sec .hint')?.textContent.trim();
        const expected = { 'Документы': ['Паспорт', 'Билеты'], 'Одежда': ['Рубашки'] }[title];
        const wrong = [];
        if (expected && items.join('|') !== expected.join('|')) wrong.push(`section «${title}» shows ${JSON.stringify(items)}, typed under it ${JSON.stringify(expected)}`);
        if (count !== undefined && count !== String(items.length)) wrong.push(`section «${title}» counts ${count} and shows ${items.length} items`);
        return wrong;
      })).then((wrong) => [...lost, ...wrong]);
    }],
    ['roadmap-canvas', async () => {
      await program.goTo('Роадмэпы');
      await clickStarting('body', 'Переезд');
      await clickText('body', 'Холст');
      await shown('[role="application"][aria-label="Холст роадмэпа"]');
    }],
    ['roadmap-gantt', async () => { await clickText('body', 'Гант'); await shown('[role="region"][aria-label="Шкала роадмэпа"]'); }],
    ['roadmap-new', async () => {
      await clickText('body', 'Холст');
      await clickText('body', 'Новый роадмэп').catch(() => exec(() => document.querySelector('button[aria-label="Новый роадмэп"]')?.click()));
      await shown('input[aria-label="Название роадмэпа"]', 'the name field of a new roadmap');
    }],
    ['roadmap-second-stage', async () => {
      await escapeAll();
      const roadmap = await program.call('roadmap_create', { name: `Ремонт ${round}`, position: { kind: 'last' } });
      await program.call('milestone_create', { roadmapId: roadmap.id, title: 'Кухня', canvasX: 40, canvasY: 40 });
      await waitFor(async () => {
        await exec((n) => [...document.querySelectorAll('button, [role="option"], [role="button"]')].filter((b) => b.textContent.trim().startsWith(n)).at(-1)?.click(), `Ремонт ${round}`);
        return exec(() => !!document.querySelector('[role="group"][aria-label="Этап «Кухня»"]'));
      }, 'the roadmap with one stage');
      // Where the first stage is, and whether the zoom bar and the minimap show.
      const canvasState = () => exec(() => {
        const stage = document.querySelector('[role="group"][aria-label="Этап «Кухня»"]').getBoundingClientRect();
        const atCentre = document.elementFromPoint(stage.left + stage.width / 2, stage.top + 12);
        return {
          left: Math.round(stage.left), top: Math.round(stage.top),
          covered: !atCentre?.closest('[role="group"][aria-label="Этап «Кухня»"]'),
          zoom: !!document.querySelector('.rc-zoom')?.getClientRects().length, minimap: !!document.querySelector('.rc-minimap')?.getClientRects().length,
        };
      });
      const before = await canvasState();
      await exec(() => {
        const c = document.querySelector('[role="application"][aria-label="Холст роадмэпа"]');
        const box = c.getBoundingClientRect();
        c.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, clientX: box.right - 40, clientY: box.top + box.height / 2 }));
      });
      await waitFor(() => exec(() => document.activeElement?.getAttribute('aria-label') === 'Название этапа'), 'the new stage takes its name');
      // The driver loses the second of two equal keys in a row, so the name has none.
      await program.browser.keys('Спальня');
      await waitFor(() => exec(() => document.activeElement?.value === 'Спальня'), 'the new stage\'s name is typed', 3000)
        .catch(async () => { throw new Error(`the new stage's name field holds «${await exec(() => document.activeElement?.value)}», typed «Спальня»`); });
      const after = await canvasState();
      const wrong = [];
      if (Math.abs(after.left - before.left) > 4 || Math.abs(after.top - before.top) > 4) wrong.push(`the canvas moved while a stage was named: the first stage went from ${before.left},${before.top} to ${after.left},${after.top}`);
      if (after.covered && !before.covered) wrong.push('the first stage went behind another part of the screen');
      if ((before.zoom && !after.zoom) || (before.minimap && !after.minimap)) wrong.push(`the canvas chrome went: zoom bar ${after.zoom}, minimap ${after.minimap}`);
      return wrong;
    }],
  ];

  const themes = ['light', 'dark'];
  test(`${size}: the program starts on a planner with data`, async () => {
    await host.start();
    program = new Program();
    const today = new Date();
    await seed(program.dataDir, today);
    await program.start();
    mainHandle = await program.browser.getWindowHandle();
    await program.browser.setWindowSize(width, height);
    await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar', 30000);
    await waitFor(() => exec((w, h) => Math.abs(window.innerWidth - w) < 2 && Math.abs(window.innerHeight - h) < 2 ? true : `${window.innerWidth}×${window.innerHeight}`, width, height), `the page is ${size}`);
    await exec(() => document.fonts.ready.then(() => true));
    await stillPage(program.browser);
  }, { timeoutMs: 90000 });

  for (const [index, theme] of themes.entries()) {
    for (const [name, open] of stops(index + 1)) {
      test(`${size} ${theme}: ${name}`, async () => {
        const t0 = Date.now();
        await exec((t) => document.documentElement.setAttribute('data-theme', t), theme);
        // A stop may measure what it did itself (what a count says, where a canvas went).
        const own = [await open()].flat().filter((f) => typeof f === 'string');
        await exec((t) => document.documentElement.setAttribute('data-theme', t), theme);
        const t1 = Date.now();
        // The pointer rests off every control, so no hover look is measured.
        await program.browser.performActions([{ type: 'pointer', id: 'look', parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', x: width - 2, y: height - 2 }] }]).catch(() => {});
        await exec(() => document.fonts.ready.then(() => true));
        await shot(program.browser, path.join('look', `${size}-${theme}-${name}`));
        const t2 = Date.now();
        const measured = await measurePage(program.browser);
        const t3 = Date.now();
        const axe = await axeFindings(program.browser);
        const t4 = Date.now();
        // Where a stop's time goes, for when the walk grows slow.
        console.log(`     ms: open ${t1 - t0}, shot ${t2 - t1}, measure ${t3 - t2}, axe ${t4 - t3}`);
        assertNone([...own, ...notExcepted([...measured, ...axe])]);
      }, { timeoutMs: 60000 });
    }
  }
  // Last, since it hides the main window: the focus mini window, running and paused.
  test(`${size}: the focus mini window, running and paused, light and dark`, async () => {
    await exec((t) => document.documentElement.setAttribute('data-theme', t), 'light');
    await program.goTo('Фокус');
    await clickText('section[aria-label="Таймер"]', 'Старт');
    await exec(() => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Закрыть' || b.title === 'Закрыть').click());
    await waitFor(async () => {
      for (const handle of await program.browser.getWindowHandles()) {
        if (handle === mainHandle) continue;
        await program.browser.switchToWindow(handle);
        if (await exec(() => !!document.querySelector('#pill .clock')?.textContent)) return handle;
      }
      await program.browser.switchToWindow(mainHandle);
      return null;
    }, 'the mini window', 15000);
    await stillPage(program.browser);
    const findings = [];
    for (const state of ['running', 'paused']) {
      if (state === 'paused') {
        await exec(() => document.querySelector('.act.pause').click());
        await waitFor(() => exec(() => document.querySelector('#pill').classList.contains('paused')), 'the pill pauses');
      }
      for (const theme of themes) {
        await exec((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await shot(program.browser, path.join('look', `${size}-${theme}-focus-mini-${state}`));
        findings.push(...(await lookAt(program.browser)).map((f) => `${state}, ${theme}: ${f}`));
      }
    }
    await program.browser.switchToWindow(mainHandle);
    assertNone(findings);
  }, { timeoutMs: 60000 });
}
