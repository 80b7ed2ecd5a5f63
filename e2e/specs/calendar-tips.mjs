// The tip of a calendar chip through the real program, as a person meets it at 900×600: it
// stays inside the window over a chip near the window's foot, keeps to its chip while the
// grid scrolls under the pointer, and gives way to the chip's own context menu.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const shot = (name) => shotOf(program.browser, `calendar-tips-${name}`);
const darkShot = (name) => darkShotOf(program.browser, `calendar-tips-${name}`);

// Long enough to wrap onto several lines in the tip, as real titles do.
const TITLE = 'Оплатить счета за квартиру, свет, воду и интернет до конца месяца';
const TIP = '[role="tooltip"]';

function settled() {
  return program.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

async function pointerTo({ x, y }) {
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: 'viewport', x: Math.round(x), y: Math.round(y) }).perform();
}

// The shown tip's box, or null while none shows.
const tipBox = () => exec((s) => {
  const tip = [...document.querySelectorAll(s)].find((t) => t.getClientRects().length > 0 && getComputedStyle(t).visibility === 'visible');
  if (!tip) return null;
  const r = tip.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height, text: tip.textContent };
}, TIP);

const chipBox = (key) => exec((k) => {
  const chip = [...document.querySelectorAll(`.mg [data-day="${k}"] .mc`)].find((c) => c.textContent.includes('Оплатить'));
  if (!chip?.getClientRects().length) return null;
  const r = chip.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, key);

let key;

test('over a chip near the window\'s foot the tip stands above the pointer, inside the window', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize([900, 600]);
  await program.goTo('Календарь');
  // The first day of the grid's last week; its chip is then scrolled to the foot of the grid,
  // which at this size is the window's foot, whatever the date and the month's weeks.
  key = await waitFor(() => exec(() => {
    const cells = [...document.querySelectorAll('.mg [data-day]')].map((c) => ({ key: c.dataset.day, r: c.getBoundingClientRect() }));
    if (cells.length === 0) return null;
    return cells.sort((a, b) => b.r.top - a.r.top || a.r.left - b.r.left)[0].key;
  }), 'the month grid shows its days');
  const [y, m, d] = key.split('-').map(Number);
  const task = await program.createTask(TITLE);
  await program.call('task_set_shown', { id: task.id, view: 'calendar', show: true, schedule: { kind: 'deadline', end_at: new Date(y, m - 1, d, 12, 0).getTime() } });
  await waitFor(() => chipBox(key), `the chip of ${key}`);
  await exec((k) => [...document.querySelectorAll(`.mg [data-day="${k}"] .mc`)].find((c) => c.textContent.includes('Оплатить'))
    .scrollIntoView({ block: 'end' }), key);
  await settled();
  const chip = await chipBox(key);
  const pointer = { x: chip.left + 20, y: (chip.top + chip.bottom) / 2 };
  await pointerTo(pointer);
  const tip = await waitFor(tipBox, 'the chip\'s tip shows');
  await shot('foot-900');
  await darkShot('foot-900-dark');
  const size = await exec(() => ({ w: window.innerWidth, h: window.innerHeight }));
  // Without this the check would prove nothing: the tip's own place does not fit here.
  assert(pointer.y + 18 + tip.height > size.h, `the chip lies near the foot: 18 px under the pointer at ${pointer.y} a tip ${tip.height} px high passes ${size.h}`);
  assert(tip.top >= 0 && tip.bottom <= size.h, `the tip lies inside the ${size.w}×${size.h} window, got ${JSON.stringify(tip)}`);
  assert(tip.bottom <= pointer.y, `the tip stands above the pointer at ${pointer.y}, got ${JSON.stringify(tip)}`);
  assert(Math.abs(tip.left - (pointer.x + 14)) <= 1, `the tip keeps 14 px right of the pointer at ${pointer.x}, got ${JSON.stringify(tip)}`);
});

test('the tip keeps to its chip while the grid scrolls under the pointer', async () => {
  const chip = await waitFor(() => chipBox(key), `the chip of ${key}`);
  await pointerTo({ x: chip.left + 20, y: chip.top + 4 });
  const before = await waitFor(tipBox, 'the chip\'s tip shows');
  // The box that scrolls the chip, as a wheel over the grid would.
  const moved = await exec((k) => {
    const el = [...document.querySelectorAll(`.mg [data-day="${k}"] .mc`)].find((c) => c.textContent.includes('Оплатить'));
    for (let n = el.parentElement; n; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (/auto|scroll/.test(s.overflowY) && n.scrollHeight > n.clientHeight + 30) {
        const from = el.getBoundingClientRect().top;
        n.scrollTop += n.scrollTop > 0 ? -30 : 30;
        return el.getBoundingClientRect().top - from;
      }
    }
    // Where the grid fits, the page scrolls it: nudge the window's own scroll instead.
    const from = el.getBoundingClientRect().top;
    document.scrollingElement.style.height = `${window.innerHeight + 200}px`;
    window.scrollBy(0, 30);
    return el.getBoundingClientRect().top - from;
  }, key);
  await settled();
  const after = await chipBox(key);
  const tip = await tipBox();
  assert(moved !== 0, `the chip moved with the scroll (${moved})`);
  // The tip either went with the pointer leaving the chip, or moved with the chip.
  if (tip) {
    const shift = { x: tip.left - before.left, y: tip.top - before.top };
    const chipShift = { x: after.left - chip.left, y: after.top - chip.top };
    assert(Math.abs(shift.x - chipShift.x) <= 1 && Math.abs(shift.y - chipShift.y) <= 1,
      `the tip moved as its chip did: chip by ${JSON.stringify(chipShift)}, tip by ${JSON.stringify(shift)}`);
  }
  await exec(() => {
    window.scrollTo(0, 0);
    document.scrollingElement.style.height = '';
  });
});

test('a right click on the chip puts its menu in sight, «Дублировать» reachable, with no tip over it', async () => {
  await waitFor(() => chipBox(key), `the chip of ${key}`);
  // The case before scrolled the grid under the chip: bring it back into sight first.
  await exec((k) => [...document.querySelectorAll(`.mg [data-day="${k}"] .mc`)].find((c) => c.textContent.includes('Оплатить'))
    .scrollIntoView({ block: 'nearest' }), key);
  await settled();
  const chip = await chipBox(key);
  const point = { x: Math.round(chip.left + 20), y: Math.round((chip.top + chip.bottom) / 2) };
  await pointerTo(point);
  await waitFor(tipBox, 'the chip\'s tip shows');
  // Only the context menu's own event, with the pointer left resting: the tip must go because
  // the menu opened, not because the pointer happened to cross out of the chip.
  await exec((k, p) => {
    const el = [...document.querySelectorAll(`.mg [data-day="${k}"] .mc`)].find((c) => c.textContent.includes('Оплатить'));
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: p.x, clientY: p.y }));
  }, key, point);
  await waitFor(() => exec(() => !!document.querySelector('[role="menu"]')?.getClientRects().length), 'the chip\'s menu opens');
  await settled();
  await shot('menu-900');
  const found = await exec((s) => {
    const items = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')];
    const duplicate = items.find((i) => i.textContent.trim() === 'Дублировать');
    if (!duplicate) return ['no «Дублировать» in the menu'];
    const faults = [];
    const tip = [...document.querySelectorAll(s)].find((t) => t.getClientRects().length > 0 && getComputedStyle(t).visibility === 'visible');
    if (tip) faults.push(`a tip still shows: «${tip.textContent}»`);
    for (const item of items) {
      const r = item.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !item.contains(hit)) faults.push(`«${item.textContent.trim()}» is covered by ${hit?.className || hit?.tagName}`);
    }
    return faults;
  }, TIP);
  assert(found.length === 0, found.join('; '));
  await program.browser.keys('Escape');
  await waitFor(() => exec(() => !document.querySelector('[role="menu"]')), 'the menu closes');
});
