import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { UpdateNotice, UpdateSettings } = await import("./UpdateSettings");
import type { UpdateState } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const state = (extra: Partial<UpdateState> = {}): UpdateState => ({
  current: "1.4.0", available: null, notes: null, installable: true, error: null, ...extra,
});

let first: UpdateState | null;
let checked: UpdateState;
let installRefusal: string | null;

beforeEach(() => {
  fake.reset();
  first = null;
  checked = state();
  installRefusal = null;
  fake.answer = (cmd) => {
    switch (cmd) {
      case "update_state": return first;
      case "update_check": return checked;
      case "update_install":
        if (installRefusal) throw { message: installRefusal };
        return null;
      default: return null;
    }
  };
});

async function mount() {
  render(<><UpdateSettings /><UpdateNotice /></>);
  await settle();
}
const block = () => screen.getByRole("region", { name: "Обновления" });
const lines = () => Array.from(block().querySelectorAll(".st-line")).map((l) => [l.textContent, l.classList.contains("bad")]);
const startupCheck = async (s: UpdateState) => {
  fake.emit("update-state", s);
  await settle();
};

describe("Updates block", () => {
  it("waits for a state before naming the version", async () => {
    await mount();
    expect(within(block()).getByText("Проверка обновлений")).toBeTruthy();
    expect(lines()).toEqual([]);
  });

  // The shell's bridge subscribes through a call of its own: an event sent before that call
  // is answered reaches no listener of the page.
  it("shows a start-up check that ended while the block was subscribing", async () => {
    const bridge = (globalThis as unknown as { __PLAVO__: { listen: (...a: unknown[]) => Promise<() => void> } }).__PLAVO__;
    const listen = bridge.listen;
    const pending: Array<() => void> = [];
    bridge.listen = (...a) => new Promise((resolve) => { pending.push(() => resolve(listen(...a))); });
    try {
      await mount();
      first = state();
      await startupCheck(state());
      for (const subscribe of pending) subscribe();
      await settle();
    } finally {
      bridge.listen = listen;
    }
    expect(within(block()).getByText("Установлена версия 1.4.0")).toBeTruthy();
    expect(lines()).toEqual([["Стоит последняя версия", false]]);
  });

  it.each<[string, Partial<UpdateState>, Array<[string, boolean]>, string | null]>([
    ["up to date", {}, [["Стоит последняя версия", false]], null],
    ["an update with notes", { available: "1.5.0", notes: "Быстрее" }, [["Доступна версия 1.5.0: Быстрее", false]], "Обновить и перезапустить"],
    ["an update without notes, not installable", { available: "1.5.0", installable: false }, [["Доступна версия 1.5.0", false]], "Скачать на сайте"],
    ["a failed check", { error: "сервер не отвечает" }, [["Не удалось проверить: сервер не отвечает", true]], null],
    [
      "an update and an error",
      { available: "1.5.0", error: "подпись не сошлась" },
      [["Доступна версия 1.5.0", false], ["Не удалось проверить: подпись не сошлась", true]],
      "Обновить и перезапустить",
    ],
  ])("%s", async (_, extra, expected, installLabel) => {
    first = state(extra);
    await mount();
    expect(within(block()).getByText("Установлена версия 1.4.0")).toBeTruthy();
    expect(lines()).toEqual(expected);
    const primary = block().querySelector(".btn-primary");
    expect(primary?.textContent ?? null).toBe(installLabel);
  });

  it("says in a build without an update host, as a plain note and not a failure, how it is updated", async () => {
    const notSetUp = "обновления в этой сборке не настроены — новую версию ставят так же, как поставили эту";
    await mount();
    await startupCheck(state({ installable: false, error: notSetUp }));
    expect(within(block()).getByText("Установлена версия 1.4.0")).toBeTruthy();
    expect(lines()).toEqual([["Обновления в этой сборке не настроены — новую версию ставят так же, как поставили эту", false]]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("checks on request and shows the answer", async () => {
    await mount();
    let answer: (s: UpdateState) => void = () => {};
    fake.answer = (cmd) => (cmd === "update_check" ? new Promise((r) => { answer = r; }) : null);
    fireEvent.click(within(block()).getByRole("button", { name: "Проверить" }));
    await settle();
    const button = within(block()).getByRole("button", { name: "Проверяем…" });
    expect(button).toHaveProperty("disabled", true);
    answer(state({ available: "1.5.0" }));
    await settle();
    expect(within(block()).getByRole("button", { name: "Проверить" })).toHaveProperty("disabled", false);
    expect(lines()).toEqual([["Доступна версия 1.5.0", false]]);
  });

  it("shows a refused install", async () => {
    first = state({ available: "1.5.0" });
    installRefusal = "нет места на диске";
    await mount();
    fireEvent.click(within(block()).getByRole("button", { name: "Обновить и перезапустить" }));
    await settle();
    expect(sent("update_install")).toHaveLength(1);
    expect(lines()).toContainEqual(["Не удалось обновить: нет места на диске", true]);
    expect(within(block()).getByRole("button", { name: "Обновить и перезапустить" })).toHaveProperty("disabled", false);
  });
});

describe("UpdateNotice", () => {
  it("opens when the start-up check finds an update after the page asked", async () => {
    await mount();
    expect(screen.queryByRole("dialog")).toBeNull();
    await startupCheck(state({ available: "1.5.0", notes: "Новый календарь" }));
    const notice = screen.getByRole("dialog", { name: "Доступна версия 1.5.0" });
    expect(Array.from(notice.querySelectorAll(".dlg-b > p")).map((p) => p.textContent)).toEqual([
      "Новый календарь",
      "Обновление скачается и установится, приложение перезапустится. Данные останутся на месте.",
    ]);
    expect(within(notice).getByRole("button", { name: "Обновить" })).toBeTruthy();
  });

  it("raises nothing for an update found by a later manual check", async () => {
    first = state();
    await mount();
    checked = state({ available: "1.5.0" });
    fireEvent.click(within(block()).getByRole("button", { name: "Проверить" }));
    await settle();
    await startupCheck(state({ available: "1.5.0" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(lines()).toEqual([["Доступна версия 1.5.0", false]]);
  });

  it("stays closed after «Позже» while the block still offers the update", async () => {
    first = state({ available: "1.5.0" });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Позже" }));
    await settle();
    await startupCheck(state({ available: "1.5.0" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(block()).getByRole("button", { name: "Обновить и перезапустить" })).toBeTruthy();
  });

  it("sends to the site when the update cannot be installed here, and shows a refusal", async () => {
    first = state({ available: "1.5.0", installable: false });
    installRefusal = "браузер не открылся";
    await mount();
    const notice = screen.getByRole("dialog");
    expect(within(notice).getByText("Новую версию можно скачать на сайте и поставить поверх нынешней — данные останутся на месте.")).toBeTruthy();
    fireEvent.click(within(notice).getByRole("button", { name: "Открыть сайт" }));
    await settle();
    expect(within(notice).getByText("Не удалось обновить: браузер не открылся")).toBeTruthy();
  });
});
