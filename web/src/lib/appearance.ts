// Appearance settings: read and written as text through the settings commands, applied
// to the root element, and the theme remembered locally for the boot script.
import { commands, unwrap } from "./api";
import { isNative } from "./native";

export type Theme = "light" | "dark";
export type Font = "hand" | "inter";
export type Appearance = { theme: Theme; font: Font; noteLines: boolean; focusFacts: boolean };

export const DEFAULT_APPEARANCE: Appearance = { theme: "light", font: "hand", noteLines: false, focusFacts: true };
export const THEME_STORAGE_KEY = "quembly.theme";

// Only the exact texts switch away from the defaults.
export const themeFrom = (value: string | null): Theme => (value === "dark" ? "dark" : "light");

export function appearanceFrom(values: {
  theme: string | null; font: string | null; noteLines: string | null; focusFacts: string | null;
}): Appearance {
  return {
    theme: themeFrom(values.theme),
    font: values.font === "inter" ? "inter" : "hand",
    noteLines: values.noteLines === "on",
    focusFacts: values.focusFacts !== "off",
  };
}

export async function loadAppearance(): Promise<Appearance> {
  if (!isNative) return { ...DEFAULT_APPEARANCE };
  const [theme, font, noteLines, focusFacts] = await Promise.all([
    unwrap(commands.settingsGet("appearance.theme")),
    unwrap(commands.settingsGet("appearance.font")),
    unwrap(commands.settingsGet("appearance.noteLines")),
    unwrap(commands.settingsGet("timeline.focusFacts")),
  ]);
  return appearanceFrom({ theme, font, noteLines, focusFacts });
}

async function save(key: string, value: string): Promise<void> {
  if (!isNative) return;
  await unwrap(commands.settingsSet(key, value));
}

export const saveTheme = (theme: Theme) => save("appearance.theme", theme);
export const saveFont = (font: Font) => save("appearance.font", font);
export const saveNoteLines = (on: boolean) => save("appearance.noteLines", on ? "on" : "off");
export const saveFocusFacts = (on: boolean) => save("timeline.focusFacts", on ? "on" : "off");

// The theme the last start remembered, which the boot script has put on the document: the
// shell starts in it, so that nothing paints light before the settings are read.
export function rememberedTheme(): Theme {
  try {
    return themeFrom(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return "light";
  }
}

// Puts the theme on the document and remembers it for the next boot.
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.setAttribute("data-theme", theme);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Without storage the next start is light until the settings are read.
  }
}

export function applyAppearance(a: Appearance, root: HTMLElement = document.documentElement): void {
  applyTheme(a.theme, root);
  root.setAttribute("data-font", a.font);
  root.setAttribute("data-note-lines", a.noteLines ? "on" : "off");
}

export async function getCoreInfo() {
  if (!isNative) return null;
  return unwrap(commands.coreInfo());
}
