// The icons of the actions as a user meets them: moving tasks into a folder and scheduling
// from the task menu and the bulk bar, opening a run, taking a task into a milestone,
// editing a note, opening a sketch and opening a day in the timeline. Each screen is shot
// at 900 × 600 and 1440 × 900, light and dark.
import { Program } from '../lib/program.mjs';
import { assert, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const SIZES = [[900, 600], [1440, 900]];

// Shoots the view at both sizes; `open` brings the view up again after a resize.
async function shots(name, open) {
  for (const [w, h] of SIZES) {
    await program.browser.setWindowSize(w, h);
    await pause(300);
    if (open) await open();
    await shot(program.browser, `icon-uses-${name}-${w}x${h}`);
    await darkShot(program.browser, `icon-uses-${name}-${w}x${h}-dark`);
  }
}

const escape = async () => {
  await program.browser.keys(['Escape']);
  await pause(200);
};

// A context click at the upper left of the first element that matches and holds the text.
const contextOn = (selector, text) => waitFor(() => exec((s, t) => {
  const el = [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t));
  if (!el) return false;
  const box = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10, button: 2 }));
  return true;
}, selector, text), `${selector} with «${text}»`);

const clickOn = (selector, text, init = {}) => waitFor(() => exec((s, t, i) => {
  const el = [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t));
  if (!el) return false;
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...i }));
  return true;
}, selector, text, init), `${selector} with «${text}»`);

// The control holding the text shows an icon in front of it.
const hasIcon = (selector, text) => exec((s, t) => {
  const el = [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t));
  return !!el?.querySelector('svg.ic');
}, selector, text);

const menuOpen = () => waitFor(() => exec(() => !!document.querySelector('.menu')), 'the menu');

// Twelve views, each shot at two sizes in both themes: 40 s on two cores shared with five
// other files, over the runner's minute beside a busy loop as well.
test('the actions show their icons on every screen', async () => {
  program = await new Program().start();
  const newTask = (title, folderId) => call('task_create', { task: { title, description: null, folderId, parentId: null,
    schedule: { kind: 'none' }, importance: null, color: null, showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  const folder = await call('folder_create', { name: 'Проекты', parentId: null, position: { kind: 'last' } });
  await newTask('Сдать отчёт', folder.id);
  await newTask('Позвонить в банк', folder.id);
  const template = await call('template_create', { name: 'Сборы', position: { kind: 'last' } });
  const today = await exec(() => new Date().toLocaleDateString('sv-SE'));
  await call('run_start', { templateId: template.id, runDate: today, name: null });
  const roadmap = await call('roadmap_create', { name: 'Диплом', position: { kind: 'last' } });
  const milestone = await call('milestone_create', { roadmapId: roadmap.id, title: 'Глава 2', canvasX: 40, canvasY: 40 });
  await call('milestone_task_create', { milestoneId: milestone.id, title: 'Собрать источники' });
  await call('milestone_create', { roadmapId: roadmap.id, title: 'Предзащита', canvasX: 400, canvasY: 40 });
  await call('note_create', { text: 'Купить батарейки #дом' });
  await call('sketch_create', { name: 'Схема кухни' });

  // Tasks: two picked rows bring up the bulk bar, a context click the task menu.
  await program.goTo('Задачи');
  await clickOn('.fi', 'Проекты');
  await clickOn('.tr', 'Сдать отчёт');
  await clickOn('.tr', 'Позвонить в банк', { ctrlKey: true });
  await waitFor(() => exec(() => !!document.querySelector('.bulk')), 'the bulk bar');
  assert(await hasIcon('.bulk button', 'Переместить'), '«Переместить» shows its icon');
  await shots('tasks-bulk');
  await escape();
  const taskMenu = async () => {
    await contextOn('.tr', 'Сдать отчёт');
    await menuOpen();
  };
  await shots('tasks-menu', async () => {
    await escape();
    await taskMenu();
  });
  assert(await hasIcon('.menu [role="menuitem"]', 'Добавить в…'), '«Добавить в…» shows its icon');
  await escape();

  // Templates: the menu of the running run.
  await program.goTo('Шаблоны');
  await clickOn('.tp2 .li', 'Сборы');
  const runMenu = async () => {
    await waitFor(() => exec(() => {
      const b = document.querySelector('button[aria-label="Действия с прогоном"]');
      b?.click();
      return !!b;
    }), 'the run actions');
    await menuOpen();
  };
  await shots('run-menu', async () => {
    await escape();
    await runMenu();
  });
  assert(await hasIcon('.menu [role="menuitem"]', 'Открыть прогон'), '«Открыть прогон» shows its icon');
  await escape();

  // Roadmaps: the milestone menu on the canvas.
  await program.goTo('Роадмэпы');
  const milestoneMenu = async () => {
    await contextOn('[data-milestone]', 'Глава 2');
    await menuOpen();
  };
  await shots('milestone-menu', async () => {
    await escape();
    await milestoneMenu();
  });
  assert(await hasIcon('.menu [role="menuitem"]', 'Задача внутрь'), '«Задача внутрь» shows its icon');
  await escape();
  // The canvas with a milestone picked (its ports and corners), then the timeline.
  await clickOn('[data-milestone] .ms-title', 'Глава 2');
  await shots('roadmap-canvas');
  await clickOn('button', 'Гант');
  await waitFor(() => exec(() => !!document.querySelector('.rg')), 'the roadmap timeline');
  await shots('roadmap-gantt');

  // Notes: the menu of a note.
  await program.goTo('Записки');
  const noteMenu = async () => {
    await contextOn('.nc', 'Купить батарейки');
    await menuOpen();
  };
  await shots('note-menu', async () => {
    await escape();
    await noteMenu();
  });
  assert(await hasIcon('.menu [role="menuitem"]', 'Править'), '«Править» shows its icon');
  await escape();

  // Sketches: the card's open caption, shown while the pointer rests on it.
  await program.goTo('Эскизы');
  const hoverCard = async () => {
    await waitFor(() => exec(() => !!document.querySelector('.sk-card')), 'the sketch card');
    await (await program.browser.$('.sk-card .sk-thumb')).moveTo();
  };
  await shots('sketch-card', hoverCard);
  assert(await hasIcon('.sk-open', 'Открыть холст'), 'the open caption shows its icon');
  await clickOn('button', 'Список');
  await shots('sketch-list', () => waitFor(() => exec(() => !!document.querySelector('.sk-row')), 'the sketch rows'));
  await clickOn('button', 'Сетка');
  // The editor's own chrome: the tools, the save state and the export panel.
  // A click picks the card, a click on the picked card opens it.
  await waitFor(() => exec(() => {
    if (document.querySelector('.sk-tools')) return true;
    document.querySelector('.sk-card:not(.sk-new)')?.click();
    return false;
  }), 'the sketch editor', 30000, 1500);
  await shots('sketch-editor');
  await clickOn('.sk-export-btn', 'Экспорт');
  await waitFor(() => exec(() => !!document.querySelector('.sk-preview')), 'the export panel');
  await shots('sketch-export');
  await escape();

  // Calendar: the day pane.
  await program.goTo('Календарь');
  await waitFor(() => exec(() => {
    const hide = document.querySelector('button[aria-label="Скрыть подсказку"]');
    hide?.click();
    return !!hide;
  }), 'the first-use hint');
  await shots('calendar');
  assert(await hasIcon('button', 'Открыть день в Timeline'), '«Открыть день в Timeline» shows its icon');
}, { timeoutMs: 180000 });
