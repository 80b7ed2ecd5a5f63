// Where the editor's attach and export panels open: 8 px below the top of the editor body,
// their right edge under the right edge of the button that opened them (the body's right
// edge without one), and never closer than 8 px to the window's edges.
import type { FloatAnchor, FloatPlace } from "../../components/floating";

export const PANEL_PLACE: FloatPlace = { placement: "bottom-end", gap: 8 };

// The point is held by the button, so the panel moves with it when the window is resized.
export function panelAnchor(body: Element, button: Element | null): FloatAnchor {
  const top = body.getBoundingClientRect().top;
  const holder = button ?? body;
  return { element: holder, x: holder.getBoundingClientRect().right, y: top };
}
