// The Notes screen through the real program, as a new user would use it: notes with
// tags written in the note input, a note the core refuses staying in the input, the
// feed filtered by a tag chip, a note pinned from its menu, a note turned into a task
// that then shows in Tasks, a note saved from the quick-note pop-up opened with N, a
// long feed in a short window, and a note edited at its foot.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { overflowingRows } from '../lib/layout.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);

const call = (command, args) => program.call(command, args);

const allNotes = () => call('notes', { query: null, tag: null });
const noteWith = async (start) => (await allNotes()).find((n) => n.text.startsWith(start));
const section = () => exec(() => document.querySelector('main')?.getAttribute('data-section'));

const goTo = (title) => program.goTo(title);

// Buttons and menu items are matched by their text's start: menu items end with their key hint.
async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const target = [...document.querySelectorAll(`${s} button, ${s} [role="menuitem"]`)]
      .find((b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true' && (b.textContent.trim().startsWith(t) || b.getAttribute('aria-label') === t));
    target?.click();
    return !!target;
  }, scope, text), `the button ${text} in ${scope}`);
}

// React reads a field's value through its own setter; the native one plus an input event
// is what typing does. Enter then goes to the focused field as a real key.
async function typeNote(scope, text) {
  await waitFor(() => exec((s, t) => {
    const field = document.querySelector(`${s} textarea[aria-label="Новая записка"]`);
    if (!field) return false;
    field.focus();
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, t);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return document.activeElement === field;
  }, scope, text), `the note input in ${scope}`);
  await program.browser.keys('Enter');
}

const cardTexts = () => exec(() => [...document.querySelectorAll('.notes-feed [data-note] .nc-text')].map((e) => e.textContent));
const cardOf = (id) => `.notes-feed [data-note="${id}"]`;

test('a new user writes notes with tags, and a refused note stays in the input', async () => {
  program = new Program();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await goTo('Записки');
  await waitFor(() => exec(() => document.querySelector('.notes-feed')?.textContent.includes('Здесь будут твои мысли')), 'the empty notes screen');

  await typeNote('.notes-feed', 'Купить молоко #Дом #срочно');
  await waitFor(async () => (await noteWith('Купить молоко'))?.tags.join(',') === 'дом,срочно', 'the core stores the note with its tags');
  await typeNote('.notes-feed', 'Позвонить в банк #работа');
  await waitFor(async () => (await cardTexts()).join('|') === 'Позвонить в банк #работа|Купить молоко #Дом #срочно', 'both cards show, newest first');
  assertEqual(await exec(() => document.querySelector('.notes-feed textarea[aria-label="Новая записка"]').value), '', 'a stored note leaves the input');
  const chips = await exec(() => [...document.querySelectorAll('.tagbar .tg')].map((b) => b.textContent.trim()));
  assertEqual(chips, ['Все 2', '#дом 1', '#работа 1', '#срочно 1'], 'the tag chips with their counts');

  const long = 'я'.repeat(10_001);
  await typeNote('.notes-feed', long);
  await waitFor(() => exec(() => document.querySelector('.notes-feed .qn [role="alert"]')?.textContent.includes('записка длиннее 10000 символов')), 'the refusal is shown under the input');
  const kept = await exec(() => document.querySelector('.notes-feed textarea[aria-label="Новая записка"]').value.length);
  assertEqual(kept, 10_001, 'the refused text stays in the input');
  assertEqual((await allNotes()).length, 2, 'nothing was stored');
  await exec(() => {
    const field = document.querySelector('.notes-feed textarea[aria-label="Новая записка"]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.blur();
  });
});

test('a tag chip filters the feed and picking it again shows all', async () => {
  await clickText('.tagbar', '#работа');
  await waitFor(async () => (await cardTexts()).join('|') === 'Позвонить в банк #работа', 'only the note with the tag');
  assertEqual(await exec(() => document.querySelector('.tagbar .tg.on')?.textContent.trim()), '#работа 1', 'the chip is active');
  await clickText('.tagbar', '#работа');
  await waitFor(async () => (await cardTexts()).length === 2, 'all notes again');
});

test('a note is pinned from its menu and heads the feed', async () => {
  const milk = await noteWith('Купить молоко');
  await exec((sel) => document.querySelector(`${sel} button[aria-label="Действия"]`).click(), cardOf(milk.id));
  await clickText('[role="menu"][aria-label="Записка"]', 'Закрепить');
  await waitFor(async () => (await noteWith('Купить молоко')).pinned === true, 'the core pins it');
  await waitFor(async () => (await cardTexts())[0] === 'Купить молоко #Дом #срочно', 'the pinned note comes first');
  const heading = await exec(() => document.querySelector('.notes-feed .day-h')?.textContent);
  assert(heading.startsWith('Закреплено'), `the first group is the pinned one: ${heading}`);
  assert(await exec((sel) => !!document.querySelector(`${sel} [aria-label="Закреплена"]`), cardOf(milk.id)), 'the card carries the pin mark');
  await shot(program.browser, 'notes-feed');
});

test('a note turns into a task, which Tasks shows selected in its folder', async () => {
  // Tasks left on another folder: the new task, which has none, must not open there.
  await call('folder_create', { name: 'Дом', parentId: null, position: { kind: 'last' } });
  await goTo('Задачи');
  await waitFor(() => exec(() => {
    const folder = [...document.querySelectorAll('.fi')].find((e) => e.textContent.trim().startsWith('Дом'));
    folder?.click();
    return document.querySelector('.list-title')?.textContent === 'Дом';
  }), 'Tasks shows the folder «Дом»');
  await goTo('Записки');
  const bank = await noteWith('Позвонить в банк');
  await waitFor(() => exec((sel) => {
    const button = document.querySelector(`${sel} button[aria-label="Действия"]`);
    button?.click();
    return !!button;
  }, cardOf(bank.id)), 'the note card is back');
  await clickText('[role="menu"][aria-label="Записка"]', 'Превратить в задачу');
  await waitFor(async () => (await section()) === 'tasks', 'the screen switches to Tasks');
  const linked = await noteWith('Позвонить в банк');
  assert(linked.taskId, 'the note remembers its task');
  const task = (await call('tasks_in_folder', { folderId: null })).find((t) => t.id === linked.taskId);
  assertEqual(task?.title, 'Позвонить в банк', 'the task is titled by the words without the tag');
  const shown = () => exec(() => [
    document.querySelector('.list-title')?.textContent,
    [...document.querySelectorAll('[role="listbox"][aria-label="Задачи"] [aria-selected="true"] .tr-name')].map((e) => e.textContent),
  ]);
  await waitFor(async () => (await shown())[1].length > 0, 'Tasks shows a task selected').catch(() => {});
  assertEqual(await shown(), ['Без папки', ['Позвонить в банк']], 'Tasks opens the folder that holds the new task, with it selected');
  await shot(program.browser, 'notes-task-opened');

  await goTo('Записки');
  await waitFor(() => exec((sel) => document.querySelector(`${sel} .nc-task`)?.textContent.trim() === 'задача', cardOf(bank.id)), 'the card shows its task');
});

test('N opens the quick note anywhere, and saving it closes it', async () => {
  await goTo('Дом');
  await exec(() => document.activeElement?.blur());
  await program.browser.keys('n');
  await waitFor(() => exec(() => !!document.querySelector('[role="dialog"][aria-label="Быстрая записка"]')), 'the quick note opens');
  assert(await exec(() => document.activeElement?.getAttribute('aria-label') === 'Новая записка'), 'its input has the focus');
  await exec(() => {
    const field = document.querySelector('[role="dialog"][aria-label="Быстрая записка"] textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, 'Идея из дома #идеи');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await shot(program.browser, 'notes-quick');
  await program.browser.keys('Enter');
  await waitFor(() => exec(() => !document.querySelector('[role="dialog"][aria-label="Быстрая записка"]')), 'the quick note closes');
  assertEqual((await noteWith('Идея из дома'))?.tags, ['идеи'], 'the note is stored with its tag');
  assertEqual(await section(), 'home', 'the section stays');

  await goTo('Записки');
  await waitFor(async () => (await cardTexts()).includes('Идея из дома #идеи'), 'the note shows in the feed');
});

test('in a short window a long feed scrolls, and the note input keeps its height with its hint row inside it', async () => {
  for (let i = 1; i <= 24; i += 1) {
    await call('note_create', { text: `Мысль ${i}: проверить, что лента прокручивается, а поле записки остаётся целым #лента` });
  }
  // The main window's least height.
  await program.browser.setWindowSize(1280, 600);
  await waitFor(async () => (await cardTexts()).length === 27, 'the feed shows every note');
  const feedScrolls = () => exec(() => {
    const feed = document.querySelector('.notes-feed');
    return feed.scrollHeight > feed.clientHeight + 100;
  });
  await waitFor(feedScrolls, 'the feed is taller than the window and scrolls');
  // Taken before the checks, so that a failing run shows the input as it was drawn.
  await shot(program.browser, 'notes-short-window');
  const input = await exec(() => {
    const box = document.querySelector('.notes-feed .qn');
    const hint = box.querySelector('.qn-hint');
    const [b, h] = [box.getBoundingClientRect(), hint.getBoundingClientRect()];
    return { height: Math.round(b.height), content: box.scrollHeight, inner: box.clientHeight, hintBelow: Math.round(h.bottom - b.bottom) };
  });
  assert(input.content <= input.inner, `the input keeps the height of its content: ${JSON.stringify(input)}`);
  assert(input.hintBelow < 0, `the hint row ends inside the input's border: ${JSON.stringify(input)}`);
  assertEqual(await overflowingRows(program.browser, '.notes-feed .qn'), [], 'the note input with content outside it');
  await program.browser.setWindowSize(1280, 840);
});

// A card at the foot of the visible feed opened for editing with a real click, then grown
// line by line with real keys: its bar (✓ and the hint, the colour dots) stays in sight
// with the field, not only the field.
test('a note edited at the foot of the feed keeps its controls in sight while it grows', async () => {
  const seen = [];
  const wanted = [];
  for (const size of [[900, 600], [1440, 900]]) {
    await program.resize(size);
    const x = await new XInput(program).attach();
    const id = await exec(() => {
      const feed = document.querySelector('.notes-feed');
      const cards = [...feed.querySelectorAll('[data-note]')];
      const card = cards[Math.floor(cards.length / 2)];
      // Its bottom at the feed's visible foot: the card whole, and no room under it.
      feed.scrollTop += card.getBoundingClientRect().bottom - feed.getBoundingClientRect().bottom;
      return card.getAttribute('data-note');
    });
    x.click(await exec((c) => {
      const r = document.querySelector(c).querySelector('.nc-text').getBoundingClientRect();
      return { x: Math.round(r.left + 20), y: Math.round(r.top + 8) };
    }, cardOf(id)));
    await waitFor(() => exec(() => document.activeElement?.getAttribute('aria-label') === 'Текст записки'), 'the card opens for editing');
    const inSight = () => exec(() => {
      const card = document.querySelector('.notes-feed .nc.editing');
      const bar = card.querySelector('.nc-editbar');
      const feed = document.querySelector('.notes-feed').getBoundingClientRect();
      const r = bar.getBoundingClientRect();
      const bottom = Math.min(feed.bottom, window.innerHeight);
      // Drawn where it is: the hint and the last colour dot are what a press there meets.
      const hits = [bar.querySelector('.hint'), [...bar.querySelectorAll('.swatch, [role="radio"], button')].pop()].map((el) => {
        const b = el.getBoundingClientRect();
        const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return !!top && el.contains(top);
      });
      return { bar: [Math.round(r.top), Math.round(r.bottom)], feed: [Math.round(feed.top), Math.round(bottom)], inside: r.top >= feed.top && r.bottom <= bottom + 0.5, hits };
    });
    const steps = [];
    const settled = async () => {
      let last = null;
      return waitFor(async () => {
        const now = JSON.stringify(await inSight());
        const still = now === last;
        last = now;
        return still && JSON.parse(now);
      }, 'the feed rests', 5000, 120);
    };
    steps.push(await settled());
    x.key('End');
    for (let line = 1; line <= 4; line += 1) {
      x.key('shift+Return');
      x.type(`line ${line}`);
      await waitFor(() => exec((n) => document.activeElement?.value?.endsWith(`line ${n}`), line), `line ${line} is typed`);
      steps.push(await settled());
    }
    await shot(program.browser, `notes-editing-${size.join('x')}`);
    await darkShot(program.browser, `notes-editing-${size.join('x')}-dark`);
    console.log(`     at ${size.join('×')}: ${steps.map((s) => `bar ${s.bar.join('–')} in feed ${s.feed.join('–')} ${s.inside ? 'in sight' : 'OUT'} ${JSON.stringify(s.hits)}`).join('; ')}`);
    seen.push({ size, steps: steps.map((s) => ({ inside: s.inside, hits: s.hits })) });
    wanted.push({ size, steps: steps.map(() => ({ inside: true, hits: [true, true] })) });
    x.key('Escape');
    await waitFor(() => exec(() => !document.querySelector('.notes-feed .nc.editing')), 'Escape ends the edit');
  }
  assertEqual(seen, wanted, 'the bar of the note being edited is in sight and uncovered, on opening and after each line');
});
