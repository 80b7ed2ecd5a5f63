// Screenshots of the program's main page into PLAVO_E2E_ARTIFACTS, in the light theme
// and, for a look at the tokens, in the dark one.
import { mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const shotsDir = process.env.PLAVO_E2E_ARTIFACTS ?? path.join(os.tmpdir(), 'plavo-e2e-artifacts');
mkdirSync(shotsDir, { recursive: true });

// A shot waits for the page to settle: the boot splash gone, every finite animation
// ended and two frames painted, so it shows the screen and not a frame of a transition.
export async function settle(browser) {
  await browser.executeAsync((done) => {
    const deadline = Date.now() + 3000;
    const frames = (n) => (n === 0 ? done() : requestAnimationFrame(() => frames(n - 1)));
    const check = () => {
      const running = document.getAnimations().filter((a) => {
        const end = a.effect?.getComputedTiming().endTime;
        return a.playState === 'running' && Number.isFinite(end);
      });
      if ((!document.getElementById('boot') && running.length === 0) || Date.now() > deadline) frames(2);
      else setTimeout(check, 30);
    };
    check();
  });
}

// Without accelerated compositing the driver's snapshot waits for the view's next paint,
// and a page at rest has none to give: a pixel nobody sees repaints every frame while
// `take` runs.
export async function whilePainting(browser, take) {
  await browser.execute(() => {
    const dot = document.createElement('div');
    dot.id = 'e2e-paint';
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
    document.body.appendChild(dot);
    let on = true;
    const tick = () => {
      if (!dot.isConnected) return;
      dot.style.opacity = (on = !on) ? '0.01' : '0.02';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  try {
    return await take();
  } finally {
    await browser.execute(() => document.getElementById('e2e-paint')?.remove());
  }
}

// A screenshot the driver can not take in time is reported, not waited for.
export async function shot(browser, name) {
  const file = path.join(shotsDir, `${name}.png`);
  await settle(browser);
  const taken = await whilePainting(browser, () => Promise.race([
    browser.saveScreenshot(file).then(() => true, () => false),
    new Promise((r) => setTimeout(() => r(false), 5000)),
  ]));
  console.log(taken ? `     screenshot ${file}` : `     no screenshot for ${name}`);
}

// The same view in the dark theme; the theme setting stays as it was.
export async function darkShot(browser, name) {
  const theme = await browser.execute(() => {
    const before = document.documentElement.getAttribute('data-theme');
    document.documentElement.setAttribute('data-theme', 'dark');
    return before;
  });
  await shot(browser, name);
  await browser.execute((before) => {
    if (before === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', before);
  }, theme);
}
