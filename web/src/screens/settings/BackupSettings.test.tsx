import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { BackupSettings } = await import("./BackupSettings");
const { useAppStore } = await import("../../lib/store");
import type { BackupInfo, BackupStatus } from "../../lib/api";

const settle = () => act(async () => { for (let i = 0; i < 12; i++) await Promise.resolve(); });

const WORDS = ["берёза", "ключ", "лампа", "море", "гора", "лес", "река", "поле", "небо", "луна", "снег", "дождь"];
const CHECK = [3, 7];

// A small backup core: the status, the pending words, what save, pick and restore answer.
let status: BackupStatus;
let pending: string[] | null;
let saveAnswer: string | null;
let pickAnswer: BackupInfo | null;
let verifyAnswer: boolean;
let refuse: Record<string, string>;
let stored: Record<string, string>;

function answer(cmd: string, args: Record<string, unknown>): unknown {
  if (refuse[cmd]) throw { message: refuse[cmd] };
  switch (cmd) {
    case "backup_status": return { ...status };
    case "backup_words_new":
      pending = WORDS;
      return { words: WORDS, check: CHECK };
    case "backup_words_confirm": {
      const checks = args.checks as Array<{ position: number; word: string }>;
      if (!pending) throw { message: "неверные данные: слова устарели: начните заново" };
      const wrong = [...checks].sort((x, y) => x.position - y.position).find((c) => pending![c.position - 1] !== c.word.trim());
      if (wrong) throw { message: `неверные данные: слово ${wrong.position} не совпадает` };
      status = { ...status, hasKey: true, keyOnDevice: true };
      pending = null;
      return null;
    }
    case "backup_words_cancel":
      pending = null;
      return null;
    case "backup_unlock":
      status = { ...status, keyOnDevice: true };
      return null;
    case "backup_words_verify": return verifyAnswer;
    case "backup_save":
      if (saveAnswer !== null) status = { ...status, lastBackupAt: new Date(2025, 2, 5, 9, 7).getTime() };
      return saveAnswer;
    case "backup_pick": return pickAnswer;
    case "backup_restore": return null;
    case "settings_get": return stored[String(args.key)] ?? null;
    default: return null;
  }
}

const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const dialog = () => screen.getByRole("dialog");
const click = async (name: string | RegExp, within_: HTMLElement = document.body) => {
  fireEvent.click(within(within_).getByRole("button", { name }));
  await settle();
};
const section = (name: string) => screen.getByRole("region", { name });

async function mount() {
  render(<BackupSettings />);
  await settle();
}

beforeEach(() => {
  fake.reset();
  fake.answer = answer;
  status = { hasKey: true, keyOnDevice: true, lastBackupAt: null, wordsCheckedAt: null, checkDue: false };
  pending = null;
  saveAnswer = "/home/u/Plavo 2025-03-05 09-07.plavo";
  pickAnswer = null;
  verifyAnswer = true;
  refuse = {};
  stored = {};
});

describe("copies block", () => {
  it.each([
    ["no key yet", { hasKey: false, keyOnDevice: false }, "Копия сохраняет зашифрованный снимок данных локально. При первой копии приложение выдаст 12 слов восстановления.", null],
    ["a key, no copy yet", {}, "Копия сохраняет зашифрованный снимок данных локально.", "Копий с этого устройства ещё не было."],
    ["a key and a copy", { lastBackupAt: new Date(2025, 2, 5, 9, 7).getTime() }, "Копия сохраняет зашифрованный снимок данных локально.", "Последняя копия — 5 марта 2025, 09:07"],
  ])("%s", async (_, patch, lead, line) => {
    status = { ...status, ...patch };
    await mount();
    const block = section("Резервные копии");
    expect(block.querySelector(".st-lead")?.textContent).toBe(lead);
    const lines = Array.from(block.querySelectorAll(".st-line")).map((l) => l.textContent);
    expect(lines).toEqual(line ? [line] : []);
  });

  it("warns when the key is not on this device and blocks changing the words", async () => {
    status = { ...status, keyOnDevice: false };
    await mount();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("Ключа копий нет на этом устройстве.Так бывает после переустановки системы. Введите слова восстановления, чтобы снова делать копии.");
    const change = screen.getByRole("button", { name: "Сменить слова" });
    expect(change).toHaveProperty("disabled", true);
    expect(change.getAttribute("title")).toBe("Сначала введите нынешние слова");
    await click("Ввести слова");
    expect(dialog().getAttribute("aria-label")).toBe("Ввести слова восстановления");
  });

  it("disables the copy button and hides the words block when the status cannot be read", async () => {
    refuse.backup_status = "хранилище ключей недоступно";
    await mount();
    expect(screen.getByRole("button", { name: "Создать копию" })).toHaveProperty("disabled", true);
    expect(screen.queryByRole("region", { name: "Слова восстановления" })).toBeNull();
  });
});

describe("saving", () => {
  it("saves at once with the key on the device and reloads the status", async () => {
    await mount();
    await click("Создать копию");
    expect(sent("backup_save")).toHaveLength(1);
    expect(String(sent("backup_save")[0].suggestedName)).toMatch(/^Plavo \d{4}-\d\d-\d\d \d\d-\d\d$/);
    expect(screen.getByText("Копия сохранена: /home/u/Plavo 2025-03-05 09-07.plavo")).toBeTruthy();
    expect(screen.getByText("Последняя копия — 5 марта 2025, 09:07")).toBeTruthy();
  });

  it("shows nothing when the save dialog is cancelled and leaves the button ready", async () => {
    saveAnswer = null;
    await mount();
    await click("Создать копию");
    expect(sent("backup_save")).toHaveLength(1);
    expect(section("Резервные копии").querySelectorAll(".st-line")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Создать копию" })).toHaveProperty("disabled", false);
  });

  it("shows a failed save as an error and still reloads", async () => {
    refuse.backup_save = "не удалось записать файл";
    await mount();
    const reads = sent("backup_status").length;
    await click("Создать копию");
    const line = screen.getByText("не удалось записать файл").closest(".st-line");
    expect(line?.classList.contains("bad")).toBe(true);
    expect(sent("backup_status").length).toBe(reads + 1);
  });

  it("runs new words, their check and the save from one click when there is no key", async () => {
    status = { ...status, hasKey: false, keyOnDevice: false };
    await mount();
    await click("Создать копию");
    expect(dialog().getAttribute("aria-label")).toBe("Слова восстановления");
    expect(within(dialog()).getByText(/^Копии шифруются\./)).toBeTruthy();
    await click("Показать слова", dialog());
    const list = within(dialog()).getByRole("list", { name: "Слова восстановления" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual(WORDS.map((w, i) => `${i + 1}${w}`));
    await click("Слова записаны", dialog());
    expect(within(dialog()).getByText("Проверим запись: введите слова № 3 и № 7.")).toBeTruthy();
    const first = screen.getByRole("textbox", { name: "Слово 3" });
    expect(document.activeElement).toBe(first);
    fireEvent.change(first, { target: { value: "лампа" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Слово 7" }), { target: { value: "река" } });
    fireEvent.keyDown(first, { key: "Enter", code: "NumpadEnter" });
    await settle();
    expect(sent("backup_words_confirm")).toEqual([{ checks: [{ position: 3, word: "лампа" }, { position: 7, word: "река" }] }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_save")).toHaveLength(1);
    expect(sent("backup_words_cancel")).toHaveLength(0);
    expect(screen.getByText("Копия сохранена: /home/u/Plavo 2025-03-05 09-07.plavo")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Слова восстановления" })).toBeTruthy();
  });

  it("unlocks the key with all twelve words and then saves", async () => {
    status = { ...status, keyOnDevice: false };
    await mount();
    await click("Создать копию");
    expect(dialog().getAttribute("aria-label")).toBe("Ввести слова восстановления");
    fireEvent.paste(screen.getByRole("textbox", { name: "Слово 1" }), {
      clipboardData: { getData: () => WORDS.map((w, i) => `${i + 1}. ${w}`).join("\n") },
    });
    await click("Готово", dialog());
    expect(sent("backup_unlock")).toEqual([{ words: WORDS.join(" ") }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_save")).toHaveLength(1);
  });

  it("keeps the unlock dialog and the words when the core refuses them", async () => {
    status = { ...status, keyOnDevice: false };
    refuse.backup_unlock = "неверные данные: слова не подходят к ключу";
    await mount();
    await click("Ввести слова");
    fireEvent.change(screen.getByRole("textbox", { name: "Слово 2" }), { target: { value: "ключ" } });
    await click("Готово", dialog());
    expect(within(dialog()).getByRole("alert").textContent).toBe("неверные данные: слова не подходят к ключу");
    expect(screen.getByRole("textbox", { name: "Слово 2" })).toHaveProperty("value", "ключ");
    expect(screen.getByRole("button", { name: "Готово" })).toHaveProperty("disabled", false);
    expect(sent("backup_save")).toHaveLength(0);
  });
});

describe("new words", () => {
  async function toCheckStep() {
    await mount();
    await click("Сменить слова");
    expect(dialog().getAttribute("aria-label")).toBe("Сменить слова");
    expect(within(dialog()).getByText(/^Приложение выдаст 12 новых слов\./)).toBeTruthy();
    await click("Показать слова", dialog());
    await click("Слова записаны", dialog());
  }

  it("shows the core's refusal of a wrong word and the same words again on the way back", async () => {
    await toCheckStep();
    fireEvent.change(screen.getByRole("textbox", { name: "Слово 3" }), { target: { value: "лампа" } });
    await click("Подтвердить", dialog());
    expect(sent("backup_words_confirm")).toEqual([{ checks: [{ position: 3, word: "лампа" }, { position: 7, word: "" }] }]);
    // The person's own mistake, in the check's words, not as the program's "неверные данные".
    expect(within(dialog()).getByRole("alert").textContent).toBe("Слово 7 не совпадает");
    await click("Назад к словам", dialog());
    expect(within(dialog()).getAllByRole("listitem").map((li) => li.textContent?.slice(-WORDS[0].length))[0]).toBe(WORDS[0]);
    await click("Слова записаны", dialog());
    expect(screen.getByRole("textbox", { name: "Слово 3" })).toHaveProperty("value", "лампа");
  });

  it("asks for a fresh copy after changing the words", async () => {
    await toCheckStep();
    fireEvent.change(screen.getByRole("textbox", { name: "Слово 3" }), { target: { value: "лампа" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Слово 7" }), { target: { value: "река" } });
    await click("Подтвердить", dialog());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_save")).toHaveLength(0);
    expect(screen.getByText("Новые слова сохранены. Сделайте свежую копию.")).toBeTruthy();
  });

  it("shows the refusal of new words in the intro", async () => {
    refuse.backup_words_new = "неверные данные: слова восстановления ещё не записаны";
    await mount();
    await click("Сменить слова");
    await click("Показать слова", dialog());
    expect(within(dialog()).getByRole("alert").textContent).toBe("неверные данные: слова восстановления ещё не записаны");
    expect(screen.getByRole("button", { name: "Показать слова" })).toHaveProperty("disabled", false);
  });

  const leave: Array<[string, () => void]> = [
    ["«Отмена» in the words step", () => fireEvent.click(within(dialog()).getByRole("button", { name: "Отмена" }))],
    ["the close button", () => fireEvent.click(within(dialog()).getByRole("button", { name: "Закрыть" }))],
    ["Escape", () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape", code: "Escape" })],
    ["a press on the scrim", () => fireEvent.pointerDown(dialog().parentElement!)],
  ];
  it.each(leave)("drops the pending words once when left by %s", async (_, act_) => {
    await mount();
    await click("Сменить слова");
    await click("Показать слова", dialog());
    act_();
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("backup_words_cancel")).toHaveLength(1);
    expect(pending).toBeNull();
  });
});

describe("checking the words", () => {
  it.each([
    ["never checked", null, "Слова ещё не проверялись"],
    ["checked on 31 August", new Date(2020, 7, 31, 18, 5).getTime(), "Последняя проверка — 31 августа 2020, 18:05 · следующая просьба в марте 2021"],
  ])("status line when %s", async (_, checkedAt, text) => {
    status = { ...status, wordsCheckedAt: checkedAt };
    await mount();
    expect(section("Слова восстановления").querySelector(".st-line")?.textContent).toBe(text);
  });

  it("refuses words that do not match with the page's own text", async () => {
    verifyAnswer = false;
    await mount();
    await click("Проверить слова");
    expect(dialog().getAttribute("aria-label")).toBe("Проверить слова");
    await click("Проверить", dialog());
    expect(sent("backup_words_verify")).toEqual([{ words: " ".repeat(11) }]);
    expect(within(dialog()).getByRole("alert").textContent).toBe("Слова не подходят. Если бумажка потерялась, смените слова.");
  });

  it("closes and says so when the words match", async () => {
    await mount();
    await click("Проверить слова");
    await click("Проверить", dialog());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Слова верны.")).toBeTruthy();
  });
});

describe("restoring", () => {
  const info = (keyOnDevice: boolean): BackupInfo => ({ createdAt: new Date(2025, 2, 5, 9, 7).getTime(), schemaVersion: 7, keyOnDevice });

  it("opens nothing when the file dialog is cancelled, and shows a failed pick", async () => {
    await mount();
    await click("Восстановить из копии");
    expect(screen.queryByRole("dialog")).toBeNull();
    refuse.backup_pick = "файл не похож на копию";
    await click("Восстановить из копии");
    expect(screen.getByText("файл не похож на копию").closest(".st-line")?.classList.contains("bad")).toBe(true);
  });

  it("replaces the data after the box is ticked and takes the restored look", async () => {
    pickAnswer = info(true);
    stored = { "appearance.theme": "dark", "appearance.font": "inter", "appearance.noteLines": "on" };
    await mount();
    await click("Восстановить из копии");
    const box = dialog();
    expect(box.getAttribute("aria-label")).toBe("Восстановить из копии");
    expect(within(box).getByText("Копия от 5 марта 2025, 09:07")).toBeTruthy();
    expect(within(box).getByText("схема базы v7")).toBeTruthy();
    expect(box.querySelector(".note6")?.textContent).toBe(
      "Текущие данные будут полностью заменены. Всё, что появилось на этом устройстве после 5 марта 2025, 09:07, исчезнет. Текущая база перед этим сохранится в папке данных приложения.",
    );
    expect(within(box).queryByRole("textbox")).toBeNull();
    expect(within(box).getByText("Понимаю, заменить данные копией от 5 марта 2025, 09:07")).toBeTruthy();
    const replace = within(box).getByRole("button", { name: "Заменить данные" });
    expect(replace).toHaveProperty("disabled", true);
    fireEvent.click(within(box).getByRole("checkbox", { name: "Понимаю, заменить данные копией" }));
    expect(replace).toHaveProperty("disabled", false);
    await click("Заменить данные", box);
    expect(sent("backup_restore")).toEqual([{ words: null }]);
    const { theme, font, noteLines } = useAppStore.getState();
    expect({ theme, font, noteLines }).toEqual({ theme: "dark", font: "inter", noteLines: true });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Данные восстановлены из копии.")).toBeTruthy();
  });

  it("asks for the copy's words when its key is elsewhere, and keeps a refusal in the dialog", async () => {
    pickAnswer = info(false);
    refuse.backup_restore = "неверные данные: слова не подходят к копии";
    await mount();
    await click("Восстановить из копии");
    expect(within(dialog()).getByText("Эта копия сделана с другим ключом. Введите её 12 слов восстановления.")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Слово 1" }), { target: { value: "Берёза" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Понимаю, заменить данные копией" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Слово 1" }), { key: "Enter", code: "Enter" });
    await settle();
    expect(sent("backup_restore")).toEqual([{ words: `Берёза${" ".repeat(11)}` }]);
    expect(within(dialog()).getByRole("alert").textContent).toBe("неверные данные: слова не подходят к копии");
    expect(screen.getByRole("button", { name: "Заменить данные" })).toHaveProperty("disabled", false);
  });
});
