// What a person sees of a control's state and of what a screen holds, beyond its layout:
// the text typed in a field against the field, a disabled control apart from its enabled
// self and an enabled primary one not faded, a switch's knob inside its track at the end
// its state gives, the floating layers (selection bars, panels, the mini window's pill)
// whole inside the window, every item of a list drawn and inside what clips it, and the
// drawn parts of controls that are not text (scroll thumbs, progress fills, slider
// handles) against what they lie on. Then, apart, what moves while the screen stands still.
//
// Each finding is one line, as look.mjs's are.

// Layers that float over the page and must lie whole inside the window.
export const FLOATING = '.bulk, .sk-bulk, .panel, .qpop, .hvp, #pill, .rc-minimap, .rc-zoom, .tv-zoom, .sk-bar, .sk-tools, .sk-zoombar, .sk-props, [role=toolbar]';

// What may move while a screen stands still, each named by its elements, with the reason.
export const MOTION = [
  { selector: '.tv-now, .tv-hl.now, .now-line', reason: 'the now line moves with the clock' },
  { selector: '.fs-clock, .fs-ring, #pill, .med-orbs', reason: 'a running timer counts, and its ring and the meditation\'s breathing follow it' },
  { selector: '.spin', reason: 'a spinner turns while something loads' },
];

// Runs in the page; self-contained but for the colour kit (lookColour.mjs).
// `floating` is FLOATING.
export function stateFindings(floating) {
  const found = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const { rgba, ratio, hex, opacityOf, backgroundOf, drawnOn } = window.__lookColour;
  const px = (v) => Math.round(v);
  const describe = (el) => {
    const name = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title') || el.textContent || el.value || '';
    const cls = typeof el.className === 'string' ? el.className : el.className?.baseVal ?? '';
    const classes = cls.trim() ? `.${cls.trim().split(/\s+/).join('.')}` : '';
    const role = el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : '';
    return `${el.tagName.toLowerCase()}${classes}${role} «${String(name).trim().replace(/\s+/g, ' ').slice(0, 50)}»`;
  };
  const shown = (el) => {
    if (el.getClientRects().length === 0) return false;
    const s = getComputedStyle(el);
    return s.visibility === 'visible' && opacityOf(el) > 0.01;
  };
  const disabled = (el) => !!el.closest('button:disabled, [aria-disabled="true"], fieldset:disabled, input:disabled, textarea:disabled, select:disabled');
  const topLayer = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], .pal')].filter(shown).at(-1) ?? null;
  const inScope = (el) => !topLayer || topLayer.contains(el);

  // The text typed in a field, at 4.5:1 against the field. An empty field is given a value
  // for as long as its style is read, so a rule for the filled field is read too.
  const sample = { number: '1', time: '09:00', date: '2026-01-01', 'datetime-local': '2026-01-01T09:00', email: 'a@b.ru', url: 'https://a.ru' };
  for (const field of document.querySelectorAll('input, textarea')) {
    if (field.tagName === 'INPUT' && !/^(text|search|email|password|number|tel|url|time|date|datetime-local)$/.test(field.type)) continue;
    if (!shown(field) || disabled(field) || !inScope(field) || field.closest('.excalidraw')) continue;
    const bg = backgroundOf(field);
    if (!bg) continue;
    const read = () => {
      const s = getComputedStyle(field);
      return rgba(s.webkitTextFillColor || s.color);
    };
    let ink;
    if (field.value || field === document.activeElement) ink = read();
    else {
      field.value = sample[field.type] ?? 'Ш';
      ink = read();
      field.value = '';
    }
    const fg = drawnOn(ink, field, bg);
    const k = ratio(fg, bg);
    if (k < 4.5) found.push(`typed text faint: ${describe(field)} is ${k.toFixed(2)}:1 (${hex(fg)} on ${hex(bg)}), under 4.5:1`);
  }

  // A disabled control looks apart from its enabled self: the same control is read enabled
  // for a moment, and its opacity, ink, fill or border must differ visibly.
  const lookOf = (el) => {
    const s = getComputedStyle(el);
    const around = backgroundOf(el.parentElement) ?? [255, 255, 255, 1];
    const fill = drawnOn(rgba(s.backgroundColor), el, around);
    const ink = drawnOn(rgba(s.color), el, fill);
    const border = parseFloat(s.borderTopWidth) >= 1 && s.borderTopStyle !== 'none' ? drawnOn(rgba(s.borderTopColor), el, around) : around;
    return { opacity: opacityOf(el), fill, ink, border };
  };
  for (const el of document.querySelectorAll('button:disabled, input:disabled, [role=button][aria-disabled="true"], [role=menuitem][aria-disabled="true"], button[aria-disabled="true"]')) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility !== 'visible' || !inScope(el)) continue;
    if (el.closest('.excalidraw, [aria-hidden="true"]') || el.closest('fieldset:disabled')) continue;
    const off = lookOf(el);
    const aria = el.getAttribute('aria-disabled') === 'true';
    if (aria) el.setAttribute('aria-disabled', 'false');
    const wasDisabled = el.disabled;
    if (wasDisabled) el.disabled = false;
    const on = lookOf(el);
    if (wasDisabled) el.disabled = true;
    if (aria) el.setAttribute('aria-disabled', 'true');
    const apart = Math.abs(on.opacity - off.opacity) >= 0.2 || ratio(on.ink, off.ink) >= 1.5
      || ratio(on.fill, off.fill) >= 1.3 || ratio(on.border, off.border) >= 1.3;
    if (!apart) found.push(`disabled looks enabled: ${describe(el)} is drawn as when enabled (opacity ${off.opacity.toFixed(2)}, ink ${hex(off.ink)} on ${hex(off.fill)})`);
  }
  for (const el of document.querySelectorAll('.btn-primary')) {
    if (!shown(el) || disabled(el) || !inScope(el)) continue;
    const o = opacityOf(el);
    if (o < 0.8) found.push(`primary faded: ${describe(el)} is enabled and drawn at opacity ${o.toFixed(2)}`);
  }

  // A switch's knob lies inside its track, at its start when off and its end when on.
  for (const sw of document.querySelectorAll('.switch')) {
    if (!shown(sw) || !inScope(sw)) continue;
    const k = getComputedStyle(sw, '::after');
    if (k.content === 'none' || k.display === 'none') continue;
    const track = sw.getBoundingClientRect();
    const m = new DOMMatrixReadOnly(k.transform === 'none' ? undefined : k.transform);
    const left = track.left + sw.clientLeft + parseFloat(k.left) + m.m41;
    const top = track.top + sw.clientTop + parseFloat(k.top) + m.m42;
    const knob = { left, top, right: left + parseFloat(k.width), bottom: top + parseFloat(k.height) };
    const on = sw.getAttribute('aria-checked') === 'true';
    const inside = knob.left >= track.left - 1 && knob.right <= track.right + 1 && knob.top >= track.top - 1 && knob.bottom <= track.bottom + 1;
    const middle = (knob.left + knob.right) / 2;
    const atItsEnd = on ? middle > (track.left + track.right) / 2 : middle < (track.left + track.right) / 2;
    if (!inside || !atItsEnd) {
      found.push(`switch knob astray: ${describe(sw)} ${on ? 'on' : 'off'} has its knob at ${px(knob.left)}–${px(knob.right)}, its track ${px(track.left)}–${px(track.right)}${inside ? `, not at its ${on ? 'end' : 'start'}` : ', outside it'}`);
    }
  }

  // Layers that float over the page lie whole inside the window.
  const floatSaid = new Set();
  for (const layer of document.querySelectorAll(floating)) {
    // A toolbar is a layer where it floats; the others are layers by their kind.
    if (!shown(layer) || (layer.matches('[role=toolbar]') && !/fixed|absolute/.test(getComputedStyle(layer).position))) continue;
    if ([...floatSaid].some((l) => l.contains(layer))) continue;
    // One inside a box that scrolls is reached by scrolling it.
    let scrolled = false;
    for (let n = layer.parentElement; n && n !== document.body && !scrolled; n = n.parentElement) {
      const s = getComputedStyle(n);
      scrolled = /auto|scroll/.test(s.overflowX + s.overflowY) && (n.scrollHeight > n.clientHeight + 1 || n.scrollWidth > n.clientWidth + 1);
    }
    const r = layer.getBoundingClientRect();
    if (!scrolled && (r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1)) {
      floatSaid.add(layer);
      found.push(`layer outside the window: ${describe(layer)} at ${px(r.left)},${px(r.top)}–${px(r.right)},${px(r.bottom)} in ${vw}×${vh}`);
    }
  }

  // Every item of a list is drawn: an item laid out among others that show, but invisible
  // or fully transparent, is hidden from whoever reads the list; and an item a box cuts
  // without scrolling is out of anyone's reach.
  const itemSelector = '[role=option], [role=listitem], [role=row], [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], li, .tr, .mc, .nc, .nr, .hr, .run-row, .tp-item';
  const items = [...document.querySelectorAll(itemSelector)].filter((el) => el.getClientRects().length > 0 && inScope(el)
    && !el.closest('.excalidraw, [aria-hidden="true"], svg, [role=application]'));
  const hiddenSaid = new Set();
  for (const el of items) {
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) continue;
    const invisible = getComputedStyle(el).visibility !== 'visible' || opacityOf(el) < 0.1;
    if (invisible) {
      const siblings = [...(el.parentElement?.children ?? [])].filter((s) => s !== el && s.matches(itemSelector) && s.tagName === el.tagName);
      if (siblings.some((s) => shown(s)) && ![...hiddenSaid].some((h) => h.contains(el))) {
        hiddenSaid.add(el);
        found.push(`item hidden: ${describe(el)} is laid out among shown ones but drawn ${getComputedStyle(el).visibility !== 'visible' ? `with visibility ${getComputedStyle(el).visibility}` : `at opacity ${opacityOf(el).toFixed(2)}`}`);
      }
      continue;
    }
    for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (/auto|scroll/.test(s.overflowX + s.overflowY) || s.position === 'fixed') break;
      if (!/hidden|clip/.test(s.overflowX + s.overflowY)) continue;
      const r = n.getBoundingClientRect();
      const c = { left: r.left + n.clientLeft, top: r.top + n.clientTop, right: r.left + n.clientLeft + n.clientWidth, bottom: r.top + n.clientTop + n.clientHeight };
      // A box shut to nothing (a closed group) hides its items on purpose.
      if (c.bottom - c.top < 2 || c.right - c.left < 2) break;
      const outY = /hidden|clip/.test(s.overflowY) && (box.bottom > c.bottom + 2 || box.top < c.top - 2);
      const outX = /hidden|clip/.test(s.overflowX) && (box.right > c.right + 2 || box.left < c.left - 2);
      if ((outY || outX) && ![...hiddenSaid].some((h) => h.contains(el) || el.contains(h))) {
        hiddenSaid.add(el);
        found.push(`item cut off: ${describe(el)} at ${px(box.left)},${px(box.top)}–${px(box.right)},${px(box.bottom)} is cut by ${describe(n)}, which clips at ${px(c.left)},${px(c.top)}–${px(c.right)},${px(c.bottom)} and does not scroll`);
      }
      break;
    }
  }

  // The drawn parts a person must see to use a control, at 3:1 against what they lie on:
  // the thumb of a scroll strip against its track, the fill of a progress bar against its
  // bar, a slider's handle against its track, the thumb of a box's own scrollbar against
  // the box.
  const graphic = (el, what, fg, bg) => {
    const k = ratio(fg, bg);
    if (k >= 3) return;
    found.push(`graphic faint: ${what} of ${describe(el)} is ${k.toFixed(2)}:1 (${hex(fg)} on ${hex(bg)}), under 3:1`);
  };
  for (const thumb of document.querySelectorAll('.hscroll .thumb, .vscroll .thumb')) {
    if (!shown(thumb)) continue;
    const strip = thumb.closest('.hscroll, .vscroll');
    const around = backgroundOf(strip);
    if (!around) continue;
    const track = drawnOn(rgba(getComputedStyle(strip, '::before').backgroundColor), strip, around);
    graphic(thumb, 'the thumb', drawnOn(rgba(getComputedStyle(thumb).backgroundColor), thumb, track), track);
  }
  for (const fill of document.querySelectorAll('.rl-bar > i, .ms-progress > i, .h-bar > i, .rprog > i, [role=progressbar] > *')) {
    if (!shown(fill) || fill.getBoundingClientRect().width < 2) continue;
    const bar = fill.parentElement;
    const track = backgroundOf(bar);
    if (!track) continue;
    graphic(bar, 'the fill', drawnOn(rgba(getComputedStyle(fill).backgroundColor), fill, track), track);
  }
  // A slider's handle against its track. Both are parts the engine draws inside the
  // slider, which no computed style reads: their colours are what the style sheets give
  // them, the last declaration whose selector, less the part, holds the slider (an
  // important one over any other, one outside a layer over one inside), read through an
  // element of the slider's own place so that its variables resolve there. A slider the
  // system draws has colours of its theme, which no page can read or keep apart.
  const partColour = (el, part) => {
    let best = null;
    let order = 0;
    const topLevel = (text) => {
      const out = [];
      let depth = 0;
      let from = 0;
      for (let i = 0; i < text.length; i++) {
        if (text[i] === '(') depth++;
        else if (text[i] === ')') depth--;
        else if (text[i] === ',' && depth === 0) { out.push(text.slice(from, i)); from = i + 1; }
      }
      return [...out, text.slice(from)].map((t) => t.trim());
    };
    const holds = (selector) => {
      if (!selector.includes(part)) return false;
      try {
        return el.matches(selector.split(part).join('').trim() || '*');
      } catch {
        return false;
      }
    };
    const visit = (rules, layered) => {
      for (const rule of rules) {
        if (typeof CSSLayerBlockRule !== 'undefined' && rule instanceof CSSLayerBlockRule) visit(rule.cssRules, true);
        else if (rule instanceof CSSMediaRule) { if (matchMedia(rule.media.mediaText).matches) visit(rule.cssRules, layered); }
        else if (rule instanceof CSSSupportsRule) { if (CSS.supports(rule.conditionText)) visit(rule.cssRules, layered); }
        else if (rule instanceof CSSStyleRule && topLevel(rule.selectorText).some(holds)) {
          for (const prop of ['background', 'background-color']) {
            const value = rule.style.getPropertyValue(prop);
            if (!value) continue;
            const rank = [rule.style.getPropertyPriority(prop) === 'important' ? 1 : 0, layered ? 0 : 1, order++];
            if (!best || rank[0] > best.rank[0] || (rank[0] === best.rank[0] && (rank[1] > best.rank[1] || (rank[1] === best.rank[1] && rank[2] > best.rank[2])))) best = { rank, value };
          }
        }
      }
    };
    for (const sheet of [...document.styleSheets, ...(document.adoptedStyleSheets ?? [])]) {
      let rules;
      try {
        rules = sheet.cssRules;
      } catch {
        continue;
      }
      visit(rules, false);
    }
    if (!best) return null;
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;width:0;height:0;';
    probe.style.setProperty('background', best.value);
    el.parentElement.appendChild(probe);
    const colour = rgba(getComputedStyle(probe).backgroundColor);
    probe.remove();
    return colour;
  };
  for (const slider of document.querySelectorAll('input[type=range]')) {
    if (!shown(slider) || !inScope(slider) || slider.closest('.excalidraw')) continue;
    const around = backgroundOf(slider);
    if (!around) continue;
    const s = getComputedStyle(slider);
    if ((s.appearance || s.webkitAppearance) !== 'none') {
      found.push(`graphic unknown: ${describe(slider)} is a slider the system draws, in colours of its own theme`);
      continue;
    }
    const handle = partColour(slider, '::-webkit-slider-thumb');
    const track = drawnOn(partColour(slider, '::-webkit-slider-runnable-track') ?? [0, 0, 0, 0], slider, around);
    graphic(slider, 'the handle', drawnOn(handle ?? [0, 0, 0, 0], slider, track), track);
  }
  const thumbSaid = new Set();
  for (const box of document.querySelectorAll('*')) {
    const s = getComputedStyle(box);
    if (!/auto|scroll/.test(s.overflowY) || box.scrollHeight <= box.clientHeight + 2 || box.clientHeight < 40) continue;
    if (s.scrollbarWidth === 'none' || !s.scrollbarColor || s.scrollbarColor === 'auto' || !shown(box) || !inScope(box)) continue;
    const [thumbColour, trackColour] = s.scrollbarColor.match(/(rgba?\([^)]*\)|#[0-9a-f]+|[a-z-]+)/gi) ?? [];
    if (!thumbColour || thumbSaid.has(s.scrollbarColor + hex(backgroundOf(box) ?? [0, 0, 0, 1]))) continue;
    const around = backgroundOf(box);
    if (!around) continue;
    const track = drawnOn(rgba(trackColour ?? 'transparent'), box, around);
    const before = found.length;
    graphic(box, 'the scrollbar thumb', drawnOn(rgba(thumbColour), box, track), track);
    if (found.length > before) thumbSaid.add(s.scrollbarColor + hex(around));
  }
  return found;
}

// Runs in the page: what changes between two frames 200 ms apart once the stop has
// settled (places, sizes, turns and fades of every element, and the text of each), less
// what MOTION names; and every animation that never ends, by its element. The walk stills
// CSS animations to no time, which hides an endless one from every frame: it is found by
// its timing, not by its frames.
// `phase` 'start' takes the first frame and keeps it in the page, 'end' takes the second
// once 200 ms have gone since (the walk measures other things between), 'both' does both.
export function motionFindings(excusedSelectors, phase = 'both') {
  const frame = (elements) => elements.map((el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('');
    return `${Math.round(r.left)},${Math.round(r.top)},${Math.round(r.width)},${Math.round(r.height)}|${s.transform}|${s.opacity}|${s.visibility}|${text}`;
  });
  if (phase === 'end') {
    const m = window.__lookMotion;
    delete window.__lookMotion;
    if (!m) return [];
    return new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => {
      const second = frame(m.elements);
      const moved = [];
      m.elements.forEach((el, i) => {
        if (m.first[i] === second[i] || m.excused(el) || moved.some((o) => o.contains(el))) return;
        moved.push(el);
        m.found.push(`moves while the screen stands still: ${m.describe(el)} went from ${m.first[i].split('|').slice(0, 3).join(' ')} to ${second[i].split('|').slice(0, 3).join(' ')} in 200 ms`);
      });
      resolve(m.found);
    }), Math.max(0, 200 - (performance.now() - m.at))));
  }
  const describe = (el) => {
    const name = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent || '';
    const cls = typeof el.className === 'string' ? el.className : el.className?.baseVal ?? '';
    const classes = cls.trim() ? `.${cls.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${classes} «${name.trim().replace(/\s+/g, ' ').slice(0, 40)}»`;
  };
  const excused = (el) => !!el.closest(excusedSelectors);
  const found = [];
  const elements = [...document.body.querySelectorAll('*')].filter((el) => !el.closest('.excalidraw, canvas') && el.getClientRects().length > 0);
  // A CSS animation stilled to no time is over at once and leaves the page's list of
  // animations: it is read from the style that asks for it.
  const endless = new Set();
  for (const el of elements) {
    const s = getComputedStyle(el);
    if (s.animationName === 'none' || !/infinite/.test(s.animationIterationCount) || excused(el)) continue;
    endless.add(el);
    found.push(`endless animation: ${describe(el)} runs «${s.animationName}» for ever`);
  }
  for (const a of document.getAnimations()) {
    const el = a.effect?.target;
    if (!(el instanceof Element) || endless.has(el) || !el.isConnected || el.getClientRects().length === 0 || excused(el)) continue;
    if (a.effect.getTiming().iterations === Infinity && a.playState !== 'idle') {
      found.push(`endless animation: ${describe(el)} runs ${a.animationName ? `«${a.animationName}» ` : ''}for ever`);
    }
  }
  window.__lookMotion = { elements, first: frame(elements), found, at: performance.now(), excused, describe };
  return phase === 'start' ? true : motionFindings(excusedSelectors, 'end');
}
