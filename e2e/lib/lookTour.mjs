// A walk through every screen, pop-up, menu and dialog, as a person who uses the program
// reaches them, at one window size: each stop is opened once, then measured by look.mjs
// and shot into the run's artifacts in the light and the dark theme, and every box that
// scrolls is scrolled a window at a time so what lies below the first screen is measured
// too. The walk is cut into parts (lookParts.mjs) that each start the program once with
// their own data; a spec calls lookTour(width, height, part). The stops are tests of their
// own, so one stop that fails leaves the rest measured.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { Program } from './program.mjs';
import { cleanup, test, waitFor } from './harness.mjs';
import { shot, shotsDir } from './shots.mjs';
import { axeFindings, lookAt, measurePage, stillPage } from './look.mjs';
import { TrayHost } from './trayHost.mjs';
import { PARTS } from './lookParts.mjs';
import { holdTheme } from './lookTheme.mjs';

export const THEMES = ['light', 'dark'];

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
  // The three largest: a long list, its panel, a dialog's body.
  return found.sort((a, b) => b.area - a.area).slice(0, 3).map(({ el, steps }, index) => {
    el.dataset.lookScroll = String(index);
    return { index, steps };
  });
}

// Helpers a stop drives the program with, as a person would: clicks on what shows, keys.
export function driver(get) {
  const exec = (fn, ...args) => get().browser.execute(fn, ...args);
  const shown = (selector, what = selector, ms) => waitFor(() => exec((s) => {
    const el = document.querySelector(s);
    // A pop-up whose anchor is out of sight is laid out but hidden.
    return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  }, selector), `${what} shows`, ms);
  const gone = (selector, what = selector) => waitFor(() => exec((s) => !document.querySelector(s), selector), `${what} closes`);
  // Clicks the enabled button (or item) of `scope` whose text or name is `text`.
  const clickText = (scope, text) => waitFor(() => exec((s, t) => {
    const scopes = [...document.querySelectorAll(s)];
    const button = scopes.flatMap((sc) => [...sc.querySelectorAll('button, [role="menuitem"], [role="menuitemcheckbox"], [role="button"], [role="radio"], [role="tab"], [role="option"], li, a')])
      .find((b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true' && b.getClientRects().length > 0
        && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
    button?.click();
    return !!button;
  }, scope, text), `the button ${text} in ${scope}`);
  const clickStarting = (scope, text) => waitFor(() => exec((s, t) => {
    const item = [...document.querySelectorAll(`${s} button, ${s} [role="option"], ${s} [role="button"], ${s} [role="menuitem"], ${s} li`)]
      .find((b) => b.getClientRects().length > 0 && b.textContent.trim().startsWith(t));
    item?.click();
    return !!item;
  }, scope, text), `${text} in ${scope}`);
  const click = (selector, what = selector) => waitFor(() => exec((s) => {
    const el = [...document.querySelectorAll(s)].find((e) => e.getClientRects().length > 0 && !e.disabled);
    el?.click();
    return !!el;
  }, selector), what);
  // A right click in the middle of the first shown element of `selector`.
  const contextMenu = (selector, what = selector) => waitFor(() => exec((s) => {
    const el = [...document.querySelectorAll(s)].find((e) => e.getClientRects().length > 0);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + Math.min(40, r.width / 2), clientY: r.top + r.height / 2 }));
    return true;
  }, selector), `a right click on ${what}`);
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
  const typeInto = async (selector, text, enter = true) => {
    await waitFor(() => exec((s) => {
      const field = document.querySelector(s);
      field?.focus();
      return !!field && document.activeElement === field;
    }, selector), `the field ${selector}`);
    await get().browser.keys(text);
    if (enter) await get().browser.keys('Enter');
  };
  const goTo = (title) => get().goTo(title);
  const openFolder = (name) => waitFor(() => exec((n) => {
    const row = [...document.querySelectorAll('button.fi')].find((b) => b.querySelector('.nm')?.textContent.trim() === n);
    row?.click();
    return !!row;
  }, name), `the folder ${name}`);
  const rowOf = (title) => `[role="listbox"][aria-label="Задачи"] .tr:has(.tr-name[data-title="${title}"])`;
  const clickRow = (title, ctrl = false) => waitFor(() => exec((t, c) => {
    const row = [...document.querySelectorAll('[role="listbox"] .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: c }));
    return !!row;
  }, title, ctrl), `the row of ${title.slice(0, 24)}`);
  const openTask = async (title, folder = 'Работа') => {
    await goTo('Задачи');
    await openFolder(folder);
    await clickRow(title);
    await shown('.panel', 'the task panel');
  };
  const keys = (k) => get().browser.keys(k);
  return { exec, shown, gone, clickText, clickStarting, click, contextMenu, hover, escapeAll, typeInto, goTo, openFolder, rowOf, clickRow, openTask, keys };
}

export function lookTour(width, height, partName) {
  const part = PARTS[partName];
  const size = `${width}x${height}`;
  const dir = path.join(shotsDir, 'look');
  mkdirSync(dir, { recursive: true });
  const state = { program: null, mainHandle: null, width, height, size };
  // Closing the main window hides it, for the focus mini window to show, only while a
  // tray host can bring it back.
  const host = new TrayHost();
  cleanup(async () => {
    try { await state.program?.stop(); } catch { /* already gone */ }
    try { await part.stop?.(state); } catch { /* already gone */ }
  });
  cleanup(() => host.stop());
  const d = driver(() => state.program);
  const { exec } = d;

  // Everything wrong on the page as it is, in each theme, with each box that scrolls
  // scrolled a window at a time; a finding seen at several places is said once. What is
  // laid out does not change with the theme, so it is measured once at each place, in the
  // light one, and names and roles do not change with the scroll either; contrast is
  // measured everywhere. Each theme walks every place in turn: a change of theme repaints
  // the whole window, so it comes twice a stop, not twice at each place.
  const timing = { layout: 0, axe: 0 };
  const timed = async (what, run) => {
    const t = Date.now();
    const result = await run();
    timing[what] += Date.now() - t;
    return result;
  };
  const setTheme = (theme) => holdTheme(state, theme);
  const scrollTo = (index, step) => exec((i, s) => {
    const box = document.querySelector(`[data-look-scroll="${i}"]`);
    if (!box) return false;
    box.scrollTop = Math.min(box.scrollHeight - box.clientHeight, Math.round(box.clientHeight * 0.9 * s));
    return true;
  }, index, step);
  const measureAll = async (name) => {
    const found = new Set();
    const add = (lines, where) => lines.forEach((f) => found.add(`${f}${where}`));
    await exec(() => document.fonts.ready.then(() => true));
    add(await timed('layout', () => measurePage(state.program.browser)), '');
    const scrollers = await exec(markScrollers);
    for (const theme of THEMES) {
      const laidOut = theme === THEMES[0];
      await setTheme(theme);
      await shot(state.program.browser, path.join('look', `${size}-${theme}-${name}`));
      add((await timed('axe', () => axeFindings(state.program.browser))).map((f) => `${theme}: ${f}`), '');
      for (const { index, steps } of scrollers) {
        for (let step = 1; step <= steps; step++) {
          if (!await scrollTo(index, step)) break;
          await exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
          const where = ` (scrolled ${step} down)`;
          // Scrolling moves the field typed in out of sight on purpose.
          if (laidOut) add((await timed('layout', () => measurePage(state.program.browser))).filter((f) => !f.startsWith('the field typed in is out of sight')), where);
          if (step === steps) await shot(state.program.browser, path.join('look', `${size}-${theme}-${name}-scrolled-${index}`));
          add((await timed('axe', () => axeFindings(state.program.browser, { within: `[data-look-scroll="${index}"]`, rules: ['color-contrast'] }))).map((f) => `${theme}: ${f}`), where);
        }
        await scrollTo(index, 0);
      }
    }
    await setTheme('light');
    await exec(() => document.querySelectorAll('[data-look-scroll]').forEach((el) => el.removeAttribute('data-look-scroll')));
    const said = new Set();
    return [...found].filter((f) => {
      const base = f.replace(/ \(scrolled \d+ down\)$/, '');
      if (said.has(base)) return false;
      said.add(base);
      return true;
    });
  };

  test(`${size} ${partName}: the program starts on a planner with its data`, async () => {
    if (part.trayHost) await host.start();
    state.program = new Program();
    await part.seed?.(state);
    await state.program.start();
    state.mainHandle = await state.program.browser.getWindowHandle();
    await state.program.browser.setWindowSize(width, height);
    await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar', 30000);
    await waitFor(() => exec((w, h) => Math.abs(window.innerWidth - w) < 2 && Math.abs(window.innerHeight - h) < 2 ? true : `${window.innerWidth}×${window.innerHeight}`, width, height), `the page is ${size}`);
    await exec(() => document.fonts.ready.then(() => true));
    await stillPage(state.program.browser);
  }, { timeoutMs: 90000 });

  for (const [name, open, options = {}] of part.stops) {
    test(`${size} ${partName}: ${name}`, async () => {
      if (!state.program?.browser) throw new Error('the program did not start');
      const t0 = Date.now();
      await exec(() => document.documentElement.setAttribute('data-theme', 'light'));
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
      const findings = [...own];
      timing.layout = 0;
      timing.axe = 0;
      if (options.measure) {
        for (const theme of THEMES) findings.push(...await options.measure(d, state, theme, name));
      } else {
        findings.push(...await measureAll(name));
      }
      await setTheme('light');
      // Where a stop's time goes, for when the walk grows slow.
      console.log(`     ms: open ${t1 - t0}, look ${Date.now() - t1} (layout ${timing.layout}, axe ${timing.axe})`);
      assertNone(findings);
    }, { timeoutMs: 180000 });
  }
}

export { lookAt };
