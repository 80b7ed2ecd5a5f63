// A capital «Ё» keeps its dots: the task editor's heading, in the task panel and in the
// calendar's day pane, and the quick-add field of the task list draw «Позвонить Ёжику»
// whole, in the hand face and in the plain one.
// Measured in pixels: the ink of the heading as drawn against the ink of the same text, in
// the same face and size, drawn where nothing can cut it.
import { Program } from '../lib/program.mjs';
import { assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { screenshotPixels } from '../lib/pixels.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const TITLE = 'Позвонить Ёжику';
const today = new Date();
const at = (hour) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour).getTime();

// The rows of `box` (CSS pixels) that hold ink: pixels far from the box's own corner colour.
function inkRows(pixels, box) {
  const bg = pixels.at(box.left + 1, box.top + 1);
  const rows = [];
  for (let y = Math.ceil(box.top); y < Math.floor(box.bottom); y += 1) {
    for (let x = Math.ceil(box.left); x < Math.floor(box.right); x += 1) {
      const c = pixels.at(x, y);
      if (Math.max(Math.abs(c[0] - bg[0]), Math.abs(c[1] - bg[1]), Math.abs(c[2] - bg[2])) > 80) {
        rows.push(y);
        break;
      }
    }
  }
  return rows.length ? { top: rows[0], height: rows.at(-1) - rows[0] + 1 } : { top: null, height: 0 };
}

// The ink of the heading `selector` as drawn, and of the same text in its face drawn on a
// roomy line of its own in the page's corner.
async function headingInk(selector) {
  const boxes = await exec((s) => {
    const field = document.querySelector(s);
    field.blur();
    field.scrollIntoView({ block: 'nearest' });
    field.setSelectionRange?.(0, 0);
    const style = getComputedStyle(field);
    const ruler = document.createElement('span');
    ruler.id = 'e2e-ruler';
    for (const p of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'letterSpacing']) ruler.style[p] = style[p];
    // On the field's own colours, so that the faint edges of the letters count alike.
    let under = field;
    while (under && getComputedStyle(under).backgroundColor === 'rgba(0, 0, 0, 0)') under = under.parentElement;
    const background = under ? getComputedStyle(under).backgroundColor : '#fff';
    ruler.style.cssText += `;position:fixed;left:0;top:0;z-index:99999;padding:12px;line-height:3;white-space:pre;background:${background};color:${style.color}`;
    ruler.textContent = field.value ?? field.textContent;
    document.body.appendChild(ruler);
    const r = field.getBoundingClientRect();
    const q = ruler.getBoundingClientRect();
    return {
      face: style.fontFamily.split(',')[0].replace(/"/g, ''),
      line: style.lineHeight,
      field: { left: r.left + 2, right: Math.min(r.right, window.innerWidth) - 2, top: r.top, bottom: r.bottom },
      ruler: { left: q.left, right: q.right, top: q.top, bottom: q.bottom },
    };
  }, selector);
  // Two frames for the ruler to be drawn.
  await program.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const pixels = await screenshotPixels(program.browser);
  await exec(() => document.getElementById('e2e-ruler')?.remove());
  const drawn = inkRows(pixels, boxes.field);
  return { face: boxes.face, line: boxes.line, box: [Math.round(boxes.field.top), Math.round(boxes.field.bottom)], inkTop: drawn.top, drawn: drawn.height, whole: inkRows(pixels, boxes.ruler).height };
}

async function openPanel() {
  await program.goTo('Задачи');
  await waitFor(() => exec((t) => {
    const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row?.click();
    return document.querySelector('aside.panel input.pn-title')?.value === t;
  }, TITLE), 'the task panel opens with the heading');
}

async function closePanel() {
  await exec(() => document.activeElement?.blur());
  await program.browser.keys('Escape');
  await waitFor(() => exec(() => !document.querySelector('aside.panel')), 'Escape closes the panel');
}

// The task's own day, taken at the same instant as its times: a run that passes midnight, or
// a month grid that leaves the day out, still opens the day that holds it.
const taskDay = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;

async function openDayPane() {
  await program.goTo('Календарь');
  await waitFor(() => exec((k) => {
    const days = [...document.querySelectorAll('.screen.calendar .mg [data-day]')];
    if (days.length === 0) return false;
    const cell = days.find((d) => d.dataset.day === k);
    if (cell) {
      cell.querySelector('.mcl-h')?.click();
      return true;
    }
    const later = k > days[days.length - 1].dataset.day;
    document.querySelector('.cal-body').dispatchEvent(new WheelEvent('wheel', { deltaY: later ? 100 : -100, bubbles: true, cancelable: true }));
    return false;
  }, taskDay), 'the task\'s day in the month grid', 10000, 400);
  await waitFor(() => exec((t) => {
    if (document.querySelector('.dpanel .dp-detail input.pn-title')?.value === t) return true;
    const item = [...document.querySelectorAll('.dpanel .mc')].find((m) => m.textContent.includes(t));
    item?.click();
    return false;
  }, TITLE), 'the day pane opens the task\'s editor', 10000, 400);
}

test('the task editor\'s heading draws «Позвонить Ёжику» whole, in the panel and the day pane, in either face', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  const task = await program.call('task_create', {
    task: { title: TITLE, description: null, folderId: null, parentId: null, schedule: null, importance: null, color: null, showInCalendar: true, position: null },
  });
  await program.call('task_set_schedule', { id: task.id, schedule: { kind: 'interval', start_at: at(10), end_at: at(11) } });
  const seen = [];
  for (const font of ['hand', 'inter']) {
    await exec((f) => {
      if (f === 'hand') delete document.documentElement.dataset.font;
      else document.documentElement.dataset.font = f;
    }, font);
    for (const size of [[900, 600], [1440, 900]]) {
      await program.resize(size);
      await openPanel();
      const panel = await headingInk('aside.panel input.pn-title');
      if (font === 'hand') {
        await shot(program.browser, `letters-whole-panel-${size.join('x')}`);
        await darkShot(program.browser, `letters-whole-panel-${size.join('x')}-dark`);
      }
      await closePanel();
      await openDayPane();
      const pane = await headingInk('.dpanel .dp-detail input.pn-title');
      if (font === 'hand') {
        await shot(program.browser, `letters-whole-day-pane-${size.join('x')}`);
        await darkShot(program.browser, `letters-whole-day-pane-${size.join('x')}-dark`);
      }
      // The quick-add field over the task list, in the same face, with the same text typed.
      await program.goTo('Задачи');
      const field = 'main .qa input';
      await waitFor(() => exec((s, t) => {
        const input = document.querySelector(s);
        if (!input) return false;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, t);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return input.value === t;
      }, field, TITLE), 'the quick-add field takes the text');
      const quick = await headingInk(field);
      if (font === 'hand') {
        await shot(program.browser, `letters-whole-quick-add-${size.join('x')}`);
        await darkShot(program.browser, `letters-whole-quick-add-${size.join('x')}-dark`);
      }
      await exec((s) => {
        const input = document.querySelector(s);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, field);
      console.log(`     ${font} at ${size.join('×')}: panel ${JSON.stringify(panel)}, day pane ${JSON.stringify(pane)}, quick add ${JSON.stringify(quick)}`);
      for (const [where, ink] of [['panel', panel], ['day pane', pane], ['quick add', quick]]) {
        seen.push({ font, size, where, face: ink.face, whole: ink.drawn >= ink.whole - 1 });
      }
    }
  }
  const faces = { hand: 'Neucha', inter: 'Inter' };
  assertEqual(seen, seen.map((s) => ({ ...s, face: faces[s.font], whole: true })),
    'the heading\'s ink is as tall as the same text drawn with room');
}, { timeoutMs: 120000 });
