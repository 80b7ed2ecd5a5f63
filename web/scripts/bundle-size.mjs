// Prints the bytes each page loads at start: the page, its scripts (entry and module
// preloads), its style sheets and the boot script.
import { readFileSync, statSync, existsSync } from "node:fs";
import { gzipSync } from "node:zlib";
import path from "node:path";

const outDir = process.env.PLAVO_WEB_OUT ? path.resolve(process.env.PLAVO_WEB_OUT) : path.resolve("dist");
const pages = ["index.html", "tray.html", "mini.html"];
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;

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
}
if (failed) process.exit(1);
