// What a person sees on the page as drawn, measured inside the page: text cut off or a
// one-line control broken onto two lines, an open pop-up reaching outside the window or
// a part of it outside its own box, a toggle that looks the same chosen or not, and the
// findings of axe-core on contrast, names and roles. Every visible element is measured,
// not a list of known ones, so a fault nobody has named yet shows too.
//
// Each finding is one line: its rule, the element (tag, classes, name) and what was measured.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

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

// Findings the design asks for, each with the reason. `rule` is the finding's rule,
// `match` a pattern its element line must match.
export const EXCEPTIONS = [
  {
    rule: 'axe color-contrast',
    match: /foreground color: (#776d5c|#8f8d87), background color: (#f2ecdf|#18191b|#d8efe9|#1f3b38)\b/,
    reason: 'hints and captions in the third ink on the sidebar and well colour, and on a selected row, are the design\'s own colour pairs',
  },
  {
    rule: 'axe color-contrast',
    match: /foreground color: #8f6e08, background color: #f7ecc6\b/,
    reason: 'the honey palette colour on its own background (a habit\'s running streak) is the design\'s own pair',
  },
  {
    rule: 'axe color-contrast',
    match: /\(drawn at opacity 0?\.\d+\)$/,
    reason: 'done and past items, days of another month and days still ahead are drawn faded on purpose, to stand back',
  },
  {
    rule: 'axe aria-required-children',
    match: /role="menu"/,
    reason: 'a pop-up menu also holds the schedule and repeat editors, the colour swatches and the importance bars, each a plain control',
  },
  {
    rule: 'axe aria-required-children',
    match: /role="listbox" aria-label="Эскизы"/,
    reason: 'the sketch grid ends with the card that makes a new sketch, a button among the options',
  },
];

// Transitions and animations end at once, and the text caret stops blinking, so every
// measurement and screenshot sees the screen at rest.
export async function stillPage(browser) {
  await browser.execute(() => {
    if (document.getElementById('look-still')) return;
    const style = document.createElement('style');
    style.id = 'look-still';
    style.textContent = '*, *::before, *::after { transition-duration: 0s !important; transition-delay: 0s !important;'
      + ' animation-duration: 0s !important; animation-delay: 0s !important; caret-color: transparent !important; }';
    document.head.appendChild(style);
  });
}

// The measurements of the page's own rules (everything but axe), as finding lines.
export function measurePage(browser) {
  return browser.execute(pageFindings);
}

// Runs in the page; self-contained.
function pageFindings() {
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
  // How many characters of `text` fit before an ellipsis in `width`.
  const charsBeforeEllipsis = (text, style, width) => {
    const room = width - textWidth('…', style);
    let n = 0;
    while (n < text.length && textWidth(text.slice(0, n + 1), style) <= room) n += 1;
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
    for (let box = el; box && box !== document.body; box = box.parentElement) {
      const style = styleOf(box);
      const clip = clips(style);
      // Scrolled, or panned as a canvas is: what lies beyond is reached by moving it.
      if (clip.scrolls || box.getAttribute('role') === 'application') break;
      if (!clip.x && !clip.y) continue;
      const c = clientBox(box);
      if (!intersects(text, c)) break;
      // A line's text box is the font's whole height, taller than a tight line height
      // lets it be; only a spill beyond that slack is a cut.
      const slackY = Math.max(EPS, parseFloat(styleOf(el).fontSize) * 0.35);
      const outX = clip.x && (text.right > c.right + EPS || text.left < c.left - EPS);
      const outY = clip.y && (text.bottom > c.bottom + slackY || text.top < c.top - slackY);
      if (!outX && !outY) continue;
      if (cut.has(box)) break;
      cut.add(box);
      // An ellipsis ends a single line cut at its end, and a clamp of lines the last of them.
      const clamped = Number(style.webkitLineClamp) > 0 && !outX;
      const ellipsis = clamped || (style.textOverflow === 'ellipsis' && outX && !outY);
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
      // A marker stacked above its neighbours (the now line's time) covers them on purpose.
      if (style.position !== 'static' && Number(style.zIndex) > 0) return n;
    }
    return document.body;
  };
  // The part of the page a box shows it through: the window cut by every ancestor that
  // clips or scrolls.
  const viewOf = (el) => {
    let view = { left: 0, top: 0, right: vw, bottom: vh };
    for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
      const clip = clips(styleOf(n));
      if (!clip.x && !clip.y && !clip.scrolls) continue;
      const c = clientBox(n);
      view = { left: Math.max(view.left, c.left), top: Math.max(view.top, c.top), right: Math.min(view.right, c.right), bottom: Math.min(view.bottom, c.bottom) };
    }
    return view;
  };
  const leaves = all.filter((el) => ownText(el).length > 0 && shown(el)).map((el) => {
    const view = viewOf(ownText(el)[0]);
    const rects = ownText(el).flatMap(textRects).map((r) => {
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
  const oneLine = 'button, [role=tab], [role=radio], [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], [role=switch], h1, h2, h3, h4, h5, h6, [role=heading], .pill, .chip, .tag';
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
    // is reached by scrolling that.
    let scrolled = false;
    for (let n = p.parentElement; n && !scrolled; n = n.parentElement) {
      scrolled = clips(styleOf(n)).scrolls && (n.scrollHeight > n.clientHeight + 1 || n.scrollWidth > n.clientWidth + 1);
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
// `rules` within the elements matching `within`. axe is put into the page on first use.
export async function axeFindings(browser, { within = null, rules = AXE_RULES } = {}) {
  const present = await browser.execute(() => typeof window.axe === 'object');
  if (!present) await browser.execute(`${axeSource}\n;return true;`);
  const result = await browser.executeAsync((scope, values, done) => {
    const context = scope ? { include: [...document.querySelectorAll(scope)] } : document;
    window.axe.run(context, { runOnly: { type: 'rule', values }, resultTypes: ['violations'] })
      .then((r) => done({ ok: r.violations.flatMap((v) => v.nodes.map((n) => {
        // How faded the element is drawn: the product of its and its ancestors' opacity.
        let opacity = 1;
        for (let el = document.querySelector(n.target[0]); el; el = el.parentElement) opacity *= Number(getComputedStyle(el).opacity);
        return {
          rule: v.id,
          target: n.target.join(' '),
          html: n.html.slice(0, 160),
          why: (n.any[0] ?? n.all[0] ?? n.none[0])?.message ?? v.help,
          faded: opacity < 0.99 ? ` (drawn at opacity ${Math.round(opacity * 100) / 100})` : '',
        };
      })) }), (e) => done({ failure: String(e) }));
  }, within, rules);
  if (result.failure) throw new Error(`axe-core: ${result.failure}`);
  return result.ok.map((v) => `axe ${v.rule}: ${v.target} ${v.html} — ${v.why}${v.faded}`);
}

// Everything the check finds on the page as it is now, less the exceptions.
export async function lookAt(browser) {
  return notExcepted([...await measurePage(browser), ...await axeFindings(browser)]);
}

export function notExcepted(findings) {
  return findings.filter((line) => !EXCEPTIONS.some((e) => line.startsWith(e.rule) && e.match.test(line)));
}
