// @vitest-environment node
import { describe, expect, it } from "vitest";
import { errorText, formatBytes, mistakeText, platformName, serverErrorText } from "./texts";

describe("mistakeText", () => {
  it.each([
    { case: "an input check says the mistake alone", error: new Error("неверные данные: слово 6 не совпадает"), want: "Слово 6 не совпадает" },
    { case: "a plain refusal object", error: { message: "неверные данные: слово 12 не совпадает" }, want: "Слово 12 не совпадает" },
    { case: "another failure stays whole", error: new Error("ошибка базы данных: disk I/O error"), want: "ошибка базы данных: disk I/O error" },
    { case: "an empty check keeps the prefix rather than say nothing", error: new Error("неверные данные: "), want: "неверные данные: " },
  ])("$case", ({ error, want }) => {
    expect(mistakeText(error)).toBe(want);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 КБ"],
    [-10, "0 КБ"],
    [512, "1 КБ"],
    [1_048_575, "1024 КБ"],
    [1_048_576, "1,0 МБ"],
    [1_572_864, "1,5 МБ"],
    [99 * 1_048_576, "99,0 МБ"],
    [150 * 1_048_576, "150 МБ"],
    [100.4 * 1_048_576, "100 МБ"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("texts", () => {
  it.each([
    ["сервер не отвечает: таймаут", "Не удалось подключиться к серверу. Проверьте интернет-соединение."],
    ["хранилище файлов не отвечает", "Не удалось подключиться к серверу. Проверьте интернет-соединение."],
    ["неверный пароль", "неверный пароль"],
    ["ошибка: сервер не отвечает", "ошибка: сервер не отвечает"],
  ])("serverErrorText(%s)", (input, output) => {
    expect(serverErrorText(input)).toBe(output);
  });

  it.each([["macos", "macOS"], ["ios", "iOS"], ["linux", "Linux"], ["beos", "beos"]])("platformName(%s)", (id, name) => {
    expect(platformName(id)).toBe(name);
  });

  it.each([
    [new Error("нет сети"), "нет сети"],
    [{ message: "неверные данные: x" }, "неверные данные: x"],
    [42, "42"],
    [null, "null"],
  ])("errorText(%j)", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
