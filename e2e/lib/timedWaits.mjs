// Times node's two timed waits, Atomics.wait (a condition variable of the engine, on the
// monotonic clock) and setTimeout (the event loop's poll), both of 2 s, on the true
// monotonic clock. Under a faked clock (scripts/e2e.sh) each must still take 2 s: the
// driver's every wait for the program is one of them.
// Prints one line per wait; exits 1 when one took less than 1.9 s or more than 3 s.
const WAIT_MS = 2000;
const start = process.hrtime.bigint();
const seconds = () => Number(process.hrtime.bigint() - start) / 1e9;
const report = (name, took) => {
  const right = took >= WAIT_MS / 1000 - 0.1 && took <= WAIT_MS / 1000 + 1;
  console.log(`${name}: ${took.toFixed(2)} s${right ? '' : ' (not 2 s)'}`);
  if (!right) process.exitCode = 1;
};
// The timer is due as the blocking wait ends, so both are timed from the same start.
setTimeout(() => report('setTimeout', seconds()), WAIT_MS);
Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, WAIT_MS);
report('Atomics.wait', seconds());
