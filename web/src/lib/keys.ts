// Keyboard helpers: "Ctrl" means Ctrl or Meta; letter shortcuts never act in text fields.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return true;
  return el.isContentEditable || el.getAttribute?.("contenteditable") === "true" || el.getAttribute?.("contenteditable") === "";
}

export const hasCtrl = (e: KeyboardEvent): boolean => e.ctrlKey || e.metaKey;

export const keyIs = (e: KeyboardEvent, letter: string): boolean => e.key.toLowerCase() === letter || e.code === `Key${letter.toUpperCase()}`;
