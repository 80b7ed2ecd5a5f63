// Runs the specs in specs/ and ends with "N passed, N failed".
// The specs go longest first, by their times in spec-costs.txt (a spec not listed there
// goes before them all, its cost unknown), so the longest does not start last and end the
// run alone. With PLAVO_E2E_CLAIMS=DIR, several runs side by side (scripts/e2e.sh's
// shards) share the list: each takes the next spec no other run has claimed in DIR.
import { mkdirSync, readFileSync, readdirSync, writeSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cleanups, registered } from './lib/harness.mjs';
import { stacksOfDriven } from './lib/stacks.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const only = process.argv[2];
const files = readdirSync(path.join(here, 'specs'))
  .filter((f) => /\.(mjs|js)$/.test(f))
  .filter((f) => !only || f.includes(only))
  .sort();
const costs = new Map(readFileSync(path.join(here, 'spec-costs.txt'), 'utf8').split('\n')
  .map((line) => line.replace(/#.*/, '').trim().split(/\s+/))
  .filter((fields) => fields.length === 2)
  .map(([file, seconds]) => [file, Number(seconds)]));
const cost = (file) => costs.get(file) ?? Infinity;
const queue = [...files].sort((a, b) => cost(b) - cost(a));

const claims = process.env.PLAVO_E2E_CLAIMS;
// Whether this run takes `file`: the first run to make its claim folder does.
function claim(file) {
  if (!claims) return true;
  try {
    mkdirSync(path.join(claims, file));
    return true;
  } catch (error) {
    if (error.code === 'EEXIST') return false;
    throw error;
  }
}

// A test that neither passes nor fails within this time (or the longer one it asks for)
// fails, and the run goes on.
const testTimeoutMs = Number(process.env.PLAVO_E2E_TEST_TIMEOUT_MS || 60000);
// Written synchronously, so the lines survive a run that is killed.
const log = (line) => writeSync(1, `${line}\n`);

// A test that times out says first where the processes it drives stand.
function withTimeout(promise, ms) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const stacks = stacksOfDriven();
      if (stacks.length) log(`     where the driven processes stand after ${ms} ms:\n     ${stacks.join('\n     ')}`);
      reject(new Error(`timed out after ${ms} ms`));
    }, ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

let passed = 0;
let failed = 0;
const runStarted = Date.now();
for (const file of queue) {
  if (!claim(file)) continue;
  const specStarted = Date.now();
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
  // What the file cost whole (its starts, tests and cleanups), in the form of the cost
  // list, and when in the run it ended, to see whether a shard ends alone.
  log(`cost ${file} ${Math.round((Date.now() - specStarted) / 1000)} (ended at ${Math.round((Date.now() - runStarted) / 1000)} s)`);
}
log(`${passed} passed, ${failed} failed`);
// A shard may find every spec claimed by the others; the script sums the shards' counts.
process.exit(failed === 0 && (passed > 0 || claims) ? 0 : 1);
