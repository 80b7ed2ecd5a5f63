// What a person sees on the page as drawn, measured inside the page: text cut off or a
// one-line control broken onto two lines, an open pop-up reaching outside the window or
// a part of it outside its own box, a toggle that looks the same chosen or not, and the
// findings of axe-core on contrast, names and roles; with lookSight.mjs's covers, feet of
// scrollers and faint marks, and lookStates.mjs's states of controls, hidden items and
// motion. Every visible element is measured, not a list of known ones, so a fault nobody
// has named yet shows too.
//
// Each finding is one line: its rule, the element (tag, classes, name) and what was measured.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { COVERS, LAYERS, sightFindings } from './lookSight.mjs';
import { colourKit } from './lookColour.mjs';
import { FLOATING, MOTION, motionFindings, stateFindings } from './lookStates.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The axe-core rules the check runs: contrast of text, names of buttons and form fields,
// and the use of ARIA roles and attributes.
export const AXE_RULES = [
  'color-contrast',
  'button-name', 'input-button-name', 'label', 'select-name', 'link-name',
  'aria-input-field-name', 'aria-toggle-field-name', 'aria-command-name', 'aria-tooltip-name',
  'aria-roles', 'aria-allowed-role', 'aria-required-children', 'aria-required-parent',
  'aria-required-attr', 'aria-allowed-attr', 'aria-prohibited-attr', 'aria-valid-attr', 'aria-valid-attr-value',
];

// Findings the design asks for, each with its reason and the elements it covers: an axe
// finding of `rule` is excused only on an element inside one matching `selector`, and,
// where given, only with the colours of `colors`, only when drawn faded (`faded`), and
// for contrast only down to its `floor`: below that, faded or not, a person cannot read it.
const THIRD_INK = /^(#776d5c|#8f8d87)$/;
export const EXCEPTIONS = [
  {
    rule: 'color-contrast',
    selector: '.is-done, .hr.archived, .tv-b.past, .pg-day.past, .pg-bar.past, .mm-day.out, .mcl.out, .pg-day.out, .hd-day.ahead',
    faded: true,
    floor: 3,
    reason: 'done and past items, archived habits, days of another month and days still ahead are drawn faded on purpose, to stand back',
  },
  {
    rule: 'color-contrast',
    selector: '.hint, .cap, .caption, .sec-h, .head-caption, .label, .hbt .hd, .hd-day > .wd, .mm-wd, .menu-item .end, .tr .when, .tr .tr-prog, .words .n, .pal-foot, .ms-when, .rg-cell small',
    colors: { fg: THIRD_INK, bg: /^(#f2ecdf|#18191b|#d8efe9|#1f3b38)$/ },
    floor: 3,
    reason: 'hints and captions in the third ink on the sidebar and well colour, and on a selected row, are the design\'s own colour pairs',
  },
  {
    rule: 'color-contrast',
    selector: '.streak.on, .hrow .streak',
    colors: { fg: /^#8f6e08$/, bg: /^#f7ecc6$/ },
    floor: 3,
    reason: 'the honey palette colour on its own background is the design\'s own pair for a habit\'s running streak',
  },
  {
    rule: 'aria-required-children',
    selector: '[role=menu]:has(> .srow, > .rec, > div > .srow, > div > .rec)',
    reason: 'the menus that hold the schedule and repeat editors, the colour swatches or the importance bars hold them as plain controls',
  },
];

// Transitions and animations end at once, and the text caret stops blinking, so every
// measurement and screenshot sees the screen at rest.
export async function stillPage(browser) {
  // The page's policy lets in no <style> without its nonce: the rule goes in as a sheet
  // of the document's own.
  await browser.execute(() => {
    if (window.__lookStill) return;
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('*, *::before, *::after { transition-duration: 0s !important; transition-delay: 0s !important;'
      + ' animation-duration: 0s !important; animation-delay: 0s !important; caret-color: transparent !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    window.__lookStill = true;
  });
}

// The measurements of the page's own rules (everything but axe), as finding lines. A page
// still rendering the last step (a blur's state change, a menu taking its place) can show a
// state for a moment that no one sees: what is found is measured again a little later, and
// only what is found both times is said. A fault of the page stays, and is said.
// The two measures go into the page once per document and are then called by name: sent
// with every call, they were compiled afresh each time, never kept the engine's optimised
// code from one stop to the next, and took a quarter longer.
const measuresSource = `window.__lookColour = (${colourKit})(); window.__lookMeasures = { page: ${pageFindings}, sight: ${sightFindings}, states: ${stateFindings}, motion: ${motionFindings} }; return true;`;
export async function measurePage(browser) {
  const layers = LAYERS.map((l) => l.selector).join(', ');
  const covers = COVERS.map(({ part, cover }) => ({ part, cover }));
  const run = () => browser.execute((l, c, f) => {
    const m = window.__lookMeasures;
    return m ? [...m.page(l), ...m.sight(l, c), ...m.states(f)] : null;
  }, layers, covers, FLOATING);
  const all = async () => {
    const found = await run();
    if (found) return found;
    await browser.execute(measuresSource);
    return run();
  };
  const first = await all();
  if (first.length === 0) return first;
  await browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => r(true), 300)))));
  const again = new Set(await all());
  return first.filter((f) => again.has(f));
}

// What moves on a page that stands still (lookStates.mjs), said where it is seen on two
// looks in a row: a screen that draws once more late (data come in) moves once. The
// first look's first frame may have been taken by `startMotion`, while other measures ran.
const motionExcused = MOTION.map((m) => m.selector).join(', ');
const motion = async (browser, phase) => {
  const found = await browser.execute((x, p) => window.__lookMeasures?.motion(x, p) ?? null, motionExcused, phase);
  if (found) return found;
  await browser.execute(measuresSource);
  return browser.execute((x, p) => window.__lookMeasures.motion(x, p), motionExcused, phase);
};
export const startMotion = (browser) => motion(browser, 'start');
export async function motionOnPage(browser, { started = false } = {}) {
  const first = await motion(browser, started ? 'end' : 'both');
  if (first.length === 0) return first;
  const again = await motion(browser, 'both');
  // The same element, wherever it went.
  const key = (f) => f.replace(/ went from .*$/, '');
  const seen = new Set(again.map(key));
  return first.filter((f) => seen.has(key(f)));
}

// Runs in the page; self-contained.
function pageFindings(layerSelectors) {
  const found = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const EPS = 1;

  const describe = (el) => {
    const name = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title')
      || (el.value && el.tagName === 'INPUT' ? el.value : '') || el.textContent || '';
    const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    const role = el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : '';
    return `${el.tagName.toLowerCase()}${classes}${role} «${name.trim().replace(/\s+/g, ' ').slice(0, 60)}»`;
  };
  const px = (v) => Math.round(v);
  // Nothing on the page changes while it is measured, so each element's style is read once.
  const styles = new Map();
  const styleOf = (el) => {
    let style = styles.get(el);
    if (!style) styles.set(el, style = getComputedStyle(el));
    return style;
  };

  // Whether no box from `el` up is transparent or not displayed, remembered for each box
  // since the elements of one branch share their ancestors.
  const drawnChain = new Map();
  const drawn = (el) => {
    if (!el) return true;
    let is = drawnChain.get(el);
    if (is === undefined) {
      const s = styleOf(el);
      is = Number(s.opacity) !== 0 && s.display !== 'none' && drawn(el.parentElement);
      drawnChain.set(el, is);
    }
    return is;
  };
  const shown = (el) => {
    if (el.getClientRects().length === 0) return false;
    const style = styleOf(el);
    if (style.visibility === 'hidden' || style.visibility === 'collapse') return false;
    return drawn(el);
  };
  const intersects = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const clientBox = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left + el.clientLeft, top: r.top + el.clientTop, right: r.left + el.clientLeft + el.clientWidth, bottom: r.top + el.clientTop + el.clientHeight };
  };
  const clips = (style) => ({
    x: style.overflowX === 'hidden' || style.overflowX === 'clip',
    y: style.overflowY === 'hidden' || style.overflowY === 'clip',
    scrolls: /auto|scroll/.test(style.overflowX + style.overflowY),
  });
  // Whether a box that scrolls was made to scroll sideways. A box set to scroll up and down
  // only scrolls sideways as well, by the rules of CSS, once anything in it is too wide; so
  // the box's own rules are read for an overflow-x (or overflow) of auto or scroll.
  const sidewaysRules = [];
  // The boxes whose scrollbar is hidden on purpose, by the same reading of the rules.
  const barlessRules = [];
  const collect = (rules) => {
    for (const rule of rules) {
      if (rule.media && !window.matchMedia(rule.media.mediaText).matches) continue;
      if (rule.selectorText && rule.style && /auto|scroll/.test(rule.style.getPropertyValue('overflow-x'))) sidewaysRules.push(rule.selectorText);
      if (rule.selectorText && rule.style && (rule.style.getPropertyValue('scrollbar-width') === 'none'
        || (/::-webkit-scrollbar$/.test(rule.selectorText) && rule.style.getPropertyValue('display') === 'none'))) {
        barlessRules.push(...rule.selectorText.split(',').map((part) => part.trim().replace(/::-webkit-scrollbar$/, '')));
      }
      if (rule.cssRules) collect(rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    try { collect(sheet.cssRules); } catch { /* a sheet of another origin */ }
  }
  const sidewaysBoxes = new Map();
  // The rules say what the box was made for; the computed style says what it does now (a
  // later rule may have taken the scrolling away).
  const sideways = (box) => {
    let is = sidewaysBoxes.get(box);
    if (is === undefined) {
      is = /auto|scroll/.test(styleOf(box).overflowX) && (/auto|scroll/.test(box.style.overflowX) || sidewaysRules.some((selector) => {
        try { return box.matches(selector); } catch { return false; }
      }));
      sidewaysBoxes.set(box, is);
    }
    return is;
  };
  // The box inside a scrolling box's padding, where its text and rows belong.
  const contentBox = (box) => {
    const c = clientBox(box);
    const s = styleOf(box);
    return { left: c.left + parseFloat(s.paddingLeft), top: c.top + parseFloat(s.paddingTop), right: c.right - parseFloat(s.paddingRight), bottom: c.bottom - parseFloat(s.paddingBottom) };
  };
  const ownText = (el) => [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
  // The boxes of a text node's lines.
  const textRects = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
  };
  const union = (rects) => rects.reduce((u, r) => ({
    left: Math.min(u.left, r.left), top: Math.min(u.top, r.top), right: Math.max(u.right, r.right), bottom: Math.max(u.bottom, r.bottom),
  }), { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
  // How many lines the rects lie on: a rect starting below every line so far opens one.
  const lineCount = (rects) => {
    const lines = [];
    for (const r of [...rects].sort((a, b) => a.top - b.top)) {
      const line = lines.find((l) => r.top < l.bottom - 2 && r.bottom > l.top + 2);
      if (line) line.bottom = Math.max(line.bottom, r.bottom);
      else lines.push({ top: r.top, bottom: r.bottom });
    }
    return lines.length;
  };
  // The width of `text` set on one line in the font of `style`, by a hidden span of the page.
  const ruler = document.createElement('span');
  ruler.style.cssText = 'position:fixed;left:-10000px;top:0;visibility:hidden;white-space:pre;padding:0;border:0';
  document.body.appendChild(ruler);
  const textWidth = (text, style) => {
    for (const prop of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'fontStretch', 'letterSpacing', 'wordSpacing', 'fontFeatureSettings', 'fontVariationSettings', 'textTransform']) ruler.style[prop] = style[prop];
    ruler.textContent = text;
    return ruler.getBoundingClientRect().width;
  };
  // How many characters of `text` fit before an ellipsis in `width`. The text's beginnings
  // are set a few dozen at a time, each on a ruler of its own (a copy of the one above in
  // the same font), and read after one layout: set and read one by one, each forced a
  // layout of the whole page, and a month of cut chip titles took a tenth of a second.
  const charsBeforeEllipsis = (text, style, width) => {
    const room = width - textWidth('…', style);
    let n = 0;
    while (n < text.length) {
      const batch = [];
      for (let k = n; k < Math.min(text.length, n + 48); k++) {
        const copy = ruler.cloneNode(false);
        copy.textContent = text.slice(0, k + 1);
        document.body.appendChild(copy);
        batch.push(copy);
      }
      const widths = batch.map((copy) => copy.getBoundingClientRect().width);
      batch.forEach((copy) => copy.remove());
      const over = widths.findIndex((w) => !(w <= room));
      if (over >= 0) return text.slice(0, n + over).trim().length;
      n += batch.length;
    }
    return text.slice(0, n).trim().length;
  };

  const all = [...document.body.querySelectorAll('*')].filter((el) => !el.closest('svg, canvas, .excalidraw, [aria-hidden="true"]'));

  // Text cut off: the text of an element reaches outside a box that clips it, and that
  // box does not end the line with an ellipsis; or it does, with almost nothing left.
  const cut = new Set();
  for (const el of all) {
    const texts = ownText(el);
    if (texts.length === 0 || !shown(el)) continue;
    const rects = texts.flatMap(textRects);
    if (rects.length === 0) continue;
    const text = union(rects);
    if (!intersects(text, { left: 0, top: 0, right: vw, bottom: vh })) continue;
    for (let box = el, inner = null; box && box !== document.body; inner = box, box = box.parentElement) {
      // A box fixed to the window (a floating bar) is clipped by nothing around it.
      if (inner && styleOf(inner).position === 'fixed') break;
      const style = styleOf(box);
      const clip = clips(style);
      // Panned as a canvas is: what lies beyond is reached by moving it.
      if (box.getAttribute('role') === 'application') break;
      // Scrolled: what lies below is reached by scrolling, and what lies to the side too
      // when the box was made to scroll sideways; otherwise the text keeps inside the
      // box's width, less its padding.
      if (clip.scrolls) {
        if (sideways(box) || cut.has(box)) break;
        const c = contentBox(box);
        if (text.right > c.right + EPS || text.left < c.left - EPS) {
          cut.add(box);
          found.push(`text cut off: ${describe(box)}${box === el ? '' : ` (text of ${describe(el)})`} scrolls only up and down and its text reaches ${px(text.left)}–${px(text.right)}, past its width inside the padding, ${px(c.left)}–${px(c.right)}`);
        }
        break;
      }
      if (!clip.x && !clip.y) continue;
      const c = clientBox(box);
      // A box squeezed to nothing on a side it clips (a flex item shrunk away) shows none
      // of the text beside it: that is text cut to nothing, not text moved out of sight.
      const squeezed = (clip.x && c.right - c.left < 1 && text.top < c.bottom && c.top < text.bottom)
        || (clip.y && c.bottom - c.top < 1 && text.left < c.right && c.left < text.right);
      // A text that gives way wholly to an icon beside it (a save state down to its clock)
      // still says what it says.
      const toIcon = squeezed && [...(box.parentElement?.children ?? [])].some((n) => n !== box && n.matches('svg') && shown(n));
      if ((!squeezed || toIcon) && !intersects(text, c)) break;
      // A line's text box is the font's whole height, taller than a tight line height
      // lets it be; only a spill beyond that slack is a cut.
      const slackY = Math.max(EPS, parseFloat(styleOf(el).fontSize) * 0.35);
      const outX = clip.x && (text.right > c.right + EPS || text.left < c.left - EPS);
      const outY = clip.y && (text.bottom > c.bottom + slackY || text.top < c.top - slackY);
      if (!outX && !outY) continue;
      if (cut.has(box)) break;
      cut.add(box);
      // An ellipsis ends a single line cut at its end, and a clamp of lines the last of them.
      // Only a block that lays the text out in its own lines draws one: the text is the
      // box's own or lies in inline boxes inside it, and the line does not wrap. A flex or
      // grid box makes its text an item of its own, and the ellipsis it is given is drawn
      // by nothing.
      const clamped = Number(style.webkitLineClamp) > 0 && !outX;
      let ownLines = /^(block|inline-block|flow-root|list-item|table-cell)$/.test(style.display)
        && (style.textWrapMode === 'nowrap' || /^(nowrap|pre)$/.test(style.whiteSpace));
      for (let n = el; ownLines && n !== box; n = n.parentElement) ownLines = styleOf(n).display === 'inline';
      const ellipsis = clamped || (style.textOverflow === 'ellipsis' && ownLines && outX && !outY);
      const full = texts.map((t) => t.textContent).join('').trim();
      if (!ellipsis) {
        found.push(`text cut off: ${describe(box)}${box === el ? '' : ` (text of ${describe(el)})`} shows ${px(c.right - c.left)}×${px(c.bottom - c.top)} of ${px(text.right - text.left)}×${px(text.bottom - text.top)} (no ellipsis)`);
      } else if (!clamped) {
        const kept = charsBeforeEllipsis(full, styleOf(el), c.right - Math.max(c.left, text.left));
        if (kept < Math.min(4, full.length)) found.push(`text cut to ${kept} letters: ${describe(box)} «${full.slice(0, kept)}…» in ${px(c.right - c.left)} px`);
      }
      break;
    }
  }

  // Texts of one layer drawn over each other: a tag over a label, a pill over a date. A
  // pop-up, a side panel or a dragged copy lies over the page on purpose, so only texts of
  // the same layer count.
  const layerOf = (el) => {
    for (let n = el; n && n !== document.body; n = n.parentElement) {
      if (n.matches('[role=dialog], [role=alertdialog], [role=menu], [role=tooltip], aside, .scrim, .pal, [aria-live]')) return n;
      const style = styleOf(n);
      if (/sticky|fixed/.test(style.position)) return n;
      // A box named as a layer of its own lies over its neighbours on purpose.
      if (layerSelectors && n.matches(layerSelectors)) return n;
    }
    return document.body;
  };
  // The part of the page a box shows it through: the window cut by every ancestor that
  // clips or scrolls.
  const viewOf = (el) => {
    let view = { left: 0, top: 0, right: vw, bottom: vh };
    // A box fixed to the window leaves the clipping of the boxes around it, up to one that
    // holds fixed boxes itself (a transform, a filter, contained paint).
    let fixed = el instanceof Element && styleOf(el).position === 'fixed';
    for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
      const style = styleOf(n);
      if (fixed) {
        if (style.transform === 'none' && style.filter === 'none' && !/paint|strict|content/.test(style.contain)) continue;
        fixed = false;
      }
      if (style.position === 'fixed') fixed = true;
      const clip = clips(style);
      if (!clip.x && !clip.y && !clip.scrolls) continue;
      const c = clientBox(n);
      view = { left: Math.max(view.left, c.left), top: Math.max(view.top, c.top), right: Math.min(view.right, c.right), bottom: Math.min(view.bottom, c.bottom) };
    }
    return view;
  };
  // Rows inside a box that scrolls only up and down keep inside its width, less its
  // padding: a row wider than its menu is cut there, or moves the whole menu sideways.
  const rowSelector = 'button, input, textarea, select, [role=button], [role=menuitem], [role=menuitemcheckbox], [role=menuitemradio], [role=option], [role=radio], [role=tab], [role=group]';
  const scrollers = all.filter((box) => clips(styleOf(box)).scrolls && !sideways(box) && box.getAttribute('role') !== 'application' && shown(box)
    && box.clientWidth > 0 && !box.closest('[role=application]'));
  for (const box of scrollers) {
    const c = contentBox(box);
    const inner = clientBox(box);
    for (const part of box.querySelectorAll(rowSelector)) {
      if (!shown(part) || part.closest('svg, canvas, .excalidraw, [aria-hidden="true"]')) continue;
      let nearest = part.parentElement;
      // A part that floats over the window, or that a box of its own clips on purpose (a
      // chart's plot), is not a row of this box.
      let floating = styleOf(part).position === 'fixed';
      while (nearest && nearest !== box && !clips(styleOf(nearest)).scrolls) {
        floating ||= styleOf(nearest).position === 'fixed' || clips(styleOf(nearest)).x;
        nearest = nearest.parentElement;
      }
      if (nearest !== box || floating) continue;
      const b = part.getBoundingClientRect();
      if (b.width === 0 || b.height === 0) continue;
      const placed = /absolute|fixed|sticky/.test(styleOf(part).position);
      const room = placed ? inner : c;
      if (b.right > room.right + EPS || b.left < room.left - EPS) {
        found.push(`wider than its box: ${describe(part)} reaches ${px(b.left)}–${px(b.right)}, ${describe(box)} scrolls only up and down and holds ${px(room.left)}–${px(room.right)}${placed ? '' : ' inside its padding'}`);
        break;
      }
    }
  }

  // A box made to scroll sideways shows that more lies past its right edge: its scrollbar
  // is drawn, in sight, or its edge fades out, or a control lies over that edge (an arrow,
  // a strip of its own).
  const masked = (el) => [el, el.parentElement].some((n) => n && [styleOf(n).maskImage, styleOf(n).webkitMaskImage].some((m) => m && m !== 'none'));
  for (const box of all) {
    const style = styleOf(box);
    if (!/auto|scroll/.test(style.overflowX) || !sideways(box) || !shown(box)) continue;
    const more = box.scrollWidth - box.clientWidth - box.scrollLeft;
    if (more <= 2) continue;
    const r = box.getBoundingClientRect();
    const bar = r.height - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth) - box.clientHeight;
    const view = viewOf(box);
    const barTop = r.bottom - parseFloat(style.borderBottomWidth) - bar;
    if (!intersects(r, view) || masked(box)) continue;
    const edge = { left: r.right - 48, right: r.right + 8, top: r.top, bottom: r.bottom + 24 };
    const cue = [...(box.parentElement?.parentElement ?? box).querySelectorAll('button, [role=scrollbar], [role=slider]')]
      .some((c) => !box.contains(c) && shown(c) && intersects(c.getBoundingClientRect(), edge));
    if (cue) continue;
    if (bar < 2) {
      found.push(`more lies out of sight to the right: ${describe(box)} scrolls sideways with ${px(more)} px more and draws no scrollbar`);
    } else if (barTop >= view.bottom - 1 || barTop < view.top) {
      found.push(`more lies out of sight to the right: ${describe(box)} scrolls sideways with ${px(more)} px more and its scrollbar at ${px(barTop)} is out of its view ${px(view.top)}–${px(view.bottom)}`);
    }
  }

  // A box that scrolls up and down with its scrollbar hidden on purpose gives no sign that
  // more lies below, not even the overlay bar a scroll shows: an entry it cuts at its foot
  // is only cut, to whoever does not try the wheel. Text reaching past such a box's foot is
  // read as cut, unless the box fades out there.
  for (const box of all) {
    const style = styleOf(box);
    if (!/auto|scroll/.test(style.overflowY) || !shown(box) || box.getAttribute('role') === 'application') continue;
    const more = box.scrollHeight - box.clientHeight - box.scrollTop;
    if (more <= 2 || box.clientHeight < 40) continue;
    const barless = style.scrollbarWidth === 'none' || barlessRules.some((selector) => {
      try { return box.matches(selector); } catch { return false; }
    });
    if (!barless || masked(box)) continue;
    const view = viewOf(box);
    const foot = Math.min(clientBox(box).bottom, view.bottom);
    const cutText = [...box.querySelectorAll('*')].find((el) => {
      if (ownText(el).length === 0 || !shown(el)) return false;
      const t = union(ownText(el).flatMap(textRects));
      return t.top < foot - 2 && t.bottom > foot + 2;
    });
    if (cutText) {
      found.push(`text cut off: ${describe(box)} scrolls up and down with ${px(more)} px more, hides its scrollbar, and cuts ${describe(cutText)} at its foot ${px(foot)}`);
    }
  }

  // The labels of a chart drawn in SVG are texts of the page too.
  const chartTexts = [...document.querySelectorAll('svg text')].filter((t) => !t.closest('.excalidraw, [aria-hidden="true"]'));
  const leaves = [...all, ...chartTexts].filter((el) => ownText(el).length > 0 && shown(el)).map((el) => {
    const view = viewOf(ownText(el)[0]);
    const rects = (el instanceof SVGElement ? [el.getBoundingClientRect()] : ownText(el).flatMap(textRects)).map((r) => {
      // The ink of a line, without the font's empty space above and below it, as far as
      // it is shown.
      const size = parseFloat(styleOf(el).fontSize);
      const inset = Math.max(0, (r.height - size) / 2);
      return {
        left: Math.max(r.left, view.left), right: Math.min(r.right, view.right),
        top: Math.max(r.top + inset, view.top), bottom: Math.min(r.bottom - inset, view.bottom),
      };
    }).filter((r) => r.right - r.left > 0 && r.bottom - r.top > 0);
    return { el, rects, layer: layerOf(el) };
  }).filter((l) => l.rects.length > 0);
  // Only texts whose spans from top to bottom meet can overlap: each layer's texts sorted
  // by their top are compared with those that start above the bottom of one, and the pairs
  // found are then reported in the page's order, as a walk over every pair would.
  const pairs = [];
  const byLayer = new Map();
  leaves.forEach((leaf, index) => {
    leaf.index = index;
    leaf.top = Math.min(...leaf.rects.map((r) => r.top));
    leaf.bottom = Math.max(...leaf.rects.map((r) => r.bottom));
    if (!byLayer.has(leaf.layer)) byLayer.set(leaf.layer, []);
    byLayer.get(leaf.layer).push(leaf);
  });
  for (const list of byLayer.values()) {
    list.sort((a, b) => a.top - b.top);
    for (let i = 0; i < list.length; i++) {
      for (let j = i + 1; j < list.length && list[j].top < list[i].bottom - 2; j++) {
        const [a, b] = list[i].index < list[j].index ? [list[i], list[j]] : [list[j], list[i]];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const hit = a.rects.some((ra) => b.rects.some((rb) => Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left) > 2 && Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top) > 2));
        if (hit) pairs.push([a, b]);
      }
    }
  }
  pairs.sort(([a1, b1], [a2, b2]) => a1.index - a2.index || b1.index - b2.index);
  const overlapping = new Set();
  for (const [a, b] of pairs) {
    if (overlapping.has(a.el) || overlapping.has(b.el)) continue;
    overlapping.add(a.el);
    overlapping.add(b.el);
    found.push(`texts overlap: ${describe(a.el)} and ${describe(b.el)}`);
  }

  // Fields: a placeholder or (away from the caret) a value wider than the field.
  for (const el of document.querySelectorAll('input:not([type]), input[type=text], input[type=search], input[type=email], input[type=password]')) {
    if (!shown(el)) continue;
    const style = styleOf(el);
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (room <= 0) continue;
    const shownText = el.value || el.placeholder;
    if (!shownText || (el.value && el === document.activeElement)) continue;
    const width = textWidth(el.value ? (el.type === 'password' ? '•'.repeat(el.value.length) : el.value) : el.placeholder,
      el.value ? style : getComputedStyle(el, '::placeholder'));
    if (width > room + EPS && style.textOverflow !== 'ellipsis') {
      found.push(`text cut off: ${describe(el)} ${el.value ? 'value' : 'placeholder'} needs ${px(width)} px, has ${px(room)} (no ellipsis)`);
    } else if (width > room + EPS && !el.value) {
      found.push(`placeholder cut: ${describe(el)} needs ${px(width)} px, has ${px(room)}`);
    }
  }

  // The field being typed in is in sight: inside the window and every box that clips or
  // scrolls it.
  const active = document.activeElement;
  if (active && active.matches('input, textarea, [contenteditable=true]') && shown(active) && !active.closest('.excalidraw')) {
    const r = active.getBoundingClientRect();
    const view = viewOf(active);
    if (r.top < view.top - EPS || r.bottom > view.bottom + EPS || r.left < view.left - EPS || r.right > view.right + EPS) {
      found.push(`the field typed in is out of sight: ${describe(active)} at ${px(r.left)},${px(r.top)}–${px(r.right)},${px(r.bottom)}, its view ${px(view.left)},${px(view.top)}–${px(view.right)},${px(view.bottom)}`);
    }
  }

  // One-line controls broken onto more lines: the text of one block inside the control
  // lies on more than one line.
  // A toolbar's own label (a selection's count) is one line too.
  const oneLine = 'button, [role=tab], [role=radio], [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], [role=switch], h1, h2, h3, h4, h5, h6, [role=heading], .pill, .chip, .tag, [role=toolbar] > span';
  for (const control of document.querySelectorAll(oneLine)) {
    if (!shown(control) || control.closest('svg, .excalidraw, [aria-hidden="true"]')) continue;
    const blocks = new Map();
    const walker = document.createTreeWalker(control, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      let block = node.parentElement;
      while (block !== control && styleOf(block).display.startsWith('inline') === true && styleOf(block).display !== 'inline-block') block = block.parentElement;
      if (!blocks.has(block)) blocks.set(block, []);
      blocks.get(block).push(...textRects(node));
    }
    // A control pressed lower than its text (a flex column short of room) spills it over
    // its neighbours.
    const allRects = [...blocks.values()].flat();
    if (allRects.length && control.matches('button, [role=tab], [role=radio], [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], [role=switch]')) {
      const t = union(allRects);
      const b = control.getBoundingClientRect();
      const slack = Math.max(EPS, parseFloat(styleOf(control).fontSize) * 0.35);
      if (t.top < b.top - slack || t.bottom > b.bottom + slack) {
        found.push(`squashed: ${describe(control)} is ${px(b.height)} px high, its text ${px(t.bottom - t.top)} px`);
        continue;
      }
    }
    // A control of several blocks (a card with a title and a caption) may wrap its caption;
    // a control whose text is one block is a single line.
    if (blocks.size !== 1) continue;
    for (const [block, rects] of blocks) {
      const lines = lineCount(rects);
      if (lines > 1) {
        found.push(`wraps onto ${lines} lines: ${describe(control)}${block === control ? '' : ` (in ${describe(block)})`}`);
        break;
      }
    }
  }

  // Open pop-ups: wholly inside the window, and every part of one inside its box.
  const popups = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [role=menu], [role=tooltip], [role=listbox], [aria-modal=true]')]
    .filter((p) => shown(p))
    .filter((p) => p.getAttribute('role') !== 'listbox' || /absolute|fixed/.test(styleOf(p).position))
    .filter((p, _, list) => !list.some((q) => q !== p && q.contains(p) && q.getAttribute('role') === p.getAttribute('role')));
  for (const p of popups) {
    const r = p.getBoundingClientRect();
    // A dialog taller than the window scrolls inside its backdrop: what is past the edge
    // is reached by scrolling that. A box fixed to the window does not move with the boxes
    // around it that scroll, up to one that holds fixed boxes itself.
    let scrolled = false;
    let fixed = styleOf(p).position === 'fixed';
    for (let n = p.parentElement; n && !scrolled; n = n.parentElement) {
      const style = styleOf(n);
      if (fixed) {
        if (style.transform === 'none' && style.filter === 'none' && !/paint|strict|content/.test(style.contain)) continue;
        fixed = false;
      }
      if (style.position === 'fixed') fixed = true;
      scrolled = clips(style).scrolls && (n.scrollHeight > n.clientHeight + 1 || n.scrollWidth > n.clientWidth + 1);
    }
    if (!scrolled && (r.left < -EPS || r.top < -EPS || r.right > vw + EPS || r.bottom > vh + EPS)) {
      found.push(`pop-up outside the window: ${describe(p)} at ${px(r.left)},${px(r.top)}–${px(r.right)},${px(r.bottom)} in ${vw}×${vh}`);
    }
    const ps = styleOf(p);
    const inner = {
      left: r.left + parseFloat(ps.borderLeftWidth), top: r.top + parseFloat(ps.borderTopWidth),
      right: r.right - parseFloat(ps.borderRightWidth), bottom: r.bottom - parseFloat(ps.borderBottomWidth),
    };
    const content = {
      left: inner.left + parseFloat(ps.paddingLeft), top: inner.top + parseFloat(ps.paddingTop),
      right: inner.right - parseFloat(ps.paddingRight), bottom: inner.bottom - parseFloat(ps.paddingBottom),
    };
    const scrolls = clips(ps).scrolls;
    for (const part of p.querySelectorAll('*')) {
      const control = part.matches('button, input, textarea, select, [role=button], [role=menuitem], [role=option], [tabindex]');
      if ((!control && ownText(part).length === 0) || part.closest('button, [role=button], [role=menuitem], [role=option]') !== part && part.closest('button, [role=button], [role=menuitem], [role=option]') || !shown(part)) continue;
      // A part inside a scrolling box of the pop-up is reached by scrolling it.
      let scroller = null;
      for (let n = part.parentElement; n && n !== p; n = n.parentElement) if (clips(styleOf(n)).scrolls) scroller = n;
      if (scroller || scrolls) continue;
      const b = part.getBoundingClientRect();
      if (b.width === 0 || b.height === 0) continue;
      // A control of the pop-up's own flow (not one set on its edge by position) keeps
      // inside the padding.
      const placed = /absolute|fixed/.test(styleOf(part).position);
      const box = placed ? inner : content;
      if (b.left < box.left - EPS || b.right > box.right + EPS || b.top < box.top - EPS || b.bottom > box.bottom + EPS) {
        found.push(`outside its pop-up: ${describe(part)} at ${px(b.left)},${px(b.top)}–${px(b.right)},${px(b.bottom)}, ${placed ? 'the box' : 'inside the padding'} of ${describe(p)} is ${px(box.left)},${px(box.top)}–${px(box.right)},${px(box.bottom)}`);
      }
    }
  }

  // Toggles and segments: within one group, a chosen one looks apart from an unchosen one.
  const chosenOf = (el) => {
    for (const attr of ['aria-pressed', 'aria-selected', 'aria-checked']) {
      const v = el.getAttribute(attr);
      if (v === 'true') return true;
      if (v === 'false') return false;
    }
    return null;
  };
  const look = (el) => {
    const s = styleOf(el);
    const marks = [...el.querySelectorAll('svg, img, [class]')].filter((m) => m.getClientRects().length > 0 && styleOf(m).visibility === 'visible').length;
    return [s.backgroundColor, s.backgroundImage, s.borderTopColor, s.borderBottomColor, s.borderTopWidth, s.color, s.fontWeight, s.boxShadow, s.outlineStyle, marks,
      getComputedStyle(el, '::before').content, getComputedStyle(el, '::after').content].join(' | ');
  };
  const toggles = [...document.querySelectorAll('[aria-pressed], [role=tab], [role=radio], [role=menuitemradio], [role=menuitemcheckbox], [role=switch], [role=option][aria-selected], [role=checkbox]')]
    .filter((el) => shown(el) && !el.disabled && el.getAttribute('aria-disabled') !== 'true' && el !== document.activeElement && !el.matches(':hover'));
  const groups = new Map();
  for (const el of toggles) {
    const chosen = chosenOf(el);
    if (chosen === null) continue;
    const group = el.closest('[role=group], [role=tablist], [role=radiogroup], [role=menu], [role=listbox], [role=toolbar]') ?? el.parentElement;
    const key = group;
    if (!groups.has(key)) groups.set(key, { group, on: [], off: [] });
    groups.get(key)[chosen ? 'on' : 'off'].push(el);
  }
  for (const { group, on, off } of groups.values()) {
    if (on.length === 0 || off.length === 0) continue;
    const offLooks = new Set(off.map(look));
    const same = on.find((el) => offLooks.has(look(el)));
    if (same) found.push(`chosen looks unchosen: ${describe(same)} in ${describe(group)} (${look(same)})`);
  }
  ruler.remove();
  return found;
}

// axe-core's violations on the page as it is, as finding lines: of AXE_RULES, or of
// `rules` within the elements matching `within`, less those EXCEPTIONS excuse (all of
// them with `excused`). axe is put into the page on first use.
export async function axeFindings(browser, { within = null, rules = AXE_RULES, excused = false } = {}) {
  const present = await browser.execute(() => typeof window.axe === 'object');
  if (!present) await browser.execute(`${axeSource}\n;return true;`);
  const exceptions = EXCEPTIONS.map((e) => ({ rule: e.rule, selector: e.selector }));
  const result = await browser.executeAsync((scope, values, excuses, done) => {
    const context = scope ? { include: [...document.querySelectorAll(scope)] } : document;
    window.axe.run(context, { runOnly: { type: 'rule', values }, resultTypes: ['violations'] })
      .then((r) => done({ ok: r.violations.flatMap((v) => v.nodes.map((n) => {
        const el = document.querySelector(n.target[0]);
        // How faded the element is drawn: the product of its and its ancestors' opacity.
        let opacity = 1;
        for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
        const check = n.any[0] ?? n.all[0] ?? n.none[0];
        return {
          rule: v.id,
          target: n.target.join(' '),
          html: n.html.slice(0, 160),
          why: check?.message ?? v.help,
          fg: check?.data?.fgColor ?? null,
          contrast: Number(check?.data?.contrastRatio) || null,
          bg: check?.data?.bgColor ?? null,
          opacity,
          // The exceptions whose elements hold this one.
          within: excuses.map((x) => x.rule === v.id && !!el?.closest(x.selector)),
        };
      })) }), (e) => done({ failure: String(e) }));
  }, within, rules, exceptions);
  if (result.failure) throw new Error(`axe-core: ${result.failure}`);
  const excuse = (v) => EXCEPTIONS.find((e, i) => v.within[i]
    && (!e.faded || v.opacity < 0.99)
    && (!e.floor || (v.contrast !== null && v.contrast >= e.floor))
    && (!e.colors || (e.colors.fg.test(v.fg ?? '') && e.colors.bg.test(v.bg ?? ''))));
  return result.ok
    .filter((v) => excused || !excuse(v))
    .map((v) => {
      const under = EXCEPTIONS.find((e, i) => v.within[i] && e.floor);
      const floor = under && v.contrast !== null && v.contrast < under.floor ? `, under the floor of ${under.floor}:1 for ${under.selector.split(',')[0].trim()}` : '';
      return `axe ${v.rule}: ${v.target} ${v.html} — ${v.why}${v.opacity < 0.99 ? ` (drawn at opacity ${Math.round(v.opacity * 100) / 100})` : ''}${floor}`;
    });
}

// Everything the check finds on the page as it is now, less the exceptions.
export async function lookAt(browser) {
  return [...await measurePage(browser), ...await motionOnPage(browser), ...await axeFindings(browser)];
}
