import { afterEach, describe, expect, it } from "vitest";
import { isListDelete, isMenuKey, isOverlayOpen } from "./keys";

// Builds the page for one case: a list row, and an overlay of the given kind (or none).
function page(overlay: string | null): { row: HTMLElement; inside: HTMLElement | null } {
  document.body.innerHTML = `<button id="row">Строка</button>${overlay ?? ""}`;
  return { row: document.getElementById("row")!, inside: document.getElementById("inside") };
}

function del(target: EventTarget): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key: "Delete" });
  Object.defineProperty(e, "target", { value: target });
  return e;
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("a Delete for the list", () => {
  it.each([
    ["no overlay", null, "row", true],
    ["an open menu", `<div role="menu"><div role="menuitem" id="inside">Удалить</div></div>`, "row", false],
    ["from inside an open menu", `<div role="menu"><div role="menuitem" id="inside">Удалить</div></div>`, "inside", false],
    ["an open dialog", `<div role="dialog"><button id="inside">ok</button></div>`, "row", false],
    ["an alert dialog", `<div role="alertdialog"></div>`, "row", false],
    ["a hidden dialog", `<div role="dialog" hidden></div>`, "row", true],
    ["a dialog inside an aria-hidden part", `<div aria-hidden="true"><div role="dialog"></div></div>`, "row", true],
    ["a dialog under display: none", `<div style="display: none"><div role="dialog"></div></div>`, "row", true],
    ["a listbox is no overlay", `<div role="listbox"></div>`, "row", true],
  ])("%s", (_name, overlay, from, deletes) => {
    const { row, inside } = page(overlay);
    const target = from === "row" ? row : inside!;
    expect(isOverlayOpen(target)).toBe(!deletes);
    expect(isListDelete(del(target))).toBe(deletes);
  });

  it("never comes from a text field, and only the Delete key counts", () => {
    document.body.innerHTML = `<input id="field" />`;
    expect(isListDelete(del(document.getElementById("field")!))).toBe(false);
    const backspace = new KeyboardEvent("keydown", { key: "Backspace" });
    Object.defineProperty(backspace, "target", { value: document.body });
    expect(isListDelete(backspace)).toBe(false);
  });
});

describe("the keys that open a row's menu", () => {
  const press = (key: string, mods: Partial<Record<"shiftKey" | "ctrlKey" | "altKey" | "metaKey", boolean>> = {}) =>
    ({ key, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...mods });

  it.each([
    ["the Menu key", press("ContextMenu"), true],
    ["Shift+F10", press("F10", { shiftKey: true }), true],
    ["F10 alone", press("F10"), false],
    ["Ctrl+Shift+F10", press("F10", { shiftKey: true, ctrlKey: true }), false],
    ["Shift+F9", press("F9", { shiftKey: true }), false],
  ])("%s opens it: %s", (_case, e, want) => {
    expect(isMenuKey(e)).toBe(want);
  });
});
