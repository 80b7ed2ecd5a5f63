// The tray menu page: two choices, at most one command per showing of the window.
import { commands, type TrayAction } from "../lib/api";
import "../styles/tray.css";

type Action = TrayAction;

export function createTrayMenu(doc: Document, send: (action: Action) => unknown, readTheme: () => Promise<string | null>) {
  let choiceSent = false;

  const choose = (action: Action) => {
    if (choiceSent) return;
    choiceSent = true;
    Promise.resolve()
      .then(() => send(action))
      // The menu closes as it is chosen: the main window is where a refused action shows.
      .catch(() => {});
  };

  const refreshTheme = () =>
    readTheme().then(
      (value) => doc.documentElement.setAttribute("data-theme", value === "dark" ? "dark" : "light"),
      () => {},
    );

  doc.querySelector('[role="menu"]')?.addEventListener("click", (e) => {
    const target = (e.target as Element | null)?.closest("[data-action]");
    const action = target?.getAttribute("data-action");
    if (action === "open" || action === "quit") choose(action);
  });
  const win = doc.defaultView!;
  win.addEventListener("blur", () => choose("dismiss"));
  win.addEventListener("focus", () => {
    choiceSent = false;
    void refreshTheme();
  });
  doc.addEventListener("keydown", (e) => {
    if (e.key === "Escape") choose("dismiss");
  });
  doc.addEventListener("contextmenu", (e) => e.preventDefault());

  return { refreshTheme, isChoiceSent: () => choiceSent };
}

async function readTheme(): Promise<string | null> {
  const r = await commands.settingsGet("appearance.theme");
  if (r.status === "error") throw new Error(r.error.message);
  return r.data;
}

if (typeof document !== "undefined" && document.querySelector('[role="menu"]') && !import.meta.env.VITEST) {
  void createTrayMenu(document, (action) => commands.trayMenu(action), readTheme).refreshTheme();
}
