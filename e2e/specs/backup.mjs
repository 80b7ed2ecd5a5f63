// Backups through the real program and the desktop key store: new recovery words and
// their confirmation, a backup saved through the save dialog, and that file restored
// into a second, fresh installation, whose task list then shows the first one's tasks.
// The dialogs are answered by PLAVO_E2E_SAVE_PATH and PLAVO_E2E_OPEN_PATH; the key store
// is the unlocked gnome-keyring that scripts/e2e.sh starts on the shard's bus.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { shot } from '../lib/shots.mjs';

const backupFile = path.join(os.tmpdir(), `plavo-e2e-backup-${process.pid}.pvbak`);
let first;
let second;
let words;
cleanup(async () => {
  for (const program of [first, second]) {
    try { await program?.stop(); } catch { /* already gone */ }
  }
  rmSync(backupFile, { force: true });
});

// The key store is the shard's, shared by both installations; the second one is made a
// truly fresh device by removing the program's entries from it, so the words are needed.
function forgetKeys() {
  const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', ...args]).toString();
  const found = gdbus('--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems',
    "{'service': 'com.quembly.app'}");
  const items = found.match(/\/org\/freedesktop\/secrets\/collection\/[^']+/g) ?? [];
  for (const item of items) gdbus('--object-path', item, '--method', 'org.freedesktop.Secret.Item.Delete');
  return items.length;
}

const taskTitles = (program) => program.browser.execute(() =>
  [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] .tr-name')].map((e) => e.textContent.trim()));

async function started(program) {
  await program.start();
  await waitFor(() => program.browser.execute(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
}

test('new words are confirmed and a backup is saved through the save dialog', async () => {
  first = new Program();
  first.env.PLAVO_E2E_SAVE_PATH = backupFile;
  await started(first);
  for (const title of ['Оплатить интернет', 'Забрать посылку']) {
    await first.call('task_create', { task: { title } });
  }

  const before = await first.call('backup_status');
  assertEqual([before.hasKey, before.keyOnDevice], [false, false], 'no key before the words');
  const fresh = await first.call('backup_words_new');
  assertEqual(fresh.words.length, 12, 'twelve words');
  assertEqual(fresh.check.length, 2, 'two words to type back');
  const wrong = await first.invoke('backup_words_confirm', {
    checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] === 'zoo' ? 'abandon' : 'zoo' })),
  });
  assert(!wrong.ok, 'wrong words are not taken');
  await first.call('backup_words_confirm', { checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] })) });
  words = fresh.words.join(' ');

  const after = await first.call('backup_status');
  assertEqual([after.hasKey, after.keyOnDevice, after.checkDue], [true, true, false], 'the key is made and kept in the key store');

  const saved = await first.call('backup_save', { suggestedName: 'plavo.pvbak' });
  assertEqual(saved, backupFile, 'the file the dialog chose');
  assertEqual(readFileSync(backupFile).subarray(0, 4).toString('latin1'), 'PVBK', 'a backup file');
  assert(!readFileSync(backupFile).includes(Buffer.from('Оплатить интернет')), 'the tasks are not readable in the file');
  assert((await first.call('backup_status')).lastBackupAt !== null, 'the time of the backup is kept');
});

test('the backup restores into a fresh installation and its tasks show in Задачи', async () => {
  assert(words, 'the words of the first test');
  await first.stop();
  first = null;
  assert(forgetKeys() > 0, 'the first installation kept its data key in the key store');
  second = new Program();
  second.env.PLAVO_E2E_OPEN_PATH = backupFile;
  await started(second);
  await second.goTo('Задачи');
  assertEqual(await taskTitles(second), [], 'a fresh installation has no tasks');

  const info = await second.call('backup_pick');
  assert(info && Number.isInteger(info.createdAt) && info.schemaVersion > 0, `the header is read: ${JSON.stringify(info)}`);
  assertEqual(info.keyOnDevice, false, 'the fresh installation needs the words');
  const without = await second.invoke('backup_restore', { words: null });
  assert(!without.ok, 'no restore without the words');
  const refused = await second.invoke('backup_restore', { words: 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about' });
  assert(!refused.ok, 'words of another key are refused');
  assertEqual(await taskTitles(second), [], 'nothing was replaced by the refused restores');
  await second.call('backup_restore', { words });

  await waitFor(async () => {
    const titles = await taskTitles(second);
    return titles.includes('Оплатить интернет') && titles.includes('Забрать посылку');
  }, 'the restored tasks show in the open list', 15000);
  await shot(second.browser, 'backup-restored');
  const status = await second.call('backup_status');
  assertEqual([status.hasKey, status.keyOnDevice], [true, true], 'the restored installation has the key');
});
