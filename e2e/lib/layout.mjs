// Layout checks of the page as drawn, for the faults a screenshot shows: content spilling
// out of its row, text left selected by a drag, and text that does not stand out from its
// background.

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

// The page's selected text; empty when nothing is selected.
export function selectedText(browser) {
  return browser.execute(() => window.getSelection()?.toString() ?? '');
}

// The contrast ratio of an element's text against the background it is drawn on (the
// first ancestor with an opaque-enough background), by the relative luminance of sRGB.
export function textContrast(browser, selector) {
  return browser.execute((s) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const parse = (c) => {
      const m = c.match(/rgba?\(([^)]+)\)/);
      if (!m) return null;
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r, g, b, a };
    };
    const luminance = ({ r, g, b }) => {
      const lin = (v) => {
        const x = v / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    let back = null;
    for (let node = el; node && !back; node = node.parentElement) {
      const c = parse(getComputedStyle(node).backgroundColor);
      if (c && c.a > 0.5) back = c;
    }
    const text = parse(getComputedStyle(el).color);
    if (!back || !text) return null;
    const [hi, lo] = [luminance(text), luminance(back)].sort((a, b) => b - a);
    return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  }, selector);
}
