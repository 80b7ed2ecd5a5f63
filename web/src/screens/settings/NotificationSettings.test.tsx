import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { NotificationSettings } = await import("./NotificationSettings");
import type { AutostartState } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

let stored: Record<string, string>;
let autostart: AutostartState;
let refuse: Record<string, string>;

beforeEach(() => {
  fake.reset();
  stored = {};
  autostart = { supported: true, on: false };
  refuse = {};
  fake.answer = (cmd, args) => {
    if (refuse[cmd]) throw { message: refuse[cmd] };
    switch (cmd) {
      case "settings_get": return stored[String(args.key)] ?? null;
      case "settings_set":
        stored[String(args.key)] = String(args.value);
        return null;
      case "autostart": return autostart;
      case "autostart_set":
        autostart = { supported: true, on: Boolean(args.on) };
        return null;
      default: return null;
    }
  };
});

async function mount() {
  render(<NotificationSettings />);
  await settle();
}
const toggle = (name: string) => screen.getByRole("switch", { name });
const pressed = (group: string) =>
  within(screen.getByRole("group", { name: group })).getAllByRole("button").filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent);
const time = () => screen.getByLabelText("Время сводки дня") as HTMLInputElement;
const hint = (label: string) => screen.getByText(label).parentElement?.querySelector(".hint")?.textContent;

describe("reading", () => {
  it("shows the defaults when nothing is stored", async () => {
    await mount();
    expect(["Идущий Фокус", "Начало задач на Timeline", "Сводка дня"].map((n) => toggle(n).getAttribute("aria-checked"))).toEqual(["true", "true", "true"]);
    expect(pressed("За сколько минут")).toEqual(["5"]);
    expect(time().value).toBe("09:00");
    expect(hint("Идущий Фокус")).toBe("Окошко с временем, пока приложение свёрнуто");
    expect(toggle("Запускать вместе с системой").getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByRole("group", { name: "Проверять в фоне" })).toBeNull();
  });

  it("reads the keys in their order", async () => {
    await mount();
    expect(sent("settings_get").map((a) => a.key)).toEqual([
      "notify.focus", "notify.starts", "notify.lead", "notify.summary", "notify.summaryAt", "notify.background",
    ]);
    expect(sent("autostart")).toHaveLength(1);
  });

  it("falls back from a lead of 7 and a time of 9:00", async () => {
    stored = { "notify.lead": "7", "notify.summaryAt": "9:00" };
    await mount();
    expect(pressed("За сколько минут")).toEqual(["5"]);
    expect(time().value).toBe("09:00");
  });

  it("takes a read that fails as absent", async () => {
    stored = { "notify.focus": "off" };
    refuse.settings_get = "база занята";
    await mount();
    expect(toggle("Идущий Фокус").getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["starts off hides the lead", { "notify.starts": "off" }, "За сколько минут"],
    ["summary off hides the time", { "notify.summary": "off" }, "Во сколько"],
  ])("%s", async (_, values, row) => {
    stored = values;
    await mount();
    expect(screen.queryByText(row)).toBeNull();
  });

  it("follows a change of the settings made elsewhere", async () => {
    await mount();
    stored["notify.focus"] = "off";
    fake.emit("core-changed", { kinds: ["settings"] });
    await settle();
    expect(toggle("Идущий Фокус").getAttribute("aria-checked")).toBe("false");
  });
});

describe("writing", () => {
  it.each<[string, () => void, string, string]>([
    ["the focus switch", () => fireEvent.click(toggle("Идущий Фокус")), "notify.focus", "off"],
    ["the starts switch", () => fireEvent.click(toggle("Начало задач на Timeline")), "notify.starts", "off"],
    ["a lead option", () => fireEvent.click(screen.getByRole("button", { name: "За 15 минут" })), "notify.lead", "15"],
    ["the immediate lead", () => fireEvent.click(screen.getByRole("button", { name: "В момент начала" })), "notify.lead", "0"],
    ["the summary switch", () => fireEvent.click(toggle("Сводка дня")), "notify.summary", "off"],
    ["a time of day", () => fireEvent.change(time(), { target: { value: "21:30" } }), "notify.summaryAt", "21:30"],
  ])("%s writes %s", async (_, act_, key, value) => {
    await mount();
    act_();
    await settle();
    expect(sent("settings_set")).toEqual([{ key, value }]);
  });

  it("shows a switch's new value before the core answers", async () => {
    await mount();
    fake.answer = () => new Promise(() => {});
    fireEvent.click(toggle("Сводка дня"));
    expect(toggle("Сводка дня").getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByLabelText("Время сводки дня")).toBeNull();
  });

  it("writes nothing for an emptied time field and shows the last good time", async () => {
    stored = { "notify.summaryAt": "07:15" };
    await mount();
    fireEvent.change(time(), { target: { value: "" } });
    await settle();
    expect(sent("settings_set")).toEqual([]);
    expect(time().value).toBe("07:15");
  });
});

describe("starting with the system", () => {
  it("turns autostart on through its own command", async () => {
    await mount();
    fireEvent.click(toggle("Запускать вместе с системой"));
    await settle();
    expect(sent("autostart_set")).toEqual([{ on: true }]);
    expect(sent("settings_set")).toEqual([]);
    expect(toggle("Запускать вместе с системой").getAttribute("aria-checked")).toBe("true");
  });

  it("puts the switch back and shows the message when autostart refuses", async () => {
    refuse.autostart_set = "не удалось записать файл автозапуска";
    await mount();
    fireEvent.click(toggle("Запускать вместе с системой"));
    await settle();
    expect(toggle("Запускать вместе с системой").getAttribute("aria-checked")).toBe("false");
    const line = screen.getByText("не удалось записать файл автозапуска");
    expect(line.parentElement?.className).toBe("st-line bad");
  });

  it("shows the phone rows where autostart is not supported", async () => {
    autostart = { supported: false, on: false };
    await mount();
    expect(screen.queryByRole("switch", { name: "Запускать вместе с системой" })).toBeNull();
    expect(hint("Идущий Фокус")).toBe("Время в шторке уведомлений");
    expect(pressed("Проверять в фоне")).toEqual(["30 мин"]);
    expect(screen.getByText("Если напоминания опаздывают, разрешите приложению работать без ограничений батареи в настройках телефона.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Выкл" }));
    await settle();
    expect(sent("settings_set")).toEqual([{ key: "notify.background", value: "off" }]);
  });

  it("drops the battery advice on a phone when no reminder is on", async () => {
    autostart = { supported: false, on: false };
    stored = { "notify.starts": "off", "notify.summary": "off" };
    await mount();
    expect(screen.queryByText(/^Если напоминания опаздывают/)).toBeNull();
  });
});
