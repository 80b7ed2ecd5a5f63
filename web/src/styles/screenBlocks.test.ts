// @vitest-environment node
// The sizes and looks the screen blocks give their elements, read from the sheets themselves.
import { readFileSync } from "node:fs";
import path from "node:path";
import postcss from "postcss";
import { describe, expect, it } from "vitest";

// Every declaration of a selector in a sheet, later ones winning, as the cascade reads them.
function declared(sheet: string, selector: string): Map<string, string> {
  const found = new Map<string, string>();
  postcss.parse(readFileSync(path.join(__dirname, sheet), "utf8")).walkRules((rule) => {
    if (rule.selectors.includes(selector)) rule.walkDecls((d) => void found.set(d.prop, d.value));
  });
  return found;
}

describe("screen blocks", () => {
  it.each([
    // Roadmap list and canvas
    ["roadmaps.css", ".rl-row", "border-radius", "var(--radius-md)"],
    ["roadmaps.css", ".ms", "border-radius", "var(--radius-lg)"],
    ["roadmaps.css", ".ms", "cursor", "grab"],
    ["roadmaps.css", ".ms-progress", "height", "5px"],
    ["roadmaps.css", ".ms-card", "height", "38px"],
    ["roadmaps.css", ".ms-card", "border-radius", "var(--radius-sm)"],
    ["roadmaps.css", ".ms-card-title", "min-width", "84px"],
    ["roadmaps.css", ".ms-add", "height", "34px"],
    ["roadmaps.css", ".ms-add-field", "font", "400 calc(17px * var(--hs)) var(--font-hand)"],
    ["roadmaps.css", ".ms-link", "width", "16px"],
    ["roadmaps.css", ".ms-link", "border", "2px solid var(--accent)"],
    ["roadmaps.css", ".ms-link", "cursor", "crosshair"],
    ["roadmaps.css", ".rc-minimap", "width", "176px"],
    ["roadmaps.css", ".rc-minimap", "height", "112px"],
    ["roadmaps.css", ".rc-minimap", "border-radius", "var(--radius-md)"],
    ["roadmaps.css", ".rc-minimap .mm-window", "background", "var(--accent-soft)"],
    // Roadmap timeline
    ["roadmaps.css", ".rg-top", "min-height", "52px"],
    ["roadmaps.css", ".rg-header", "height", "46px"],
    ["roadmaps.css", ".rg-cell small", "font-size", "10.5px"],
    ["roadmaps.css", ".rg-mbar", "height", "28px"],
    ["roadmaps.css", ".rg-tbar", "height", "18px"],
    ["roadmaps.css", ".rg-stretch", "width", "8px"],
    ["roadmaps.css", ".rg-stretch", "height", "20px"],
    ["roadmaps.css", ".rg-diamond", "width", "14px"],
    ["roadmaps.css", ".rg-undated", "height", "24px"],
    ["roadmaps.css", ".rg-undated", "border", "1px dashed var(--line-strong)"],
    ["roadmaps.css", ".rg-guide", "border-left", "1.5px dashed var(--accent)"],
    ["roadmaps.css", ".rg-draft-field", "width", "240px"],
    // Sketch catalogue and list
    ["sketches.css", ".sk-grid", "grid-template-columns", "repeat(auto-fill, minmax(240px, 1fr))"],
    ["sketches.css", ".compact .sk-grid", "grid-template-columns", "repeat(2, minmax(0, 1fr))"],
    ["sketches.css", ".sk-card", "border-radius", "20px"],
    ["sketches.css", ".sk-card .sk-thumb", "height", "156px"],
    ["sketches.css", ".sk-thumb .sk-open", "height", "32px"],
    ["sketches.css", ".sk-thumb .sk-open", "background", "var(--ink)"],
    ["sketches.css", ".sk-new", "min-height", "236px"],
    // The fixed columns give way below their widths, so a 900 px window keeps the name column.
    ["sketches.css", ".sk-row", "grid-template-columns", "76px minmax(120px, 1fr) minmax(0, 190px) minmax(0, 150px) minmax(0, 150px) 36px"],
    ["sketches.css", ".sk-row", "min-height", "60px"],
    ["sketches.css", ".sk-row .sk-thumb", "width", "76px"],
    ["sketches.css", ".sk-row .sk-thumb", "height", "46px"],
    ["sketches.css", ".sk-row .sk-thumb", "border-radius", "10px"],
    // Selection circles: 26 px on cards, 22 px on rows, filled accent when picked
    ["notes.css", ".nc .pick", "width", "26px"],
    ["sketches.css", ".sk-check", "width", "26px"],
    ["sketches.css", ".sk-check", "border", "1.5px solid var(--control)"],
    ["sketches.css", ".sk-check.on", "background", "var(--accent)"],
    ["sketches.css", ".sk-row .sk-check", "width", "22px"],
    // Search hits in note cards are ringed in honey
    ["notes.css", ".nc mark", "box-shadow", "0 0 0 1.5px var(--t-honey)"],
    // Sketch editor chrome
    ["sketches.css", ".sk-tools", "top", "18px"],
    ["sketches.css", ".sk-tools", "border-radius", "18px"],
    ["sketches.css", ".sk-tool", "width", "40px"],
    ["sketches.css", ".sk-tools.phone .sk-tool", "height", "46px"],
    ["sketches.css", ".sk-body > .sk-props", "width", "232px"],
    ["sketches.css", ".sk-swatches", "grid-template-columns", "repeat(6, 26px)"],
    ["sketches.css", ".sk-swatch", "width", "26px"],
    ["sketches.css", ".sk-preview", "height", "150px"],
    ["sketches.css", ".sk-preview", "border-radius", "14px"],
    // A selected row: the accent wash with a 1.5 px accent ring at 45 %
    ["screens.css", ".tr.sel", "box-shadow", "0 0 0 1.5px color-mix(in srgb, var(--accent) 45%, transparent)"],
    ["screens.css", ".li.sel", "box-shadow", "0 0 0 1.5px color-mix(in srgb, var(--accent) 45%, transparent)"],
    ["templates.css", ".run-row.sel", "box-shadow", "0 0 0 1.5px color-mix(in srgb, var(--accent) 45%, transparent)"],
    ["notes.css", ".nr.sel", "box-shadow", "0 0 0 1.5px color-mix(in srgb, var(--accent) 45%, transparent)"],
    ["roadmaps.css", ".rg-name.sel", "box-shadow", "inset 0 0 0 1.5px color-mix(in srgb, var(--accent) 45%, transparent)"],
    // A dragged row is lifted and tilted
    ["screens.css", ".tr.is-dragging", "transform", "rotate(-1.2deg)"],
    ["templates.css", ".it.is-dragging", "transform", "rotate(-1.2deg)"],
    ["templates.css", ".li.is-dragging", "box-shadow", "var(--shadow-lg)"],
  ])("%s %s has %s: %s", (sheet, selector, prop, value) => {
    expect(declared(sheet, selector).get(prop)).toBe(value);
  });
});
