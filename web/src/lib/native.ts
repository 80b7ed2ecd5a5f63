// True inside the desktop web view: the IPC bridge object is on the window. Outside it
// (an ordinary browser during development) the services return their defaults.
export function detectNative(): boolean {
  return typeof window !== "undefined" && typeof (window as { __PLAVO__?: unknown }).__PLAVO__ === "object";
}

export const isNative: boolean = detectNative();
