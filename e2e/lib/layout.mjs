// Layout checks of the page as drawn, for the faults a screenshot shows: content spilling
// out of its row, parts hidden under a scrollbar and text left selected by a drag.
// (Contrast is axe-core's, in look.mjs.)

// The rows matching `selector` whose visible children reach outside the row's box, each
// with the child that spills first. A row broken onto a second line shows here: its marks
// sit below the row, over the next one.
export function overflowingRows(browser, selector) {
  return browser.execute((s) => {
    const found = [];
    for (const row of document.querySelectorAll(s)) {
      const box = row.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const spilling = [...row.querySelectorAll('*')].find((child) => {
        const r = child.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || getComputedStyle(child).visibility === 'hidden') return false;
        return r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.left < box.left - 0.5 || r.right > box.right + 0.5;
      });
      if (spilling) found.push({ row: row.textContent.trim().slice(0, 40), child: spilling.className || spilling.tagName });
    }
    return found;
  }, selector);
}

// The program's scrollbars are drawn over the content of the box they scroll, not beside
// it: the box keeps its whole client width and height, and the bar, 8 px thick (base.css),
// lies along its right edge while more lies above or below, and along its lower edge while
// more lies to either side. For each box matching `selector`, the parts drawn under such a
// bar: its controls, its texts and every part with a background or a border of its own (a
// card, a row), of those the box scrolls itself, meeting the bar's strip by more than 1 px.
export function underScrollbar(browser, selector) {
  return browser.execute((s, thickness) => {
    const found = [];
    const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
    const painted = (el, style) => el.matches('button, input, select, textarea, [role=button], [role=option]')
      || [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())
      || !/rgba\(.*,\s*0\)|transparent/.test(style.backgroundColor)
      || ['Top', 'Right', 'Bottom', 'Left'].some((side) => parseFloat(style[`border${side}Width`]) > 0 && style[`border${side}Style`] !== 'none');
    const describe = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} «${(el.getAttribute('aria-label') || el.textContent).trim().replace(/\s+/g, ' ').slice(0, 40)}»`;
    for (const box of document.querySelectorAll(s)) {
      const r = box.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const style = getComputedStyle(box);
      const client = { left: r.left + box.clientLeft, top: r.top + box.clientTop, right: r.left + box.clientLeft + box.clientWidth, bottom: r.top + box.clientTop + box.clientHeight };
      // A bar that takes room of its own lies beside the content and hides none of it.
      const beside = {
        right: r.width - box.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth) >= 2,
        bottom: r.height - box.clientHeight - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth) >= 2,
      };
      const bars = [];
      if (/auto|scroll/.test(style.overflowY) && box.scrollHeight > box.clientHeight + 1 && !beside.right) {
        bars.push({ edge: 'right', strip: { ...client, left: client.right - thickness } });
      }
      if (/auto|scroll/.test(style.overflowX) && box.scrollWidth > box.clientWidth + 1 && !beside.bottom) {
        bars.push({ edge: 'lower', strip: { ...client, top: client.bottom - thickness } });
      }
      if (bars.length === 0) continue;
      for (const part of box.querySelectorAll('*')) {
        if (part.closest('svg') && part.tagName.toLowerCase() !== 'svg') continue;
        let scroller = part.parentElement;
        while (scroller !== box && !/auto|scroll/.test(getComputedStyle(scroller).overflowX + getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        if (scroller !== box) continue;
        const ps = getComputedStyle(part);
        if (ps.visibility !== 'visible' || Number(ps.opacity) === 0 || !painted(part, ps)) continue;
        const p = part.getBoundingClientRect();
        if (p.width === 0 || p.height === 0) continue;
        const bar = bars.find((b) => meets(p, b.strip));
        if (bar) found.push(`${describe(part)} at ${Math.round(p.left)}–${Math.round(p.right)} × ${Math.round(p.top)}–${Math.round(p.bottom)} lies under the ${bar.edge} scrollbar of ${describe(box)} (${Math.round(bar.strip.left)}–${Math.round(bar.strip.right)} × ${Math.round(bar.strip.top)}–${Math.round(bar.strip.bottom)})`);
      }
    }
    return found;
  }, selector, 8);
}

// The page's selected text; empty when nothing is selected.
export function selectedText(browser) {
  return browser.execute(() => window.getSelection()?.toString() ?? '');
}
