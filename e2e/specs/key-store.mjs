// The desktop key store under the running program: started again while the program runs
// (the program must reach the new one on its next use), and a key store that never made a
// login keyring (the first backup must say why, in Russian and not as wrong data). The
// store is the shard's gnome-keyring from scripts/e2e.sh, restarted here on the same bus;
// it is left unlocked on its own folders as it was found, for the specs after this one.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';

const home = process.env.PLAVO_E2E_KEYRING;
const pidFile = home && path.join(path.dirname(home), 'keyring.pid');
const bare = mkdtempSync(path.join(os.tmpdir(), 'plavo-e2e-bare-keyring-'));
let program;
let restored = true;

cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
  if (!restored) await startKeyStore({ data: path.join(home, 'data'), unlock: true }).catch(() => {});
  rmSync(bare, { recursive: true, force: true });
});

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
// Asked of the bus itself: a call to the unowned name would have the bus start a store.
function owned() {
  try {
    return gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true');
  } catch { return false; }
}
function hasDefault() {
  try {
    return gdbus('--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
      '--method', 'org.freedesktop.Secret.Service.ReadAlias', 'default').includes('/collection/');
  } catch { return false; }
}

// The pid of the process that holds the key store's name on the bus, or 0.
function ownerPid() {
  try {
    const owner = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetNameOwner', 'org.freedesktop.secrets').match(/'([^']+)'/)[1];
    return Number(gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', owner).match(/uint32 (\d+)/)[1]);
  } catch { return 0; }
}

// Stops the shard's key store and starts one on the same bus, keeping its keyrings in
// `data`; with `unlock` it unlocks (or makes) the login keyring with the shard's password.
// The program may ask for the store while it is away, and the bus then starts one of its
// own: that one is stopped too, so that ours holds the name.
async function startKeyStore({ data, unlock }) {
  restored = false;
  const old = ownerPid() || Number(readFileSync(pidFile, 'utf8'));
  try { process.kill(old, 'SIGTERM'); } catch { /* already gone */ }
  await waitFor(() => ownerPid() !== old, `the old key store (${old}) leaves the bus`);
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--replace', '--components=secrets', ...(unlock ? ['--unlock'] : [])], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: path.join(home, 'run') },
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true,
  });
  child.stdin.end(unlock ? 'plavo-e2e' : '');
  child.unref();
  writeFileSync(pidFile, String(child.pid));
  await waitFor(() => {
    const holder = ownerPid();
    if (holder && holder !== child.pid) {
      try { process.kill(holder, 'SIGTERM'); } catch { /* gone meanwhile */ }
    }
    return holder === child.pid && (!unlock || hasDefault());
  }, 'the key store is on the bus again', 15000);
  restored = unlock && data === path.join(home, 'data');
}

async function confirmNewWords() {
  const fresh = await program.call('backup_words_new');
  return program.invoke('backup_words_confirm', {
    checks: fresh.check.map((position) => ({ position, word: fresh.words[position - 1] })),
  });
}

test('a key store started again under the running program is reached on its next use', async () => {
  assert(home, 'scripts/e2e.sh names the shard\'s key store in PLAVO_E2E_KEYRING');
  program = new Program();
  await program.start();
  const first = await confirmNewWords();
  assert(first.ok, `the words are confirmed and the key stored: ${JSON.stringify(first.error)}`);
  assertEqual((await program.call('backup_status')).keyOnDevice, true, 'the key is on the device');

  await startKeyStore({ data: path.join(home, 'data'), unlock: true });
  assertEqual((await program.call('backup_status')).keyOnDevice, true, 'the key is read from the store started again');
  const again = await confirmNewWords();
  assert(again.ok, `new words are stored in the store started again: ${JSON.stringify(again.error)}`);
});

test('a key store with no login keyring: the first backup says why, on its own', async () => {
  // A fresh folder: the store has only its session collection and, with no display on
  // the bus for its password prompt, cannot make one.
  await startKeyStore({ data: bare, unlock: false });
  // A new installation: the first one's stored key would ask for its words first.
  await program.stop();
  program = new Program();
  await program.start();
  const failed = await confirmNewWords();
  assert(!failed.ok, 'the key cannot be stored');
  const message = failed.error?.message ?? String(failed.error);
  console.log(`     ${message}`);
  assert(message.startsWith('ключ не сохранился в хранилище: '), `the refusal has its own heading: ${message}`);
  assert(!message.startsWith('неверные данные'), `a key store failing is not wrong data: ${message}`);
  assert(message.includes('no default collection'), `it says what the store lacks: ${message}`);
  assertEqual((await program.call('backup_status')).keyOnDevice, false, 'no key was kept');

  await startKeyStore({ data: path.join(home, 'data'), unlock: true });
  const back = await confirmNewWords();
  assert(back.ok, `with its login keyring back the key is stored: ${JSON.stringify(back.error)}`);
});
