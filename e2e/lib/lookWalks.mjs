// The look walk's keyboard and pointer: walking a stop's topmost surface with Tab (or the
// arrows in a menu) and resting the real pointer on its controls, whether a focused control
// shows its ring and a hovered one keeps its text readable.
//
// Each finding is one line, as look.mjs's are.
import { colourSource } from './lookColour.mjs';

// The keyboard's walk: Tab through the controls of the topmost pop-up or dialog, each focused
// control measured as it takes the focus (its ring against what is around it, its place
// in sight), then the focus put back where it was. Menus are walked with the arrows, as
// a person moves in them.
export async function focusWalk(browser, { limit = 40 } = {}) {
  await browser.execute(colourSource);
  const order = await browser.execute(tabOrderFindings);
  return [...order, ...await walkKeys(browser, limit)];
}

// Runs in the page: in the dialog on top, Tab's own order as the page gives it (the
// positive tab indexes first, then the page's order, less what is not focusable by Tab)
// reaches every visible, enabled control, and follows the reading order: down, or on to
// the right along a row, or up to the head of a column further right; never back up and
// to the left, nor left along a row. Read from the page, so a dialog whose field holds
// the focus (the walk does not take it from there) is read too.
function tabOrderFindings() {
  const scope = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], [role=menu], .pal')]
    .filter((p) => p.getClientRects().length > 0).at(-1);
  if (!scope || scope.matches('[role=menu]')) return [];
  const describe = (el) => {
    const name = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title') || el.textContent || '';
    const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${classes}${el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : ''} «${name.trim().replace(/\s+/g, ' ').slice(0, 50)}»`;
  };
  const opacity = (el) => { let o = 1; for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity); return o; };
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    return r.width >= 4 && r.height >= 4 && getComputedStyle(el).visibility === 'visible' && opacity(el) >= 0.1;
  };
  const off = (el) => el.disabled || !!el.closest('[aria-disabled="true"], fieldset:disabled, [aria-hidden="true"], [inert], .excalidraw');
  const controls = [...scope.querySelectorAll('button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=switch], [role=checkbox], [role=radio], [role=tab], [role=slider], [tabindex]')]
    .filter((el) => !off(el) && visible(el));
  // Of a group the arrows move in (radios, tabs, a toolbar's or a list's items), one that
  // Tab reaches is the door to the rest.
  const groupOf = (el) => (el.type === 'radio' && el.name ? `radio:${el.name}` : null)
    ?? el.closest('[role=radiogroup], [role=tablist], [role=listbox], [role=toolbar], [role=grid], [role=group], [role=menubar]');
  const tabbed = controls.filter((el) => el.tabIndex >= 0);
  const doors = new Set(tabbed.map(groupOf).filter(Boolean));
  const found = [];
  for (const el of controls) {
    if (el.tabIndex >= 0 || tabbed.some((t) => t.contains(el) || el.contains(t))) continue;
    // A field drawn by its label (a radio under a segment) is reached by the label's control.
    if (el.matches('input') && el.closest('label') && opacity(el) < 0.5) continue;
    const group = groupOf(el);
    if (group && doors.has(group)) continue;
    if (!el.matches('button, a[href], input, select, textarea, [role=button], [role=switch], [role=checkbox], [role=radio], [role=tab], [role=slider]')) continue;
    found.push(`not reached by the keyboard: ${describe(el)} shows in ${describe(scope)} and Tab never lands on it`);
  }
  const order = [...tabbed.filter((el) => el.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex), ...tabbed.filter((el) => el.tabIndex === 0)]
    .filter((el, i, list) => !list.slice(0, i).some((p) => p.contains(el)));
  for (let i = 1; i < order.length; i++) {
    const [a, b] = [order[i - 1].getBoundingClientRect(), order[i].getBoundingClientRect()];
    const back = (b.top < a.top - 8 && b.left <= a.left + 4 && b.bottom <= a.top + 4)
      || (Math.abs(b.top - a.top) <= 8 && b.right <= a.left + 1);
    if (back) {
      found.push(`keyboard order against reading: Tab goes from ${describe(order[i - 1])} at ${Math.round(a.left)},${Math.round(a.top)} back to ${describe(order[i])} at ${Math.round(b.left)},${Math.round(b.top)}`);
      break;
    }
  }
  return found;
}

// Tab (or the arrows in a menu) pressed through the surface on top, each control measured
// as it takes the focus.
async function walkKeys(browser, limit) {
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
    window.__lookWalk = { seen: [], previous: active, scrolls, scope, first: tabbable[0] ?? null };
    const w = window.__lookWalk;
    const { rgba, over, ratio } = window.__lookColour;
    const bgOf = (el) => window.__lookColour.backgroundOf(el, { throughPictures: true });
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
    const want = menu ? items.length : tabbable.length + 1;
    return { presses: Math.min(max, want), capped: want > max, menu };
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
  // The keys went round the surface whole, or from where they started to its end, where
  // they left it.
  let whole = !start.capped;
  let left = false;
  for (let i = 0; i < start.presses; i++) {
    await browser.performActions([{ type: 'key', id: 'look-keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]);
    const inside = await browser.execute(() => new Promise((r) => setTimeout(() => {
      const w = window.__lookWalk;
      r(w.scope.isConnected && w.scope.contains(document.activeElement));
    }, 20)));
    if (!inside) {
      left = true;
      break;
    }
  }
  await browser.releaseActions();
  await browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  return browser.execute((walkedWhole, leftAtEnd, menu) => {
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
    // Every visible, enabled control of the surface is reached, once the keys have gone
    // round it whole: by Tab in a dialog, by the arrows in a menu. Of a group the arrows
    // move in (radios, tabs, a toolbar's or a list's items) one reached is the group's door.
    if (walkedWhole) {
      const reached = new Set([w.previous, ...w.seen.map((entry) => entry.el)]);
      const groupOf = (el) => (el.type === 'radio' && el.name ? `radio:${el.name}` : null)
        ?? el.closest('[role=radiogroup], [role=tablist], [role=listbox], [role=toolbar], [role=grid], [role=group], [role=menubar]');
      const doors = new Set([...reached].map(groupOf).filter(Boolean));
      const opacity = (el) => { let o = 1; for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity); return o; };
      const controls = menu ? '[role=menuitem], [role=menuitemradio], [role=menuitemcheckbox]'
        : 'button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=switch], [role=checkbox], [role=radio], [role=tab], [role=slider]';
      for (const el of w.scope.querySelectorAll(controls)) {
        if (reached.has(el) || [...reached].some((r) => r.contains(el) || el.contains(r))) continue;
        // Keys that left the surface at its end walked what follows where they started.
        if (leftAtEnd && !(w.previous.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)) continue;
        if (el.disabled || el.closest('[aria-disabled="true"], fieldset:disabled, [aria-hidden="true"], [inert]')) continue;
        const r = el.getBoundingClientRect();
        if (r.width < 4 || r.height < 4 || getComputedStyle(el).visibility !== 'visible' || opacity(el) < 0.1) continue;
        if (el.closest('label')?.querySelector('input') && el.matches('input') && opacity(el) < 0.5) continue;
        const group = groupOf(el);
        if (group && doors.has(group)) continue;
        found.push(`not reached by the keyboard: ${describe(el)} shows in ${describe(w.scope)} and ${menu ? 'the arrows pass it by' : 'Tab never lands on it'}`);
      }
    }
    if (w.previous?.isConnected && w.previous !== document.body) w.previous.focus({ preventScroll: true });
    else document.activeElement?.blur?.();
    delete window.__lookWalk;
    return found;
  }, whole, left, start.menu);
}

// The pointer's walk: the real pointer rests on each menu item and button of the topmost
// surface once (a look already hovered in this walk is not hovered again), and each is
// measured while it is hovered: its text against its hovered background.
export async function hoverWalk(browser, seen, { limit = 60, faded = null } = {}) {
  await browser.execute(colourSource);
  const targets = await browser.execute((known, max, fadedSelector) => {
    const layers = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], [role=menu], .pal')]
      .filter((p) => p.getClientRects().length > 0);
    const scope = layers.at(-1) ?? document.body;
    const list = [];
    const keys = new Set(known);
    let n = 0;
    const before = new Map();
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
      // Where its neighbours lie at rest, to see that hovering it moves none of them.
      before.set(n, [...(el.parentElement?.children ?? [])].filter((sib) => sib !== el && sib.getClientRects().length > 0)
        .map((sib) => [sib, sib.getBoundingClientRect()]));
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
        const { rgba, ratio, backgroundOf: bgOf, drawnOn } = window.__lookColour;
        // The text of the control, each leaf of it, against what it is drawn on.
        let worst = null;
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let t = walker.nextNode(); t; t = walker.nextNode()) {
          if (!t.textContent.trim()) continue;
          const leaf = t.parentElement;
          const bg = bgOf(leaf);
          if (!bg) continue;
          const fg = drawnOn(rgba(getComputedStyle(leaf).color), leaf, bg);
          const k = ratio(fg, bg);
          const size = parseFloat(getComputedStyle(leaf).fontSize);
          const bold = Number(getComputedStyle(leaf).fontWeight) >= 700;
          // A control drawn faded on purpose keeps the faded items' floor.
          const need = size >= 24 || (bold && size >= 18.66) || (fadedSelector && el.closest(fadedSelector)) ? 3 : 4.5;
          if (k < need && (!worst || k < worst.k)) worst = { k, need, text: t.textContent.trim().slice(0, 30) };
        }
        // A hover moves nothing else: each neighbour stays within a pixel of where it lay.
        let moved = null;
        for (const [sib, was] of before.get(Number(el.dataset.lookHover)) ?? []) {
          const now = sib.getBoundingClientRect();
          const by = Math.max(Math.abs(now.left - was.left), Math.abs(now.top - was.top), Math.abs(now.right - was.right), Math.abs(now.bottom - was.bottom));
          if (by > 1 && (!moved || by > moved.by)) {
            const label = (sib.getAttribute('aria-label') || sib.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
            moved = { by, what: `${sib.tagName.toLowerCase()}${typeof sib.className === 'string' && sib.className.trim() ? `.${sib.className.trim().split(/\s+/).join('.')}` : ''} «${label}»` };
          }
        }
        window.__lookHover.push({ n: Number(el.dataset.lookHover), worst, moved });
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
  return [
    ...result.got.filter((g) => g.worst).map((g) => `hover unreadable: ${name.get(g.n)} hovered shows «${g.worst.text}» at ${g.worst.k.toFixed(2)}:1, under ${g.worst.need}:1`),
    ...result.got.filter((g) => g.moved).map((g) => `hover moves the layout: hovering ${name.get(g.n)} moves ${g.moved.what} by ${Math.round(g.moved.by)} px`),
  ];
}
