// The settings part of the look walk: a planner with no data yet, Settings with its
// account, backup and device dialogs, and the tray's page.
import path from 'node:path';
import { Invoker } from './seed.mjs';
import { waitFor } from './harness.mjs';
import { stillPage } from './look.mjs';
import { ACCOUNT } from './lookSeeds.mjs';

// A planner with no data yet: each section's empty state, then Settings, its dialogs and
// the tray's page.
export const empty = [
  ['home-empty', async (d) => { await d.goTo('Дом'); await d.shown('section[aria-label="Сегодня"]'); }],
  ['tasks-empty', async (d) => { await d.goTo('Задачи'); await d.shown('.list, .empty'); }],
  ['habits-empty', async (d) => { await d.goTo('Привычки'); await d.shown('.hb-body'); }],
  ['focus-empty', async (d) => { await d.goTo('Фокус'); await d.shown('section[aria-label="Таймер"]'); }],
  ['notes-empty', async (d) => { await d.goTo('Записки'); await d.shown('.empty, .notes-empty, [class*="empty"]'); }],
  ['templates-empty', async (d) => { await d.goTo('Шаблоны'); await d.shown('section[aria-label="Шаблонов пока нет"]'); }],
  ['roadmaps-empty', async (d) => { await d.goTo('Роадмэпы'); await d.shown('[class*="empty"]'); }],
  ['sketches-empty', async (d) => { await d.goTo('Эскизы'); await d.shown('.sk-new, [class*="empty"]'); }],
  ['settings', async (d) => { await d.goTo('Настройки'); await d.shown('section.st-sec'); }],
  ['settings-account', async (d) => {
    await d.clickText('body', 'Войти или создать аккаунт');
    await d.shown('[role="dialog"]', 'the account dialog');
  }],
  ['settings-register', async (d) => {
    await d.clickText('[role="dialog"]', 'Регистрация');
    await d.shown('[role="dialog"]', 'the registration');
  }],
  ['settings-recovery-words', async (d) => {
    await d.clickText('[role="dialog"]', 'Записать слова');
    await d.shown('[role="dialog"]', 'the recovery words');
    await d.clickText('[role="dialog"]', 'Показать слова').catch(() => {});
    await d.shown('[aria-label="Слова восстановления"]', 'the words');
  }],
  ['settings-restore', async (d, state) => {
    await d.escapeAll();
    const fresh = await state.program.call('backup_words_new');
    await state.program.call('backup_words_confirm', { checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] })) });
    await state.program.call('backup_save', { suggestedName: 'look' });
    await d.clickText('body', 'Восстановить из копии');
    await d.shown('[role="dialog"][aria-label="Восстановить из копии"]', 'the restore dialog');
  }],
  ['settings-check-words', async (d) => {
    await d.escapeAll();
    await d.clickText('body', 'Проверить слова');
    await d.shown('[role="dialog"]', 'the check of the words');
  }],
  ['settings-signed-in', async (d, state) => {
    await d.escapeAll();
    await state.program.call('account_register', { input: {
      server: state.server.url, invite: 'приглашение', ...ACCOUNT, deviceName: 'Ноутбук на кухне у окна',
    } });
    await d.goTo('Дом');
    await d.goTo('Настройки');
    await waitFor(() => d.exec(() => document.body.textContent.includes('anna.petrova.longname@example.org')), 'the account card', 20000);
    await d.exec(() => [...document.querySelectorAll('section.st-sec')].find((s) => s.textContent.includes('Устройства'))?.scrollIntoView({ block: 'start' }));
  }],
  ['settings-password', async (d) => {
    await d.clickText('body', 'Сменить пароль');
    await d.shown('[role="dialog"]', 'the password dialog');
  }],
  ['settings-devices', async (d, state) => {
    await d.escapeAll();
    // A second device signs in to the account, through plavo-invoke on a data folder of
    // its own; the list shows it once Settings is opened again.
    const other = new Invoker(path.join(state.program.home, 'other-device'), {
      args: ['--secret-store', 'memory'], env: { ...process.env, ...state.server.clientEnv() },
    });
    try {
      await other.call('account_login', { input: { server: state.server.url, ...ACCOUNT, deviceName: 'Телефон Анны в синем чехле' } });
    } finally {
      await other.close();
    }
    await d.goTo('Дом');
    await d.goTo('Настройки');
    // Scrolled only until its button shows, as a person scrolls down to the device.
    await waitFor(() => d.exec(() => {
      const revoke = document.querySelector('.dvr-revoke');
      revoke?.scrollIntoView({ block: 'nearest' });
      revoke?.click();
      return !!revoke;
    }), 'the revoke button of the second device', 20000);
    await d.shown('[role="dialog"][aria-label="Отозвать «Телефон Анны в синем чехле»?"]', 'the revoke confirmation');
  }],
  ['settings-updates', async (d) => {
    await d.escapeAll();
    await waitFor(() => d.exec(() => {
      const check = [...document.querySelectorAll('section.st-sec')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Обновления')
        ?.querySelector('button');
      check?.scrollIntoView({ block: 'nearest' });
      if (check?.textContent.trim() !== 'Проверить' || check.disabled) return false;
      check.click();
      return true;
    }), 'Проверить in «Обновления»');
    // The check's answer shows under the button once it is done; the eye follows it there.
    await waitFor(() => d.exec(() => {
      const section = [...document.querySelectorAll('section.st-sec')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === 'Обновления');
      const line = section?.querySelector('.st-line');
      if (!line || section.querySelector('button')?.textContent.trim() !== 'Проверить') return false;
      line.scrollIntoView({ block: 'nearest' });
      return line.textContent.trim();
    }), 'the result of the update check', 30000);
  }],
  ['tray-page', async (d, state) => {
    await d.escapeAll();
    // The key store outlives the program: the next part that starts on it starts signed out.
    await state.program.call('account_logout');
    const origin = await d.exec(() => location.origin);
    await state.program.browser.url(`${origin}/tray.html`);
    await waitFor(() => d.exec(() => document.querySelectorAll('[role="menuitem"]').length === 2), 'the tray menu');
    await stillPage(state.program.browser);
  }],
];

