// Buttons and fields of the settings screen and its dialogs, found as a user finds them:
// by their text or accessible name, inside the topmost dialog when one is open.
import { waitFor } from './harness.mjs';

export function formsOf(program) {
  const exec = (fn, ...args) => program.browser.execute(fn, ...args);

  async function click(text) {
    await waitFor(() => exec((t) => {
      const scope = [...document.querySelectorAll('[role="dialog"]')].pop() ?? document;
      const button = [...scope.querySelectorAll('button')]
        .find((b) => !b.disabled && (b.textContent.trim() === t || b.getAttribute('aria-label') === t));
      button?.click();
      return !!button;
    }, text), `the button ${text}`);
  }

  // By the caption around the field or its own accessible name. React reads a field's value
  // through its own setter; the native one plus an input event is what typing does.
  async function fill(label, value) {
    await waitFor(() => exec((l, v) => {
      const scope = [...document.querySelectorAll('[role="dialog"]')].pop() ?? document;
      const field = [...scope.querySelectorAll('input, textarea')].find((f) =>
        f.getAttribute('aria-label') === l || f.closest('label')?.querySelector('.label')?.textContent.trim() === l);
      if (!field) return false;
      const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, v);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    }, label, value), `the field ${label}`);
    // Under load the page may render again before it has taken the typed value and put
    // the old one back; the next step must not act on a field that lost its text.
    await new Promise((resolve) => setTimeout(resolve, 100));
    await waitFor(() => exec((l, v) => {
      const scope = [...document.querySelectorAll('[role="dialog"]')].pop() ?? document;
      const field = [...scope.querySelectorAll('input, textarea')].find((f) =>
        f.getAttribute('aria-label') === l || f.closest('label')?.querySelector('.label')?.textContent.trim() === l);
      if (!field) return false;
      if (field.value === v) return true;
      const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, v);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return false;
    }, label, value), `the field ${label} keeps its text`);
  }

  // The text of the settings block under that heading ('' while it is not there).
  const block = (title) => exec((t) =>
    [...document.querySelectorAll('section')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === t)?.textContent ?? '', title);

  const scrollTo = (title) => exec((t) => {
    [...document.querySelectorAll('section')].find((s) => s.querySelector('h2, h3')?.textContent.trim() === t)
      ?.scrollIntoView({ block: 'start' });
  }, title);

  // Goes through the new-words dialog: shows the words, then types back the two it asks for.
  async function writeDownWords() {
    await click('Показать слова');
    const words = await waitFor(() => exec(() => {
      const list = document.querySelector('[aria-label="Слова восстановления"]');
      const shown = list ? [...list.querySelectorAll('li b')].map((b) => b.textContent.trim()) : [];
      return shown.length === 12 ? shown : null;
    }), 'the twelve words');
    await click('Слова записаны');
    const positions = await waitFor(() => exec(() => {
      const asked = [...document.querySelectorAll('[role="dialog"] input[aria-label^="Слово "]')]
        .map((f) => Number(f.getAttribute('aria-label').slice(6)));
      return asked.length ? asked : null;
    }), 'the words to type back');
    for (const position of positions) await fill(`Слово ${position}`, words[position - 1]);
    await click('Подтвердить');
    return words;
  }

  return { click, fill, block, scrollTo, writeDownWords };
}
