// The steps several stops of the look walk take, as a person takes them.
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { readPng } from './png.mjs';
import { shot, shotsDir } from './shots.mjs';

// The window as drawn, through the shots' own way of taking it (a page at rest gives the
// driver no paint to wait for otherwise).
export async function screen(state, name) {
  await shot(state.program.browser, path.join('look', `${state.size}-${name}`));
  return readPng(readFileSync(path.join(shotsDir, 'look', `${state.size}-${name}.png`)));
}

// The task panel lies over the list in a narrow window: a person closes it to reach the
// rows under it.
export const closePanel = async (d) => {
  if (!await d.exec(() => !!document.querySelector('.panel')?.getClientRects().length)) return;
  await d.keys('Escape');
  await d.gone('.panel', 'the task panel');
};

export const taskMenuOf = async (d, title) => {
  await d.clickRow(title);
  await d.exec((t) => {
    const row = [...document.querySelectorAll('[role="listbox"] .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row.querySelector('.row-more').click();
  }, title);
  await d.shown('[role="menu"]', 'the task menu');
};


// The header's title and actions of the screen now shown: a narrow window folds the
// actions into a menu, opened here where there is one.
export const headerMenu = async (d, label) => {
  const has = await d.exec((l) => !!document.querySelector(`header button[aria-label="${l}"], .ph button[aria-label="${l}"]`), label);
  if (!has) return false;
  await d.click(`header button[aria-label="${label}"], .ph button[aria-label="${label}"]`);
  await d.shown('[role="menu"]', 'the header menu');
  return true;
};

// Picks the first `count` shown entries of `selector` with Ctrl held, as a person picks
// several rows of a list.
export const ctrlClick = async (d, selector, count) => {
  for (let i = 0; i < count; i++) {
    await d.press((s, k) => {
      const row = [...document.querySelectorAll(s)].filter((r) => r.getClientRects().length > 0)[k];
      row?.setAttribute('data-look-press', '');
      return !!row;
    }, [selector, i], `${selector} number ${i + 1}`, { ctrl: true });
  }
};

// The selection bar's own way out, where one shows.
export const clearSelection = async (d) => {
  await d.exec(() => document.querySelector('[role="toolbar"] button[aria-label^="Снять выделение"]')?.click());
  await d.gone('[role="toolbar"][aria-label="Выбранное"]', 'the selection bar');
};


// The colour at `at` of the window as drawn, once the picture there has come: a shot
// taken again until two in a row agree there and, where `apartFrom` names a point of the
// empty sheet, it differs from that point. A picture whose file loads late shows first as
// the empty sheet, then drawn; the wait ends on that state, not after a fixed time.
export async function settledPixel(state, name, at, apartFrom = null, ms = 15000) {
  const end = Date.now() + ms;
  let last = null;
  for (;;) {
    const png = await screen(state, name);
    const scale = png.width / state.width;
    const pixel = png.at(at.x * scale, at.y * scale);
    const drawn = !apartFrom || Math.max(...pixel.map((v, k) => Math.abs(v - png.at(apartFrom.x * scale, apartFrom.y * scale)[k]))) > 24;
    if (drawn && last && pixel.every((v, k) => v === last[k])) return pixel;
    if (Date.now() > end) return pixel;
    last = drawn ? pixel : null;
  }
}
