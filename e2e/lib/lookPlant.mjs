// Faults planted on purpose, to see that the look walk catches them: PLAVO_LOOK_PLANT
// names a file of e2e/plants/ (without .mjs), whose default export is
//   { spec, expect, css, script, stops }
// `css` goes in as a style sheet of the document's own and `script` (a function) runs in
// the page, both once per document at every stop (of the stops whose name `stops`
// matches, where given), before the stop opens its screen and again after it. `spec`
// names the end-to-end file that hosts the plant and `expect` the finding it must give there
// (scripts/look-plants.sh runs them).
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function loadPlant(name = process.env.PLAVO_LOOK_PLANT) {
  if (!name) return null;
  const plant = (await import(pathToFileURL(path.join(here, '..', 'plants', `${name}.mjs`)).href)).default;
  return { name, ...plant };
}

// Puts the plant into the page now shown, where it is not in yet.
export async function plantInto(browser, plant, stop) {
  if (!plant || (plant.stops && !plant.stops.test(stop))) return;
  await browser.execute((css) => {
    if (window.__lookPlanted || !css) return;
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    window.__lookPlanted = true;
  }, plant.css ?? '');
  if (plant.script) await browser.execute(plant.script);
}
