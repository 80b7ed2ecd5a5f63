// A start whose database cannot be opened: the program says why on its standard error,
// exits with 101 and puts no window on the screen. The X server's own record of the
// windows made on it is the witness (xev on the root window), so a window made and gone
// again before anything could look for it still counts.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { programPath } from '../lib/program.mjs';

const homes = [];
cleanup(() => { for (const home of homes) rmSync(home, { recursive: true, force: true }); });

// The top-level windows made and mapped while `run` runs, as the X server announced them.
// xev says nothing until an event comes: a window of xmessage's, made, mapped and
// destroyed before `run`, shows that it listens, and another after it that every event
// the program caused has been read, since the server reports them in order.
async function windowsMadeDuring(run) {
  let log = '';
  const watcher = spawn('stdbuf', ['-oL', 'xev', '-root', '-event', 'substructure'], { stdio: ['ignore', 'pipe', 'ignore'] });
  watcher.stdout.on('data', (d) => { log += d; });
  const probe = async () => {
    const seen = (kind) => (log.slice(from).match(new RegExp(`${kind} event`, 'g')) ?? []).length;
    const from = log.length;
    let window;
    await waitFor(() => {
      window ??= spawn('xmessage', ['-timeout', '5', 'probe'], { stdio: 'ignore' });
      if (window.exitCode !== null) window = undefined;
      return seen('MapNotify') > 0;
    }, 'xev reports the windows made on the root window', 10000, 50);
    window?.kill();
    await waitFor(() => seen('DestroyNotify') > 0, 'the probe window goes', 5000, 20);
    return from;
  };
  try {
    await probe();
    const from = log.length;
    const result = await run();
    const to = await probe();
    return { result, ...windowsIn(log.slice(from, to)) };
  } finally {
    watcher.kill();
  }
}

function windowsIn(log) {
  const created = [...log.matchAll(/CreateNotify event[^\n]*\n[^\n]*window (0x[0-9a-f]+), \((-?\d+),(-?\d+)\), width (\d+), height (\d+)\n[^\n]*override (YES|NO)/g)]
    .map(([, id, , , width, height, override]) => ({ id, width: Number(width), height: Number(height), override: override === 'YES' }));
  const mapped = [...log.matchAll(/MapNotify event[^\n]*\n[^\n]*window (0x[0-9a-f]+), override (YES|NO)/g)]
    .map(([, id, override]) => ({ id, override: override === 'YES' }));
  return { created, mapped };
}

function start(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    NO_AT_BRIDGE: '1',
  };
  return new Promise((resolve) => {
    let stderr = '';
    const child = spawn(programPath, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stderr }); });
  });
}

const refusals = [
  {
    name: 'a folder where the database file should be',
    make: (file) => mkdirSync(file),
    said: 'Is a directory',
  },
  {
    name: 'a database of a newer schema',
    make: (file) => execFileSync('sqlite3', [file, 'CREATE TABLE t(x); PRAGMA user_version = 99;']),
    said: 'база новее приложения: схема 99',
  },
];

test('a database that cannot be opened stops the start with its reason and shows no window', async () => {
  for (const { name, make, said } of refusals) {
    const home = mkdtempSync(path.join(os.tmpdir(), 'plavo-e2e-refused-'));
    homes.push(home);
    const dataDir = path.join(home, 'data', 'com.quembly.app');
    mkdirSync(dataDir, { recursive: true });
    make(path.join(dataDir, 'vindrel.db'));
    const { result, created, mapped } = await windowsMadeDuring(() => start(home));
    assertEqual({ code: result.code, signal: result.signal }, { code: 101, signal: null }, `${name}: exit`);
    assert(result.stderr.includes('не удалось запустить приложение') && result.stderr.includes(said),
      `${name}: the reason on the standard error, got: ${result.stderr}`);
    // GDK's own helpers are override-redirect, and its 10 × 10 client leader is never
    // mapped; a window the window manager would frame is neither.
    const framed = created.filter((w) => !w.override && (w.width > 10 || w.height > 10));
    assertEqual(framed, [], `${name}: windows made`);
    assertEqual(mapped.filter((w) => !w.override), [], `${name}: windows mapped`);
  }
});
