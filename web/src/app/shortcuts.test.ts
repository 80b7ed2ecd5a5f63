// @vitest-environment node
import { describe, expect, it } from "vitest";
import { visibleSections } from "./sections";
import { type KeyPress, type ShortcutContext, shortcutAction } from "./shortcuts";

const base: KeyPress = {
  key: "", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false,
  editable: false, insideOverlay: false, onControl: false,
};
const ctx: ShortcutContext = { section: "home", visible: visibleSections([], []), canvasOpen: false };
const two: ShortcutContext = { ...ctx, visible: visibleSections([], ["calendar", "tasks", "roadmaps", "habits", "focus", "templates", "notes", "sketches"]) };

describe("shortcutAction", () => {
  it.each([
    { name: "Ctrl+K", press: { key: "k", ctrlKey: true }, want: { kind: "togglePalette" } },
    { name: "Cmd+K in a field", press: { key: "k", metaKey: true, editable: true }, want: { kind: "togglePalette" } },
    { name: "Ctrl+K on a Russian layout", press: { key: "л", code: "KeyK", ctrlKey: true }, want: { kind: "togglePalette" } },
    { name: "Ctrl+Z", press: { key: "z", ctrlKey: true }, want: { kind: "undo" } },
    { name: "Ctrl+Shift+Z", press: { key: "Z", ctrlKey: true, shiftKey: true }, want: { kind: "redo" } },
    { name: "Ctrl+Y", press: { key: "y", ctrlKey: true }, want: { kind: "redo" } },
    { name: "Ctrl+Z in a field undoes in the application", press: { key: "z", ctrlKey: true, editable: true }, want: { kind: "undo" } },
    { name: "Ctrl+Shift+Z in a field redoes", press: { key: "Z", ctrlKey: true, shiftKey: true, editable: true }, want: { kind: "redo" } },
    { name: "Ctrl+Y in a field redoes", press: { key: "y", ctrlKey: true, editable: true }, want: { kind: "redo" } },
    { name: "Ctrl+Z in a field on a Russian layout", press: { key: "я", code: "KeyZ", ctrlKey: true, editable: true }, want: { kind: "undo" } },
    { name: "Ctrl+N", press: { key: "n", ctrlKey: true }, want: { kind: "openPalette" } },
    { name: "Ctrl+N in a field", press: { key: "n", ctrlKey: true, editable: true }, want: null },
    { name: "N", press: { key: "n" }, want: { kind: "quickNote" } },
    { name: "N in a field types", press: { key: "n", editable: true }, want: null },
    { name: "Shift+N", press: { key: "N", shiftKey: true }, want: null },
    { name: "Alt+3", press: { key: "3", code: "Digit3", altKey: true }, want: { kind: "section", id: "calendar" } },
    { name: "Tab", press: { key: "Tab" }, want: { kind: "section", id: "timeline" } },
    { name: "Shift+Tab wraps", press: { key: "Tab", shiftKey: true }, want: { kind: "section", id: "sketches" } },
    { name: "Shift+Tab as WebKitGTK reports it", press: { key: "Unidentified", code: "Tab", shiftKey: true }, want: { kind: "section", id: "sketches" } },
    { name: "an unidentified key elsewhere", press: { key: "Unidentified", code: "KeyQ" }, want: null },
    { name: "Tab inside an overlay", press: { key: "Tab", insideOverlay: true }, want: null },
    { name: "Tab from a button moves the focus", press: { key: "Tab", onControl: true }, want: null },
    { name: "Shift+Tab from a button moves the focus", press: { key: "Unidentified", code: "Tab", shiftKey: true, onControl: true }, want: null },
    { name: "Ctrl+Tab", press: { key: "Tab", ctrlKey: true }, want: null },
    { name: "plain letter", press: { key: "x" }, want: null },
  ])("$name", ({ press, want }) => {
    expect(shortcutAction({ ...base, ...press }, ctx)).toEqual(want);
  });

  it("leaves undo keys and Tab to an open sketch canvas", () => {
    const canvas = { ...ctx, canvasOpen: true };
    expect(shortcutAction({ ...base, key: "z", ctrlKey: true }, canvas)).toBeNull();
    expect(shortcutAction({ ...base, key: "y", ctrlKey: true }, canvas)).toBeNull();
    expect(shortcutAction({ ...base, key: "Tab" }, canvas)).toBeNull();
    expect(shortcutAction({ ...base, key: "k", ctrlKey: true }, canvas)).toEqual({ kind: "togglePalette" });
  });

  it("does nothing for a number without a section", () => {
    expect(shortcutAction({ ...base, key: "3", code: "Digit3", altKey: true }, two)).toBeNull();
    expect(shortcutAction({ ...base, key: "2", code: "Digit2", altKey: true }, two)).toEqual({ kind: "section", id: "timeline" });
  });

  it("ignores N in the sketches section and Tab from settings goes first", () => {
    expect(shortcutAction({ ...base, key: "n" }, { ...ctx, section: "sketches" })).toBeNull();
    expect(shortcutAction({ ...base, key: "Tab" }, { ...ctx, section: "settings" })).toEqual({ kind: "section", id: "home" });
  });
});
