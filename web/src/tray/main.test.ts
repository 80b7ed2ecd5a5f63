import { readFileSync } from "node:fs";
import path from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createTrayMenu } from "./main";

const page = readFileSync(path.join(__dirname, "../../tray.html"), "utf8");
const body = page.slice(page.indexOf("<body>") + 6, page.indexOf("</body>"));

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup(theme: () => Promise<string | null> = async () => null) {
  document.body.innerHTML = body;
  document.documentElement.setAttribute("data-theme", "light");
  const send = vi.fn();
  const menu = createTrayMenu(document, send, theme);
  return { send, menu };
}

function click(action: string) {
  const item = document.querySelector(`[data-action="${action}"] span`) as HTMLElement;
  item.click();
}

describe("tray menu", () => {
  beforeEach(() => {
    window.dispatchEvent(new Event("focus"));
  });

  it("shows the two choices", () => {
    setup();
    const items = [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent?.trim());
    expect(items).toEqual(["Открыть Plavo", "Выйти"]);
    expect(document.querySelector('[role="separator"]')).not.toBeNull();
  });

  it("quit sends one command even though the window then loses focus", async () => {
    const { send } = setup();
    click("quit");
    window.dispatchEvent(new Event("blur"));
    await settle();
    expect(send.mock.calls).toEqual([["quit"]]);
  });

  it("Escape twice sends one dismiss; after the next showing open is accepted", async () => {
    const { send } = setup();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    window.dispatchEvent(new Event("focus"));
    click("open");
    await settle();
    expect(send.mock.calls).toEqual([["dismiss"], ["open"]]);
  });

  it("clicks on the separator or the padding do nothing", async () => {
    const { send } = setup();
    (document.querySelector('[role="separator"]') as HTMLElement).click();
    (document.querySelector('[role="menu"]') as HTMLElement).click();
    await settle();
    expect(send).not.toHaveBeenCalled();
  });

  it("each showing reads the theme again", async () => {
    let stored: string | null = null;
    const read = vi.fn(async () => stored);
    setup(read);
    stored = "dark";
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("suppresses the context menu", () => {
    setup();
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector('[data-action="open"]')!.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });

  it.each([
    ["dark", "dark"],
    ["Dark", "light"],
    [null, "light"],
  ])("theme %s shows %s; a failed read keeps the current one", async (stored, shown) => {
    const { menu } = setup(async () => stored);
    await menu.refreshTheme();
    expect(document.documentElement.dataset.theme).toBe(shown);
    const failing = createTrayMenu(document, vi.fn(), () => Promise.reject(new Error("x")));
    await failing.refreshTheme();
    expect(document.documentElement.dataset.theme).toBe(shown);
  });
});
