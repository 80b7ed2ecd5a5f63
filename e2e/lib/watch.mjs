// What went wrong in the page since the last look: console errors, uncaught errors and
// rejections, and every command the shell refused. The hooks go in once the page is up
// (the driver cannot reach it earlier), so they see everything after start-up.

// Installs the hooks; a second call on the same page does nothing.
export async function watchPage(browser) {
  await browser.execute(() => {
    if (window.__plavoWatch) return;
    const seen = { errors: [], refused: [] };
    window.__plavoWatch = seen;
    const text = (v) => (v instanceof Error ? `${v.name}: ${v.message}` : typeof v === 'string' ? v : JSON.stringify(v));
    const original = console.error;
    console.error = (...args) => {
      seen.errors.push(args.map(text).join(' '));
      original.apply(console, args);
    };
    window.addEventListener('error', (e) => seen.errors.push(`uncaught: ${e.message}`));
    window.addEventListener('unhandledrejection', (e) => seen.errors.push(`unhandled rejection: ${text(e.reason)}`));
    // The bridge tells every refusal of a command: the command's own error, the shell's, or
    // the message handler's.
    window.addEventListener('plavo-refused', (e) => seen.refused.push(`${e.detail.command}: ${text(e.detail.error)}`));
  });
}

// The errors and refusals since the last call, cleared; `expected` lists refusals a check
// causes on purpose (matched by the command name at the start).
export async function pageTrouble(browser, expected = []) {
  const seen = await browser.execute(() => {
    const w = window.__plavoWatch;
    if (!w) return null;
    return { errors: w.errors.splice(0), refused: w.refused.splice(0) };
  });
  if (!seen) return ['the page was reloaded: its hooks are gone'];
  return [...seen.errors, ...seen.refused.filter((r) => !expected.some((name) => r.startsWith(`${name}:`)))];
}
