// @vitest-environment node
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const read = (name: string) => readFileSync(path.join(__dirname, "..", name), "utf8");

describe.each([
  ["index.html", "Plavo"],
  ["tray.html", "Plavo"],
  ["mini.html", "Plavo — Фокус"],
])("%s", (page, title) => {
  const html = read(page);

  it("starts light, Russian and handwritten with its title", () => {
    expect(html).toContain('<html lang="ru" data-theme="light" data-font="hand">');
    expect(html).toContain(`<title>${title}</title>`);
  });

  it("runs the boot script first and carries no inline script", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts[0][1]).toContain('src="/boot.js"');
    expect(scripts.every(([, attrs, body]) => /\bsrc=/.test(attrs) && body.trim() === "")).toBe(true);
    expect(html.indexOf("/boot.js")).toBeLessThan(html.indexOf('type="module"'));
  });

  it("marks every inline style with the nonce placeholder", () => {
    const styles = [...html.matchAll(/<style\b([^>]*)>/g)];
    expect(styles.every(([, attrs]) => attrs.includes('nonce="__PLAVO_NONCE__"'))).toBe(true);
    if (page !== "index.html") expect(styles).toHaveLength(0);
  });
});

describe("main page", () => {
  const html = read("index.html");
  it("fixes the layer order before any sheet and paints the boot screen from its own rules", () => {
    expect(html).toContain("@layer properties, theme, base, excalidraw, components, utilities;");
    expect(html.indexOf("@layer properties")).toBeLessThan(html.indexOf("/boot.js"));
    expect(html).toMatch(/html\[data-theme="dark"\] #boot \{ background: #1c1d1f; color: #8f8d87; \}/);
    expect(html).toContain('<div id="boot" aria-hidden="true">');
    expect(html).toContain('<div id="root"></div>');
  });
});

describe("boot script", () => {
  const source = read("public/boot.js");
  const run = (stored: string | null | Error) => {
    const root = { attrs: { "data-theme": "light" } as Record<string, string>, setAttribute(k: string, v: string) { this.attrs[k] = v; } };
    const storage = {
      getItem() {
        if (stored instanceof Error) throw stored;
        return stored;
      },
    };
    new Function("window", "document", source)({ localStorage: storage }, { documentElement: root });
    return root.attrs["data-theme"];
  };

  it.each([
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    ["system", "light"],
    [null, "light"],
    [new Error("denied"), "light"],
  ])("stored %s starts %s", (stored, theme) => {
    expect(run(stored)).toBe(theme);
  });
});
