// @vitest-environment node
import { describe, expect, it } from "vitest";
import { type EscapeContext, escapeAction, latinRetype } from "./editorKeys";

const press = (key: string, code: string, mods: Partial<{ altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({
  key, code, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...mods,
});

describe("latinRetype", () => {
  it.each([
    { name: "R under a Russian layout selects the rectangle", e: press("к", "KeyR"), field: false, want: "r" },
    { name: "with Shift, the capital", e: press("К", "KeyR", { shiftKey: true }), field: false, want: "R" },
    { name: "Ctrl Z under a Russian layout", e: press("я", "KeyZ", { ctrlKey: true }), field: false, want: "z" },
    { name: "a Latin letter stays as it is", e: press("r", "KeyR"), field: false, want: null },
    { name: "not in a text field", e: press("к", "KeyR"), field: true, want: null },
    { name: "not with Alt", e: press("к", "KeyR", { altKey: true }), field: false, want: null },
    { name: "Ctrl V keeps the paste path", e: press("м", "KeyV", { ctrlKey: true }), field: false, want: null },
    { name: "Cmd C keeps the copy path", e: press("с", "KeyC", { metaKey: true }), field: false, want: null },
    { name: "not a letter key", e: press("ё", "Backquote"), field: false, want: null },
    { name: "a named key on a letter code", e: press("Unidentified", "KeyR"), field: false, want: null },
  ])("$name", ({ e, field, want }) => {
    expect(latinRetype(e, field)).toBe(want);
  });
});

describe("escapeAction", () => {
  const idle: EscapeContext = {
    realPress: true, ownOverlayOpen: false, renaming: false, inField: false,
    selectedCount: 0, tool: "selection", editingText: false, drawing: false,
  };
  it.each([
    { name: "nothing selected with the selection tool", change: {}, want: "close" },
    { name: "an element is selected", change: { selectedCount: 1 }, want: "deselect" },
    { name: "several elements are selected", change: { selectedCount: 3 }, want: "deselect" },
    { name: "another tool is active", change: { tool: "rectangle" }, want: null },
    { name: "another tool with a selection left from it", change: { tool: "arrow", selectedCount: 1 }, want: null },
    { name: "a text is being edited", change: { editingText: true, selectedCount: 1 }, want: null },
    { name: "a shape is being drawn", change: { drawing: true }, want: null },
    { name: "a box selection is running over a selection", change: { drawing: true, selectedCount: 2 }, want: null },
    { name: "the export panel is open", change: { ownOverlayOpen: true, selectedCount: 1 }, want: null },
    { name: "the name is being edited", change: { renaming: true }, want: null },
    { name: "the press comes from a field", change: { inField: true, selectedCount: 1 }, want: null },
    { name: "a sent press, not a real one", change: { realPress: false }, want: null },
  ])("$name", ({ change, want }) => {
    expect(escapeAction({ ...idle, ...change })).toBe(want);
  });
});
