// Home's "Записки" block through the real program, as a new user meets it: the composer
// breaks the line on Shift+Enter and saves on Enter, and the newest note then shows as the
// notes section's card, whose press opens it in the notes section.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const block = 'section.blk[aria-label="Записки"]';
const composer = `${block} textarea[aria-label="Новая записка"]`;
const allNotes = () => program.call('notes', { query: null, tag: null });

test('a new user sees an empty notes block with a composer and no key hints', async () => {
  program = await new Program().start();
  await waitFor(() => exec((s) => !!document.querySelector(s), composer), 'Home shows the notes block', 15000);
  const [empty, hints] = await exec((b) => {
    const el = document.querySelector(b);
    return [el.textContent.includes('Записок пока нет'), !!el.querySelector('.qn-hint')];
  }, block);
  assert(empty, 'the block says there are no notes yet');
  assertEqual(hints, false, 'the composer shows no key hints');
});

test('Shift+Enter breaks the line, and Enter saves the note and empties the composer', async () => {
  await (await program.browser.$(composer)).click();
  await program.browser.keys('Milk'.split(''));
  // A modifier stays held until it is sent again.
  await program.browser.keys(['Shift', 'Enter']);
  await program.browser.keys(['Shift']);
  await program.browser.keys('bread #shop'.split(''));
  await pause(400);
  assertEqual(await exec((s) => document.querySelector(s).value, composer), 'Milk\nbread #shop', 'the text holds a line break');
  assertEqual((await allNotes()).length, 0, 'nothing is stored on Shift+Enter');
  await shot(program.browser, 'home-notes-typing');

  await program.browser.keys('Enter');
  await waitFor(async () => (await allNotes()).length === 1, 'Enter stores the note');
  const [stored] = await allNotes();
  assertEqual([stored.text, stored.tags], ['Milk\nbread #shop', ['shop']], 'the note is stored as typed, with its tag');
  await waitFor(() => exec((s) => document.querySelector(s).value === '', composer), 'the composer empties');
  assertEqual(await exec((s) => document.activeElement === document.querySelector(s), composer), true, 'the composer keeps the focus');
});

test('the newest note shows as a card with its time and tag, and a press opens it in the notes section', async () => {
  const card = `${block} [role="option"][data-note]`;
  await waitFor(() => exec((s) => !!document.querySelector(s), card), 'the card shows');
  const [text, foot, menu] = await exec((s) => {
    const el = document.querySelector(s);
    return [
      el.querySelector('.nc-text').textContent,
      [...el.querySelectorAll('.nc-foot .hint, .nc-foot .tag')].map((e) => e.textContent),
      !!el.querySelector('button[aria-label="Действия"]'),
    ];
  }, card);
  assertEqual(text, 'Milk\nbread #shop', 'the card holds the text');
  assert(/^\d\d:\d\d$/.test(foot[0]) && foot[1] === '#shop' && foot.length === 2, `the footer holds the time and the tag (${foot})`);
  assert(menu, 'the card has its "Действия" button');
  assert(await exec((b) => document.querySelector(b).textContent.includes('1 · 1 сегодня'), block), 'the count says one note, made today');
  await shot(program.browser, 'home-notes-card');
  await darkShot(program.browser, 'home-notes-card-dark');

  await (await program.browser.$(card)).click();
  await waitFor(() => exec(() => document.querySelector('main')?.getAttribute('data-section') === 'notes'), 'the notes section opens');
  // The section reads its feed once it opens.
  await waitFor(() => exec(() => !!document.querySelector('.notes-feed [data-note]')), 'the note is in the feed');
});
