import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
// The account block has its own tests; here it only holds its place in the column.
vi.mock("./AccountSettings", () => ({
  AccountSettings: () => (
    <section aria-labelledby="acc-h"><h2 id="acc-h">Аккаунт и синхронизация</h2></section>
  ),
}));
const { SettingsPage } = await import("./SettingsPage");
const { useAppStore } = await import("../../lib/store");
import type { CoreInfo } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const INFO: CoreInfo = { schemaVersion: 9, dbPath: "/home/u/.local/share/plavo/plavo.db", dbBytes: 2048, records: 21, deviceNode: "node-7f3a" };

let stored: Record<string, string>;
let refuse: Record<string, string>;
let writeText: ReturnType<typeof vi.fn>;
let restoreMedia: () => void = () => {};

function narrowWindow(narrow: boolean) {
  const original = window.matchMedia;
  window.matchMedia = ((q: string) => ({ matches: narrow && q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
  restoreMedia = () => {
    window.matchMedia = original;
  };
}

beforeEach(() => {
  fake.reset();
  stored = {};
  refuse = {};
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  useAppStore.setState({ theme: "light", font: "hand", noteLines: false });
  fake.answer = (cmd, args) => {
    if (refuse[cmd]) throw { message: refuse[cmd] };
    switch (cmd) {
      case "plugin:app|version": return "1.4.0";
      case "settings_get": return stored[String(args.key)] ?? null;
      case "core_info": return INFO;
      case "autostart": return { supported: true, on: false };
      default: return null;
    }
  };
});
afterEach(() => restoreMedia());

async function mount(narrow = false) {
  narrowWindow(narrow);
  render(<SettingsPage />);
  await settle();
}
const devBlock = () => screen.getByRole("region", { name: "Режим разработчика" });
const devSwitch = () => screen.getByRole("switch", { name: "Показывать техническую информацию" });

describe("page", () => {
  it("lays out the blocks in their order under the title", async () => {
    await mount();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Настройки");
    expect(screen.getAllByRole("region").map((r) => r.querySelector("h2")?.textContent)).toEqual([
      "Внешний вид", "Уведомления", "Аккаунт и синхронизация", "Резервные копии", "Обновления", "Режим разработчика",
    ]);
  });

  it.each([
    ["wide", false, "версия 1.4.0"],
    ["narrow", true, "1.4.0"],
  ])("shows the version in the %s header", async (_, narrow, text) => {
    await mount(narrow);
    expect(document.querySelector(".ver-pill")?.textContent).toBe(text);
  });
});

describe("appearance", () => {
  it.each<[string, () => void, string, string, Partial<ReturnType<typeof useAppStore.getState>>]>([
    ["the dark theme", () => fireEvent.click(within(screen.getByRole("group", { name: "Тема" })).getByRole("button", { name: "Тёмная" })), "appearance.theme", "dark", { theme: "dark" }],
    ["the Inter font", () => fireEvent.click(within(screen.getByRole("group", { name: "Шрифт" })).getByRole("button", { name: "Только Inter" })), "appearance.font", "inter", { font: "inter" }],
    ["ruled cards", () => fireEvent.click(screen.getByRole("switch", { name: "Линии в карточках, как в тетради" })), "appearance.noteLines", "on", { noteLines: true }],
  ])("%s goes to the store and is saved", async (_, act_, key, value, store) => {
    await mount();
    act_();
    await settle();
    expect(useAppStore.getState()).toMatchObject(store);
    expect(sent("settings_set")).toEqual([{ key, value }]);
  });

  it("shows the store's values", async () => {
    useAppStore.setState({ theme: "dark", font: "inter", noteLines: true });
    await mount();
    expect(within(screen.getByRole("group", { name: "Тема" })).getByRole("button", { name: "Тёмная" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(screen.getByRole("group", { name: "Шрифт" })).getByRole("button", { name: "Только Inter" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("switch", { name: "Линии в карточках, как в тетради" }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("developer mode", () => {
  it("is off without the setting and reads nothing of the core", async () => {
    await mount();
    expect(devSwitch().getAttribute("aria-checked")).toBe("false");
    expect(sent("core_info")).toHaveLength(0);
    expect(devBlock().querySelector(".dev")).toBeNull();
  });

  it("shows the core's facts when the setting is on", async () => {
    stored["settings.developer"] = "on";
    await mount();
    const rows = Array.from(devBlock().querySelectorAll(".dev-row")).map((r) => [r.querySelector(".key")?.textContent, r.querySelector(".val")?.textContent]);
    expect(rows).toEqual([
      ["Версия схемы базы", "v9"],
      ["Файл базы", INFO.dbPath],
      ["Размер базы", "2 КБ · 21 запись"],
      ["Идентификатор устройства", "node-7f3a"],
    ]);
    expect(within(devBlock()).queryByRole("button", { name: "Скопировать: Размер базы" })).toBeNull();
  });

  it("writes the switch and reads the facts each time it turns on", async () => {
    await mount();
    fireEvent.click(devSwitch());
    await settle();
    fireEvent.click(devSwitch());
    await settle();
    fireEvent.click(devSwitch());
    await settle();
    expect(sent("settings_set")).toEqual([
      { key: "settings.developer", value: "on" },
      { key: "settings.developer", value: "off" },
      { key: "settings.developer", value: "on" },
    ]);
    expect(sent("core_info")).toHaveLength(2);
  });

  it("keeps the rows it had when a later read fails", async () => {
    stored["settings.developer"] = "on";
    await mount();
    fireEvent.click(devSwitch());
    await settle();
    refuse.core_info = "база закрыта";
    fireEvent.click(devSwitch());
    await settle();
    expect(devBlock().querySelectorAll(".dev-row")).toHaveLength(4);
  });

  it.each([
    ["Файл базы", INFO.dbPath, "Путь к базе: скопировано"],
    ["Версия схемы базы", "v9", "Версия схемы: скопировано"],
    ["Идентификатор устройства", "node-7f3a", "Идентификатор устройства: скопировано"],
  ])("copies «%s» and says so", async (label, value, status) => {
    stored["settings.developer"] = "on";
    await mount();
    fireEvent.click(within(devBlock()).getByRole("button", { name: `Скопировать: ${label}` }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(value);
    expect(within(devBlock()).getByText(status)).toBeTruthy();
  });

  it("says nothing when the clipboard refuses", async () => {
    stored["settings.developer"] = "on";
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    await mount();
    fireEvent.click(within(devBlock()).getByRole("button", { name: "Скопировать: Файл базы" }));
    await settle();
    expect(within(devBlock()).queryByText(/скопировано$/)).toBeNull();
  });

  it("opens the data folder in wide layout and shows a refusal under the block", async () => {
    stored["settings.developer"] = "on";
    refuse.open_data_folder = "файловый менеджер не найден";
    await mount();
    fireEvent.click(within(devBlock()).getByRole("button", { name: "Открыть папку" }));
    await settle();
    expect(sent("open_data_folder")).toHaveLength(1);
    expect(within(devBlock()).getByText("файловый менеджер не найден").parentElement?.className).toBe("st-line bad");
  });

  it("offers no folder button in narrow layout", async () => {
    stored["settings.developer"] = "on";
    await mount(true);
    expect(devBlock().querySelectorAll(".dev-row")).toHaveLength(4);
    expect(within(devBlock()).queryByRole("button", { name: "Открыть папку" })).toBeNull();
  });
});
