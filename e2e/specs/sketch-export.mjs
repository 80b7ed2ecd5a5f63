// The sketch export as a person meets it, through real X input on the program's window: a
// drawing of two shapes with a picture below them shows whole in the preview, «В буфер»
// leaves the PNG of the export on the X clipboard for other programs, and «Сохранить файл»
// opens GTK's own file dialog in a session with no window manager and no desktop portal,
// though the session asks GTK for the portal (GTK_USE_PORTAL=1, as some desktops set), and
// a path typed there and Enter write the file.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { readPng, solidPngBytes } from '../lib/png.mjs';
import { screenshotPixels } from '../lib/pixels.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
let x;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const call = (command, args) => program.call(command, args);
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

// The picture's yellow; resampling a solid picture leaves its inside exact but for rounding.
const YELLOW = [255, 214, 10];
const nearly = (seen, want) => seen.every((c, i) => Math.abs(c - want[i]) <= 6);
const PICTURE = { width: 300, height: 180 };

// The clipboard as another program reads it: the bytes xclip writes out, or null when the
// clipboard has no such target. `selection` 'primary' reads the text selected last instead.
function clipboard(target, selection = 'clipboard') {
  return new Promise((resolve) => {
    const chunks = [];
    const reader = spawn('xclip', ['-o', '-selection', selection, '-t', target], { stdio: ['ignore', 'pipe', 'ignore'] });
    reader.stdout.on('data', (d) => chunks.push(d));
    reader.once('exit', (code) => resolve(code === 0 ? Buffer.concat(chunks) : null));
  });
}

// The box of the yellow in the preview's part of a screenshot, in CSS pixels.
async function yellowInPreview() {
  const box = await exec(() => {
    const r = document.querySelector('.sk-preview').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
  const { ratio, image } = await screenshotPixels(program.browser);
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  for (let py = Math.ceil(box.top * ratio); py < Math.floor(box.bottom * ratio); py++) {
    for (let px = Math.ceil(box.left * ratio); px < Math.floor(box.right * ratio); px++) {
      if (!nearly(image.at(px, py), YELLOW)) continue;
      left = Math.min(left, px);
      right = Math.max(right, px);
      top = Math.min(top, py);
      bottom = Math.max(bottom, py);
    }
  }
  if (right < 0) return { box, yellow: null };
  return { box, yellow: { left: left / ratio, top: top / ratio, width: (right - left + 1) / ratio, height: (bottom - top + 1) / ratio } };
}

async function openExport() {
  if (await exec(() => !!document.querySelector('.sk-export'))) return;
  x.click(await x.pointOf('.sk-export-btn'));
  await waitFor(() => exec(() => document.querySelector('img[alt="Превью экспорта"]')?.complete ?? false), 'the export preview');
}

const exportSize = async () => {
  const text = await exec(() => document.querySelector('.sk-export-size')?.textContent ?? '');
  const [width, height] = text.split('×').map((part) => Number(part.replace(/\s/g, '')));
  return { width, height };
};

test('two shapes and a picture below them: the preview shows the whole export, scaled to fit', async () => {
  program = new Program();
  program.env.GTK_USE_PORTAL = '1';
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize([1440, 900]);
  await program.goTo('Эскизы');
  await waitFor(() => exec(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Новый эскиз');
    button?.click();
    return !!button;
  }), 'the new sketch button');
  await waitFor(() => exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the drawing editor is shown', 20000);
  const [sketch] = await call('sketches', { query: null, sort: 'updated', descending: true });

  // Two rectangles side by side near the top, drawn with the editor's own pointer path.
  const canvas = await program.browser.$('.sk-body .excalidraw canvas.interactive');
  for (const dx of [-300, 40]) {
    await program.browser.execute(() => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Прямоугольник · R').click());
    await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ origin: canvas, x: dx, y: -260 }).down({ button: 0 })
      .move({ origin: canvas, x: dx + 120, y: -200, duration: 80 })
      .move({ origin: canvas, x: dx + 240, y: -160, duration: 80 })
      .up({ button: 0 }).perform();
  }
  // The picture, pasted with the pointer below them.
  await program.browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ origin: canvas, x: -40, y: 120 }).perform();
  const picture = solidPngBytes(PICTURE.width, PICTURE.height, YELLOW).toString('base64');
  await exec((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'photo.png', { type: 'image/png' }));
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, picture);
  await waitFor(async () => {
    const scene = JSON.parse(await call('sketch_scene', { id: sketch.id }));
    const live = scene.elements.filter((e) => !e.isDeleted).map((e) => e.type).sort();
    return JSON.stringify(live) === JSON.stringify(['image', 'rectangle', 'rectangle']);
  }, 'the two rectangles and the picture are saved', 15000);
  const scene = JSON.parse(await call('sketch_scene', { id: sketch.id }));
  const image = scene.elements.find((e) => e.type === 'image' && !e.isDeleted);
  const shapes = scene.elements.filter((e) => e.type === 'rectangle' && !e.isDeleted);
  assert(shapes.every((s) => s.y + s.height < image.y), `the picture lies below both shapes: ${JSON.stringify([shapes.map((s) => [s.y, s.height]), image.y])}`);

  x = await new XInput(program).attach();
  for (const [width, height] of [[1440, 900], [900, 600]]) {
    await program.resize([width, height]);
    await openExport();
    await waitFor(async () => (await yellowInPreview()).yellow, 'the picture shows in the preview');
    await shot(program.browser, `sketch-export-preview-${width}`);
    await darkShot(program.browser, `sketch-export-preview-${width}-dark`);
    const { box, yellow } = await yellowInPreview();
    const img = await exec(() => {
      const r = document.querySelector('img[alt="Превью экспорта"]').getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    });
    const size = await exportSize();
    // The whole output, scaled down alike in both directions, inside the preview's box.
    assert(img.left >= box.left - 0.5 && img.top >= box.top - 0.5 && img.right <= box.right + 0.5 && img.bottom <= box.bottom + 0.5,
      `at ${width}×${height} the preview image ${JSON.stringify(img)} lies inside its box ${JSON.stringify(box)}`);
    assert(Math.abs(img.width / img.height - size.width / size.height) < 0.02,
      `at ${width}×${height} the preview keeps the export's proportions: ${img.width}×${img.height} for ${size.width}×${size.height}`);
    // The picture is whole: its yellow keeps the picture's own proportions, clear of the box's foot.
    assert(Math.abs(yellow.width / yellow.height - PICTURE.width / PICTURE.height) < 0.08,
      `at ${width}×${height} the picture shows whole: ${yellow.width.toFixed(1)}×${yellow.height.toFixed(1)} of ${PICTURE.width}×${PICTURE.height}`);
    assert(yellow.top + yellow.height < box.bottom - 1, `at ${width}×${height} the picture ends above the preview's foot`);
  }
  await program.resize([1440, 900]);
});

test('«В буфер» leaves the PNG of the export on the X clipboard', async () => {
  await openExport();
  const size = await exportSize();
  assert(size.width > 0 && size.height > 0, `the export has a size: ${JSON.stringify(size)}`);
  x.click(await x.pointOf('.sk-export-actions button:not(.btn-primary)'));
  await waitFor(() => exec(() => !document.querySelector('.sk-export')), 'the export panel closes');
  const targets = await waitFor(async () => {
    const list = await clipboard('TARGETS');
    return list && list.toString('utf8').split('\n').includes('image/png') && list.toString('utf8');
  }, 'the X clipboard offers image/png');
  assert(targets.includes('image/png'), `the clipboard's targets: ${targets}`);
  const png = await clipboard('image/png');
  const decoded = readPng(png);
  assertEqual([decoded.width, decoded.height], [size.width, size.height], 'the pasted PNG is the export, at its size');
  let yellow = 0;
  for (let py = 0; py < decoded.height; py += 4) for (let px = 0; px < decoded.width; px += 4) if (nearly(decoded.at(px, py), YELLOW)) yellow++;
  assert(yellow > 0, 'the pasted PNG holds the picture');
});

test('«Сохранить файл» opens GTK\'s file dialog where the portal asked for is not there, and the typed path is written', async () => {
  const pid = program.program.child.pid;
  const shown = () => {
    try {
      return xdotool('search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const before = shown();
  await openExport();
  const size = await exportSize();
  x.click(await x.pointOf('.sk-export-actions button.btn-primary'));
  const dialog = await waitFor(() => {
    const added = shown().filter((id) => !before.includes(id));
    return added.find((id) => xdotool('getwindowname', id) === 'Сохранить эскиз') ?? null;
  }, 'the save dialog «Сохранить эскиз» is on screen', 15000);
  const target = path.join(program.home, 'выгрузка.png');
  const written = () => existsSync(target) && statSync(target).size > 0;
  // What the name field reads, as a person sees it: all of it selected, which a GTK field
  // offers as the primary selection.
  const field = async () => {
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    return (await clipboard('UTF8_STRING', 'primary'))?.toString('utf8') ?? null;
  };
  // Mends the field to read `text` as a person who sees a wrong letter does: what follows the
  // last right letter is taken back, and the rest typed a letter at a time, each once the
  // field shows the one before.
  const mend = async (now, text) => {
    for (let step = 0; step < 4 * text.length && now !== null && now !== text; step += 1) {
      let same = 0;
      while (same < now.length && now[same] === text[same]) same += 1;
      xdotool('key', 'End');
      if (same < now.length) xdotool('key', '--repeat', now.length - same, 'BackSpace');
      else xdotool('type', text[same]);
      const before = now;
      now = await waitFor(async () => {
        const read = await field();
        return read !== before && read;
      }, 'the name field takes the key', 2000).catch(field);
    }
    return now;
  };
  // The name field has the focus with the suggested name selected; a whole path replaces it.
  // On a busy machine a dialog still building its widgets can drop keys sent to it before its
  // field takes the focus, and a letter of another alphabet, which xdotool types through a
  // key it maps for the moment, can come out dropped or twice («вырузка.png», «вггрузка.png»):
  // Enter comes once the field reads the whole path, mended where it does not; a field that
  // never shows the folder typed has the path typed again.
  let read = null;
  let typed = 0;
  for (; typed < 3 && !written() && shown().includes(dialog); typed += 1) {
    if (typed > 0) console.log(`     typed again: the field read ${JSON.stringify(read)}`);
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 30, target);
    read = await waitFor(async () => {
      const text = await field();
      return text?.startsWith(program.home) && text;
    }, 'the name field reads the folder typed', 5000).catch(field);
    if (!read?.startsWith(program.home)) continue;
    if (read !== target) {
      console.log(`     the field read ${JSON.stringify(read)}: mended`);
      read = await mend(read, target);
    }
    if (read !== target) continue;
    xdotool('key', 'Return');
    await waitFor(() => written() || !shown().includes(dialog), 'the dialog takes the path', 8000).catch(() => {});
  }
  await waitFor(written, 'the chosen file is written', 15000).catch((error) => {
    throw new Error(`${error.message}; the field read ${JSON.stringify(read)} last, the dialog is ${shown().includes(dialog) ? 'open' : 'closed'}, `
      + `pictures in the home: ${JSON.stringify(readdirSync(program.home, { recursive: true }).filter((f) => String(f).endsWith('.png')))}`);
  });
  const decoded = readPng(readFileSync(target));
  assertEqual([decoded.width, decoded.height], [size.width, size.height], 'the written PNG is the export, at its size');
  await waitFor(() => !shown().includes(dialog), 'the dialog is gone');
  await waitFor(() => exec(() => !document.querySelector('.sk-export')), 'the export panel closes once the file is written');
});
