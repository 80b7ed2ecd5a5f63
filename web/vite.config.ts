import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import autoprefixer from "autoprefixer";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import type { Plugin } from "vite";

const root = path.dirname(fileURLToPath(import.meta.url));

// The shell's CMake builds into its own folder: PLAVO_WEB_OUT overrides dist/.
const outDir = process.env.PLAVO_WEB_OUT ? path.resolve(process.env.PLAVO_WEB_OUT) : path.join(root, "dist");

// Three chunk groups the pages share: the command client, the shared page services
// with the UI library ("window"), and each page's own script.
function chunkOf(id: string): string | undefined {
  const file = id.split(path.sep).join("/");
  // The generated client and its one hand-written layer: the tray page loads only these.
  if (/\/src\/(bindings|lib\/api)\.ts$/.test(file)) return "bindings";
  // The module-preload routine rides with the command client, which every page loads.
  if (file.includes("modulepreload-polyfill")) return "bindings";
  if (file.includes("/src/lib/")) return "window";
  if (/\/node_modules\/(react|react-dom|scheduler|zustand|use-sync-external-store)\//.test(file)) return "window";
  return undefined;
}

// The editor component, the sketch module and the drawing editor end up in one chunk by
// themselves (only the editor component imports the editor). The bundler names that chunk
// after one of the editor's own modules; it is named after the component instead, its
// style sheet too. (A manual chunk would drag the main page's shared modules into it.)
const EDITOR_ENTRY = /\/src\/screens\/sketches\/SketchCanvas\.tsx$/;
const editorChunkNames = new Set<string>();

function chunkFileName(chunk: { name: string; moduleIds: readonly string[] }): string {
  if (chunk.moduleIds.some((id) => EDITOR_ENTRY.test(id))) {
    editorChunkNames.add(chunk.name);
    return "assets/SketchCanvas-[hash].js";
  }
  return "assets/[name]-[hash].js";
}

function assetFileName(asset: { names?: readonly string[]; name?: string }): string {
  const name = asset.names?.[0] ?? asset.name ?? "";
  if (name.endsWith(".css") && editorChunkNames.has(name.slice(0, -4))) return "assets/SketchCanvas-[hash][extname]";
  return "assets/[name]-[hash][extname]";
}

// The drawing editor asks for its drawing fonts under one root (EXCALIDRAW_ASSET_PATH, set
// by the sketches screen to "/excalidraw-assets/") and, failing that, from a CDN, which the
// page policy refuses. The fonts are therefore copied under that root with the names the
// editor gives them. Xiaolai (13 MB of CJK subsets, asked for only by CJK text) stays out.
const editorFonts = path.join(root, "node_modules/@excalidraw/excalidraw/dist/prod/fonts");
const EDITOR_FONT_ROOT = "excalidraw-assets/fonts";
const LEFT_OUT_FONTS = new Set(["Xiaolai"]);

function editorFontFiles(): { fileName: string; file: string }[] {
  const files: { fileName: string; file: string }[] = [];
  for (const family of readdirSync(editorFonts).sort()) {
    if (LEFT_OUT_FONTS.has(family)) continue;
    for (const name of readdirSync(path.join(editorFonts, family)).sort()) {
      if (name.endsWith(".woff2")) files.push({ fileName: `${EDITOR_FONT_ROOT}/${family}/${name}`, file: path.join(editorFonts, family, name) });
    }
  }
  return files;
}

// The editor lists a CDN copy after each font URL. The policy refuses it, but the page
// still reports a violation for every listed face, so the copy is pointed at our root too.
const FALLBACK_KEY = '"ASSETS_FALLBACK_URL",';
const CDN_START = "`https://esm.sh/";
const CDN_END = "/dist/prod/`";

function withOwnFontFallback(code: string): string | null {
  const key = code.indexOf(FALLBACK_KEY);
  if (key < 0) return null;
  const start = code.indexOf(CDN_START, key);
  const end = start < 0 ? -1 : code.indexOf(CDN_END, start);
  // A newer editor that words this differently must not build with the CDN left in.
  if (start !== key + FALLBACK_KEY.length || end < 0) throw new Error("the drawing editor's font fallback has changed shape");
  return `${code.slice(0, start)}new URL("/${EDITOR_FONT_ROOT.split("/")[0]}/", location.href).href${code.slice(end + CDN_END.length)}`;
}

function editorFontsPlugin(): Plugin {
  return {
    name: "plavo-editor-fonts",
    transform(code, id) {
      if (!id.includes("/@excalidraw/excalidraw/dist/")) return null;
      const changed = withOwnFontFallback(code);
      return changed === null ? null : { code: changed, map: null };
    },
    generateBundle() {
      for (const { fileName, file } of editorFontFiles()) this.emitFile({ type: "asset", fileName, source: readFileSync(file) });
    },
    configureServer(server) {
      const byUrl = new Map(editorFontFiles().map((f) => [`/${f.fileName}`, f.file]));
      server.middlewares.use((req, res, next) => {
        const file = req.url ? byUrl.get(req.url.split("?")[0]) : undefined;
        if (!file) return next();
        res.setHeader("Content-Type", "font/woff2");
        res.end(readFileSync(file));
      });
    },
  };
}

// The interface faces Home's first frame draws with are fetched while the main page is
// parsed, not when its first style pass asks for them. A face still loading makes the
// engine look up every family of the token's font list for each size and weight the page
// uses, and on a machine that lacks "Segoe UI" and the others each lookup is a search of
// the system's fonts: with the faces preloaded the first style pass of the shell and Home
// took 6-8 ms instead of 80-120 ms. Those are the faces of fonts.css that hold the basic
// Latin or the basic Cyrillic letters; the extended subsets load when a text needs them.
const START_LETTERS = ["a".codePointAt(0)!, "я".codePointAt(0)!];

export function startFaceFiles(fontsCss: string): string[] {
  const files: string[] = [];
  for (const [, face] of fontsCss.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const file = /url\("[^"]*\/([^/"]+)\.woff2"\)/.exec(face)?.[1];
    const range = /unicode-range:\s*([^;]+)/.exec(face)?.[1] ?? "U+0-10FFFF";
    const covers = (code: number) => range.split(",").some((part) => {
      const [from, to = from] = part.trim().replace(/^U\+/i, "").split("-").map((h) => parseInt(h, 16));
      return code >= from && code <= to;
    });
    if (file && START_LETTERS.some(covers)) files.push(file);
  }
  return files;
}

function startFacesPlugin(): Plugin {
  const faces = startFaceFiles(readFileSync(path.join(root, "src/styles/fonts.css"), "utf8"));
  return {
    name: "plavo-start-faces",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.bundle || path.basename(ctx.filename) !== "index.html") return html;
        const names = Object.keys(ctx.bundle);
        return faces.map((face) => {
          const name = names.find((n) => n.startsWith(`assets/${face}-`) && n.endsWith(".woff2"));
          if (!name) throw new Error(`the face ${face} is not in the build`);
          return {
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `/${name}` },
            injectTo: "head" as const,
          };
        });
      },
    },
  };
}

// The pages run in WebKitGTK, which knows some properties only by their prefixed names
// (`-webkit-user-select` among them: a bare `user-select` is ignored). The build adds the
// prefixes for the Safari versions whose engine matches the WebKitGTK releases we run on.
export const WEBKITGTK_TARGETS = ["safari >= 16"];
export const pageCss = { postcss: { plugins: [autoprefixer({ overrideBrowserslist: WEBKITGTK_TARGETS })] } };

// Each test file runs in a fresh process by default, which costs a jsdom file a second or more.
// The files that say `@vitest-environment node` on their first line render nothing and leave
// nothing behind, so `npm test` runs them in a pass of their own that shares one process and
// module registry per worker (PLAVO_TEST_SET=logic) after the other files (=pages). Unset, all
// files run in one isolated pass, as a single file does.
const TEST_FILES = "src/**/*.test.{ts,tsx}";
const NODE_DOCBLOCK = "// @vitest-environment node";

function nodeTestFiles(): string[] {
  const src = path.join(root, "src");
  return readdirSync(src, { recursive: true, encoding: "utf8" })
    .filter((name) => /\.test\.tsx?$/.test(name))
    .filter((name) => readFileSync(path.join(src, name), "utf8").split("\n", 1)[0].trim() === NODE_DOCBLOCK)
    .map((name) => `src/${name.split(path.sep).join("/")}`);
}

function testSet(set: string | undefined) {
  if (set === undefined) return { include: [TEST_FILES] };
  if (set === "pages") return { include: [TEST_FILES], exclude: nodeTestFiles() };
  if (set === "logic") return { include: nodeTestFiles(), poolOptions: { forks: { isolate: false } } };
  throw new Error(`PLAVO_TEST_SET is "pages", "logic" or unset, not "${set}"`);
}

export default defineConfig({
  plugins: [react(), editorFontsPlugin(), startFacesPlugin()],
  css: pageCss,
  resolve: {
    alias: { "@fonts": path.join(root, "node_modules") },
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        main: path.join(root, "index.html"),
        tray: path.join(root, "tray.html"),
        mini: path.join(root, "mini.html"),
      },
      output: { manualChunks: chunkOf, chunkFileNames: chunkFileName, assetFileNames: assetFileName },
    },
  },
  test: {
    environment: "jsdom",
    ...testSet(process.env.PLAVO_TEST_SET),
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
    // Vitest keeps a processor for itself by default, which leaves one worker on a
    // two-processor machine; its own process mostly waits, so each processor gets one.
    maxWorkers: availableParallelism(),
    minWorkers: availableParallelism(),
    // A zone with daylight-saving changes, so date arithmetic is tested across them.
    env: { TZ: "Europe/Berlin" },
  },
});
