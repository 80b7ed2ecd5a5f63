// @vitest-environment node
// The tray page is built with the pages' own build settings and its script list read back:
// a menu of two buttons must not wait for the UI library to load.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { build, type InlineConfig } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import config from "../../vite.config";

const web = path.join(__dirname, "../..");
const out = mkdtempSync(path.join(tmpdir(), "plavo-tray-"));
let html = "";
let scripts: string[] = [];

beforeAll(async () => {
  const own = config as InlineConfig;
  await build({
    ...own,
    configFile: false,
    root: web,
    logLevel: "silent",
    // The drawing editor's fonts have nothing to do with the tray.
    plugins: own.plugins?.filter((p) => !(p && "name" in p && p.name === "plavo-editor-fonts")),
    build: { ...own.build, outDir: out, rollupOptions: { ...own.build?.rollupOptions, input: { tray: path.join(web, "tray.html") } } },
  });
  html = readFileSync(path.join(out, "tray.html"), "utf8");
  scripts = [...html.matchAll(/<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="\/([^"]+\.js)"/g)].map((m) => m[1]);
  // The theme boot script is served as it is, beside the built ones.
  expect(scripts.shift()).toBe("boot.js");
}, 120_000);
afterAll(() => rmSync(out, { recursive: true, force: true }));

describe("the built tray page", () => {
  it("loads its own script and the command client, nothing more", () => {
    const names = scripts.map((file) => path.basename(file).replace(/-[\w-]{8}\.js$/, ""));
    expect(names.sort()).toEqual(["bindings", "tray"]);
  });

  it("carries neither the UI library nor the store library in what it loads", () => {
    const code = scripts.map((file) => readFileSync(path.join(out, file), "utf8")).join("\n");
    expect(code).not.toContain("react.dev/errors");
    expect(code).not.toContain("react.transitional.element");
    expect(code).not.toMatch(/\bzustand\b|useSyncExternalStore/);
  });
});
