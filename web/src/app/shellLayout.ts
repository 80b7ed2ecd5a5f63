// The geometry of the shell: which layout the window gets, the swipe of the navigation
// drawer, the rail slide and the height the on-screen keyboard hides. Free of the DOM so
// each rule can be checked case by case; the components feed it measured numbers.

export interface ShellFlags {
  compact: boolean;
  touch: boolean;
  // The sidebar is the narrow column of icons.
  rail: boolean;
  // The user may toggle the rail himself: only with a fine pointer in the wide layout.
  railButton: boolean;
}

export function shellFlags(compact: boolean, touch: boolean, railWanted: boolean): ShellFlags {
  return { compact, touch, rail: !compact && (touch || railWanted), railButton: !compact && !touch };
}

export function shellClass(flags: ShellFlags): string {
  const cls = ["app-win"];
  if (flags.compact) cls.push("compact");
  if (flags.touch) cls.push("touch");
  if (flags.rail) cls.push("rail");
  return cls.join(" ");
}

export const RAIL_SLIDE_MS = 240;
export const RAIL_W = 68;
export const SIDEBAR_W = 248;

// While the sidebar column animates, the page keeps the width it will have at the end (or
// its current one, when that is wider), so its content does not reflow on every frame.
export function slidingPageWidth(currentWidth: number, windowWidth: number, targetColumn: number): number {
  return Math.max(currentWidth, windowWidth - targetColumn);
}

// A "--name: 68px" style token as a number; the fallback when it is missing or not in px.
export function pxToken(value: string, fallback: number): number {
  const m = /^\s*(-?\d+(?:\.\d+)?)px\s*$/.exec(value);
  return m ? Number(m[1]) : fallback;
}

// The on-screen keyboard: the part of the window the visual viewport does not cover. Small
// differences are browser chrome, not a keyboard.
export const KEYBOARD_MIN_PX = 80;

export function keyboardInset(innerHeight: number, viewportHeight: number, viewportTop: number): number | null {
  const hidden = innerHeight - viewportHeight - viewportTop;
  return hidden > KEYBOARD_MIN_PX ? Math.round(hidden) : null;
}

// The drawer gesture. A press becomes a horizontal drag once it has travelled 8 px more
// sideways than up or down; a mostly vertical press is left to the page's scrolling.
export const DRAWER_EDGE_PX = 18;
export const DRAWER_SLOP_PX = 8;
export const DRAWER_OPEN_SHARE = 0.3;
export const DRAWER_KEEP_SHARE = 0.7;

// "edge": a swipe from the left edge of the closed drawer; "panel": a drag of the open one.
export type DrawerOrigin = "edge" | "panel";

export interface DrawerGesture {
  origin: DrawerOrigin;
  x0: number;
  y0: number;
  phase: "pending" | "horizontal" | "abandoned";
}

export function startDrawerGesture(origin: DrawerOrigin, x: number, y: number): DrawerGesture {
  return { origin, x0: x, y0: y, phase: "pending" };
}

export function moveDrawerGesture(g: DrawerGesture, x: number, y: number): DrawerGesture {
  if (g.phase !== "pending") return g;
  const dx = Math.abs(x - g.x0);
  const dy = Math.abs(y - g.y0);
  if (dx < DRAWER_SLOP_PX && dy < DRAWER_SLOP_PX) return g;
  return { ...g, phase: dx > dy ? "horizontal" : "abandoned" };
}

// How much of the panel shows while the finger drags it, 0 .. panel width.
export function drawerShown(g: DrawerGesture, x: number, panelWidth: number): number {
  const travel = x - g.x0;
  const shown = g.origin === "edge" ? travel : panelWidth + travel;
  return Math.min(panelWidth, Math.max(0, shown));
}

// Whether the drawer is open once the finger lifts.
export function drawerOpenAfter(origin: DrawerOrigin, shown: number, panelWidth: number): boolean {
  if (panelWidth <= 0) return origin === "panel";
  const share = shown / panelWidth;
  return origin === "edge" ? share > DRAWER_OPEN_SHARE : share >= DRAWER_KEEP_SHARE;
}

// The sidebar's extra region (the Timeline's mini month) gives way when the sidebar would
// overflow, and comes back only once there is room for it again with a little to spare,
// so it does not flicker at the boundary.
export interface ExtraRegionSizes {
  // The sidebar's content height and its visible height.
  contentHeight: number;
  visibleHeight: number;
  // The flexible space above the region.
  spacerHeight: number;
  // The region's own height while it is shown.
  regionHeight: number;
}

export interface ExtraRegionState {
  shown: boolean;
  // The height the region had when it was last shown.
  recorded: number;
}

export function nextExtraRegion(state: ExtraRegionState, sizes: ExtraRegionSizes): ExtraRegionState {
  if (state.shown) {
    const recorded = sizes.regionHeight;
    return { shown: sizes.contentHeight - sizes.visibleHeight <= 1, recorded };
  }
  return { shown: sizes.spacerHeight >= state.recorded + 2, recorded: state.recorded };
}
