// Where the editor's attach and export panels open: 8 px below the top of the editor body,
// their right edge under the right edge of the button that opened them, and never closer
// than 8 px to the body's right edge.
export const PANEL_GAP = 8;

export function panelPlace(bodyRight: number, buttonRight: number): { top: number; right: number } {
  return { top: PANEL_GAP, right: Math.max(PANEL_GAP, Math.round(bodyRight - buttonRight)) };
}
