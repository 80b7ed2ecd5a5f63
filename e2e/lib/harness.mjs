// A small test registry: specs call test(name, fn); the runner runs them in order.
// `timeoutMs` gives one test longer than the runner's default, for a step that is slow
// by nature (filling a large planner).
export const registered = [];

export const cleanups = [];

export function test(name, fn, { timeoutMs } = {}) {
  registered.push({ name, fn, timeoutMs });
}

// Runs after the test file's tests, whatever their outcome.
export function cleanup(fn) {
  cleanups.push(fn);
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

// Polls `probe` until it returns a truthy value or `timeoutMs` passes.
export async function waitFor(probe, message, timeoutMs = 10000, intervalMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`${message} (last value: ${JSON.stringify(last)})`);
}

// Presses the enabled button whose text or label is `name`, as soon as one shows.
export async function clickButton(browser, name) {
  await waitFor(() => browser.execute((n) => {
    const button = [...document.querySelectorAll('button')]
      .find((b) => !b.disabled && (b.textContent.trim() === n || b.getAttribute('aria-label') === n));
    button?.click();
    return !!button;
  }, name), `the button ${name}`);
}
