// The days part of the look walk: Habits, Focus and Notes, then the focus mini window.
import path from 'node:path';
import { waitFor } from './harness.mjs';
import { shot } from './shots.mjs';
import { lookAt, stillPage } from './look.mjs';
import { clearSelection, ctrlClick, headerMenu } from './lookSteps.mjs';

// The seed gives today three sessions; a walk that passes midnight finds them yesterday's,
// and a stop that presses a session of today would find none. Then two are added for the
// day the page shows now, between its midnight and now, and Focus is opened again.
const todays = '[aria-label="Сессии за сегодня"] [role="option"]';
async function todaysSessions(d) {
  const listed = () => d.exec((s) => document.querySelectorAll(s).length, todays);
  if (await listed() >= 2) return;
  await d.exec(() => {
    window.__lookSessions = null;
    const now = Date.now();
    const midnight = new Date(now).setHours(0, 0, 0, 0);
    const half = Math.floor((now - midnight) / 2);
    Promise.all([0, 1].map((k) => window.__PLAVO__.invoke('focus_session_add', {
      kind: 'focus', startedAt: midnight + k * half, endedAt: midnight + (k + 1) * half, taskId: null, note: null,
    }))).then(() => { window.__lookSessions = 'added'; }, (e) => { window.__lookSessions = `refused: ${JSON.stringify(e)}`; });
  });
  const added = await waitFor(() => d.exec(() => window.__lookSessions), 'sessions of the new day are added');
  if (added !== 'added') throw new Error(`sessions of the new day: ${added}`);
  await d.goTo('Привычки');
  await d.shown('.hbt');
  await d.goTo('Фокус');
  await waitFor(async () => await listed() >= 2, 'the sessions of the new day are listed');
}

export const days = [
  ['habits', async (d) => { await d.goTo('Привычки'); await d.shown('.hbt'); }],
  ['habits-archive', async (d) => {
    await d.click('section.h-archive button[aria-expanded="false"]', 'Архив');
    await d.shown('.hr.archived', 'the archived habits');
  }],
  ['habits-header-menu', async (d) => {
    if (!await headerMenu(d, 'Экспорт и ещё')) return;
  }],
  ['habit-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('.hbt .hn, .hbt [role="row"], .hbt .h-name', 'a habit');
    await d.shown('[role="menu"]', 'the habit menu');
  }],
  ['habit-value', async (d) => {
    await d.escapeAll();
    await d.exec(() => [...document.querySelectorAll('.hbt .cl')].filter((c) => c.getAttribute('aria-label')?.startsWith('Вода, ')).at(-1)?.click());
    await d.shown('[role="dialog"][aria-label="Вода"]', 'the value pop-up of a habit');
  }],
  ['csv-dialog', async (d) => {
    await d.escapeAll();
    if (!await d.exec(() => !!document.querySelector('button[aria-label="Экспорт в CSV"]')?.getClientRects().length)) await headerMenu(d, 'Экспорт и ещё');
    await d.clickText('body', 'Экспорт в CSV');
    await d.shown('[role="dialog"][aria-label="Экспорт в CSV"]');
  }],
  ['habits-selection-bar', async (d) => {
    await d.escapeAll();
    await ctrlClick(d, '.hbt .hn[role="button"]', 2);
    await d.shown('[role="toolbar"][aria-label="Выбранное"]', 'the selection bar of habits');
  }],
  ['habits-month', async (d) => {
    await d.escapeAll();
    await d.keys('Escape');
    await d.clickText('.habits > .head', 'Месяц');
    await d.shown('.hbt.month', 'the month of habits');
  }],
  ['focus', async (d) => { await d.escapeAll(); await d.goTo('Фокус'); await d.shown('section[aria-label="Таймер"]'); }],
  ['focus-header-menu', async (d) => { await headerMenu(d, 'Экспорт и ещё'); }],
  ['focus-task-picker', async (d) => {
    await d.escapeAll();
    await d.click('section[aria-label="Таймер"] button', 'the task of the session');
    await d.shown('[aria-label="Задача для сессии"], [role="menu"], [role="dialog"]', 'the task picker');
  }],
  ['focus-session-menu', async (d) => {
    await d.escapeAll();
    await todaysSessions(d);
    await d.contextMenu('[aria-label="Сессии за сегодня"] [role="option"]', 'a session of today');
    await d.shown('[role="menu"][aria-label="Сессия"]', 'the session menu');
  }],
  ['focus-selection-bar', async (d) => {
    await d.escapeAll();
    await todaysSessions(d);
    await ctrlClick(d, '[aria-label="Сессии за сегодня"] [role="option"]', 2);
    await d.shown('[role="toolbar"][aria-label="Выбранное"]', 'the selection bar of sessions');
  }],
  ['focus-manual-form', async (d) => {
    await d.escapeAll();
    await clearSelection(d);
    await d.click('.fs-add-btn', 'Сессия задним числом');
    await d.shown('section[aria-label="Сессия задним числом"]');
  }],
  ['focus-history', async (d) => {
    await d.escapeAll();
    await d.clickTextIfShown('body', 'Отмена');
    await d.click('.fs-hist', 'История и статистика');
    await d.shown('.wk-chart', 'the history and its chart');
  }],
  ['focus-meditation', async (d) => {
    await d.click('.fs-hist[aria-pressed="true"]', 'back to the timer', { ms: 3000 }).catch(() => {});
    await d.clickText('[aria-label="Режим"]', 'Медитация');
    await d.shown('section[aria-label="Медитация"]');
  }],
  ['focus-meditating', async (d) => {
    await d.clickText('section[aria-label="Медитация"]', 'Начать');
    await d.shown('.med-orbs, [role="dialog"][aria-label*="Медитац"]', 'the meditation');
  }],
  ['focus-running', async (d) => {
    await d.escapeAll();
    await d.clickTextIfShown('body', 'Завершить');
    await d.escapeAll();
    await d.clickText('[aria-label="Режим"]', 'Таймер');
    await d.clickText('section[aria-label="Таймер"]', 'Старт');
    await d.shown('.fs-clock.running', 'the running session');
  }],
  ['focus-summary', async (d) => {
    await d.clickText('section[aria-label="Таймер"]', 'Стоп');
    await d.shown('section[aria-label="Итог сессии"]', 'the summary of the session');
  }],
  ['notes', async (d) => { await d.escapeAll(); await d.clickTextIfShown('body', 'Пропустить'); await d.goTo('Записки'); await d.shown('.nc, .nr'); }],
  ['notes-header-menu', async (d) => { await headerMenu(d, 'Ещё'); }],
  ['note-menu', async (d) => {
    await d.escapeAll();
    await d.click('.nc button[aria-label="Действия"], .nr button[aria-label="Действия"]', 'the actions of a note');
    await d.shown('[role="menu"][aria-label="Записка"]', 'the note menu');
  }],
  ['note-editing', async (d) => {
    await d.escapeAll();
    // The longest note, at the foot of the feed, opened for editing.
    await d.exec(() => {
      const card = [...document.querySelectorAll('.nc, .nr')].find((c) => c.textContent.includes('до отпуска'));
      card.scrollIntoView({ block: 'end' });
      card.querySelector('.nc-text, .nr-text, p, div')?.click();
      card.click();
    });
    await waitFor(() => d.exec(() => document.activeElement?.matches('textarea, [contenteditable=true]')), 'the note is being edited');
    await d.keys(['End', ' ', 'и', 'ещё']);
  }],
  ['notes-selection-bar', async (d) => {
    await d.keys('Escape');
    await d.escapeAll();
    await d.exec(() => {
      for (const card of [...document.querySelectorAll('.nc, .nr')].slice(0, 2)) card.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    });
    await d.shown('[role="toolbar"]', 'the selection bar of notes');
  }],
];

// The focus mini window, running and paused, last since it hides the main window.
export const miniWindow = ['focus-mini-window', async (d, state) => {
  await d.escapeAll();
  await d.clickTextIfShown('body', 'Пропустить');
  await d.goTo('Фокус');
  await d.clickText('section[aria-label="Таймер"]', 'Старт');
  await d.exec(() => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Закрыть' || b.title === 'Закрыть').click());
  await waitFor(async () => {
    for (const handle of await state.program.browser.getWindowHandles()) {
      if (handle === state.mainHandle) continue;
      await state.program.browser.switchToWindow(handle);
      if (await d.exec(() => !!document.querySelector('#pill .clock')?.textContent)) return handle;
    }
    await state.program.browser.switchToWindow(state.mainHandle);
    return null;
  }, 'the mini window', 15000);
  await stillPage(state.program.browser);
}, { measure: async (d, state, theme) => {
  const findings = [];
  for (const phase of ['running', 'paused']) {
    if (phase === 'paused') {
      await d.exec(() => document.querySelector('#pill:not(.paused) .act.pause')?.click());
      await waitFor(() => d.exec(() => document.querySelector('#pill').classList.contains('paused')), 'the pill pauses');
    }
    await shot(state.program.browser, path.join('look', `${state.size}-${theme}-focus-mini-${phase}`));
    findings.push(...(await lookAt(state.program.browser)).map((f) => `${phase}, ${theme}: ${f}`));
    if (phase === 'paused') await d.exec(() => document.querySelector('#pill.paused .act.pause, #pill.paused .act.play, #pill.paused .act')?.click());
  }
  return findings;
} }];

