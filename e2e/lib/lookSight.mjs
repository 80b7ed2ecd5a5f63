// What a person sees of the page beyond how it is laid out: whether each text, control and
// icon is painted over by something else, whether the foot of every box that scrolls can
// be reached, whether placeholders, icons and the marks of controls stand out from what is
// around them. The walks with the keyboard and the pointer are in lookWalks.mjs.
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

  const { rgba, ratio, hex, backgroundOf, drawnOn } = window.__lookColour;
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
  // The layer the stop opened last, a menu as well: the last of them in the page's order,
  // where menus and dialogs are put as they open, a menu of a dialog after the dialog.
  // Nothing from outside it may lie over it.
  const openLayer = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], .pal, [role=menu]')].filter(shown).at(-1) ?? null;
  // The cheap tests first: most elements hold no text of their own and are no control.
  const parts = [...document.body.querySelectorAll('*')].filter((el) => {
    if (el instanceof SVGElement && el.tagName.toLowerCase() !== 'svg') return false;
    if (topLayer && !topLayer.contains(el) && !openLayer?.contains(el)) return false;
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
    const onTop = !!openLayer?.contains(part);
    let cover = null;
    for (const b of boxes) {
      const w = b.right - b.left;
      const h = b.bottom - b.top;
      if (w < 3 || h < 3) continue;
      const [tl, tr, bl, br] = radii.map((radius) => Math.min(w / 4, h / 4, 1.5 + radius * 0.35));
      const points = [[(b.left + b.right) / 2, (b.top + b.bottom) / 2], [b.left + tl, b.top + tl], [b.right - tr, b.top + tr], [b.left + bl, b.bottom - bl], [b.right - br, b.bottom - br]];
      for (const [x, y] of points) {
        // A point on the very edge of what is seen of the part (a day of a strip scrolled
        // half under the column beside it) is not inside it.
        if (x <= view.left + 0.5 || x >= view.right - 0.5 || y <= view.top + 0.5 || y >= view.bottom - 0.5) continue;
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
          // Over the layer opened last, nothing from outside it does.
          if (ts !== surface && !ts.contains(part) && !(onTop && !openLayer.contains(t))) break;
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
