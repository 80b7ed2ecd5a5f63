// The current window, for the main window's own title bar and the mini window's drag.
import { invoke } from "./api";
import { isNative } from "./native";

export type AppWindow = {
  label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  startDragging(): Promise<void>;
  // Resolves with the unsubscribe function.
  onResized(handler: () => void): Promise<() => void>;
};

type Bridge = { label?: string; listen?: (event: string, cb: (e: unknown) => void) => Promise<() => void> };

function bridge(): Bridge | undefined {
  return (globalThis as { __PLAVO__?: Bridge }).__PLAVO__;
}

const windowCommand = (name: string) => () => invoke(`plugin:window|${name}`, {}).then(() => undefined);

export function getCurrentWindow(): AppWindow {
  return {
    label: bridge()?.label ?? "main",
    minimize: windowCommand("minimize"),
    toggleMaximize: windowCommand("toggle_maximize"),
    close: windowCommand("close"),
    startDragging: windowCommand("start_dragging"),
    isMaximized: () => (isNative ? invoke("plugin:window|is_maximized", {}).then(Boolean) : Promise.resolve(false)),
    onResized: (handler) => {
      const listen = bridge()?.listen;
      if (!isNative || !listen) return Promise.resolve(() => {});
      return listen("window-resized", () => handler());
    },
  };
}
