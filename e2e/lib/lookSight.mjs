// What a person sees of the page beyond how it is laid out: whether each text, control and
// icon is painted over by something else, whether the foot of every box that scrolls can
// be reached, whether placeholders, icons and the marks of controls stand out from what is
// around them, and, walking the page with the keyboard and the pointer, whether a focused
// control shows its ring and a hovered one keeps its text readable.
//
// Each finding is one line, as look.mjs's are.

// Boxes that lie over their neighbours of the same surface on purpose, each named by its
// elements, with the reason. Texts inside one are compared with each other, not with
// what lies under them.
export const LAYERS = [
  { selector: '.tv-now, .tv-hl.now', reason: 'the Timeline\'s now line and its time label are drawn over the hour labels and blocks they cross' },
  { selector: '.tv-zoom, .tv-press, .tv-snap, .tv-b.is-new', reason: 'the Timeline\'s zoom bar floats over the grid; the press ring, the snap line and a block being drawn follow the pointer' },
  { selector: '.is-dragging, .ms.dragging, .rc-float, .rg-drag-label', reason: 'a dragged copy and its label follow the pointer over what they pass' },
  { selector: '.mb', reason: 'a task of several days is a bar laid over the week\'s row, in the room the day cells keep free for it' },
  { selector: '.rg-today-tag, .rg-draft-field', reason: 'the Gantt\'s today tag hangs over the scale; the field of a new bar is typed in over the chart' },
  { selector: '.sk-bar, .sk-tools, .sk-zoombar, .sk-props, .sk-hint, .sk-check', reason: 'the sketch editor\'s bars, its properties and its hint float over the drawing; a card\'s check lies on its picture' },
  { selector: '.rc-minimap, .rc-zoom', reason: 'the roadmap canvas\'s minimap and zoom bar float over the stages they show' },
  { selector: '.bulk, .swipe-fg, .hvp, .qpop, .side-panel, .panel', reason: 'the selection bar, a row swiped aside, the value pop-up of a habit, the quick note and the side panel lie over the page' },
];

// Covers drawn over a part on purpose: `cover` over `part`, each named by its elements.
export const COVERS = [
  { part: '.sk-tool svg', cover: '.sk-tool-key', reason: 'a sketch tool prints its shortcut key on the corner of its icon' },
];

// Runs in the page; self-contained. `layers` and `covers` are the selectors above.
export function sightFindings(layerSelectors, covers) {
  const found = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const styles = new Map();
  const styleOf = (el) => {
    let s = styles.get(el);
    if (!s) styles.set(el, s = getComputedStyle(el));
    return s;
  };
  const px = (v) => Math.round(v);
  const describe = (el) => {
    const name = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title') || el.textContent || '';
    const cls = typeof el.className === 'string' ? el.className : el.className?.baseVal ?? '';
    const classes = cls.trim() ? `.${cls.trim().split(/\s+/).join('.')}` : '';
    const role = el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : '';
    return `${el.tagName.toLowerCase()}${classes}${role} «${name.trim().replace(/\s+/g, ' ').slice(0, 50)}»`;
  };
  const drawnChain = new Map();
  const drawn = (el) => {
    if (!el || el === document.documentElement) return true;
    let is = drawnChain.get(el);
    if (is === undefined) {
      const s = styleOf(el);
      is = Number(s.opacity) > 0.01 && s.display !== 'none' && drawn(el.parentElement);
      drawnChain.set(el, is);
    }
    return is;
  };
  const shown = (el) => el.getClientRects().length > 0 && styleOf(el).visibility === 'visible' && drawn(el);
  const clips = (s) => /hidden|clip|auto|scroll/.test(s.overflowX + s.overflowY);
  const clientBox = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left + el.clientLeft, top: r.top + el.clientTop, right: r.left + el.clientLeft + el.clientWidth, bottom: r.top + el.clientTop + el.clientHeight };
  };
  // The window cut by every box around `el` that clips it.
  const viewOf = (el) => {
    let view = { left: 0, top: 0, right: vw, bottom: vh };
    let fixed = styleOf(el).position === 'fixed';
    for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
      const s = styleOf(n);
      if (fixed) {
        if (s.transform === 'none' && s.filter === 'none' && !/paint|strict|content/.test(s.contain)) continue;
        fixed = false;
      }
      if (s.position === 'fixed') fixed = true;
      if (!clips(s)) continue;
      const c = clientBox(n);
      view = { left: Math.max(view.left, c.left), top: Math.max(view.top, c.top), right: Math.min(view.right, c.right), bottom: Math.min(view.bottom, c.bottom) };
    }
    return view;
  };
  const ownText = (el) => [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
  const textRects = (el) => ownText(el).flatMap((node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const size = parseFloat(styleOf(el).fontSize);
    return [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).map((r) => {
      const inset = Math.max(0, (r.height - size) / 2);
      return { left: r.left, right: r.right, top: r.top + inset, bottom: r.bottom - inset };
    });
  });

  // Colours, as [r, g, b, a] with r, g, b in 0–255 and a in 0–1.
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const colours = new Map();
  const rgba = (text) => {
    let c = colours.get(text);
    if (c) return c;
    const m = text.match(/^rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\)$/);
    if (m) {
      const a = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : Number(m[4]);
      c = [Number(m[1]), Number(m[2]), Number(m[3]), a];
    } else {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = text;
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      c = [d[0], d[1], d[2], d[3] / 255];
    }
    colours.set(text, c);
    return c;
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((k) => top[k] * a + bottom[k] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  // The colour painted behind `el`: the backgrounds of it and its ancestors, laid over each
  // other up to the first that is opaque; none where a picture or a gradient lies behind.
  // A background drawn inside a faded box fades with it, as the text on it does.
  const opacityOf = (el) => {
    let o = 1;
    for (let n = el; n && n !== document.documentElement; n = n.parentElement) o *= Number(styleOf(n).opacity);
    return o;
  };
  const backgroundOf = (el) => {
    const layers = [];
    for (let n = el; n; n = n.parentElement) {
      const s = styleOf(n);
      if (s.backgroundImage !== 'none') return null;
      const c = rgba(s.backgroundColor);
      const a = c[3] * opacityOf(n);
      if (a > 0) layers.push([...c.slice(0, 3), a]);
      if (a >= 0.99) break;
    }
    return layers.reduceRight((under, c) => over(c, under), [255, 255, 255, 1]);
  };
  // `colour` drawn on `bg` through the opacity of `el` and its ancestors.
  const drawnOn = (colour, el, bg) => over([...colour.slice(0, 3), colour[3] * opacityOf(el)], bg);
  const disabled = (el) => !!el.closest('button:disabled, [aria-disabled="true"], fieldset:disabled, input:disabled');

  // The surface a part belongs to: the pop-up, dialog or floating bar it lies in, or a
  // box named above as a layer of its own; the page otherwise.
  const surfaceSelector = `[role=dialog], [role=alertdialog], [role=menu], [role=tooltip], [role=listbox][aria-modal], .scrim, .pal, [role=toolbar], ${layerSelectors}`;
  const surfaceOf = (el) => {
    for (let n = el; n && n !== document.body; n = n.parentElement) {
      if (n.matches(surfaceSelector)) return n;
      const s = styleOf(n);
      if (/sticky|fixed/.test(s.position)) return n;
    }
    return document.body;
  };
  // Whether `el` paints anything of its own: a background, a border, text, a picture.
  const paints = (el) => {
    const s = styleOf(el);
    if (s.visibility !== 'visible' || Number(s.opacity) < 0.05) return false;
    if (el.matches('svg, img, canvas, video, input, textarea, select, hr') || el instanceof SVGElement) return true;
    if (rgba(s.backgroundColor)[3] > 0.05 || s.backgroundImage !== 'none') return true;
    if (['Top', 'Right', 'Bottom', 'Left'].some((side) => parseFloat(s[`border${side}Width`]) > 0 && s[`border${side}Style`] !== 'none' && rgba(s[`border${side}Color`])[3] > 0.05)) return true;
    return ownText(el).length > 0;
  };
  const coverExcused = (part, cover) => covers.some((c) => part.closest(c.part) && cover.closest(c.cover));

  // What covers what: each text, control and icon of the open surfaces is looked for at
  // its centre and its corners; the first element there that paints and is neither the
  // part, inside it nor around it covers it, unless it is of a surface above the part's.
  const topLayer = (() => {
    const open = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], .pal')].filter(shown);
    return open.at(-1) ?? null;
  })();
  // The cheap tests first: most elements hold no text of their own and are no control.
  const parts = [...document.body.querySelectorAll('*')].filter((el) => {
    if (el instanceof SVGElement && el.tagName.toLowerCase() !== 'svg') return false;
    if (topLayer && !topLayer.contains(el)) return false;
    if (!(ownText(el).length > 0 || el.matches('button, input, textarea, select, a[href], [role=button], [role=menuitem], [role=option], [role=checkbox], [role=switch], [role=tab], [role=radio], svg'))) return false;
    return !el.closest('.excalidraw, canvas, [role=application] .rc-minimap');
  }).filter(shown);
  const coveredSaid = new Set();
  for (const part of parts) {
    // A part the pointer passes through (a tooltip, a tag hung over a chart) is not met
    // by the hit test at all; it is measured where it is drawn, not here.
    if (styleOf(part).pointerEvents === 'none') continue;
    // A text the part clips itself (an ellipsis) is only seen inside its box.
    const outer = viewOf(part);
    const own = clips(styleOf(part)) ? clientBox(part) : outer;
    const view = { left: Math.max(outer.left, own.left), top: Math.max(outer.top, own.top), right: Math.min(outer.right, own.right), bottom: Math.min(outer.bottom, own.bottom) };
    const r = part.getBoundingClientRect();
    const boxes = ownText(part).length > 0 && !part.matches('button, [role=button], [role=menuitem], [role=option], input, textarea, select') ? textRects(part) : [r];
    // Each corner by its own rounding: a bar that goes on from the week before is square
    // on its left and round on its right, where a corner probe of the left's size misses it.
    const ps = styleOf(part);
    const radii = ['TopLeft', 'TopRight', 'BottomLeft', 'BottomRight'].map((c) => parseFloat(ps[`border${c}Radius`]) || 0);
    const surface = surfaceOf(part);
    let cover = null;
    for (const b of boxes) {
      const w = b.right - b.left;
      const h = b.bottom - b.top;
      if (w < 3 || h < 3) continue;
      const [tl, tr, bl, br] = radii.map((radius) => Math.min(w / 4, h / 4, 1.5 + radius * 0.35));
      const points = [[(b.left + b.right) / 2, (b.top + b.bottom) / 2], [b.left + tl, b.top + tl], [b.right - tr, b.top + tr], [b.left + bl, b.bottom - bl], [b.right - br, b.bottom - br]];
      for (const [x, y] of points) {
        if (x < view.left || x > view.right || y < view.top || y > view.bottom) continue;
        // Mostly the part itself is on top there: the topmost element alone is found faster
        // than the whole pile under the point.
        const top = document.elementFromPoint(x, y);
        if (top && (top === part || part.contains(top) || top.contains(part))) continue;
        for (const t of document.elementsFromPoint(x, y)) {
          if (t === part || part.contains(t) || t.contains(part)) break;
          if (!paints(t)) continue;
          const ts = surfaceOf(t);
          // A surface above the part's (a pop-up over the page, a bar floating over a list)
          // lies over it on purpose.
          if (ts !== surface && !ts.contains(part)) break;
          if (coverExcused(part, t)) break;
          cover = { t, x, y };
          break;
        }
        if (cover) break;
      }
      if (cover) break;
    }
    if (!cover || coveredSaid.has(part) || [...coveredSaid].some((p) => p.contains(part))) continue;
    coveredSaid.add(part);
    found.push(`covered: ${describe(part)} is painted over at ${px(cover.x)},${px(cover.y)} by ${describe(cover.t)}`);
  }

  // The foot of every box that scrolls, of the topmost surface: scrolled to its end, down
  // and to the right, its last part lies inside the box and the window.
  const scope = topLayer ?? [...document.querySelectorAll('[role=menu], [role=dialog]')].filter(shown).at(-1) ?? document.body;
  const scrollers = [scope, ...scope.querySelectorAll('*')].filter((el) => {
    if (el.closest('.excalidraw, [role=application], svg')) return false;
    const s = styleOf(el);
    const down = /auto|scroll/.test(s.overflowY) && el.scrollHeight > el.clientHeight + 2;
    const across = /auto|scroll/.test(s.overflowX) && el.scrollWidth > el.clientWidth + 2;
    return (down || across) && el.clientHeight > 0 && shown(el);
  });
  for (const box of scrollers) {
    const s = styleOf(box);
    const saved = [box.scrollTop, box.scrollLeft];
    const ends = [];
    if (/auto|scroll/.test(s.overflowY) && box.scrollHeight > box.clientHeight + 2) ends.push('down');
    if (/auto|scroll/.test(s.overflowX) && box.scrollWidth > box.clientWidth + 2) ends.push('right');
    for (const end of ends) {
      if (end === 'down') box.scrollTop = box.scrollHeight;
      else box.scrollLeft = box.scrollWidth;
      // The parts this box scrolls itself, not those of a box inside it that scrolls or
      // clips on its own, nor those fixed to the window.
      const own = [...box.querySelectorAll('*')].filter((el) => {
        if (!(ownText(el).length > 0 || el.matches('button, input, textarea, select, [role=button], [role=option], [role=menuitem], svg, img'))) return false;
        for (let n = el; n && n !== box; n = n.parentElement) {
          const ns = styleOf(n);
          if (/fixed|sticky/.test(ns.position)) return false;
          if (n !== el && clips(ns)) return false;
        }
        return !(el instanceof SVGElement && el.tagName.toLowerCase() !== 'svg') && shown(el);
      });
      let last = null;
      for (const el of own) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        const edge = end === 'down' ? r.bottom : r.right;
        if (!last || edge > last.edge) last = { el, edge };
      }
      if (last) {
        const c = clientBox(box);
        const view = viewOf(box);
        const limit = end === 'down' ? Math.min(c.bottom, view.bottom, vh) : Math.min(c.right, view.right, vw);
        if (last.edge > limit + 1) {
          found.push(`out of reach: ${describe(box)} scrolled to its end ${end === 'down' ? 'down' : 'to the right'} still leaves ${describe(last.el)} ending at ${px(last.edge)}, past ${px(limit)} (${end === 'down' ? `the box ends at ${px(c.bottom)}, the window at ${vh}` : `the box ends at ${px(c.right)}, the window at ${vw}`})`);
        }
      }
    }
    box.scrollTop = saved[0];
    box.scrollLeft = saved[1];
  }

  // The engine gives no computed style for ::placeholder: the colour is read from the
  // last rule for it that matches the field (the page's sheets, then the adopted ones),
  // resolved in the field's own context; the engine's own grey (#a9a9a9-like, taken
  // from the field's colour at 0.55) where no rule sets one.
  const placeholderRules = [];
  const collectPlaceholders = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules && !rule.selectorText) collectPlaceholders(rule.cssRules);
      if (!rule.selectorText || !/::?(-webkit-input-)?placeholder/.test(rule.selectorText) || !rule.style.color) continue;
      placeholderRules.push({ selectors: rule.selectorText.split(',').filter((p) => /placeholder/.test(p)).map((p) => p.replace(/::?(-webkit-input-)?placeholder/g, '').trim() || '*'), colour: rule.style.color, important: rule.style.getPropertyPriority('color') === 'important' });
    }
  };
  for (const sheet of [...document.styleSheets, ...(document.adoptedStyleSheets ?? [])]) {
    try { collectPlaceholders(sheet.cssRules); } catch { /* a sheet of another origin */ }
  }
  const placeholderColour = (field) => {
    let chosen = null;
    for (const rule of placeholderRules) {
      if (!rule.selectors.some((sel) => { try { return field.matches(sel); } catch { return false; } })) continue;
      if (!chosen || rule.important || !chosen.important) chosen = rule;
    }
    if (!chosen) return [...rgba(styleOf(field).color).slice(0, 3), 0.55];
    const probe = document.createElement('span');
    probe.style.color = chosen.colour;
    field.parentElement.appendChild(probe);
    const c = rgba(getComputedStyle(probe).color);
    probe.remove();
    return c;
  };

  // Placeholders at 4.5:1 against their field.
  for (const field of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (field.value || !field.placeholder || !shown(field) || disabled(field)) continue;
    if (topLayer && !topLayer.contains(field)) continue;
    const bg = backgroundOf(field);
    if (!bg) continue;
    const fg = drawnOn(placeholderColour(field), field, bg);
    const r = ratio(fg, bg);
    if (r < 4.5) found.push(`placeholder faint: ${describe(field)} is ${r.toFixed(2)}:1 (${hex(fg)} on ${hex(bg)}), under 4.5:1`);
  }

  // Icons, and the marks of controls a person must see, at 3:1 against what is behind them.
  const iconSaid = new Set();
  for (const svg of document.querySelectorAll('svg')) {
    if (svg.closest('.excalidraw, [role=application] .rc-minimap, .wk-chart, [role=img]') || !shown(svg) || disabled(svg)) continue;
    if (topLayer && !topLayer.contains(svg)) continue;
    const r = svg.getBoundingClientRect();
    if (r.width < 8 || r.height < 8 || r.width > 40 || r.height > 40) continue;
    const view = viewOf(svg);
    if (r.right < view.left || r.left > view.right || r.bottom < view.top || r.top > view.bottom) continue;
    const shape = [...svg.querySelectorAll('path, line, circle, rect, polyline, polygon, ellipse')].find((s) => styleOf(s).display !== 'none');
    if (!shape) continue;
    const ss = styleOf(shape);
    const stroked = ss.stroke !== 'none' && parseFloat(ss.strokeWidth) > 0;
    const paint = stroked ? ss.stroke : ss.fill;
    if (paint === 'none' || /url\(/.test(paint)) continue;
    const colour = /currentcolor/i.test(paint) ? rgba(ss.color) : rgba(paint);
    const alpha = Number(stroked ? ss.strokeOpacity : ss.fillOpacity);
    const bg = backgroundOf(svg.parentElement);
    if (!bg) continue;
    const fg = drawnOn([...colour.slice(0, 3), colour[3] * alpha], shape, bg);
    const k = ratio(fg, bg);
    const holder = svg.closest('button, [role=button], a, [role=menuitem], [role=option], [role=tab]') ?? svg;
    if (k < 3 && !iconSaid.has(holder)) {
      iconSaid.add(holder);
      found.push(`icon faint: the icon of ${describe(holder)} is ${k.toFixed(2)}:1 (${hex(fg)} on ${hex(bg)}), under 3:1`);
    }
  }
  for (const box of document.querySelectorAll('.cb, .switch, input[type=checkbox], input[type=radio]')) {
    if (!shown(box) || disabled(box) || (topLayer && !topLayer.contains(box))) continue;
    const around = backgroundOf(box.parentElement);
    if (!around) continue;
    const s = styleOf(box);
    const marks = [];
    if (parseFloat(s.borderTopWidth) >= 1 && s.borderTopStyle !== 'none') marks.push(drawnOn(rgba(s.borderTopColor), box, around));
    const fill = rgba(s.backgroundColor);
    if (fill[3] > 0) marks.push(drawnOn(fill, box, around));
    const best = Math.max(0, ...marks.map((m) => ratio(m, around)));
    if (best < 3) found.push(`control faint: ${describe(box)} is at best ${best.toFixed(2)}:1 against ${hex(around)}, under 3:1`);
  }
  return found;
}

// The keyboard's walk: Tab through the controls of the topmost pop-up or dialog, each focused
// control measured as it takes the focus (its ring against what is around it, its place
// in sight), then the focus put back where it was. Menus are walked with the arrows, as
// a person moves in them.
export async function focusWalk(browser, { limit = 40 } = {}) {
  const start = await browser.execute((max) => {
    const layers = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], [role=menu], .pal')]
      .filter((p) => p.getClientRects().length > 0);
    const scope = layers.at(-1) ?? document.body;
    const active = document.activeElement;
    // Typing in progress stays where it is: leaving a field saves or closes what it edits.
    if (active?.matches('input, textarea, [contenteditable=true]') && active.closest('[role=dialog], [role=menu], .pal, .panel, .nc, .qn, [role=application]')) return null;
    if (active?.matches('[contenteditable=true], textarea')) return null;
    const tabbable = [...scope.querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible');
    const menu = scope.getAttribute('role') === 'menu' && !scope.querySelector('input, textarea, select, [role=group]');
    const scrolls = [...document.querySelectorAll('*')].filter((el) => el.scrollTop || el.scrollLeft).map((el) => [el, el.scrollTop, el.scrollLeft]);
    window.__lookWalk = { seen: [], previous: active, scrolls, scope };
    const w = window.__lookWalk;
    // A colour mixed by color-mix() reads as color(srgb …): such a one is painted and read.
    const paint = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgba = (text) => {
      const m = text.match(/rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:\s*[,/]\s*([\d.]+))?\)/);
      if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
      paint.clearRect(0, 0, 1, 1);
      paint.fillStyle = '#000';
      paint.fillStyle = text;
      paint.fillRect(0, 0, 1, 1);
      const d = paint.getImageData(0, 0, 1, 1).data;
      return [d[0], d[1], d[2], d[3] / 255];
    };
    const over = (top, bottom) => [0, 1, 2].map((k) => top[k] * top[3] + bottom[k] * (1 - top[3])).concat(1);
    const lum = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => { const s = v / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => { const [h, l] = [lum(a), lum(b)].sort((x, y) => y - x); return (h + 0.05) / (l + 0.05); };
    const bgOf = (el) => {
      const list = [];
      for (let n = el; n; n = n.parentElement) {
        const c = rgba(getComputedStyle(n).backgroundColor);
        if (c && c[3] > 0) list.push(c);
        if (c && c[3] >= 0.99) break;
      }
      return list.reduceRight((u, c) => over(c, u), [255, 255, 255, 1]);
    };
    // The colours a style draws around or over the control: its outline, its rings of
    // shadow, its border and its background.
    const look = (el) => {
      const s = getComputedStyle(el);
      const shadows = [...s.boxShadow.matchAll(/(rgba?\([^)]*\))\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px\s+([\d.]+)px(\s+inset)?|(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px\s+([\d.]+)px\s+(rgba?\([^)]*\))(\s+inset)?/g)]
        .map((m) => (m[1] ? { colour: m[1], spread: Number(m[5]), blur: Number(m[4]) } : { colour: m[11], spread: Number(m[10]), blur: Number(m[9]) }))
        .filter((sh) => sh.spread >= 1 && sh.blur <= 1);
      return {
        outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1 ? s.outlineColor : null,
        shadows: shadows.map((sh) => sh.colour),
        border: parseFloat(s.borderTopWidth) >= 1 && s.borderTopStyle !== 'none' ? s.borderTopColor : null,
        background: s.backgroundColor,
      };
    };
    const measure = (el) => {
      const focused = look(el);
      const around = bgOf(el.parentElement);
      const colours = [focused.outline, ...focused.shadows].filter(Boolean).map(rgba).filter(Boolean);
      // The ring the walk met as the focus arrived, in the colours the style gives it;
      // against the unfocused look where only the border or the fill changes.
      const rings = colours.map((c) => ({ kind: 'ring', r: ratio(over(c, around), around), c }));
      return { el, focused, around, rings };
    };
    // The focused look is read once the focus has settled: the ring of :focus-visible
    // is given after the focus event.
    w.onIn = (e) => {
      const el = e.target;
      if (!(el instanceof Element)) return;
      setTimeout(() => {
        if (document.activeElement === el) w.seen.push(measure(el));
      }, 0);
    };
    w.onOut = (e) => {
      const entry = w.seen.findLast((x) => x.el === e.target);
      if (!entry || entry.unfocused) return;
      entry.unfocused = look(e.target);
      const r = e.target.getBoundingClientRect();
      entry.rect = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    w.ratio = ratio;
    w.rgba = rgba;
    w.over = over;
    w.bgOf = bgOf;
    document.addEventListener('focusin', w.onIn, true);
    document.addEventListener('focusout', w.onOut, true);
    const items = [...scope.querySelectorAll('[role^=menuitem]')].filter((el) => el.getClientRects().length > 0);
    // The keys start from where the focus is, as a person's do: a focus put somewhere by
    // a script would not show the ring the keyboard gives. A walk of the page starts at
    // its top.
    // On the page itself Tab steps from section to section (the program's own
    // shortcut), and so it does while the focus stays behind an open dialog: the controls
    // are walked where Tab walks them, in a dialog that holds the focus, and with the
    // arrows in a menu.
    if (scope === document.body || !document.hasFocus()) return null;
    if (!menu && (tabbable.length === 0 || !scope.contains(active))) return null;
    return { presses: Math.min(max, menu ? items.length : tabbable.length + 1), menu };
  }, limit);
  if (!start || start.presses === 0) {
    await browser.execute(() => {
      const w = window.__lookWalk;
      if (w) { document.removeEventListener('focusin', w.onIn, true); document.removeEventListener('focusout', w.onOut, true); }
    });
    return [];
  }
  const key = start.menu ? '\uE015' : '\uE004';
  // One press at a time: a dialog that lets the focus out to the page stops the walk
  // there, before Tab on the page steps to another section.
  for (let i = 0; i < start.presses; i++) {
    await browser.performActions([{ type: 'key', id: 'look-keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]);
    const inside = await browser.execute(() => new Promise((r) => setTimeout(() => {
      const w = window.__lookWalk;
      r(w.scope.isConnected && w.scope.contains(document.activeElement));
    }, 20)));
    if (!inside) break;
  }
  await browser.releaseActions();
  await browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  return browser.execute(() => {
    const w = window.__lookWalk;
    const found = [];
    const last = document.activeElement;
    if (last && w.seen.at(-1)?.el === last) {
      const r = last.getBoundingClientRect();
      w.seen.at(-1).rect = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      w.seen.at(-1).unfocused = null;
    }
    document.removeEventListener('focusin', w.onIn, true);
    document.removeEventListener('focusout', w.onOut, true);
    const describe = (el) => {
      const name = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title') || el.textContent || '';
      const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
      return `${el.tagName.toLowerCase()}${classes}${el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : ''} «${name.trim().replace(/\s+/g, ' ').slice(0, 50)}»`;
    };
    const said = new Set();
    for (const entry of w.seen) {
      if (said.has(entry.el) || !entry.el.isConnected || entry.el === document.body) continue;
      said.add(entry.el);
      // The walk measures the surface it started in; where Tab leaves it (past a
      // dialog's last control to the window's own buttons) the rest is not its business.
      if (w.scope !== document.body && !w.scope.contains(entry.el)) continue;
      let best = Math.max(0, ...entry.rings.map((x) => x.r));
      // Where the style changes the border or the fill on focus, that change is the
      // ring: against what is around for a border, against the unfocused fill for a fill.
      if (entry.unfocused) {
        const f = entry.focused;
        const u = entry.unfocused;
        if (f.border && f.border !== u.border) best = Math.max(best, w.ratio(w.over(w.rgba(f.border), entry.around), entry.around));
        if (f.background !== u.background) {
          const fb = w.over(w.rgba(f.background) ?? [0, 0, 0, 0], entry.around);
          const ub = w.over(w.rgba(u.background) ?? [0, 0, 0, 0], entry.around);
          best = Math.max(best, w.ratio(fb, ub));
        }
      }
      if (best < 3) found.push(`focus unseen: ${describe(entry.el)} shows a ring of at best ${best.toFixed(2)}:1 when focused, under 3:1`);
      const r = entry.rect;
      if (r && (r.bottom < 0 || r.top > window.innerHeight || r.right < 0 || r.left > window.innerWidth || r.bottom - r.top === 0)) {
        found.push(`focus out of sight: ${describe(entry.el)} focused at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} in ${window.innerWidth}×${window.innerHeight}`);
      }
    }
    for (const [el, top, left] of w.scrolls) { el.scrollTop = top; el.scrollLeft = left; }
    if (w.previous?.isConnected && w.previous !== document.body) w.previous.focus({ preventScroll: true });
    else document.activeElement?.blur?.();
    delete window.__lookWalk;
    return found;
  });
}

// The pointer's walk: the real pointer rests on each menu item and button of the topmost
// surface once (a look already hovered in this walk is not hovered again), and each is
// measured while it is hovered: its text against its hovered background.
export async function hoverWalk(browser, seen, { limit = 60, faded = null } = {}) {
  const targets = await browser.execute((known, max, fadedSelector) => {
    const layers = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], [role=menu], .pal')]
      .filter((p) => p.getClientRects().length > 0);
    const scope = layers.at(-1) ?? document.body;
    const list = [];
    const keys = new Set(known);
    let n = 0;
    for (const el of scope.querySelectorAll('button, [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], [role=option], [role=button]')) {
      if (el.disabled || el.getAttribute('aria-disabled') === 'true' || getComputedStyle(el).visibility !== 'visible') continue;
      const r = el.getBoundingClientRect();
      if (r.width < 6 || r.height < 6) continue;
      const x = Math.round(r.left + r.width / 2);
      const y = Math.round(r.top + r.height / 2);
      if (x < 1 || y < 1 || x > window.innerWidth - 2 || y > window.innerHeight - 2) continue;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || el.contains(hit))) continue;
      if (!el.textContent.trim()) continue;
      const key = `${el.tagName}.${el.className}|${el.getAttribute('role') ?? ''}|${el.getAttribute('aria-pressed') ?? ''}${el.getAttribute('aria-checked') ?? ''}${el.getAttribute('aria-selected') ?? ''}|${el.closest('[role=menu]') ? 'menu' : 'page'}`;
      if (keys.has(key)) continue;
      keys.add(key);
      el.dataset.lookHover = String(n);
      list.push({ n, x, y, key });
      n += 1;
      if (n >= max) break;
    }
    window.__lookHover = [];
    window.__lookHoverOn = (e) => {
      const el = e.target.closest?.('[data-look-hover]');
      if (!el) return;
      requestAnimationFrame(() => {
        if (!el.matches(':hover')) return;
        // A colour mixed by color-mix() reads as color(srgb …): such a one is painted and
        // read, where it was taken for black.
        const rgba = (text) => {
          const m = text.match(/rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:\s*[,/]\s*([\d.]+))?\)/);
          if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
          const paint = document.createElement('canvas').getContext('2d');
          paint.fillStyle = '#000';
          paint.fillStyle = text;
          paint.fillRect(0, 0, 1, 1);
          const d = paint.getImageData(0, 0, 1, 1).data;
          return [d[0], d[1], d[2], d[3] / 255];
        };
        const over = (top, bottom) => [0, 1, 2].map((k) => top[k] * top[3] + bottom[k] * (1 - top[3])).concat(1);
        const lum = (c) => {
          const [r, g, b] = c.slice(0, 3).map((v) => { const s = v / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => { const [h, l] = [lum(a), lum(b)].sort((x, y) => y - x); return (h + 0.05) / (l + 0.05); };
        const bgOf = (node) => {
          const list2 = [];
          for (let p = node; p; p = p.parentElement) {
            const s = getComputedStyle(p);
            if (s.backgroundImage !== 'none') return null;
            const c = rgba(s.backgroundColor);
            if (c[3] > 0) list2.push(c);
            if (c[3] >= 0.99) break;
          }
          return list2.reduceRight((u, c) => over(c, u), [255, 255, 255, 1]);
        };
        // The text of the control, each leaf of it, against what it is drawn on.
        let worst = null;
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let t = walker.nextNode(); t; t = walker.nextNode()) {
          if (!t.textContent.trim()) continue;
          const leaf = t.parentElement;
          const bg = bgOf(leaf);
          if (!bg) continue;
          let o = 1;
          for (let p = leaf; p && p !== document.documentElement; p = p.parentElement) o *= Number(getComputedStyle(p).opacity);
          const c = rgba(getComputedStyle(leaf).color);
          const fg = over([...c.slice(0, 3), c[3] * o], bg);
          const k = ratio(fg, bg);
          const size = parseFloat(getComputedStyle(leaf).fontSize);
          const bold = Number(getComputedStyle(leaf).fontWeight) >= 700;
          // A control drawn faded on purpose keeps the faded items' floor.
          const need = size >= 24 || (bold && size >= 18.66) || (fadedSelector && el.closest(fadedSelector)) ? 3 : 4.5;
          if (k < need && (!worst || k < worst.k)) worst = { k, need, text: t.textContent.trim().slice(0, 30) };
        }
        window.__lookHover.push({ n: Number(el.dataset.lookHover), worst });
      });
    };
    document.addEventListener('mouseover', window.__lookHoverOn, true);
    return list;
  }, [...seen], limit, faded);
  if (targets.length === 0) {
    await browser.execute(() => document.removeEventListener('mouseover', window.__lookHoverOn, true));
    return [];
  }
  const actions = [];
  for (const t of targets) actions.push({ type: 'pointerMove', x: t.x, y: t.y, duration: 0 }, { type: 'pause', duration: 60 });
  await browser.performActions([{ type: 'pointer', id: 'look-hover', parameters: { pointerType: 'mouse' }, actions }]);
  await browser.releaseActions();
  await browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  const result = await browser.execute(() => {
    document.removeEventListener('mouseover', window.__lookHoverOn, true);
    const got = window.__lookHover;
    const names = [...document.querySelectorAll('[data-look-hover]')].map((el) => {
      const name = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 50);
      const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
      const out = [Number(el.dataset.lookHover), `${el.tagName.toLowerCase()}${classes}${el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : ''} «${name}»`];
      el.removeAttribute('data-look-hover');
      return out;
    });
    delete window.__lookHover;
    return { got, names };
  });
  for (const t of targets) seen.add(t.key);
  const name = new Map(result.names);
  return result.got.filter((g) => g.worst).map((g) => `hover unreadable: ${name.get(g.n)} hovered shows «${g.worst.text}» at ${g.worst.k.toFixed(2)}:1, under ${g.worst.need}:1`);
}
