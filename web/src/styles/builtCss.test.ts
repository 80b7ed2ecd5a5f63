// @vitest-environment node
// The sheets as the build writes them: every rule that switches text selection off says
// so in the form this engine reads, and the canvas fields stay selectable.
import { readdirSync } from "node:fs";
import path from "node:path";
import postcss, { type Rule } from "postcss";
import { build, type Rollup } from "vite";
import { beforeAll, describe, expect, it } from "vitest";
import { pageCss } from "../../vite.config";

const src = path.join(__dirname, "..");

// Every sheet of the pages but the font faces (their files are not part of this check).
function sheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return sheets(file);
    return entry.name.endsWith(".css") && !["fonts.css", "main.css"].includes(entry.name) ? [file] : [];
  });
}

async function builtCss(): Promise<string> {
  const entry = "\0all-sheets";
  const output = (await build({
    configFile: false,
    logLevel: "silent",
    css: pageCss,
    plugins: [{
      name: "all-sheets",
      resolveId: (id) => (id === "all-sheets" ? entry : null),
      load: (id) => (id === entry ? sheets(src).map((f) => `import ${JSON.stringify(f)};`).join("\n") : null),
    }],
    build: { write: false, minify: false, rollupOptions: { input: "all-sheets" } },
  })) as Rollup.RollupOutput;
  return output.output.flatMap((o) => (o.type === "asset" && o.fileName.endsWith(".css") ? [String(o.source)] : [])).join("\n");
}

function declarations(rule: Rule): Map<string, string> {
  const found = new Map<string, string>();
  rule.walkDecls((d) => void found.set(d.prop, d.value));
  return found;
}

describe("the built style sheets", () => {
  let rules: Rule[] = [];
  beforeAll(async () => {
    rules = [];
    postcss.parse(await builtCss()).walkRules((r) => void rules.push(r));
  }, 60_000);

  const bySelector = (selector: string) => rules.filter((r) => r.selectors.includes(selector));

  it("carries the prefixed form beside every bare user-select", () => {
    const selecting = rules.filter((r) => declarations(r).has("user-select"));
    expect(selecting.length).toBeGreaterThan(0);
    const unprefixed = selecting
      .filter((r) => declarations(r).get("-webkit-user-select") !== declarations(r).get("user-select"))
      .map((r) => r.selector);
    expect(unprefixed).toEqual([]);
  });

  it.each([
    [".rc", "none"],
    [".rc input", "text"],
    [":root.no-select", "none"],
    ["body.is-resizing", "none"],
  ])("%s comes out with -webkit-user-select: %s", (selector, value) => {
    const found = bySelector(selector).map((r) => declarations(r).get("-webkit-user-select"));
    expect(found).toContain(value);
  });

  // The class vocabulary the pages apply: each rule keeps the look the pages count on.
  it.each([
    [".datepop", "position", "fixed"],
    [".datepop", "z-index", "60"],
    [".datepop", "border-radius", "var(--radius-lg)"],
    [".datepop", "box-shadow", "var(--shadow-lg)"],
    [".dp-day.sel", "background", "var(--accent-soft)"],
    [".dp-day.sel", "border", "1.5px solid var(--accent)"],
    [".tip2", "z-index", "25"],
    [".tip2", "border-radius", "12px"],
    [".tip2", "background", "var(--ink)"],
    [".tip2", "color", "var(--bg)"],
    [".cb svg", "width", "13px"],
    [".cb svg", "stroke-width", "2.6"],
    [":is(.focus, .habits) > .head", "container-type", "inline-size"],
    [".head .btn > .lbl", "display", "none"],
    [".sk-page > .head .head-title", "flex-shrink", "0"],
  ])("%s has %s: %s", (selector, prop, value) => {
    const found = bySelector(selector).map((r) => declarations(r).get(prop));
    expect(found).toContain(value);
  });
});
