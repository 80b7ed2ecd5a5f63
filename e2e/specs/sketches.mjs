// The Sketches screen through the real program, as a new user would use it: a new sketch
// opens in the drawing editor, which loads under the page policy with every request on
// our own scheme and its fonts loaded; a rectangle is drawn and a picture pasted, both
// autosaved with the picture stored as a file; after a restart the sketch is in the
// catalogue with its thumbnail and opens again; a PNG export goes to the file the test
// names for the save dialog.
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { shot } from '../lib/shots.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const pngFile = () => path.join(program.home, 'sketch-export.png');

async function call(command, args = {}) {
  const r = await program.invoke(command, args);
  if (!r.ok) throw new Error(`${command}: ${JSON.stringify(r.error)}`);
  return r.value;
}

async function goTo(title) {
  await waitFor(() => exec((t) => {
    const entry = [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-item')].find((b) => b.textContent.trim().startsWith(t));
    entry?.click();
    return !!entry;
  }, title), `the section ${title}`);
}

async function clickButton(name) {
  await waitFor(() => exec((n) => {
    const button = [...document.querySelectorAll('button')]
      .find((b) => !b.disabled && (b.textContent.trim() === n || b.getAttribute('aria-label') === n));
    button?.click();
    return !!button;
  }, name), `the button ${name}`);
}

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

test('a drawn rectangle and a pasted picture are autosaved, the picture as a file', async () => {
  await clickButton('Прямоугольник · R');
  const canvas = await program.browser.$('.sk-body .excalidraw canvas.interactive');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: canvas, x: -260, y: -120 }).down({ button: 0 })
    .move({ origin: canvas, x: -180, y: -60, duration: 80 })
    .move({ origin: canvas, x: -60, y: 40, duration: 120 })
    .up({ button: 0 }).perform();
  await waitFor(async () => liveTypes(await sceneOf(sketchId)).includes('rectangle'), 'the rectangle is saved', 10000);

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
  await shot(program.browser, 'sketches-catalogue');
  await exec(() => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.includes('Без названия')).click());
  await openEditor();
  // The stored scene is in the editor: no empty-sheet hint, and both elements.
  await waitFor(() => exec(() => !document.querySelector('.sk-hint')), 'the editor shows a drawn sheet');
  assertEqual(liveTypes(await sceneOf(sketchId)), ['image', 'rectangle'], 'the stored scene after the restart');
  assertEqual(await violations(), [], 'policy violations');
});
