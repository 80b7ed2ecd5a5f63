// Layout checks of the page as drawn, for the faults a screenshot shows: content spilling
// out of its row and text left selected by a drag. (Contrast is axe-core's, in look.mjs.)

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
