// Small things of several screens through the real program, at the window's least size
// (900×600) and a roomy one (1440×900), light and dark: the timeline's today tag beside its
// weekday, header search fields that show their whole placeholder, note columns that start
// level, a sketch thumbnail inside its box, the new-subtask field kept in the panel's view,
// the repeating-task question keeping its buttons inside its padding, and a block dragged
// on the Timeline landing at the hour the grid shows, on the days the clocks change too.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot as darkShotOf, shot as shotOf } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const SIZES = [[900, 600], [1440, 900]];
const shots = async (name, [w, h]) => {
  await shotOf(program.browser, `screen-details-${name}-${w}x${h}`);
  await darkShotOf(program.browser, `screen-details-${name}-${w}x${h}-dark`);
};

// The day the Timeline marks as today, read from the view once, at the step that places a
// case's data on it: its day number, with the month and year of the page's clock then. A
// day taken as the file loads is the day before in a run that has passed midnight.
const shownDay = () => waitFor(() => exec(() => {
  const number = Number(document.querySelector('.tv-dh.today .dn')?.textContent);
  const now = new Date();
  return number === now.getDate() ? [now.getFullYear(), now.getMonth(), now.getDate()] : null;
}), 'the Timeline marks today');
// A time of that day.
const onDay = ([year, month, day]) => (hour, minute = 0) => new Date(year, month, day, hour, minute).getTime();

const createTask = (title, schedule) => program.createTask(title, schedule);
const resize = (size) => program.resize(size);

async function clickText(scope, text) {
  await waitFor(() => exec((s, t) => {
    const target = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === t || b.getAttribute('aria-label') === t);
    target?.click();
    return !!target;
  }, scope, text), `the button ${text} in ${scope}`);
}

const box = (el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
};

test('the today tag stands beside its weekday, near its date, in the week and in one day', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.goTo('Timeline');
  for (const size of SIZES) {
    await resize(size);
    for (const mode of ['7 дней', '1 день']) {
      await clickText('.timeline .head', mode);
      const parts = await waitFor(() => exec((b) => {
        const head = document.querySelector('.tv-dh.today');
        const days = document.querySelectorAll('.tv-dh').length;
        if (!head || days !== (b === '1 день' ? 1 : 7)) return null;
        const r = (el) => {
          const x = el.getBoundingClientRect();
          return { left: x.left, top: x.top, right: x.right, bottom: x.bottom };
        };
        const tag = head.querySelector('.tg');
        if (!tag) return null;
        return { head: r(head), weekday: r(head.querySelector('.wd')), number: r(head.querySelector('.dn')), tag: r(tag) };
      }, mode), `the ${mode} view shows today`);
      await shots(`today-${mode === '1 день' ? 'day' : 'week'}`, size);
      console.log(`     ${size} ${mode}: ${JSON.stringify(parts)}`);
      const { head, weekday, number, tag } = parts;
      const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      assert(!overlaps(tag, weekday) && !overlaps(tag, number), `the tag touches neither the weekday nor the number: ${JSON.stringify(parts)}`);
      assert(tag.left >= weekday.right + 2, `the tag follows the weekday with a gap: ${JSON.stringify(parts)}`);
      assert(tag.left >= head.left && tag.right <= head.right, `the tag stays inside its heading: ${JSON.stringify(parts)}`);
      const centre = (number.left + number.right) / 2;
      assert(tag.right - centre < 80, `the tag sits near its date, not at the far edge: ${JSON.stringify(parts)}`);

      // The now line's time label stays whole inside the hour axis; near midnight, with the
      // hours scrolled to that end, it is not half hidden under the day headers.
      const label = await exec(() => {
        const track = document.querySelector('.tv-track');
        const axis = track?.querySelector('.tv-axis');
        const now = axis?.querySelector('.tv-hl.now');
        if (!now) return null;
        const kept = track.scrollTop;
        const near = now.offsetTop < track.clientHeight / 2;
        track.scrollTop = near ? 0 : track.scrollHeight;
        const r = (el) => {
          const x = el.getBoundingClientRect();
          return { top: x.top, bottom: x.bottom };
        };
        const seen = { label: r(now), axis: r(axis), track: r(track), text: now.textContent };
        track.scrollTop = kept;
        return seen;
      });
      assert(label, 'today\'s view shows the now line\'s time label');
      const inside = (a, b) => a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
      assert(inside(label.label, label.axis), `the time label ${label.text} lies within the hour axis: ${JSON.stringify(label)}`);
      const hidden = label.label.bottom > label.track.top && label.label.top < label.track.top - 0.5;
      assert(!hidden, `the time label ${label.text} is not cut by the top of the hours: ${JSON.stringify(label)}`);
    }
  }
  await clickText('.timeline .head', '7 дней');
});

test('header search fields show their whole placeholder in a wide window, and the title keeps its room', async () => {
  for (const size of SIZES) {
    await resize(size);
    for (const section of ['Записки', 'Эскизы']) {
      await program.goTo(section);
      const field = await waitFor(() => exec(() => {
        const input = document.querySelector('.head .field-search input');
        if (!input) return null;
        const title = document.querySelector('.head .h-title');
        const range = document.createRange();
        range.selectNodeContents(title);
        // The placeholder's room is the value's room: typed into the field, it must not scroll.
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const before = input.value;
        setValue.call(input, input.placeholder);
        const fits = input.scrollWidth <= input.clientWidth;
        setValue.call(input, before);
        return { placeholder: input.placeholder, fits, title: title.textContent, titleWhole: range.getBoundingClientRect().width <= title.getBoundingClientRect().width + 0.01 };
      }), `the ${section} header`);
      await shots(`search-${section === 'Записки' ? 'notes' : 'sketches'}`, size);
      console.log(`     ${size} ${section}: ${JSON.stringify(field)}`);
      assert(field.titleWhole, `the title «${field.title}» is whole: ${JSON.stringify(field)}`);
      if (size[0] >= 1440) assert(field.fits, `the placeholder «${field.placeholder}» is whole: ${JSON.stringify(field)}`);
    }
  }
});

test('the note columns start level', async () => {
  for (let i = 1; i <= 7; i += 1) {
    await call('note_create', { text: i % 2 ? `Мысль ${i}` : `Мысль ${i}: подлиннее, чтобы карточка заняла несколько строк и колонки разошлись по высоте #лента` });
  }
  await resize([1440, 900]);
  await program.goTo('Записки');
  const tops = await waitFor(() => exec(() => {
    const cards = [...document.querySelectorAll('.ngrid .nc')];
    if (cards.length !== 7) return null;
    const byColumn = new Map();
    for (const c of cards) {
      const r = c.getBoundingClientRect();
      const left = Math.round(r.left);
      if (!byColumn.has(left)) byColumn.set(left, Math.round(r.top));
    }
    return [...byColumn.values()];
  }), 'the feed shows the seven notes');
  await shots('notes-columns', [1440, 900]);
  assertEqual(tops.length, 3, 'the notes lie in three columns');
  assertEqual(tops.map((t) => t - tops[0]), [0, 0, 0], 'every column starts at the same height');
});

test('a sketch thumbnail keeps a margin inside its box', async () => {
  await program.goTo('Эскизы');
  await waitFor(() => exec(() => {
    const create = document.querySelector('.sk-new') ?? [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Новый эскиз');
    create?.click();
    return !!create;
  }), 'the new-sketch card');
  await waitFor(() => exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the editor opens');
  await waitFor(() => exec(() => {
    const tool = [...document.querySelectorAll('button, label')].find((b) => b.textContent.trim().startsWith('Прямоугольник') || b.getAttribute('aria-label')?.startsWith('Прямоугольник'));
    tool?.click();
    return !!tool;
  }), 'the rectangle tool');
  const canvas = await program.browser.$('.sk-body .excalidraw canvas.interactive');
  // A rectangle taller than the thumbnail's shape, so that it fills the box's height.
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: canvas, x: -120, y: -160 }).down({ button: 0 })
    .move({ origin: canvas, x: -60, y: -40, duration: 80 })
    .move({ origin: canvas, x: 0, y: 120, duration: 120 })
    .up({ button: 0 }).perform();
  const [sketch] = await call('sketches', { query: null, sort: 'updated', descending: true });
  await waitFor(async () => (await call('sketch', { id: sketch.id }))?.thumbnail, 'the drawing is saved with its thumbnail', 10000);
  await program.browser.keys('Escape');
  await waitFor(() => exec(() => !document.querySelector('.sk-props')), 'the selection is dropped');
  await program.browser.keys('Escape');
  await waitFor(() => exec(() => !!document.querySelector('.sk-thumb img')?.complete), 'the catalogue shows the thumbnail', 10000);
  // Attached to tasks, the card shows a clip with their number beside its time.
  const holders = [await createTask('Ремонт кухни', null), await createTask('Заказать мебель', null)];
  await call('attach', { kind: 'sketch', targetId: sketch.id, taskIds: holders.map((t) => t.id) });
  await waitFor(() => exec(() => document.querySelector('.sk-card [aria-label="Прикреплён к задачам"]')?.textContent.includes('2')), 'the card shows the clip and its count');
  for (const size of SIZES) {
    await resize(size);
    const clip = await exec(() => {
      const mark = document.querySelector('.sk-card [aria-label="Прикреплён к задачам"]');
      const icon = mark.querySelector('svg').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(mark);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top + r.height / 2)));
      const count = [...mark.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      const text = document.createRange();
      text.selectNodeContents(count);
      const t = text.getBoundingClientRect();
      return { icon: { top: icon.top, bottom: icon.bottom, right: icon.right }, count: { top: t.top, bottom: t.bottom, left: t.left }, lines: lines.size };
    });
    assert(clip.count.top < clip.icon.bottom && clip.icon.top < clip.count.bottom && clip.count.left >= clip.icon.right - 0.5,
      `at ${size.join('×')} the clip and its count stand on one line: ${JSON.stringify(clip)}`);
    const parts = await exec(() => {
      const thumb = document.querySelector('.sk-card .sk-thumb');
      const img = thumb.querySelector('img');
      const [t, i] = [thumb.getBoundingClientRect(), img.getBoundingClientRect()];
      // Where the picture is drawn inside the image box (object-fit: contain centres it).
      const scale = Math.min(i.width / img.naturalWidth, i.height / img.naturalHeight);
      const [w, h] = [img.naturalWidth * scale, img.naturalHeight * scale];
      const drawn = { left: i.left + (i.width - w) / 2, top: i.top + (i.height - h) / 2 };
      return {
        left: drawn.left - t.left, top: drawn.top - t.top,
        right: t.right - (drawn.left + w), bottom: t.bottom - (drawn.top + h),
      };
    });
    await shots('sketch-thumb', size);
    console.log(`     ${size}: thumbnail margins ${JSON.stringify(parts)}`);
    for (const [side, gap] of Object.entries(parts)) assert(gap >= 4, `the drawing keeps ${side} of it a margin of at least 4 px: ${JSON.stringify(parts)}`);
  }
});

test('after Enter in «Новая подзадача» the field stays in the panel\'s view', async () => {
  await createTask('Переезд', null);
  for (const size of SIZES) {
    await resize(size);
    await program.goTo('Задачи');
    await waitFor(() => exec(() => {
      const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === 'Переезд');
      row?.click();
      return !!document.querySelector('aside.panel input[aria-label="Новая подзадача"]');
    }), 'the panel opens on the task');
    const before = await exec(() => document.querySelectorAll('aside.panel .pn-body .sub').length);
    for (let i = 1; i <= 6; i += 1) {
      await exec(() => {
        const field = document.querySelector('aside.panel input[aria-label="Новая подзадача"]');
        field.scrollIntoView({ block: 'nearest' });
        field.focus();
      });
      await program.browser.keys([...`Шаг ${size[0]}-${i}`]);
      await program.browser.keys('Enter');
      await waitFor(() => exec((n) => document.querySelectorAll('aside.panel .pn-body .sub').length === n, before + i), `subtask ${i} shows`);
      // The field follows the row it was pushed down by, after the panel's next paint, which
      // a busy machine makes later than any fixed wait.
      let place;
      const inside = await waitFor(async () => {
        place = await exec(() => {
          const body = document.querySelector('aside.panel .pn-body').getBoundingClientRect();
          const field = document.querySelector('aside.panel input[aria-label="Новая подзадача"]').getBoundingClientRect();
          return { body: { top: body.top, bottom: body.bottom }, field: { top: field.top, bottom: field.bottom } };
        });
        return place.field.top >= place.body.top - 0.5 && place.field.bottom <= place.body.bottom + 0.5;
      }, 'the field comes inside the body', 2000).catch(() => false);
      assert(inside, `at ${size[0]}×${size[1]} the field is inside the panel's visible body after subtask ${i}: ${JSON.stringify(place)}`);
    }
    await shots('subtasks', size);
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'the panel closes');
  }
});

test('the repeating-task question keeps its buttons inside its padding', async () => {
  await program.goTo('Timeline');
  await clickText('.timeline .head', '7 дней');
  await clickText('.timeline .head', 'Сегодня');
  const at = onDay(await shownDay());
  const task = await createTask('Зарядка', { kind: 'interval', start_at: at(10), end_at: at(11) });
  await call('task_set_recurrence', { taskId: task.id, rrule: 'FREQ=DAILY', timezone: Intl.DateTimeFormat().resolvedOptions().timeZone });
  for (const size of SIZES) {
    await resize(size);
    await clickText('.timeline .head', '7 дней');
    const { x, y } = await waitFor(() => exec(() => {
      const found = [...document.querySelectorAll('.tv-b')].find((b) => b.querySelector('.nm')?.textContent === 'Зарядка' && b.closest('.tv-col.today'));
      // At the series' own time: the size before dropped it an hour later and was answered
      // «Отмена», and a block still drawn at the drop moves from under the press.
      if (found?.querySelector('.tm')?.textContent !== '10:00–11:00') return null;
      found.scrollIntoView({ block: 'center' });
      const r = found.getBoundingClientRect();
      // A point of the block itself near its top: a block still selected from the size before
      // has handles whose grip reaches 17 px around them, and a press there stretches it.
      for (const dx of [8, 12, r.width / 4]) {
        for (let dy = 6; dy < r.height - 6; dy += 2) {
          const at = { x: Math.round(r.left + dx), y: Math.round(r.top + dy) };
          const hit = document.elementFromPoint(at.x, at.y);
          if (hit && found.contains(hit) && !hit.closest('.rh')) return at;
        }
      }
      return null;
    }), 'today\'s occurrence shows at 10:00–11:00');
    // An hour later: the move of an occurrence asks what to change.
    await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ origin: 'viewport', x, y }).down({ button: 0 })
      .move({ origin: 'viewport', x, y: y + 30, duration: 80 })
      .move({ origin: 'viewport', x, y: y + 60, duration: 120 })
      .up({ button: 0 }).perform();
    const parts = await waitFor(() => exec(() => {
      const dialog = document.querySelector('[role="dialog"][aria-label="Правка повторяющейся задачи"]');
      if (!dialog) return null;
      const style = getComputedStyle(dialog);
      const d = dialog.getBoundingClientRect();
      const inner = {
        left: d.left + parseFloat(style.paddingLeft), right: d.right - parseFloat(style.paddingRight),
        top: d.top + parseFloat(style.paddingTop), bottom: d.bottom - parseFloat(style.paddingBottom),
      };
      const buttons = [...dialog.querySelectorAll('button')].map((b) => ({ text: b.textContent.trim(), ...(() => { const r = b.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; })() }));
      return { inner, buttons };
    }), 'the question opens after the move');
    await shots('recurring-question', size);
    console.log(`     ${size}: ${JSON.stringify(parts)}`);
    for (const b of parts.buttons) {
      assert(b.left >= parts.inner.left - 0.5 && b.right <= parts.inner.right + 0.5 && b.bottom <= parts.inner.bottom + 0.5,
        `«${b.text}» stays inside the dialog's padding: ${JSON.stringify(parts)}`);
    }
    await clickText('[role="dialog"]', 'Отмена');
    await waitFor(() => exec(() => !document.querySelector('[role="dialog"]')), 'Отмена closes the question');
  }
});

// Today on the Timeline's one-day view at 1440×900, with real X input on its window.
const todayOnTheTimeline = async () => {
  await program.goTo('Timeline');
  await resize([1440, 900]);
  await clickText('.timeline .head', '1 день');
  await clickText('.timeline .head', 'Сегодня');
  return new XInput(program).attach();
};
// The Timeline's block of a task, scrolled to the middle of the view: its centre line, top,
// height and, while it is selected, the middle of its top handle.
const timelineBlock = (name) => waitFor(() => exec((name) => {
  const found = [...document.querySelectorAll('.tv-b')].find((b) => b.querySelector('.nm')?.textContent === name);
  if (!found) return null;
  found.scrollIntoView({ block: 'center' });
  const r = found.getBoundingClientRect();
  const handle = found.querySelector('.rh')?.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), top: r.top, height: r.height, handle: handle && { x: Math.round(r.left + r.width / 2), y: Math.round(handle.top + handle.height / 2) } };
}, name), 'the block shows');

// On the days of 23 and 25 hours a minute of the grid is still the hour its axis reads: a
// block stretched or moved an hour down is written an hour later on the wall clock.
test('a block stretched and moved on the Timeline lands at the hour the grid shows', async () => {
  const x = await todayOnTheTimeline();
  const at = onDay(await shownDay());
  const start = at(14);
  const task = await createTask('Прогулка', { kind: 'interval', start_at: start, end_at: at(16) });
  const block = () => timelineBlock('Прогулка');
  const written = async (from, to, what) => {
    const last = await waitFor(async () => {
      const { schedule } = await call('task', { id: task.id });
      return schedule.start_at === from && schedule.end_at === to ? schedule : null;
    }, what).catch(async (e) => {
      const { schedule } = await call('task', { id: task.id });
      throw new Error(`${e.message}: ${new Date(schedule.start_at)} – ${new Date(schedule.end_at)}`);
    });
    return last;
  };
  let b = await block();
  // Two hours tall: an hour of the grid is half the block.
  const hour = b.height / 2;
  x.click({ x: b.x, y: Math.round(b.top + b.height / 2) });
  b = await waitFor(async () => { const now = await block(); return now.handle && now; }, 'the selected block shows its handles');
  await x.drag(b.handle, { x: b.handle.x, y: Math.round(b.handle.y + hour) });
  await written(at(15), at(16), 'the start stretched to 15:00');
  b = await waitFor(async () => { const now = await block(); return Math.abs(now.height - hour) < 1 && now; }, 'the block is an hour tall');
  await x.drag({ x: b.x, y: Math.round(b.top + hour / 2) }, { x: b.x, y: Math.round(b.top + hour / 2 + hour) });
  await written(at(16), at(17), 'the block moved to 16:00–17:00');
  await shots('timeline-moved', [1440, 900]);
  await resize([900, 600]);
  await shots('timeline-moved', [900, 600]);
});

// The page's web processes, children of the program.
// A busy page takes the moves and the release of a drag one after another, with no render
// between them: once the page has taken the press, the rest of the drag is made while the
// page's process is held still.
test('a block dragged while the page is busy lands where it was let go', async () => {
  const x = await todayOnTheTimeline();
  const at = onDay(await shownDay());
  const task = await createTask('Пробежка', { kind: 'interval', start_at: at(10), end_at: at(12) });
  const block = () => timelineBlock('Пробежка');
  let b = await block();
  x.click({ x: b.x, y: Math.round(b.top + b.height / 2) });
  b = await waitFor(async () => { const now = await block(); return now.handle && now; }, 'the block is selected');
  const hour = b.height / 2;
  const web = program.webProcesses();
  assert(web.length > 0, 'the page has a web process');
  await exec(() => {
    window.__pressed = false;
    window.addEventListener('pointerdown', () => { window.__pressed = true; }, { capture: true, once: true });
  });
  const from = { x: b.x, y: Math.round(b.top + hour) };
  x.press(from);
  await waitFor(() => exec(() => window.__pressed), 'the page takes the press');
  // Two frames: the press has been handled whole and the page drawn since.
  await program.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  for (const pid of web) process.kill(pid, 'SIGSTOP');
  try {
    await x.drag(from, { x: b.x, y: Math.round(b.top + 2 * hour) }, 4, { pressed: true });
  } finally {
    for (const pid of web) process.kill(pid, 'SIGCONT');
  }
  await waitFor(async () => {
    const { schedule } = await call('task', { id: task.id });
    return schedule.start_at === at(11) && schedule.end_at === at(13) && schedule;
  }, 'the block moved to 11:00–13:00').catch(async (e) => {
    const { schedule } = await call('task', { id: task.id });
    throw new Error(`${e.message}: ${new Date(schedule.start_at)} – ${new Date(schedule.end_at)}`);
  });
});
