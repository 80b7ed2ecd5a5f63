import { describe, expect, it, vi } from "vitest";
import { listShortcutAction, noteShortcutAction, taskShortcutAction } from "./shortcuts";

const input = document.createElement("input");
const body = document.body;

// A menu item of a menu left open in the document for the rest of the file would block
// every later Delete; so the menu lives detached, and only the target knows it.
function openMenu(): HTMLElement {
  const menu = document.createElement("div");
  menu.setAttribute("role", "menu");
  const item = document.createElement("div");
  item.setAttribute("role", "menuitem");
  menu.append(item);
  return item;
}

function key(k: string, mods: Partial<KeyboardEventInit> = {}, target: EventTarget = body): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key: k, ...mods });
  Object.defineProperty(e, "target", { value: target });
  return e;
}

describe("list shortcuts", () => {
  const h = {
    hasSelection: true, picking: false,
    onNew: vi.fn(), onSearch: vi.fn(), onRename: vi.fn(), onDuplicate: vi.fn(), onDelete: vi.fn(),
  };
  it.each([
    ["Ctrl+F", key("f", { ctrlKey: true }), {}, "onSearch"],
    ["Ctrl+F in a text field", key("f", { ctrlKey: true }, input), {}, "onSearch"],
    ["Meta+D", key("d", { metaKey: true }), {}, "onDuplicate"],
    ["Ctrl+D while picking", key("d", { ctrlKey: true }), { picking: true }, null],
    ["Ctrl+D without selection", key("d", { ctrlKey: true }), { hasSelection: false }, null],
    ["N", key("n"), {}, "onNew"],
    ["Shift+N", key("N", { shiftKey: true }), {}, null],
    ["N in a text field", key("n", {}, input), {}, null],
    ["F2", key("F2"), {}, "onRename"],
    ["F2 while picking", key("F2"), { picking: true }, null],
    ["Delete", key("Delete"), {}, "onDelete"],
    ["Delete without selection", key("Delete"), { hasSelection: false }, null],
    ["Alt+N", key("n", { altKey: true }), {}, null],
    ["Delete inside an open menu", key("Delete", {}, openMenu()), {}, null],
  ])("%s", (_name, e, over, handler) => {
    const handlers = { ...h, ...over };
    const action = listShortcutAction(e, handlers);
    expect(action).toBe(handler ? handlers[handler as keyof typeof h] : null);
  });
});

describe("note and task shortcuts", () => {
  const n = { onDelete: vi.fn(), onPin: vi.fn(), onCopy: vi.fn() };
  const t = { onDelete: vi.fn(), onSchedule: vi.fn() };
  it.each([
    [key("c", { ctrlKey: true }), n.onCopy],
    [key("p"), n.onPin],
    [key("Delete"), n.onDelete],
    [key("p", { ctrlKey: true }), null],
    [key("Delete", {}, input), null],
    [key("c", { ctrlKey: true, altKey: true }), null],
  ])("note %#", (e, action) => {
    expect(noteShortcutAction(e, n)).toBe(action);
  });
  it.each([
    [key("s"), t, t.onSchedule],
    [key("s"), { onDelete: t.onDelete }, null],
    [key("Delete"), t, t.onDelete],
    [key("Delete", { ctrlKey: true }), t, null],
    [key("s", {}, input), t, null],
    [key("Delete", {}, openMenu()), t, null],
  ])("task %#", (e, handlers, action) => {
    expect(taskShortcutAction(e, handlers)).toBe(action ?? null);
  });
});
