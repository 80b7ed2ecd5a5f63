import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import path from "node:path";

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

export default defineConfig({
  plugins: [react()],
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
      output: { manualChunks: chunkOf },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
    // A zone with daylight-saving changes, so date arithmetic is tested across them.
    env: { TZ: "Europe/Berlin" },
  },
});
