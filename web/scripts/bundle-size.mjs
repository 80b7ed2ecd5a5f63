// Prints the bytes each page loads at start: the page, its scripts (entry and module
// preloads), its style sheets and the boot script. Fails the build when the main page
// loads more than its budget at start: every byte there is parsed before Home's first
// frame, while the other screens load when first opened or when the window is idle.
import { readFileSync, statSync, existsSync } from "node:fs";
import { gzipSync } from "node:zlib";
import path from "node:path";

const outDir = process.env.PLAVO_WEB_OUT ? path.resolve(process.env.PLAVO_WEB_OUT) : path.resolve("dist");
const pages = ["index.html", "tray.html", "mini.html"];
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

// Bytes on disk (not compressed: the engine parses all of them). The main page loaded
// 495 KiB at start once the other screens were split out of it, against 724 KiB before,
// and 516 KiB with the pop-up placement library (20 KiB) that Home's own menus need (most
// of what is left is the UI library, Home, the shell and the sidebar's drag and drop); the
// budget leaves room for Home and the shell to grow a little, not for a screen to slip back
// into the start-up script.
const START_BUDGET = { "index.html": 536 * 1024 };

let failed = false;
for (const page of pages) {
  const file = path.join(outDir, page);
  if (!existsSync(file)) {
    console.error(`missing ${page}`);
    failed = true;
    continue;
  }
  const html = readFileSync(file, "utf8");
  const refs = new Set([page]);
  for (const m of html.matchAll(/(?:src|href)="(\/[^"]+\.(?:js|css))"/g)) refs.add(m[1].slice(1));
  let raw = 0;
  let gz = 0;
  const parts = [];
  for (const ref of refs) {
    const bytes = readFileSync(path.join(outDir, ref));
    raw += statSync(path.join(outDir, ref)).size;
    gz += gzipSync(bytes).length;
    parts.push(`${ref} ${kb(bytes.length)}`);
  }
  console.log(`page ${page}: ${kb(raw)} (gzip ${kb(gz)}) — ${parts.join(", ")}`);
  const budget = START_BUDGET[page];
  if (budget !== undefined && raw > budget) {
    console.error(`${page} loads ${kb(raw)} at start, over its budget of ${kb(budget)}: load the new code when it is first used`);
    failed = true;
  }
}
if (failed) process.exit(1);
