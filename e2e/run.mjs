// Runs every spec in specs/ (file name order) and ends with "N passed, N failed".
// PLAVO_E2E_SHARD=i/n runs only every n-th spec from the i-th on (scripts/e2e.sh runs the
// shards side by side).
import { readdirSync, writeSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cleanups, registered } from './lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const only = process.argv[2];
const files = readdirSync(path.join(here, 'specs'))
  .filter((f) => /\.(mjs|js)$/.test(f))
  .filter((f) => !only || f.includes(only))
  .sort();
const [shard, shards] = (process.env.PLAVO_E2E_SHARD ?? '0/1').split('/').map(Number);
const mine = files.filter((_, i) => i % shards === shard);

// A test that neither passes nor fails within this time (or the longer one it asks for)
// fails, and the run goes on.
const testTimeoutMs = Number(process.env.PLAVO_E2E_TEST_TIMEOUT_MS || 60000);
// Written synchronously, so the lines survive a run that is killed.
const log = (line) => writeSync(1, `${line}\n`);

function withTimeout(promise, ms) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

let passed = 0;
let failed = 0;
for (const file of mine) {
  registered.length = 0;
  cleanups.length = 0;
  await import(pathToFileURL(path.join(here, 'specs', file)).href);
  for (const { name, fn, timeoutMs } of registered) {
    const started = Date.now();
    try {
      await withTimeout(Promise.resolve().then(fn), Math.max(timeoutMs ?? 0, testTimeoutMs));
      passed += 1;
      log(`ok   ${file} › ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      log(`FAIL ${file} › ${name}: ${error?.stack ?? error}`);
    }
  }
  for (const fn of cleanups) {
    try { await withTimeout(Promise.resolve().then(fn), testTimeoutMs); } catch (error) { log(`cleanup of ${file}: ${error}`); }
  }
}
log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
