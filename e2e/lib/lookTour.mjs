// A walk through every screen, pop-up, menu and dialog, as a person who uses the program
// reaches them, at one window size: each stop is opened once, then measured by look.mjs
// and shot into the run's artifacts at 900×600 and 1440×900, and every box that
// scrolls is scrolled a window at a time so what lies below the first screen is measured
// too. The walk is cut into parts (lookParts.mjs) that each start the program once with
// their own data; a spec calls lookTour(width, height, part). The stops are tests of their
// own, so one stop that fails leaves the rest measured.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { Program } from './program.mjs';
import { cleanup, test, waitFor } from './harness.mjs';
import { shot, shotsDir } from './shots.mjs';
import { EXCEPTIONS, axeFindings, lookAt, measurePage, motionOnPage, startMotion, stillPage } from './look.mjs';
import { TrayHost } from './trayHost.mjs';
import { PARTS } from './lookParts.mjs';
import { focusWalk, hoverWalk } from './lookWalks.mjs';
import { XInput } from './xinput.mjs';
import { loadPlant, plantInto } from './lookPlant.mjs';

// axe-core's reading of names and roles runs in the smallest and the largest window only:
// what a control is called is the same at any width between, and it was a large part of a
// stop's time; the middle size is laid out and measured for what moves with the width,
// and its colours are read as at the other two (axe's contrast, the pointer's and the
// keyboard's walks), since a rule for some widths alone may change them. The shots to look
// at are taken at those two sizes too: a fifth of a stop's time at the middle one.
const WALK_SIZES = ['900x600', '1440x900'];
// The time a stop may take, opened and measured.
const STOP_MS = 180000;
// The items drawn faded on purpose, whose texts keep 3:1 hovered as at rest.
const FADED = EXCEPTIONS.find((e) => e.faded).selector;

// The page matches :focus only while its window holds the X focus, which nothing gives it
// on a display without a window manager: it is given as a person's click would.
function focusWindow(program) {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(program.program.child.pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    const area = (id) => {
      const g = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split('=')));
      return Number(g.WIDTH) * Number(g.HEIGHT);
    };
    const main = ids.sort((a, b) => area(b) - area(a))[0];
    if (main) execFileSync('xdotool', ['windowfocus', '--sync', main]);
  } catch { /* the walk then finds no focus to measure and says so */ }
}

function assertNone(findings) {
  if (findings.length) throw new Error(`${findings.length} found:\n  ${findings.join('\n  ')}`);
}

// The boxes a person scrolls at this moment: those of the topmost pop-up when one is
// open, else those of the page, each taller inside than it shows. Each is marked with a
// number so the walk can scroll it.
function markScrollers() {
  const layers = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [role=menu], .pal')]
    .filter((p) => p.getClientRects().length > 0);
  const scope = layers.at(-1) ?? document.body;
  const found = [];
  for (const el of [scope, ...scope.querySelectorAll('*')]) {
    if (el.closest('.excalidraw, [role=application], svg')) continue;
    const s = getComputedStyle(el);
    if (!/auto|scroll/.test(s.overflowY) || el.scrollHeight <= el.clientHeight + 8 || el.clientHeight < 60 || el.clientWidth < 120) continue;
    if (s.visibility !== 'visible' || el.getClientRects().length === 0) continue;
    found.push({ el, area: el.clientWidth * el.clientHeight, steps: Math.min(3, Math.ceil((el.scrollHeight - el.clientHeight) / (el.clientHeight * 0.9))) });
  }
  // The three largest are walked a window at a time (a long list, its panel, a dialog's
  // body); the foot of every one is measured by itself (lookSight.mjs).
  return found.sort((a, b) => b.area - a.area).slice(0, 3).map(({ el, steps }, index) => {
    el.dataset.lookScroll = String(index);
    return { index, steps };
  });
}

// The element a helper found is marked for the pointer; `pressMarked` finds its centre,
// scrolls it into its view where it lies outside it, and says what the pointer meets there.
function aimAtMarked(dx) {
  const el = document.querySelector('[data-look-press]');
  if (!el) return { missing: true };
  el.removeAttribute('data-look-press');
  const inView = () => {
    const r = el.getBoundingClientRect();
    let view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (!/hidden|clip|auto|scroll/.test(s.overflowX + s.overflowY)) continue;
      const b = n.getBoundingClientRect();
      view = { left: Math.max(view.left, b.left), top: Math.max(view.top, b.top), right: Math.min(view.right, b.right), bottom: Math.min(view.bottom, b.bottom) };
    }
    const x = r.left + (dx === null ? r.width / 2 : Math.min(dx, r.width / 2));
    const y = r.top + r.height / 2;
    return { x, y, inside: x >= view.left && x <= view.right && y >= view.top && y <= view.bottom };
  };
  // The boxes around it that clip without scrolling: a script may move them, a person
  // cannot, so what they hide is brought into sight the screen's own way by the stop.
  const fixed = [];
  for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (/hidden|clip/.test(s.overflowX + s.overflowY) && !/auto|scroll/.test(s.overflowX + s.overflowY)) fixed.push([n, n.scrollLeft, n.scrollTop]);
  }
  const scrollTo = (how) => {
    el.scrollIntoView(how);
    for (const [n, left, top] of fixed) {
      n.scrollLeft = left;
      n.scrollTop = top;
    }
  };
  let at = inView();
  if (!at.inside) {
    scrollTo({ block: 'nearest', inline: 'nearest' });
    at = inView();
  }
  const describe = (n) => n ? `${n.tagName.toLowerCase()}${typeof n.className === 'string' && n.className ? `.${n.className.trim().split(/\s+/).join('.')}` : ''} «${(n.getAttribute('aria-label') || n.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40)}»` : 'nothing';
  let opacity = 1;
  for (let n = el; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
  let hit = document.elementFromPoint(at.x, at.y);
  // Under a bar that sticks to the top of its list, a person scrolls the row to the middle.
  if (!(hit === el || el.contains(hit))) {
    scrollTo({ block: 'center', inline: 'nearest' });
    at = inView();
    hit = document.elementFromPoint(at.x, at.y);
  }
  const meets = !!hit && (hit === el || el.contains(hit));
  if (!meets || opacity < 0.2 || getComputedStyle(el).visibility !== 'visible') {
    return { covered: `${describe(el)} is not what a person can press: at its centre ${Math.round(at.x)},${Math.round(at.y)} the pointer meets ${describe(hit)}${opacity < 0.2 ? `, and it is drawn at opacity ${Math.round(opacity * 100) / 100}` : ''}` };
  }
  return { x: Math.round(at.x), y: Math.round(at.y) };
}

// The program's window for real X input, found once per program.
const xInputs = new WeakMap();
async function xInputOf(program) {
  if (!xInputs.has(program)) xInputs.set(program, await new XInput(program).attach());
  return xInputs.get(program);
}

// Helpers a stop drives the program with, as a person would: the real pointer on what
// shows, at the middle of it, and keys.
export function driver(get) {
  const exec = (fn, ...args) => get().browser.execute(fn, ...args);
  const shown = (selector, what = selector, ms) => waitFor(() => exec((s) => {
    const el = document.querySelector(s);
    // A pop-up whose anchor is out of sight is laid out but hidden.
    return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  }, selector), `${what} shows`, ms);
  const gone = (selector, what = selector) => waitFor(() => exec((s) => !document.querySelector(s), selector), `${what} closes`);
  // Presses what `find` marks (it answers whether it found one) with the real pointer: a
  // control covered at its middle, or drawn invisible, is not pressed but said.
  // `ms` is how long the control may take to show.
  const press = async (find, args, what, { button = 0, ctrl = false, dx = null, ms = 10000 } = {}) => {
    let last = null;
    const at = await waitFor(async () => {
      if (!await exec(find, ...args)) return null;
      last = await exec(aimAtMarked, dx);
      return last.x === undefined ? null : last;
    }, what, ms).catch((e) => {
      throw new Error(last?.covered ? `${what}: ${last.covered}` : e.message);
    });
    const pointer = [
      { type: 'pointerMove', x: at.x, y: at.y, duration: 0 },
      { type: 'pointerDown', button },
      { type: 'pointerUp', button },
    ];
    const browser = get().browser;
    if (button === 2) {
      // The driver's own right press leaves its right button held in the page's eyes: every
      // later press is then a second button and fires no pointerdown, so no drag starts. A
      // right click goes in through X, as a person's mouse gives it.
      const x = await xInputOf(get());
      x.click({ x: at.x, y: at.y }, 1, 3);
      return;
    }
    if (ctrl) {
      await browser.performActions([
        { type: 'key', id: 'look-ctrl', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE009' }] },
        { type: 'pointer', id: 'look-press', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pause', duration: 0 }, ...pointer, { type: 'pause', duration: 0 }] },
      ]);
    } else {
      await browser.performActions([{ type: 'pointer', id: 'look-press', parameters: { pointerType: 'mouse' }, actions: pointer }]);
    }
    await browser.releaseActions();
  };
  // Presses the enabled button (or item) of `scope` whose text or name is `text`.
  const clickText = (scope, text, options = {}) => press((s, t) => {
    const scopes = [...document.querySelectorAll(s)];
    const named = scopes.flatMap((sc) => [...sc.querySelectorAll('button, [role="menuitem"], [role="menuitemcheckbox"], [role="button"], [role="radio"], [role="tab"], [role="option"], li, a')])
      .filter((b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true' && b.getClientRects().length > 0
        && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    // The control itself, not the list item around it: the pointer goes to its middle.
    const button = named.find((b) => !named.some((inner) => inner !== b && b.contains(inner)));
    button?.setAttribute('data-look-press', '');
    return !!button;
  }, [scope, text], `the button ${text} in ${scope}`, options);
  // Presses it where the state the stops before left shows it, and goes on where it does
  // not: such a button is there once the screen has settled, not seconds later, so it gets
  // three seconds, not the ten a control the stop itself waits for gets (which every stop
  // that met none spent waiting, polling the page all along).
  const clickTextIfShown = (scope, text) => clickText(scope, text, { ms: 3000 }).catch(() => {});
  const clickStarting = (scope, text) => press((s, t) => {
    const named = [...document.querySelectorAll(`${s} button, ${s} [role="option"], ${s} [role="button"], ${s} [role="menuitem"], ${s} li`)]
      .filter((b) => b.getClientRects().length > 0 && b.textContent.trim().startsWith(t));
    const item = named.find((b) => !named.some((inner) => inner !== b && b.contains(inner)));
    item?.setAttribute('data-look-press', '');
    return !!item;
  }, [scope, text], `${text} in ${scope}`);
  const click = (selector, what = selector, options = {}) => press((s) => {
    const el = [...document.querySelectorAll(s)].find((e) => e.getClientRects().length > 0 && !e.disabled);
    el?.setAttribute('data-look-press', '');
    return !!el;
  }, [selector], what, options);
  // A right click near the start of the first shown element of `selector`.
  const contextMenu = (selector, what = selector, dx = 40) => press((s) => {
    const el = [...document.querySelectorAll(s)].find((e) => e.getClientRects().length > 0);
    el?.setAttribute('data-look-press', '');
    return !!el;
  }, [selector], `a right click on ${what}`, { button: 2, dx });
  // The pointer rests on the first shown element of `selector` that lies in sight, or on
  // the first one scrolled into view where none does, as a person hovers what they see.
  const hover = async (selector, what = selector) => {
    const at = await waitFor(() => exec((s) => {
      const shownOnes = [...document.querySelectorAll(s)].filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().width > 8);
      // Inside the window and not under another element (a header, a clipping pane).
      const inSight = (e) => {
        const r = e.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth
          && e.contains(document.elementFromPoint(r.left + Math.min(30, r.width / 2), r.top + r.height / 2));
      };
      let el = shownOnes.find(inSight);
      if (!el && shownOnes.length) {
        shownOnes[0].scrollIntoView({ block: 'nearest' });
        el = shownOnes.find(inSight);
      }
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + Math.min(30, r.width / 2)), y: Math.round(r.top + r.height / 2) };
    }, selector), what);
    await get().browser.performActions([{ type: 'pointer', id: 'hover', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', x: at.x - 3, y: at.y },
      { type: 'pointerMove', x: at.x, y: at.y, duration: 80 },
    ] }]);
  };
  // Escape closes the topmost of what is open; the next press waits for that to go.
  const layers = () => exec(() => document.querySelectorAll('[role=dialog], [role=menu], [role=alertdialog], .pal, .scrim').length);
  const escapeAll = async () => {
    for (let i = 0; i < 4; i++) {
      const open = await layers();
      if (!open) return;
      await get().browser.keys('Escape');
      await waitFor(async () => await layers() < open, 'a pop-up closes', 1000).catch(() => {});
    }
  };
  // Once the real pointer has pressed in the window, the driver's own keys lose every
  // letter outside ASCII (the window's input method takes them from X): text goes in
  // through X, as a person's keyboard gives it, on the keys the display's keymap holds for
  // the Russian letters (e2e/lib/keymap.mjs); named keys through the driver.
  const keys = async (k) => {
    for (const part of [k].flat()) {
      if (!/[^\x00-\x7f]/.test(part)) {
        await get().browser.keys(part);
        continue;
      }
      // The field typed into is marked: where the page moves the focus on as the text
      // goes in, there is nothing to wait for.
      await exec(() => {
        document.querySelectorAll('[data-look-typing]').forEach((e) => e.removeAttribute('data-look-typing'));
        const a = document.activeElement;
        if (a && 'value' in a && typeof a.value === 'string') a.setAttribute('data-look-typing', '');
      });
      focusWindow(get());
      execFileSync('xdotool', ['type', '--delay', '60', part]);
      // The page takes the last letters after xdotool has sent them, on two busy cores
      // seconds after; a key the driver sends next would overtake them.
      await waitFor(() => exec((t) => {
        const field = document.querySelector('[data-look-typing]');
        return !field || document.activeElement !== field || field.value.includes(t);
      }, part), `«${part}» typed`, 10000).catch(() => { /* the stop says what the field holds */ });
      await exec(() => document.querySelectorAll('[data-look-typing]').forEach((e) => e.removeAttribute('data-look-typing')));
    }
  };
  const typeInto = async (selector, text, enter = true) => {
    await waitFor(() => exec((s) => {
      const field = document.querySelector(s);
      field?.focus();
      return !!field && document.activeElement === field;
    }, selector), `the field ${selector}`);
    await keys(text);
    if (enter) await keys('Enter');
  };
  const goTo = (title) => press((t) => {
    const entry = [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-item')].find((b) => b.textContent.trim().startsWith(t));
    entry?.setAttribute('data-look-press', '');
    return !!entry;
  }, [title], `the section ${title}`);
  const openFolder = (name) => press((n) => {
    const row = [...document.querySelectorAll('button.fi')].find((b) => b.querySelector('.nm')?.textContent.trim() === n);
    row?.setAttribute('data-look-press', '');
    return !!row;
  }, [name], `the folder ${name}`);
  const rowOf = (title) => `[role="listbox"][aria-label="Задачи"] .tr:has(.tr-name[data-title="${title}"])`;
  // A row is pressed on its title, where a person aims.
  const clickRow = (title, ctrl = false, dx = null) => press((t) => {
    const row = [...document.querySelectorAll('[role="listbox"] .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row?.querySelector('.tr-name').setAttribute('data-look-press', '');
    return !!row;
  }, [title], `the row of ${title.slice(0, 24)}`, { ctrl, dx });
  const openTask = async (title, folder = 'Работа') => {
    await goTo('Задачи');
    await openFolder(folder);
    await clickRow(title);
    await shown('.panel', 'the task panel');
  };
  // A double click through X at the point `measure` reads in the page, once the page stands
  // still: the driver's two clicks are stamped as the page takes each, and on two busy cores
  // they came more than a double click's time apart; the X server stamps a person's clicks
  // as they are made.
  const doubleClick = async (measure, what) => {
    const x = await xInputOf(get());
    const at = await x.steady(measure, what);
    x.click(at, 2);
  };
  return { exec, press, shown, gone, clickText, clickTextIfShown, clickStarting, click, contextMenu, hover, doubleClick, escapeAll, typeInto, goTo, openFolder, rowOf, clickRow, openTask, keys };
}

// `theme` is chosen as a person chooses it: stored as the setting, and the page loaded
// again, so that Settings shows it chosen and every screen draws it from the start.
export function lookTour(width, height, partName, theme = 'light') {
  const part = PARTS[partName];
  const size = `${width}x${height}`;
  const dir = path.join(shotsDir, 'look');
  mkdirSync(dir, { recursive: true });
  // `answering` is set once the program has started and taken its size and theme, and
  // cleared when a stop outlives its time: a program that stopped answering (under a faked
  // clock, seen hung in the engine's own waits) fails the stops after it at once, not each
  // after its three minutes.
  const state = { program: null, mainHandle: null, width, height, size, theme, answering: false };
  const title = `${size} ${theme} ${partName}`;
  // Closing the main window hides it, for the focus mini window to show, only while a
  // tray host can bring it back.
  const host = new TrayHost();
  cleanup(async () => {
    try { await state.program?.stop(); } catch { /* already gone */ }
    try { await part.stop?.(state); } catch { /* already gone */ }
  });
  cleanup(() => host.stop());
  const d = driver(() => state.program);
  const planted = loadPlant();
  const { exec } = d;
  // The looks of the controls the pointer has rested on in this walk.
  const hovered = new Set();

  // Everything wrong on the page as it is, with each of the largest boxes that scroll
  // scrolled a window at a time down to its end; a finding seen at several places is said
  // once. Names and roles do not change with the scroll; the rest is measured everywhere.
  const timing = { layout: 0, axe: 0, walk: 0 };
  const timed = async (what, run) => {
    const t = Date.now();
    const result = await run();
    timing[what] += Date.now() - t;
    return result;
  };
  const scrollTo = (index, step, steps) => exec((i, s, n) => {
    const box = document.querySelector(`[data-look-scroll="${i}"]`);
    if (!box) return false;
    const end = box.scrollHeight - box.clientHeight;
    box.scrollTop = s === n ? end : Math.min(end, Math.round(box.clientHeight * 0.9 * s));
    return true;
  }, index, step, steps);
  const measureAll = async (name) => {
    const found = new Set();
    const add = (lines, where) => lines.forEach((f) => found.add(`${f}${where}`));
    await exec(() => document.fonts.ready.then(() => true));
    add(await timed('layout', () => measurePage(state.program.browser)), '');
    // The first frame of the motion's two, the second once axe has read the page.
    await startMotion(state.program.browser);
    const scrollers = await exec(markScrollers);
    const walked = WALK_SIZES.includes(size);
    if (walked) await shot(state.program.browser, path.join('look', `${size}-${theme}-${name}`));
    // Colours may change with the width (a rule for some widths only): the middle size
    // reads axe's contrast too.
    if (walked) add(await timed('axe', () => axeFindings(state.program.browser)), '');
    else add(await timed('axe', () => axeFindings(state.program.browser, { rules: ['color-contrast'] })), '');
    add(await timed('layout', () => motionOnPage(state.program.browser, { started: true })), '');
    for (const { index, steps } of scrollers) {
      for (let step = 1; step <= steps; step++) {
        if (!await scrollTo(index, step, steps)) break;
        await exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
        const where = ` (scrolled ${step} down)`;
        // Scrolling moves the field typed in out of sight on purpose.
        add((await timed('layout', () => measurePage(state.program.browser))).filter((f) => !f.startsWith('the field typed in is out of sight')), where);
        if (step === steps && walked) await shot(state.program.browser, path.join('look', `${size}-${theme}-${name}-scrolled-${index}`));
        add(await timed('axe', () => axeFindings(state.program.browser, { within: `[data-look-scroll="${index}"]`, rules: ['color-contrast'] })), where);
      }
      await scrollTo(index, 0, steps);
    }
    await exec(() => document.querySelectorAll('[data-look-scroll]').forEach((el) => el.removeAttribute('data-look-scroll')));
    // The pointer and the keyboard last: resting on a control and moving the focus leave
    // the screen as it was, but for the focus, which is put back.
    add(await timed('walk', () => hoverWalk(state.program.browser, hovered, { faded: FADED })), '');
    await state.program.browser.performActions([{ type: 'pointer', id: 'look', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: width - 2, y: height - 2 }] }]).catch(() => {});
    if (!await exec(() => document.hasFocus())) focusWindow(state.program);
    if (await exec(() => document.hasFocus())) add(await timed('walk', () => focusWalk(state.program.browser)), '');
    else add(['focus unmeasured: the window does not take the focus, so no focused control shows its ring'], '');
    const said = new Set();
    return [...found].filter((f) => {
      const base = f.replace(/ \(scrolled \d+ down\)$/, '');
      if (said.has(base)) return false;
      said.add(base);
      return true;
    });
  };

  test(`${title}: the program starts on a planner with its data`, async () => {
    if (part.trayHost) await host.start();
    state.program = new Program();
    await part.seed?.(state);
    await state.program.start();
    state.mainHandle = await state.program.browser.getWindowHandle();
    await state.program.browser.setWindowSize(width, height);
    await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar', 30000);
    if (theme !== 'light') {
      await state.program.call('settings_set', { key: 'appearance.theme', value: theme });
      await state.program.browser.refresh();
      await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar after the reload', 30000);
    }
    await waitFor(() => exec((t) => document.documentElement.getAttribute('data-theme') === t, theme), `the ${theme} theme`);
    focusWindow(state.program);
    await waitFor(() => exec((w, h) => Math.abs(window.innerWidth - w) < 2 && Math.abs(window.innerHeight - h) < 2 ? true : `${window.innerWidth}×${window.innerHeight}`, width, height), `the page is ${size}`);
    await exec(() => document.fonts.ready.then(() => true));
    await stillPage(state.program.browser);
    state.answering = true;
  }, { timeoutMs: 90000 });

  for (const [name, open, options = {}] of part.stops) {
    test(`${title}: ${name}`, async () => {
      if (!state.program?.browser) throw new Error('the program did not start');
      if (!state.answering) throw new Error('the program did not start, or stopped answering at a stop before');
      const stalled = setTimeout(() => { state.answering = false; }, STOP_MS - 5000);
      try {
        await walkStop(name, open, options);
      } finally {
        clearTimeout(stalled);
      }
    }, { timeoutMs: STOP_MS });
  }

  async function walkStop(name, open, options) {
    const plant = await planted;
    await plantInto(state.program.browser, plant, name);
    const t0 = Date.now();
    // A stop may measure what it did itself (what a count says, where a canvas went),
    // and may say it has nothing to show at this size.
    const own = [await open(d, state)].flat().filter((f) => typeof f === 'string');
    const t1 = Date.now();
    // The pointer rests off every control, so no hover look is measured, unless the
    // stop shows what a hover opens.
    if (!options.hover) {
      await state.program.browser.performActions([{ type: 'pointer', id: 'look', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', x: width - 2, y: height - 2 }] }]).catch(() => {});
    }
    await plantInto(state.program.browser, plant, name);
    const findings = [...own];
    timing.layout = 0;
    timing.axe = 0;
    timing.walk = 0;
    if (options.measure) findings.push(...await options.measure(d, state, theme, name));
    else findings.push(...await measureAll(name));
    // Where a stop's time goes, for when the walk grows slow.
    console.log(`     ms: open ${t1 - t0}, look ${Date.now() - t1} (layout ${timing.layout}, axe ${timing.axe}, walks ${timing.walk})`);
    assertNone(findings);
  }
}

export { lookAt };
