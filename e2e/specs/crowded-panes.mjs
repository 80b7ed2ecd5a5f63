// Screens that hold more than a narrow place has room for, through the real program at the
// sizes a user meets them, light and dark: a task opened in the calendar's day pane, a
// repeating task's month chips, three blocks side by side in a Timeline week, the Focus
// history of a week and a month, a note being edited at the feed's lower edge, a list of
// many running runs, a Timeline week across the year's end, the Habits days of a week and
// a month and a settings dialog's close cross. Each check measures what is drawn: boxes against their content,
// lines of controls meant as a row, letters left before an ellipsis, labels over each
// other, parts under a scrollbar and computed styles.
import path from 'node:path';
import { mkdirSync } from 'node:fs';
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { Invoker, dayFrom, dayKeyOf, mondayOf, seedSamples, yearEndWeek } from '../lib/seed.mjs';
import { shot, shotsDir } from '../lib/shots.mjs';
import { measurePage, stillPage } from '../lib/look.mjs';
import { overflowingRows, underScrollbar } from '../lib/layout.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
mkdirSync(path.join(shotsDir, 'crowded-panes'), { recursive: true });

// The screen as it is, in both themes; the theme is left as it was.
async function shots(name, [w, h]) {
  for (const theme of ['light', 'dark']) {
    await exec((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await shot(program.browser, path.join('crowded-panes', `${name}-${w}x${h}-${theme}`));
  }
  await exec(() => document.documentElement.setAttribute('data-theme', 'light'));
}

const failIf = (wrong, what) => assert(wrong.length === 0, `${what}:\n  ${wrong.join('\n  ')}`);

const BUDGET = 'Созвон о бюджете';
const SUPPLIER = 'Звонок поставщику';
const REPORT = 'Сверка отчёта';
const CHORE = 'Вынести мусор';
const RUNNING = 8;
const CHORES = 'Уборка квартиры';

// The day the seed fills, taken once: a run that passes midnight opens it, not the new day.
const seededDay = new Date();

// The samples, and beyond them: three timed tasks over each other today, a daily chore,
// eight templates each with a run going and a long note.
async function seed(dataDir, today) {
  await seedSamples(dataDir, today);
  const invoker = new Invoker(dataDir);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const at = (hour, minute = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minute).getTime();
  const task = (title, schedule) => invoker.call('task_create', { task: {
    title, description: null, folderId: null, parentId: null, schedule, importance: null, color: null,
    showInCalendar: true, showInTimeline: null, showInTasks: null, position: null,
  } });
  try {
    const chore = await task(CHORE, { kind: 'interval', start_at: at(8), end_at: at(8, 15) });
    await invoker.call('task_set_recurrence', { taskId: chore.id, rrule: 'FREQ=DAILY', timezone: zone });
    await task(BUDGET, { kind: 'interval', start_at: at(11), end_at: at(12) });
    await task(SUPPLIER, { kind: 'interval', start_at: at(11), end_at: at(12) });
    await task(REPORT, { kind: 'interval', start_at: at(11, 15), end_at: at(12) });
    for (let i = 1; i <= RUNNING; i++) {
      const template = await invoker.call('template_create', { name: `Чек-лист ${i}`, position: { kind: 'last' } });
      await invoker.call('item_create', { templateId: template.id, sectionId: null, text: 'Пункт', position: { kind: 'last' } });
      await invoker.call('run_start', { templateId: template.id, runDate: dayKeyOf(today), name: `Прогон ${i}` });
    }
    // One more template, run eight times over and none finished.
    const chores = await invoker.call('template_create', { name: CHORES, position: { kind: 'last' } });
    await invoker.call('item_create', { templateId: chores.id, sectionId: null, text: 'Пропылесосить', position: { kind: 'last' } });
    for (let i = 1; i <= RUNNING; i++) await invoker.call('run_start', { templateId: chores.id, runDate: dayKeyOf(dayFrom(today, -i)), name: `Уборка ${i}` });
    await invoker.call('note_create', { text: 'Список на выходные: купить краску, забрать посылку, позвонить бабушке, '
      + 'починить полку в прихожей, разобрать балкон и отвезти старые вещи #дом' });
    const code = await invoker.close();
    if (code !== 0) throw new Error(`plavo-invoke exited with ${code}: ${invoker.stderr}`);
  } finally {
    if (invoker.child.exitCode === null) invoker.child.kill('SIGTERM');
  }
}

test('the program starts on a planner with crowded days', async () => {
  program = new Program();
  await seed(program.dataDir, seededDay);
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar', 30000);
  await exec(() => document.fonts.ready.then(() => true));
  await stillPage(program.browser);
}, { timeoutMs: 90000 });

// Clicks the first element of `scope` whose text holds `text` once, then waits for `done`
// to hold: a second click on a chip of the day pane would close the task the first opened.
async function clickOnce(scope, text, done, what) {
  await waitFor(() => exec((s, t) => {
    const el = [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t));
    el?.click();
    return !!el;
  }, scope, text), `${what}: the control`);
  await waitFor(() => exec(done), what);
}

// The controls of the task editor open in the day pane, as drawn: each row's control
// against the editor's box, the status choice against its own box, the importance bars and
// colour swatches by the lines they lie on, and each date field's value against its field.
function dayPaneEditor() {
  return exec(() => {
    const detail = document.querySelector('.dpanel .dp-detail');
    if (!detail) return null;
    const d = detail.getBoundingClientRect();
    const ds = getComputedStyle(detail);
    const inner = { left: d.left + parseFloat(ds.paddingLeft) - 1, right: d.right - parseFloat(ds.paddingRight) + 1 };
    const lines = (els) => new Set(els.filter((e) => e.getClientRects().length).map((e) => Math.round(e.getBoundingClientRect().top))).size;
    const ruler = document.createElement('span');
    ruler.style.cssText = 'position:fixed;left:-10000px;visibility:hidden;white-space:pre';
    document.body.appendChild(ruler);
    const wrong = [];
    for (const row of detail.querySelectorAll('.pn-row')) {
      const label = row.querySelector('.label')?.textContent;
      for (const el of row.querySelectorAll('button, input, .seg, .sw-grid, .imp-pick')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.right > inner.right || r.left < inner.left) wrong.push(`«${label}»: ${el.tagName.toLowerCase()}.${el.className} spans ${Math.round(r.left)}–${Math.round(r.right)}, the editor ${Math.round(inner.left)}–${Math.round(inner.right)}`);
      }
    }
    const seg = detail.querySelector('.seg');
    if (seg.scrollWidth > seg.clientWidth + 1) wrong.push(`the status choice holds ${seg.scrollWidth} px in ${seg.clientWidth}`);
    const bars = [...detail.querySelectorAll('.imp-pick > button')];
    if (lines(bars) !== 1) wrong.push(`the ${bars.length} importance bars lie on ${lines(bars)} lines`);
    const swatches = [...detail.querySelectorAll('.sw-grid > *')];
    if (lines(swatches) !== 1) wrong.push(`the ${swatches.length} swatches lie on ${lines(swatches)} lines`);
    for (const input of detail.querySelectorAll('.pn-row input')) {
      const s = getComputedStyle(input);
      for (const p of ['fontFamily', 'fontSize', 'fontWeight', 'letterSpacing']) ruler.style[p] = s[p];
      ruler.textContent = input.value;
      const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (input.value && ruler.getBoundingClientRect().width > room + 1) wrong.push(`the field «${input.getAttribute('aria-label')}» shows «${input.value}» (${Math.round(ruler.getBoundingClientRect().width)} px) in ${Math.round(room)} px`);
    }
    ruler.remove();
    return { width: Math.round(d.width), wrong };
  });
}

// For each chip of the chore in the month grid: the room its title has, the width the
// title needs, and which marks and times are shown beside it.
function choreChips() {
  return exec((title) => [...document.querySelectorAll('.mg .mc')].filter((c) => c.querySelector('.nm')?.textContent === title).map((chip) => {
    const nm = chip.querySelector('.nm');
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = getComputedStyle(nm).font;
    const shown = [...chip.children].filter((el) => el !== nm && getComputedStyle(el).display !== 'none' && el.getBoundingClientRect().width > 0);
    return { room: Math.round(nm.getBoundingClientRect().width), needs: Math.round(ctx.measureText(title).width), beside: shown.map((el) => el.className.baseVal ?? el.className) };
  }), CHORE);
}

test('a task opened in the calendar\'s day pane keeps its editor\'s controls whole, and the month\'s chips their titles, at 1280 and 1440', async () => {
  const wrong = [];
  for (const size of [[1280, 800], [1440, 900]]) {
    await program.resize(size);
    await program.goToCalendarDay(seededDay);
    await clickOnce('.dpanel .mc', BUDGET, () => !!document.querySelector('.dpanel .dp-detail .seg'), `the editor opens at ${size[0]}`);
    await exec(() => document.activeElement?.blur());
    await pause(300);
    await shots('day-pane', size);
    const editor = await dayPaneEditor();
    // The month's cells narrow while the editor has its room: a repeating chore's chips
    // still give their title the room before the time and the repeat mark. 56 px holds
    // about seven letters, as the month grid's own check reads a title.
    const chips = await choreChips();
    console.log(`     ${size[0]}: editor ${editor.width} px, ${JSON.stringify(editor.wrong)}; chips ${JSON.stringify(chips.slice(0, 2))}`);
    wrong.push(...editor.wrong.map((w) => `${size[0]}×${size[1]}: ${w}`));
    assert(chips.length > 0, `the chore's chips show at ${size[0]}`);
    for (const c of chips) if (c.beside.length > 0 && c.room < Math.min(c.needs, 56)) wrong.push(`${size[0]}: a chip's title has ${c.room} px of ${c.needs} beside ${c.beside.join(', ')}`);
    await clickOnce('.dpanel .mc', BUDGET, () => !document.querySelector('.dpanel .dp-detail'), `the editor closes at ${size[0]}`);
  }
  failIf(wrong, 'the day pane\'s task editor');
});

// The blocks of the three tasks over each other today in the week: for each, the letters
// of its title drawn inside the block, and its time line when one shows.
function laneBlocks(titles) {
  return exec((ts) => [...document.querySelectorAll('.tv-b.item')].filter((b) => ts.includes(b.querySelector('.nm')?.textContent)).map((block) => {
    const nm = block.querySelector('.nm');
    const box = nm.getBoundingClientRect();
    const text = nm.firstChild;
    let letters = 0;
    const range = document.createRange();
    for (let i = 0; i < text.length; i++) {
      if (!text.data[i].trim()) continue;
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const r = range.getBoundingClientRect();
      if (r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5) letters += 1;
    }
    const clamped = Number(getComputedStyle(nm).webkitLineClamp) > 0 && nm.scrollHeight > nm.clientHeight + 1;
    const tm = block.querySelector('.tm');
    const time = tm && getComputedStyle(tm).display !== 'none' ? { text: tm.textContent, cut: tm.scrollWidth > tm.clientWidth + 1 } : null;
    // Behind a clamp's ellipsis the last letter of the last line gives way to it.
    return { title: nm.textContent, width: Math.round(block.getBoundingClientRect().width), letters: clamped ? letters - 1 : letters, time };
  }), titles);
}

test('three blocks side by side in a Timeline week keep a readable title and no cut time at 1280 and 1440', async () => {
  const wrong = [];
  for (const size of [[1280, 800], [1440, 900]]) {
    await program.resize(size);
    await program.goTo('Timeline');
    await exec(() => [...document.querySelectorAll('.timeline .seg > button')].find((b) => b.textContent === '7 дней')?.click());
    const blocks = await waitFor(async () => {
      const found = await laneBlocks([BUDGET, SUPPLIER, REPORT]);
      return found.length === 3 ? found : null;
    }, `the three blocks at ${size[0]}`);
    await pause(300);
    await shots('week-lanes', size);
    console.log(`     ${size[0]}: ${JSON.stringify(blocks)}`);
    for (const b of blocks) {
      // Four letters, as the look check reads a cut text: fewer do not name a task.
      if (b.letters < Math.min(4, b.title.replace(/\s/g, '').length)) wrong.push(`${size[0]}: «${b.title}» shows ${b.letters} letters in a ${b.width} px block`);
      if (b.time?.cut) wrong.push(`${size[0]}: the time «${b.time.text}» of «${b.title}» is cut in a ${b.width} px block`);
    }
  }
  failIf(wrong, 'the blocks over each other');
});

const SMALL = [900, 600];
// The same screens where they have their room, so a mend for the small window is seen not
// to cost the roomy one.
const SIZES = [SMALL, [1440, 900]];

// Boxes whose text reaches past their own edge, each with what it shows of what it holds.
function cutBoxes(selector) {
  return exec((s) => [...document.querySelectorAll(s)].filter((el) => el.getClientRects().length > 0).map((el) => {
    const owner = el.parentElement.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const ps = getComputedStyle(el.parentElement);
    const inside = r.right <= owner.right - parseFloat(ps.paddingRight) - parseFloat(ps.borderRightWidth) + 1;
    return { text: el.textContent.trim(), cut: el.scrollWidth > el.clientWidth + 1 || !inside, shows: el.clientWidth, holds: el.scrollWidth };
  }).filter((b) => b.cut), selector);
}

// The chart's labels whose ink meets another label's: each box less the font's empty
// space above and below, and more than 2 px of overlap, as the look check reads texts.
function chartLabelsOverlapping() {
  return exec(() => {
    const labels = [...document.querySelectorAll('.fs-history svg.wk-chart text')].map((t) => {
      const r = t.getBoundingClientRect();
      const inset = Math.max(0, (r.height - parseFloat(getComputedStyle(t).fontSize)) / 2);
      return { text: t.textContent, r: { left: r.left, right: r.right, top: r.top + inset, bottom: r.bottom - inset } };
    });
    const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 2 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2;
    const pairs = [];
    for (let i = 0; i < labels.length; i++) for (let j = i + 1; j < labels.length; j++) if (meets(labels[i].r, labels[j].r)) pairs.push(`«${labels[i].text}» and «${labels[j].text}»`);
    return { count: labels.length, pairs };
  });
}

// Picks `option` of the segmented control labelled `group` and waits for `done` (called
// in the page with `args`) to hold.
async function choose(group, option, done, what, ...args) {
  await exec((g, o) => [...document.querySelectorAll(`[role=group][aria-label="${g}"] > button`)].find((b) => b.textContent === o)?.click(), group, option);
  await waitFor(() => exec(done, ...args), what);
}

test('the Focus history of a week and a month at 900×600 and 1440×900 keeps its figures, task names and chart labels whole and apart, and its controls clear of the scrollbar', async () => {
  const wrong = [];
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Фокус');
    await clickOnce('button', 'История и статистика', () => document.querySelectorAll('.fs-history .dist-row').length > 0 && !!document.querySelector('.fs-history svg.wk-chart text.axis'), 'the history opens');
    for (const [period, days] of [['Неделя', 7], ['Месяц', 28]]) {
      await choose('Период истории', period, (n) => document.querySelectorAll('.fs-history svg.wk-chart rect.bar').length >= n, `the history of a ${period}`, days);
      await pause(400);
      await shots(period === 'Неделя' ? 'focus-history' : 'focus-history-month', size);
      const at = `${size[0]}, ${period}`;
      const figures = await cutBoxes('.fs-history .fs-card-ms');
      const names = await cutBoxes('.fs-history .dist-name');
      const chart = await chartLabelsOverlapping();
      const covered = await underScrollbar(program.browser, '.fc-main');
      console.log(`     ${at}: figures ${JSON.stringify(figures)} names ${JSON.stringify(names)} chart ${JSON.stringify(chart)} under the scrollbar ${JSON.stringify(covered)}`);
      wrong.push(
        ...figures.map((f) => `${at}: the figure «${f.text}» is cut (${f.shows} of ${f.holds} px)`),
        ...names.map((n) => `${at}: the task «${n.text}» is cut (${n.shows} of ${n.holds} px)`),
        ...chart.pairs.map((p) => `${at}: the chart labels ${p} lie over each other`),
        ...covered.map((c) => `${at}: ${c}`),
      );
    }
    await choose('Период истории', 'Неделя', () => document.querySelectorAll('.fs-history svg.wk-chart rect.bar').length === 7, 'the history of a week again');
    await clickOnce('button', 'История и статистика', () => !document.querySelector('.fs-history'), 'the history closes');
  }
  failIf(wrong, 'the Focus history');
});

test('a note edited at the feed\'s lower edge at 900×600 and 1440×900 keeps the field typed in in sight', async () => {
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Записки');
    await waitFor(() => exec(() => document.querySelectorAll('.nc').length >= 4), 'the notes show');
    // The feed scrolled so that a card's text begins just above the feed's lower edge: a
    // click there opens an editor reaching below it.
    const opened = await exec(() => {
      const feed = document.querySelector('.notes-feed');
      const card = [...document.querySelectorAll('.nc')].pop();
      const f = feed.getBoundingClientRect();
      feed.scrollTop += card.getBoundingClientRect().top - (f.top + feed.clientHeight - 40);
      card.querySelector('.nc-text')?.click();
      return card.textContent.slice(0, 30);
    });
    await waitFor(() => exec(() => document.activeElement?.matches('textarea.nc-edit')), 'the note\'s editor takes the caret');
    await program.browser.keys(['ещё']);
    await pause(300);
    await shots('note-editing', size);
    const field = await exec(() => {
      const area = document.activeElement;
      const r = area.getBoundingClientRect();
      const feed = document.querySelector('.notes-feed');
      const f = feed.getBoundingClientRect();
      const bottom = Math.min(window.innerHeight, f.top + feed.clientTop + feed.clientHeight);
      return { top: Math.round(r.top), bottom: Math.round(r.bottom), viewTop: Math.round(Math.max(0, f.top)), viewBottom: Math.round(bottom), value: area.value.slice(-6) };
    });
    console.log(`     ${size[0]}, ${opened}: ${JSON.stringify(field)}`);
    assert(field.value.endsWith('ещё'), `the typed text went into the note: ${JSON.stringify(field)}`);
    assert(field.top >= field.viewTop - 1 && field.bottom <= field.viewBottom + 1, `the field typed in lies inside the feed's view: ${JSON.stringify(field)}`);
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('textarea.nc-edit')), 'the edit ends');
  }
});

test('the templates list with many runs going at 900×600 and 1440×900 keeps its button and rows at their height', async () => {
  const wrong = [];
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Шаблоны');
    await waitFor(() => exec((n) => document.querySelectorAll('nav[aria-label="Шаблоны"] > button.li').length >= n, RUNNING), 'the running runs are listed');
    await pause(300);
    await shots('templates-running', size);
    // The kit's button as drawn on its own, beside the list's: a flex column that squeezes
    // its children draws the list's lower than the kit sets it.
    const heights = await exec(() => {
      const probe = document.createElement('button');
      probe.className = 'btn';
      probe.textContent = 'Новый шаблон';
      document.body.appendChild(probe);
      const kit = probe.getBoundingClientRect().height;
      probe.remove();
      const list = document.querySelector('nav[aria-label="Шаблоны"]');
      const button = [...list.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Новый шаблон').getBoundingClientRect().height;
      const rows = [...list.querySelectorAll(':scope > button.li')].map((b) => Math.round(b.getBoundingClientRect().height));
      return { kit: Math.round(kit), button: Math.round(button), rows, scrolls: list.scrollHeight > list.clientHeight + 1 };
    });
    const spilling = await overflowingRows(program.browser, 'nav[aria-label="Шаблоны"] > button');
    console.log(`     ${size[0]}: ${JSON.stringify(heights)}, spilling ${JSON.stringify(spilling)}`);
    wrong.push(...spilling.map((s) => `${size[0]}: «${s.row}» spills its ${s.child}`));
    if (heights.button < heights.kit - 0.5) wrong.push(`${size[0]}: «Новый шаблон» is ${heights.button} px high, the kit's button ${heights.kit}`);
    // Every row of a running run as tall as the first: none squeezed to give the others room.
    if (heights.rows.some((h) => h < heights.rows[0] - 0.5)) wrong.push(`${size[0]}: the rows of the running runs differ in height: ${heights.rows.join(', ')} px`);
    // The template's own runs, under its editor: each row's parts inside the row.
    await waitFor(() => exec((name) => {
      const row = [...document.querySelectorAll('nav[aria-label="Шаблоны"] .tp-list .li')].find((b) => b.textContent.includes(name));
      row?.click();
      return !!row;
    }, CHORES), 'the template with its runs');
    await waitFor(() => exec((n) => document.querySelectorAll('.tp-history .run-row').length === n, RUNNING), 'its runs are listed');
    await exec(() => document.querySelector('.tp-history').scrollIntoView({ block: 'start' }));
    await pause(300);
    await shots('template-runs', size);
    const runRows = await overflowingRows(program.browser, '.tp-history .run-row');
    const clipped = await exec(() => {
      const pane = document.querySelector('.tp-history').closest('.tp-pane');
      return pane && pane.scrollWidth > pane.clientWidth + 1 ? `the pane holds ${pane.scrollWidth} px in ${pane.clientWidth}` : null;
    });
    console.log(`     ${size[0]}: run rows spilling ${JSON.stringify(runRows)}, ${clipped}`);
    wrong.push(...runRows.map((r) => `${size[0]}: the run row «${r.row}» spills its ${r.child}`));
    if (clipped) wrong.push(`${size[0]}: ${clipped}`);
  }
  failIf(wrong, 'the templates list');
});

test('a Timeline week across the year\'s end at 900×600 and 1440×900 shows its whole title', async () => {
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Timeline');
    await exec(() => [...document.querySelectorAll('.timeline .seg > button')].find((b) => b.textContent === '7 дней')?.click());
    // From this week to the nearest one across a year's end, before or after it.
    const today = new Date();
    const { weeks } = yearEndWeek(today);
    const firstDay = () => exec(() => document.querySelector('.timeline .tv-dh .dn')?.textContent);
    await exec(() => [...document.querySelectorAll('.timeline header button')].find((b) => b.textContent === 'Сегодня').click());
    const monday = String(mondayOf(today).getDate());
    await waitFor(async () => (await firstDay()) === monday, 'this week shows');
    for (let step = 0; step < Math.abs(weeks); step++) {
      const before = await firstDay();
      await exec((l) => document.querySelector(`.timeline button[aria-label="${l}"]`).click(), weeks < 0 ? 'Назад' : 'Вперёд');
      await waitFor(async () => (await firstDay()) !== before, 'the next week shows');
    }
    const title = await waitFor(() => exec(() => document.querySelector('.timeline .h-title')?.textContent), 'the header');
    assert(/декабрь – январь \d{4}/i.test(title), `the week across the year's end ${weeks} weeks from today's is shown: «${title}»`);
    await pause(300);
    await shots('timeline-year-end', size);
    const drawn = await exec(() => {
      const el = document.querySelector('.timeline .h-title');
      const head = document.querySelector('.timeline > .head').getBoundingClientRect();
      const controls = [...document.querySelectorAll('.timeline > .head button')].map((b) => b.getBoundingClientRect());
      return {
        text: el.textContent, shows: el.clientWidth, holds: el.scrollWidth,
        controlsInside: controls.every((r) => r.right <= head.right + 1 && r.bottom <= head.bottom + 1),
      };
    });
    console.log(`     ${size[0]}: ${JSON.stringify(drawn)}`);
    assert(drawn.holds <= drawn.shows + 1, `the title «${drawn.text}» is whole: ${drawn.shows} of ${drawn.holds} px`);
    assert(drawn.controlsInside, `the header's controls stay inside it: ${JSON.stringify(drawn)}`);
    const found = (await measurePage(program.browser)).filter((f) => /h-title|\.seg|tv-b/.test(f));
    assert(found.length === 0, `the look check finds nothing cut in the header or the blocks:\n  ${found.join('\n  ')}`);
    await exec(() => [...document.querySelectorAll('.timeline > .head button')].find((b) => b.textContent.trim() === 'Сегодня')?.click());
  }
});

// The Habits week's strip of days: how far it scrolls, which days lie outside it, and the
// mask drawn at its edges.
function habitDays() {
  return exec(() => {
    const strip = document.querySelector('.hbt .hb-days');
    const box = strip.getBoundingClientRect();
    const days = [...strip.querySelectorAll('.hd-day')].map((d) => d.getBoundingClientRect());
    return {
      scrolls: strip.scrollWidth > strip.clientWidth + 1,
      atEnd: strip.scrollLeft >= strip.scrollWidth - strip.clientWidth - 1,
      hiddenAfter: days.filter((r) => r.right > box.right + 1).length,
      hiddenBefore: days.filter((r) => r.left < box.left - 1).length,
      mask: getComputedStyle(strip).webkitMaskImage || getComputedStyle(strip).maskImage || 'none',
    };
  });
}

// Which edges a mask of linear-gradient(...) fades to nothing: its first and its last stop.
function fadedEdges(mask) {
  if (!mask || mask === 'none') return { before: false, after: false };
  const stops = mask.replace(/^linear-gradient\(/, '').split(/,(?![^(]*\))/).map((s) => s.trim());
  const turned = /^to left/.test(stops[0]);
  const colours = stops.filter((s) => !/^to /.test(s));
  const clear = (s) => /transparent|rgba\([^)]*,\s*0\)/.test(s);
  const [first, last] = [clear(colours[0]), clear(colours[colours.length - 1])];
  return turned ? { before: last, after: first } : { before: first, after: last };
}

test('the Habits week at 900×600 and 1440×900 shows that more days lie beyond the strip\'s edge', async () => {
  const wrong = [];
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Привычки');
    await waitFor(() => exec(() => document.querySelectorAll('.hbt .hd-day').length === 7), 'the week shows');
    await exec(() => { document.querySelector('.hbt .hb-days').scrollLeft = 0; });
    await pause(300);
    await shots('habits-week', size);
    const start = await habitDays();
    await exec(() => { const s = document.querySelector('.hbt .hb-days'); s.scrollLeft = s.scrollWidth; });
    await pause(300);
    await shots('habits-week-scrolled', size);
    const end = await habitDays();
    console.log(`     ${size[0]}: start ${JSON.stringify(start)} end ${JSON.stringify(end)}`);
    const at = (w) => `${size[0]}: ${w}`;
    if (!start.scrolls) {
      if (start.hiddenAfter > 0) wrong.push(at(`${start.hiddenAfter} days lie outside a strip that does not scroll`));
    } else {
      const atStart = fadedEdges(start.mask);
      const atEnd = fadedEdges(end.mask);
      if (start.hiddenAfter > 0 && !atStart.after) wrong.push(at(`${start.hiddenAfter} days lie beyond the right edge, drawn without a fade (mask ${start.mask})`));
      if (atStart.before) wrong.push(at(`at the start the left edge fades over nothing hidden (mask ${start.mask})`));
      if (end.hiddenBefore > 0 && !atEnd.before) wrong.push(at(`scrolled to the end, ${end.hiddenBefore} days lie beyond the left edge, drawn without a fade (mask ${end.mask})`));
      if (atEnd.after) wrong.push(at(`scrolled to the end, the right edge fades over nothing hidden (mask ${end.mask})`));
    }
    await exec(() => { document.querySelector('.hbt .hb-days').scrollLeft = 0; });
  }
  failIf(wrong, 'the Habits week');
});

// The week scrolls sideways in the small window, and a month in a narrower one: the strip's
// scrollbar is drawn over the strip, so its last row keeps clear of it.
test('the Habits days of a week and a month at 900×600 and 1440×900 keep their last row clear of the scrollbar', async () => {
  const wrong = [];
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Привычки');
    for (const [period, days] of [['Неделя', 7], ['Месяц', 28]]) {
      await choose('Вид', period, (n) => document.querySelectorAll('.hbt .hd-day').length >= n, `the habits of a ${period}`, days);
      await exec(() => { document.querySelector('.hbt .hb-days').scrollLeft = 0; });
      await pause(300);
      await shots(`habits-${period === 'Неделя' ? 'week' : 'month'}-rows`, size);
      const strip = await exec(() => { const s = document.querySelector('.hbt .hb-days'); return { scrolls: s.scrollWidth > s.clientWidth + 1 }; });
      const covered = await underScrollbar(program.browser, '.hbt .hb-days');
      console.log(`     ${size[0]}, ${period}: ${JSON.stringify(strip)}, under the scrollbar ${JSON.stringify(covered)}`);
      wrong.push(...covered.map((c) => `${size[0]}, ${period}: ${c}`));
    }
    await choose('Вид', 'Неделя', () => document.querySelectorAll('.hbt .hd-day').length === 7, 'the habits of a week again');
  }
  failIf(wrong, 'the Habits days');
});

test('the close cross of a settings dialog is drawn at 18 px at 900×600 and 1440×900', async () => {
  for (const size of SIZES) {
    await program.resize(size);
    await program.goTo('Настройки');
    await clickOnce('button', 'Войти или создать аккаунт', () => !!document.querySelector('[role=dialog] .dlg-h button[aria-label="Закрыть"] svg'), 'the account dialog opens');
    await pause(200);
    await shots('settings-dialog', size);
    const icon = await exec(() => {
      const r = document.querySelector('[role=dialog] .dlg-h button[aria-label="Закрыть"] svg').getBoundingClientRect();
      return { width: r.width, height: r.height };
    });
    console.log(`     ${size[0]}: the cross: ${JSON.stringify(icon)}`);
    assert(Math.abs(icon.width - 18) < 0.5 && Math.abs(icon.height - 18) < 0.5, `the close cross is 18 × 18 px: ${JSON.stringify(icon)}`);
    await program.browser.keys('Escape');
    await waitFor(() => exec(() => !document.querySelector('[role=dialog]')), 'the dialog closes');
  }
});
