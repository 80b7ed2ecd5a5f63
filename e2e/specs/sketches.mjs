// The Sketches screen through the real program, as a new user would use it: a new sketch
// opens in the drawing editor, which loads under the page policy with every request on
// our own scheme and its fonts loaded; a rectangle is drawn and a picture pasted, both
// autosaved with the picture stored as a file; after a restart the sketch is in the
// catalogue with its thumbnail and opens again; a PNG export goes to the file the test
// names for the save dialog. The tool bar shows its tools as icons, and a stroke colour
// chosen in the properties panel is what the autosave stores.
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor, clickButton as pressButton } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const pngFile = () => path.join(program.home, 'sketch-export.png');

const call = (command, args) => program.call(command, args);

const goTo = (title) => program.goTo(title);

const clickButton = (name) => pressButton(program.browser, name);

// Records policy violations from the first page load on; the editor is not loaded yet.
async function watchPolicy() {
  await exec(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
}

// The first few, with the count, so a failure stays readable.
const violations = () => exec(() => (window.__violations.length > 5
  ? [...window.__violations.slice(0, 5), `… ${window.__violations.length} in all`] : window.__violations));
// The web view keeps no resource timing for our scheme, so requests are accounted for
// through the policy: it allows only our own scheme (and data:/blob: URLs), and every
// other request is refused and reported. No violation means nothing left our scheme.
const editorSheetLoaded = () => exec(() => [...document.styleSheets].some((s) => /\/assets\/SketchCanvas-[^/]+\.css$/.test(s.href ?? '')));
const drawingFaces = () => exec(() => [...document.fonts].filter((f) => f.family === 'Excalifont').length);

const sceneOf = async (id) => JSON.parse(await call('sketch_scene', { id }));
const liveTypes = (scene) => scene.elements.filter((e) => !e.isDeleted).map((e) => e.type).sort();

async function openEditor() {
  await waitFor(() => exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the drawing editor is shown', 20000);
}

let sketchId;

// The light theme's sky stroke: scenes hold light-theme values whatever the theme.
const SKY = '#33749f';
const rectangleOf = (scene) => scene.elements.find((e) => e.type === 'rectangle' && !e.isDeleted);

const TOOL_NAMES = [
  'Выделение · V', 'Рука · H', 'Карандаш · P', 'Прямоугольник · R', 'Эллипс · O', 'Ромб · D', 'Стрелка · A',
  'Линия · L', 'Текст · T', 'Картинка · I', 'Ластик · E', 'Лазерная указка · K',
];

test('a new user opens a sketch, and the editor loads under the policy from our scheme with its fonts', async () => {
  program = new Program();
  program.env.PLAVO_E2E_SAVE_PATH = pngFile();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await watchPolicy();
  // Nothing of the editor comes with the main page.
  assertEqual([await editorSheetLoaded(), await drawingFaces()], [false, 0], 'the editor sheet and drawing fonts before the sketches screen');
  await goTo('Эскизы');
  await waitFor(() => exec(() => document.body.textContent.includes('Пока ни одного эскиза')), 'the empty catalogue');
  await clickButton('Новый эскиз');
  await openEditor();
  const [sketch] = await call('sketches', { query: null, sort: 'updated', descending: true });
  assertEqual(sketch.name, 'Без названия', 'the new sketch');
  sketchId = sketch.id;

  // The drawing fonts come from /excalidraw-assets/ on our origin; loading one proves it.
  const fonts = await program.browser.executeAsync((done) => {
    document.fonts.load('20px Excalifont', 'Эскиз').then(
      (faces) => done({ faces: faces.map((f) => `${f.family}:${f.status}`), ready: document.fonts.check('20px Excalifont', 'Эскиз') }),
      (error) => done({ error: String(error) }),
    );
  });
  assert(!fonts.error && fonts.faces.length > 0 && fonts.faces.every((f) => f.endsWith(':loaded')) && fonts.ready,
    `the editor's drawing font loads: ${JSON.stringify(fonts)}`);
  assert(await editorSheetLoaded(), 'the editor sheet is loaded with the editor');
  // The drawing fonts are packed under our root, with the names the editor asks for.
  const served = await program.browser.executeAsync((done) => {
    fetch(new URL('/excalidraw-assets/fonts/Virgil/Virgil-Regular.woff2', location.href)).then(
      (r) => done(`${r.status} ${r.headers.get('Content-Type')}`), (e) => done(String(e)));
  });
  assertEqual(served, '200 font/woff2', 'a drawing font from our root');
  assertEqual(await violations(), [], 'policy violations');
  // The policy is in force: an inline script is refused, and reported.
  const inline = await exec(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    script.remove();
    return window.__inlineRan === true;
  });
  assertEqual(inline, false, 'an inline script ran');
  await waitFor(async () => (await violations()).some((v) => v.startsWith('script-src')), 'the refused inline script is reported');
  await exec(() => { window.__violations = []; });
  await shot(program.browser, 'sketch-editor-empty');
});

// The program shows no native tooltips: the key is shown on the button, the name is its label.
test('the tool bar shows every tool as an icon with its name and key', async () => {
  const tools = await exec(() => [...document.querySelectorAll('[role="toolbar"][aria-label="Инструменты"] button')].map((b) => {
    const box = b.querySelector('svg')?.getBoundingClientRect();
    return { name: b.getAttribute('aria-label'), key: b.textContent.trim(), drawn: !!box && box.width > 0 && box.height > 0 };
  }));
  assertEqual(tools.map((t) => t.name), TOOL_NAMES, 'the tools in order');
  assert(tools.every((t) => t.drawn && t.name.endsWith(` · ${t.key}`)), `every tool shows an icon and its key: ${JSON.stringify(tools)}`);
  // Nothing selected with the selection tool: no properties panel yet.
  assert(await exec(() => !document.querySelector('.sk-props')), 'no properties panel on an empty sheet');
});

test('a drawn rectangle and a pasted picture are autosaved, the picture as a file', async () => {
  await clickButton('Прямоугольник · R');
  const canvas = await program.browser.$('.sk-body .excalidraw canvas.interactive');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: canvas, x: -260, y: -120 }).down({ button: 0 })
    .move({ origin: canvas, x: -180, y: -60, duration: 80 })
    .move({ origin: canvas, x: -60, y: 40, duration: 120 })
    .up({ button: 0 }).perform();
  await waitFor(async () => liveTypes(await sceneOf(sketchId)).includes('rectangle'), 'the rectangle is saved', 10000);

  // The new rectangle stays selected: the panel is its own, and a stroke swatch recolours it.
  await waitFor(() => exec(() => !!document.querySelector('[role="group"][aria-label="Свойства: прямоугольник"]')), 'the properties panel of the rectangle');
  await exec(() => document.querySelector('[role="group"][aria-label="Линия"] button[aria-label="sky"]').click());
  await waitFor(async () => rectangleOf(await sceneOf(sketchId))?.strokeColor === SKY, 'the sky stroke is saved', 10000);
  assert(await exec(() => document.querySelector('[role="group"][aria-label="Линия"] button[aria-label="sky"]').getAttribute('aria-pressed') === 'true'),
    'the panel marks the chosen stroke');
  await shot(program.browser, 'sketch-editor-properties');

  // A picture on the clipboard, pasted with the pointer over the drawing.
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: canvas, x: 160, y: 60 }).perform();
  const pasted = await program.browser.executeAsync((done) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = '#33749f';
    g.fillRect(0, 0, 64, 48);
    g.fillStyle = '#f7ecc6';
    g.fillRect(16, 12, 32, 24);
    c.toBlob((blob) => {
      const data = new DataTransfer();
      data.items.add(new File([blob], 'plan.png', { type: 'image/png' }));
      const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      document.dispatchEvent(event);
      done(data.files.length);
    }, 'image/png');
  });
  assertEqual(pasted, 1, 'files on the pasted clipboard');
  const files = await waitFor(async () => {
    const stored = await call('sketch_files', { sketchId });
    return stored.length > 0 && stored;
  }, 'the picture is stored as a file', 15000);
  assertEqual(files.map((f) => f.mime), ['image/png'], 'stored file types');
  assert(files[0].dataUrl.startsWith('data:image/png;base64,'), 'the file comes back as a data URL');
  await waitFor(async () => {
    const types = liveTypes(await sceneOf(sketchId));
    return types.includes('image') && types.includes('rectangle');
  }, 'the scene holds the rectangle and the picture', 10000);
  const scene = await sceneOf(sketchId);
  assert(!JSON.stringify(scene).includes('data:image/png'), 'image data stays out of the scene');
  await waitFor(() => exec(() => document.querySelector('.sk-save')?.textContent === 'сохранено'), 'the header says сохранено');
  const [listed] = await call('sketches', { query: null, sort: 'updated', descending: true });
  assert(listed.thumbnail?.startsWith('data:image/png;base64,'), 'the sketch has a thumbnail');
  assertEqual(await violations(), [], 'policy violations');
  await shot(program.browser, 'sketch-editor');
});

test('the PNG export goes to the file the save dialog answers', async () => {
  await clickButton('Экспорт');
  await waitFor(() => exec(() => document.querySelector('img[alt="Превью экспорта"]')?.src.startsWith('data:image/png') ?? false), 'the export preview');
  const size = await exec(() => document.querySelector('.sk-export-size')?.textContent ?? '');
  assert(/^\d[\d ]* × \d[\d ]*$/.test(size), `the export size reads W × H: ${size}`);
  await clickButton('Сохранить файл');
  await waitFor(() => existsSync(pngFile()), 'the exported file is written', 15000);
  const bytes = readFileSync(pngFile());
  assertEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
  // The panel closes once a path comes back.
  await waitFor(() => exec(() => !document.querySelector('.sk-export')), 'the export panel closes');
  assertEqual(await violations(), [], 'policy violations');
});

test('the sketch is attached to a task from the editor, and the header counts it', async () => {
  const task = await call('task_create', { task: { title: 'Ремонт кухни', description: null, folderId: null, parentId: null,
    schedule: { kind: 'none' }, importance: null, color: null, showInCalendar: null, showInTimeline: null, showInTasks: null, position: null } });
  await clickButton('Прикрепить к задаче');
  const search = await program.browser.$('[role="dialog"][aria-label="Прикрепить к задаче"] input[aria-label="Найти задачу"]');
  await search.waitForExist({ timeout: 5000 });
  await search.setValue('Ремонт');
  await waitFor(() => exec(() => {
    const option = [...document.querySelectorAll('[aria-label="Задачи"] [role="option"]')].find((o) => o.textContent.includes('Ремонт кухни'));
    option?.click();
    return !!option;
  }), 'the task in the attach panel');
  await waitFor(async () => (await call('attached_tasks', { kind: 'sketch', targetId: sketchId })).some((t) => t.id === task.id), 'the sketch is attached');
  await waitFor(() => exec(() => [...document.querySelectorAll('.sk-head button')].some((b) => b.textContent.trim() === '1 задача')), 'the header counts one task');
  // The same button closes the panel it opened.
  await clickButton('Прикрепить к задаче');
  await waitFor(() => exec(() => !document.querySelector('[role="dialog"][aria-label="Прикрепить к задаче"]')), 'the attach panel closes');
});

test('after a restart the sketch is in the catalogue and opens with what was drawn', async () => {
  await clickButton('Каталог');
  await program.quit();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await watchPolicy();
  await goTo('Эскизы');
  await waitFor(() => exec(() => {
    const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')]
      .find((o) => o.textContent.includes('Без названия'));
    return !!card?.querySelector('img[src^="data:image/png"]');
  }), 'the sketch with its thumbnail in the catalogue');
  assert(await exec(() => document.body.textContent.includes('1 эскиз')), 'the badge counts one sketch');
  assertEqual(await exec(() => document.querySelector('[role="option"] [aria-label="Прикреплён к задачам"]')?.textContent.trim()), '1',
    'the card counts the attached task');
  await shot(program.browser, 'sketches-catalogue');
  // The header's search is the kit's search field, drawn on the theme's surface in the dark
  // theme too rather than as the engine's white input.
  const search = await exec(() => {
    const input = document.querySelector('input[aria-label="Искать эскиз по названию"]');
    const box = input.closest('.field-search');
    const root = document.documentElement;
    const theme = root.getAttribute('data-theme');
    root.setAttribute('data-theme', 'dark');
    const probe = document.createElement('div');
    probe.style.background = 'var(--surface)';
    document.body.appendChild(probe);
    const seen = [!!box?.querySelector('svg'), box && getComputedStyle(box).backgroundColor, getComputedStyle(probe).backgroundColor,
      getComputedStyle(input).backgroundColor];
    probe.remove();
    if (theme === null) root.removeAttribute('data-theme'); else root.setAttribute('data-theme', theme);
    return seen;
  });
  const [magnifier, boxColour, surface, inputColour] = search;
  assert(magnifier, 'the search box holds a magnifier');
  assert(surface !== 'rgb(255, 255, 255)', `the dark surface is not white (${surface})`);
  assertEqual(boxColour, surface, 'the box is drawn on the dark surface');
  assertEqual(inputColour, 'rgba(0, 0, 0, 0)', 'the input inside it draws no box of its own');
  await darkShot(program.browser, 'sketches-catalogue-dark');
  await exec(() => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.includes('Без названия')).click());
  await openEditor();
  // The stored scene is in the editor: no empty-sheet hint, and both elements.
  await waitFor(() => exec(() => !document.querySelector('.sk-hint')), 'the editor shows a drawn sheet');
  const reopened = await sceneOf(sketchId);
  assertEqual(liveTypes(reopened), ['image', 'rectangle'], 'the stored scene after the restart');
  assertEqual(rectangleOf(reopened).strokeColor, SKY, 'the rectangle keeps its stroke colour');
  assertEqual(await violations(), [], 'policy violations');
});
