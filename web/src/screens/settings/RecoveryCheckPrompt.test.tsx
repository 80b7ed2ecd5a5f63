import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { RecoveryCheckPrompt } = await import("./RecoveryCheckPrompt");
import type { BackupStatus } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

let status: BackupStatus;
let verifyAnswer: boolean;
let refuse: Record<string, string>;

beforeEach(() => {
  fake.reset();
  status = { hasKey: true, keyOnDevice: true, lastBackupAt: null, wordsCheckedAt: 0, checkDue: true };
  verifyAnswer = true;
  refuse = {};
  fake.answer = (cmd) => {
    if (refuse[cmd]) throw { message: refuse[cmd] };
    if (cmd === "backup_status") return { ...status };
    if (cmd === "backup_words_verify") return verifyAnswer;
    return null;
  };
});

async function mount() {
  render(<RecoveryCheckPrompt />);
  await settle();
}
const click = async (name: string) => {
  fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name }));
  await settle();
};
// The core says the check is due again: the prompt must stay quiet all the same.
const changeSettings = async () => {
  fake.emit("core-changed", { kinds: ["settings"] });
  await settle();
};

describe("RecoveryCheckPrompt", () => {
  it("stays hidden while no check is due", async () => {
    status = { ...status, checkDue: false };
    await mount();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("asks as soon as a change of the settings makes the check due", async () => {
    status = { ...status, checkDue: false };
    await mount();
    expect(screen.queryByRole("dialog")).toBeNull();
    status = { ...status, checkDue: true };
    await changeSettings();
    expect(screen.getByRole("dialog", { name: "Проверьте слова восстановления" })).toBeTruthy();
  });

  it("asks once the status says the check is due", async () => {
    await mount();
    const box = screen.getByRole("dialog", { name: "Проверьте слова восстановления" });
    expect(within(box).getByText("Прошло полгода с последней проверки. Убедитесь, что бумажка с 12 словами на месте: введите их все.")).toBeTruthy();
    expect(within(box).getByText("Если бумажка потерялась, смените слова в Настройках, пока это устройство работает.")).toBeTruthy();
  });

  const later: Array<[string, () => void, boolean]> = [
    ["«Позже»", () => fireEvent.click(screen.getByRole("button", { name: "Позже" })), false],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape", code: "Escape" }), false],
    ["«Позже» with a failing snooze", () => fireEvent.click(screen.getByRole("button", { name: "Позже" })), true],
  ];
  it.each(later)("snoozes and stays closed after %s", async (_, press, failing) => {
    if (failing) refuse.backup_check_snooze = "хранилище недоступно";
    await mount();
    const reads = sent("backup_status").length;
    press();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_check_snooze")).toHaveLength(1);
    expect(sent("backup_status").length).toBe(reads + 1);
    await changeSettings();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("refuses wrong words with the way to change them", async () => {
    verifyAnswer = false;
    await mount();
    await click("Проверить");
    const box = screen.getByRole("dialog", { name: "Проверить слова" });
    expect(within(box).getByText("Введите все 12 слов с бумажки.")).toBeTruthy();
    fireEvent.change(within(box).getByRole("textbox", { name: "Слово 12" }), { target: { value: "дождь" } });
    await click("Проверить");
    expect(sent("backup_words_verify")).toEqual([{ words: `${" ".repeat(11)}дождь` }]);
    expect(within(box).getByRole("alert").textContent).toBe(
      "Слова не подходят. Если бумажка потерялась, смените слова в Настройках → Резервные копии.",
    );
    expect(sent("backup_check_snooze")).toHaveLength(0);
  });

  it("closes for good after words that match, without a snooze", async () => {
    await mount();
    await click("Проверить");
    await click("Проверить");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_check_snooze")).toHaveLength(0);
    await changeSettings();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("counts closing the words dialog as later", async () => {
    await mount();
    await click("Проверить");
    await click("Отмена");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_check_snooze")).toHaveLength(1);
  });
});
