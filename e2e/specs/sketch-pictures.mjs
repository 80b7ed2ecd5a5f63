// Pictures in sketches through the real program. A PNG or a JPEG that another program put
// on the X clipboard is pasted with a real Ctrl+V on the canvas, which the web view alone
// never hands the page, and text still pastes as text. In the dark theme a picture keeps its own pixels, in the editor and in
// the catalogue's thumbnail, while the drawing around it stays darkened.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor, clickButton as pressButton } from '../lib/harness.mjs';
import { colourAt, screenshotPixels } from '../lib/pixels.mjs';
import { solidPngBytes } from '../lib/png.mjs';
import { shot } from '../lib/shots.mjs';

let program;
let clipboardOwner;
cleanup(async () => {
  clipboardOwner?.kill();
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const sceneOf = async (id) => JSON.parse(await call('sketch_scene', { id }));
const liveOf = (scene, type) => scene.elements.filter((e) => !e.isDeleted && e.type === type);

// A photo's yellow, which the editor's dark filter turns brown.
const YELLOW = [255, 214, 10];
// Resampling a solid picture leaves its inside exact but for rounding.
const nearly = (seen, want) => seen.every((c, i) => Math.abs(c - want[i]) <= 4);

const clickButton = (name) => pressButton(program.browser, name);

const newSketch = () => program.newSketch();

// The middle of the drawing, in the page's CSS pixels, clear of the tool bar and panels.
const canvasMiddle = () => exec(() => {
  const r = document.querySelector('.sk-body').getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
});

// Puts a file on the clipboard as xclip does for a user, and waits until the X server names
// xclip its owner with that content.
async function holdClipboard(file, type) {
  clipboardOwner?.kill();
  clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard', ...(type ? ['-t', type] : []), '-i', file], { stdio: 'ignore' });
  const probe = type ? ['-o', '-selection', 'clipboard', '-t', 'TARGETS'] : ['-o', '-selection', 'clipboard'];
  await waitFor(() => new Promise((resolve) => {
    let out = '';
    const reader = spawn('xclip', probe, { stdio: ['ignore', 'pipe', 'ignore'] });
    reader.stdout.on('data', (d) => { out += d; });
    reader.once('exit', () => resolve(type ? out.split('\n').includes(type) : out === readFileSync(file, 'utf8')));
  }), `xclip holds ${path.basename(file)}`);
}

function xdotool(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', args, { stdio: ['ignore', 'ignore', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${args.join(' ')} failed with ${code}`))));
  });
}

// The extent of the picture's colour through a point of a screenshot, in CSS pixels.
async function drawnExtent([x, y], colour) {
  const { ratio, image } = await screenshotPixels(program.browser);
  const inside = (px, py) => px >= 0 && py >= 0 && px < image.width && py < image.height && nearly(image.at(px, py), colour);
  const [cx, cy] = [Math.round(x * ratio), Math.round(y * ratio)];
  if (!inside(cx, cy)) return null;
  let [left, right, top, bottom] = [cx, cx, cy, cy];
  while (inside(left - 1, cy)) left--;
  while (inside(right + 1, cy)) right++;
  while (inside(cx, top - 1)) top--;
  while (inside(cx, bottom + 1)) bottom++;
  return { width: (right - left + 1) / ratio, height: (bottom - top + 1) / ratio };
}

const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
// A line across the picture in the dark theme: its middle light, as the theme draws lines,
// and nothing of it dark, as a line left undarkened (near black) would be. Its edges are
// blends with the picture's colour whichever way it is drawn: one edge was seen at 137.
const drawnLight = (line) => line.some((p) => luminance(p) > 140) && line.every((p) => luminance(p) > 80);

// The box of the picture's colour in a screenshot, and the other colours down its middle
// column inside that box: what lies over the picture there.
function pictureInShot(image) {
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      if (!nearly(image.at(x, y), YELLOW)) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  if (right < 0) return null;
  const middle = Math.round((left + right) / 2);
  const line = [];
  for (let y = top; y <= bottom; y++) if (!nearly(image.at(middle, y), YELLOW)) line.push(image.at(middle, y));
  return { width: right - left + 1, height: bottom - top + 1, line };
}

async function shots(name) {
  for (const [width, height] of [[1440, 900], [900, 600]]) {
    await program.resize([width, height]);
    await shot(program.browser, `${name}-${width}`);
  }
  await program.resize([1440, 900]);
}

test('a PNG and a JPEG another program put on the X clipboard are pasted into the sketch with a real Ctrl+V, and text as text', async () => {
  program = new Program();
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize([1440, 900]);
  await program.goTo('Эскизы');
  const sketchId = await newSketch();

  const file = path.join(program.home, 'copied.png');
  writeFileSync(file, solidPngBytes(120, 80, YELLOW));
  await holdClipboard(file, 'image/png');

  // The real pointer goes to the middle of the drawing and clicks there, so the window and
  // the canvas have the keyboard; the page sees the pointer where it was sent.
  const [x, y] = await canvasMiddle();
  await exec(() => {
    window.__pastes = [];
    document.addEventListener('paste', (e) => window.__pastes.push([e.isTrusted, [...(e.clipboardData?.types ?? [])], document.activeElement?.tagName]), true);
    window.__pointer = null;
    window.addEventListener('pointermove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, true);
  });
  const [screenX, screenY] = await exec(() => [window.screenX, window.screenY]);
  await xdotool('mousemove', String(screenX + x), String(screenY + y));
  await waitFor(() => exec(() => window.__pointer), 'the page sees the real pointer');
  assertEqual(await exec(() => window.__pointer), [x, y], 'where the page sees the pointer');
  await xdotool('click', '1');
  await waitFor(() => exec(() => !!document.activeElement?.closest('.sk-body .excalidraw')), 'the drawing editor has the focus');
  await xdotool('key', '--clearmodifiers', 'ctrl+v');

  let stored;
  try {
    stored = await waitFor(async () => {
      const files = await call('sketch_files', { sketchId });
      const [image] = liveOf(await sceneOf(sketchId), 'image');
      return files.length > 0 && image && { files, image };
    }, 'the pasted picture is stored with its element', 10000);
  } finally {
    await shots('sketch-paste-light');
  }
  assertEqual(stored.files.map((f) => f.mime), ['image/png'], 'stored file types');
  assertEqual(stored.image.fileId, stored.files[0].fileId, 'the element names the stored file');
  assertEqual([stored.image.width, stored.image.height], [120, 80], 'the element has the picture\'s size');
  // Drawn where the pointer was, at its own size and in its own colour.
  const drawn = await drawnExtent([x, y], YELLOW);
  assert(drawn && Math.abs(drawn.width - 120) <= 2 && Math.abs(drawn.height - 80) <= 2,
    `the picture is drawn at the pointer as a 120 × 80 box: ${JSON.stringify(drawn)}`);

  // A JPEG, as photos are often copied, comes in the same way, as itself.
  const jpeg = path.join(program.home, 'copied.jpg');
  const jpegUrl = await program.browser.execute(([r, g, b]) => {
    const c = document.createElement('canvas');
    c.width = 120;
    c.height = 80;
    const pen = c.getContext('2d');
    pen.fillStyle = `rgb(${r}, ${g}, ${b})`;
    pen.fillRect(0, 0, 120, 80);
    return c.toDataURL('image/jpeg', 1);
  }, YELLOW);
  writeFileSync(jpeg, Buffer.from(jpegUrl.slice(jpegUrl.indexOf(',') + 1), 'base64'));
  await holdClipboard(jpeg, 'image/jpeg');
  await xdotool('mousemove', String(screenX + x + 250), String(screenY + y));
  await xdotool('click', '1');
  await waitFor(() => exec(() => !!document.activeElement?.closest('.sk-body .excalidraw')), 'the drawing editor has the focus for the JPEG');
  await xdotool('key', '--clearmodifiers', 'ctrl+v');
  const mimes = await waitFor(async () => {
    const files = await call('sketch_files', { sketchId });
    return files.length === 2 && liveOf(await sceneOf(sketchId), 'image').length === 2 && files.map((f) => f.mime).sort();
  }, 'the pasted JPEG is stored beside the PNG', 10000).catch(async (e) => {
    throw new Error(`${e.message}; pastes seen ${JSON.stringify(await exec(() => window.__pastes))}, files ${JSON.stringify((await call('sketch_files', { sketchId })).map((f) => f.mime))}, elements ${JSON.stringify((await sceneOf(sketchId)).elements.map((el) => el.type))}`);
  });
  assertEqual(mimes, ['image/jpeg', 'image/png'], 'stored file types after the JPEG');

  // Text from the clipboard still pastes as text.
  const text = path.join(program.home, 'copied.txt');
  writeFileSync(text, 'Стена у окна');
  await holdClipboard(text, null);
  await xdotool('mousemove', String(screenX + x - 300), String(screenY + y - 150));
  await xdotool('click', '1');
  await waitFor(() => exec(() => !!document.activeElement?.closest('.sk-body .excalidraw')), 'the drawing editor has the focus again');
  await xdotool('key', '--clearmodifiers', 'ctrl+v');
  await waitFor(async () => liveOf(await sceneOf(sketchId), 'text').some((t) => t.text === 'Стена у окна'),
    'the pasted text is stored as a text element', 10000).catch(async (e) => {
    throw new Error(`${e.message}; pastes seen ${JSON.stringify(await exec(() => window.__pastes))}, elements ${JSON.stringify((await sceneOf(sketchId)).elements.map((el) => el.type))}`);
  });
  assertEqual(liveOf(await sceneOf(sketchId), 'image').length, 2, 'pictures after the text paste');
  clipboardOwner.kill();
  clipboardOwner = undefined;
  await clickButton('Каталог');
}, { timeoutMs: 120000 });

// A drag through `points` (from the canvas's middle), the page given two frames after the
// press and after each move: the editor follows the pointer once a frame, and on a busy
// machine a release that came before any frame had shown the moves left the line shorter
// than the drag.
async function dragThrough(canvas, [first, ...rest]) {
  const pointer = () => program.browser.action('pointer', { parameters: { pointerType: 'mouse' } });
  const frames = () => program.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  await pointer().move({ origin: canvas, ...first }).down({ button: 0 }).perform(true);
  await frames();
  for (const point of rest) {
    await pointer().move({ origin: canvas, ...point, duration: 80 }).perform(true);
    await frames();
  }
  await pointer().up({ button: 0 }).perform();
}

// The same way in as a picture the page is handed: a paste event that carries the file.
async function pastePicture(width, height, colour) {
  return program.browser.executeAsync((w, h, [r, g, b], done) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const pen = c.getContext('2d');
    pen.fillStyle = `rgb(${r}, ${g}, ${b})`;
    pen.fillRect(0, 0, w, h);
    c.toBlob((blob) => {
      const data = new DataTransfer();
      data.items.add(new File([blob], 'photo.png', { type: 'image/png' }));
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      done(data.files.length);
    }, 'image/png');
  }, width, height, colour);
}

test('in the dark theme a picture keeps its own pixels in the editor and the thumbnail, and the drawing stays darkened', async () => {
  await program.goTo('Эскизы');
  // Whatever the check before left open.
  if (await exec(() => !!document.querySelector('.sk-editor'))) await clickButton('Каталог');
  const sketchId = await newSketch();
  // A rectangle down to the left of the picture (clear of the properties panel), so the
  // thumbnail's middle is not the picture's.
  await clickButton('Прямоугольник · R');
  const canvas = await program.browser.$('.sk-body .excalidraw canvas.interactive');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ origin: canvas, x: -300, y: 40 }).down({ button: 0 })
    .move({ origin: canvas, x: -220, y: 100, duration: 80 })
    .move({ origin: canvas, x: -140, y: 160, duration: 80 })
    .up({ button: 0 }).perform();
  await clickButton('Выделение · V');
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ origin: canvas, x: 0, y: 0 }).perform();
  assertEqual(await pastePicture(96, 64, YELLOW), 1, 'files on the pasted clipboard');
  await waitFor(async () => (await call('sketch_files', { sketchId })).length === 1, 'the picture is stored', 15000);
  // A line across the picture's lower half, drawn over it.
  await clickButton('Линия · L');
  await dragThrough(canvas, [{ x: -80, y: 16 }, { x: 0, y: 16 }, { x: 80, y: 16 }]);
  await clickButton('Выделение · V');
  // The line stored whole: from left of the picture's middle to right of it.
  const across = (s) => {
    const [line] = liveOf(s, 'line');
    const [image] = liveOf(s, 'image');
    const xs = line.points.map(([x]) => line.x + x);
    const middle = image.x + image.width / 2;
    return Math.min(...xs) < middle && Math.max(...xs) > middle;
  };
  const scene = await waitFor(async () => {
    const s = await sceneOf(sketchId);
    return liveOf(s, 'image').length === 1 && liveOf(s, 'rectangle').length === 1 && liveOf(s, 'line').length === 1 &&
      across(s) && s;
  }, 'the rectangle, the picture and the line across it are stored', 15000).catch(async (e) => {
    const s = await sceneOf(sketchId);
    const shown = s.elements.map(({ type, x, y, width, height, points }) => ({ type, x, y, width, height, points }));
    throw new Error(`${e.message}; elements ${JSON.stringify(shown)}, files ${(await call('sketch_files', { sketchId })).length}`);
  });
  await call('sketch_rename', { id: sketchId, name: 'Фото у окна' });
  await clickButton('Каталог');

  await program.goTo('Настройки');
  await waitFor(() => exec(() => {
    const dark = [...document.querySelectorAll('[role="group"][aria-label="Тема"] button')].find((b) => b.textContent.trim() === 'Тёмная');
    dark?.click();
    return document.documentElement.getAttribute('data-theme') === 'dark';
  }), 'the dark theme');
  await program.goTo('Эскизы');

  // The thumbnail: where the picture lies in it follows from the stored scene and the
  // thumbnail's margin of 12, fitted into the card as the image is.
  // The line lies inside the picture's box, so the bounds are the picture's and the rectangle's.
  const [picture] = liveOf(scene, 'image');
  const [box] = liveOf(scene, 'rectangle');
  const minX = Math.min(picture.x, box.x);
  const minY = Math.min(picture.y, box.y);
  const spanX = Math.max(picture.x + picture.width, box.x + box.width) - minX + 24;
  const spanY = Math.max(picture.y + picture.height, box.y + box.height) - minY + 24;
  const fx = (picture.x + picture.width / 2 - minX + 12) / spanX;
  const fy = (picture.y + picture.height / 2 - minY + 12) / spanY;
  const thumb = await waitFor(() => exec((fx, fy) => {
    const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')]
      .find((o) => o.textContent.includes('Фото у окна'));
    const img = card?.querySelector('.sk-thumb img');
    if (!img?.complete || !img.naturalWidth) return null;
    const r = img.getBoundingClientRect();
    const fit = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);
    const [w, h] = [img.naturalWidth * fit, img.naturalHeight * fit];
    return { x: r.left + (r.width - w) / 2 + fx * w, y: r.top + (r.height - h) / 2 + fy * h, filter: getComputedStyle(img).filter };
  }, fx, fy), 'the thumbnail is shown');
  assert(thumb.filter.includes('invert'), `the thumbnail's drawing is darkened: ${thumb.filter}`);
  await shot(program.browser, 'sketch-pictures-catalogue-dark');
  // A wrong thumbnail is reported with the editor's finding, so one run tells both.
  const faults = [];
  let inThumb = null;
  await waitFor(async () => {
    inThumb = await colourAt(program.browser, thumb.x, thumb.y);
    return nearly(inThumb, YELLOW);
  }, 'the thumbnail shows the picture in its own colour', 5000)
    .catch((e) => faults.push(`${e.message}: seen ${JSON.stringify(inThumb)}, not ${JSON.stringify(YELLOW)}`));

  // The editor: the picture lies where it was pasted, the view being the one it opened with.
  await exec(() => [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')]
    .find((o) => o.textContent.includes('Фото у окна')).click());
  await waitFor(() => exec(() => !!document.querySelector('.sk-body .excalidraw.theme--dark canvas.interactive')), 'the editor in the dark theme', 20000);
  try {
    // The picture's box in its own colour, in the wide window and in a small one, which the
    // editor reaches by resizing its canvas after it reports the view; the line over it
    // shows there as the editor's dark theme draws lines, light, not in the picture's colour.
    for (const size of [[1440, 900], [900, 600]]) {
      await program.resize(size);
      let seen = null;
      await waitFor(async () => {
        const shot = await screenshotPixels(program.browser);
        seen = pictureInShot(shot.image);
        return seen && Math.abs(seen.width / shot.ratio - 96) <= 2 && Math.abs(seen.height / shot.ratio - 64) <= 2 &&
          drawnLight(seen.line);
      }, `the editor at ${size.join('×')} shows the picture in its own colour and the line over it darkened`, 5000)
        .catch((e) => faults.push(`${e.message}: ${JSON.stringify(seen)}`));
    }
    await program.resize([1440, 900]);
    const filters = await exec(() => [...document.querySelectorAll('.sk-body .excalidraw canvas')]
      .map((c) => `${c.className}: ${getComputedStyle(c).filter}`));
    assert(filters.some((f) => f.includes('static') && f.includes('invert')), `the drawing's canvas stays darkened: ${filters}`);
    assertEqual(faults, [], 'pictures shown in other colours');
  } finally {
    await shots('sketch-pictures-editor-dark');
  }
}, { timeoutMs: 120000 });
